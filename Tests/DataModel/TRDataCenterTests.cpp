#include "DataModelFixture.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/Support/FailingSQLiteVFS.h"
#include "Tests/Support/HangGuard.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <time.h>
#include <utility>
#include <set>
#include <thread>

#include <sqlite3.h>

class DataCenterStack : public DataModelFixture { };

TEST_F(DataCenterStack, MainCenterRefusesOtherThreadsAndPassesEmptySavesOn)
{
    bool saved = true;
    std::thread([&] { saved = center->saveContext(); }).join();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(logged("Can not use Main DataCenter in other threads!"));
    EXPECT_TRUE(center->saveContext()); // nothing to save is still a success
}

TEST_F(DataCenterStack, BackgroundSavesTravelThroughTheMainContextToTheFile)
{
    auto main = center->managedObjectContext();
    EXPECT_EQ(main->concurrencyType(), NSMainQueueConcurrencyType);
    std::shared_ptr<NSManagedObjectContext> backgroundContext;
    bool saved = false;
    std::thread([&] {
        auto background = TRDataCenter::make();
        backgroundContext = background->managedObjectContext();
        backgroundContext->performBlockAndWait([&] {
            background->newUserWithJsonObject(dict({ { "_id", "bg" }, { "name", "后台" } }));
            saved = background->saveContext();
        });
    }).join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(backgroundContext->concurrencyType(), NSPrivateQueueConcurrencyType);
    EXPECT_EQ(backgroundContext->parentContext(), main);
    // Visible in the main context at once, and in the file once the hand-offs have run.
    ASSERT_TRUE(center->userWithIdentifier("bg"));
    EXPECT_EQ(count(fileContext(), "User"), 1u);
}

// A background save reaches the writer through two turns of the main queue (the main context's
// save, then the hand-off to the writer): a wait off the main thread must let both run.
TEST_F(DataCenterStack, AWaitOffTheMainThreadSeesABackgroundSaveInTheFile)
{
    center->managedObjectContext();
    auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    std::atomic<bool> done { false };
    size_t written = 0;
    std::thread worker([&] {
        auto background = TRDataCenter::make();
        background->managedObjectContext()->performBlockAndWait([&] {
            background->newUserWithJsonObject(dict({ { "_id", "late" } }));
            background->saveContext();
        });
        TRDataCenter::waitForWriter();
        auto coordinator = NSPersistentStoreCoordinator::make(TarvoDataModelForTests());
        if (coordinator->addPersistentStoreWithType(NSSQLiteStoreType, path).ok()) {
            auto reader = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
            reader->setPersistentStoreCoordinator(coordinator);
            written = count(reader, "User");
        }
        done = true;
    });
    NSRunLoop::main()->runUntil([&] { return done.load(); }, hangGuardSeconds);
    worker.join();
    EXPECT_EQ(written, 1u);
}

TEST_F(DataCenterStack, ASecondMainThreadInstanceSavesToTheSameFile)
{
    auto editor = TRDataCenter::make();
    auto editorContext = editor->managedObjectContext();
    EXPECT_EQ(editorContext->concurrencyType(), NSMainQueueConcurrencyType);
    EXPECT_EQ(editorContext->parentContext(), center->managedObjectContext()->parentContext());
    editor->newUserWithJsonObject(dict({ { "_id", "me" }, { "job", "工程师" } }));
    EXPECT_TRUE(editor->saveContext());
    center->newUserWithJsonObject(dict({ { "_id", "other" } }));
    EXPECT_TRUE(center->saveContext());
    EXPECT_EQ(count(fileContext(), "User"), 2u);
    // The main context learns the editor's save through the merge.
    auto main = center->managedObjectContext();
    EXPECT_TRUE(center->userWithIdentifier("me"));
}

TEST_F(DataCenterStack, UserSwitchRebuildsOnTheNewFileAndRetiresOldInstances)
{
    center->newUserWithJsonObject(dict({ { "_id", "old-user-data" } }));
    EXPECT_TRUE(center->saveContext());
    auto oldMain = center->managedObjectContext();
    auto oldWriter = oldMain->parentContext();
    std::shared_ptr<TRDataCenter> background;
    std::thread([&] {
        background = TRDataCenter::make();
        background->managedObjectContext();
    }).join();
    TRDataCenter::waitForWriter();

    TRUtility::updateLoggedinUserID("second", "n", "p", "c");
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    auto newMain = center->managedObjectContext();
    EXPECT_NE(newMain, oldMain);
    EXPECT_FALSE(center->userWithIdentifier("old-user-data"));
    EXPECT_NE(TRWorkingFolder::sharedWorkingFolder()->dataModelPath().find("/Library/second/DataModel"),
        std::string::npos);

    // An instance bound to the old user's store cannot save into either store.
    bool saved = true;
    std::thread([&] {
        background->managedObjectContext()->performBlockAndWait([&] {
            background->managedObjectContext()->insertNewObjectForEntityForName("User")->setValue(
                "identifier", "late");
            saved = background->saveContext();
        });
    }).join();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(logged("store was switched to another user"));

    // A late save on the old writer finds its file closed, and nothing reaches the new user's
    // main context.
    TRDataCenter::waitForWriter();
    auto controller = NSFetchedResultsController::make(NSFetchRequest::make("User"), newMain);
    struct Counter : NSFetchedResultsControllerDelegate {
        int changes { 0 };
        void controllerDidChangeContent(NSFetchedResultsController&) override { ++changes; }
    };
    auto counter = std::make_shared<Counter>();
    controller->setDelegate(counter);
    ASSERT_TRUE(controller->performFetch().ok());
    oldWriter->performBlockAndWait([&] {
        oldWriter->insertNewObjectForEntityForName("User")->setValue("identifier", "old-late");
        EXPECT_FALSE(oldWriter->save().ok());
    });
    pumpMainQueue();
    EXPECT_EQ(counter->changes, 0);
    EXPECT_FALSE(center->userWithIdentifier("old-late"));
}

TEST_F(DataCenterStack, AnUnreadableStoreIsMovedAsideAndAFreshOneOpened)
{
    TRUtility::updateLoggedinUserID("broken", "n", "p", "c");
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    auto directory = TRWorkingFolder::sharedWorkingFolder()->dataModelPath();
    {
        std::ofstream garbage(directory + "/TarvoData.sqlite", std::ios::binary);
        garbage << std::string(8192, '\x7f');
    }
    center->newUserWithJsonObject(dict({ { "_id", "after-recovery" } }));
    EXPECT_TRUE(center->saveContext());
    EXPECT_EQ(count(fileContext(), "User"), 1u);
    EXPECT_TRUE(logged("Failed to open the store"));
    size_t kept = 0;
    for (auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().find("TarvoData.sqlite.corrupt-") == 0
            && entry.file_size() == 8192)
            ++kept;
    EXPECT_EQ(kept, 1u);
}

namespace {
// The member ids a store file holds, read with plain SQL (no store code); nullopt when the file
// cannot be read as a database with that table.
std::optional<std::vector<std::string>> memberIDsBySQL(const std::string& path)
{
    sqlite3* db = nullptr;
    std::optional<std::vector<std::string>> ids;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Zidentifier FROM Z_User ORDER BY Zidentifier", -1, &stmt, nullptr)
            == SQLITE_OK) {
            ids.emplace();
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
                ids->push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            if (rc != SQLITE_DONE)
                ids.reset();
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return ids;
}

bool execSQL(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    bool done = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return done;
}

std::vector<std::string> movedAside(const std::string& directory)
{
    std::vector<std::string> found;
    for (auto& entry : std::filesystem::directory_iterator(directory)) {
        auto name = entry.path().filename().string();
        if (name.find("TarvoData.sqlite.corrupt-") == 0 && name.find("-wal") == std::string::npos
            && name.find("-shm") == std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}
} // namespace

// A store that cannot open for a moment (busy, full, failing reads, read-only) is kept as it is:
// the launch goes on without a store, says so, and the next launch opens it with every row. Only
// a file that can never open as this model's store is moved aside, kept whole beside the new one.
TEST_F(DataCenterStack, OnlyAStoreThatCanNeverOpenIsMovedAsideAndAnyOtherIsKeptForTheNextLaunch)
{
    const std::vector<std::string> members { "member-0", "member-1", "member-2" };
    using Failure = FailingSQLiteVFS::Failure;
    struct Case {
        const char* name;
        bool seeded; // the member's store holds rows before the launch that fails
        std::optional<Failure> failure; // the file system's, through that launch
        std::function<std::shared_ptr<void>(const std::string& path)> prepare; // else this, held through it
        bool movedAside;
        bool asideReadable; // the file moved aside still reads by SQL
    };
    Case cases[] = {
        { "full disk: the WAL index cannot be made", true, Failure::FullOnSharedMemory, nullptr, false, false },
        { "full disk: a new store's schema cannot be written", false, Failure::FullOnWrite, nullptr, false, false },
        { "failing reads", true, Failure::ReadError, nullptr, false, false },
        { "read-only file", true, Failure::ReadOnly, nullptr, false, false },
        { "busy: another process holds the file", true, std::nullopt,
            [](const std::string& path) -> std::shared_ptr<void> {
                sqlite3* holder = nullptr;
                EXPECT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
                EXPECT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr,
                              nullptr, nullptr),
                    SQLITE_OK);
                return std::shared_ptr<void>(holder, [](void* db) { sqlite3_close_v2(static_cast<sqlite3*>(db)); });
            },
            false, false },
        { "a newer model's store", true, std::nullopt,
            [](const std::string& path) -> std::shared_ptr<void> {
                EXPECT_TRUE(execSQL(path,
                    "UPDATE Z_METADATA SET Z_VALUE = 'a-newer-model' WHERE Z_KEY = 'model';"
                    "ALTER TABLE Z_User ADD COLUMN Znickname TEXT;"));
                return nullptr;
            },
            true, true },
        { "damaged pages", true, std::nullopt,
            [](const std::string& path) -> std::shared_ptr<void> {
                // Every page after the first (the schema) overwritten: the model cannot be read.
                std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
                file.seekg(0, std::ios::end);
                auto size = size_t(file.tellg());
                EXPECT_GT(size, 4096u);
                file.seekp(4096);
                file << std::string(size - 4096, '\xa5');
                return nullptr;
            },
            true, false },
    };
    auto signIn = [&](const std::string& user) {
        TRUtility::updateLoggedinUserID(user, "n", "p", "c");
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        return center->managedObjectContext()->persistentStoreCoordinator()->hasStore();
    };
    int told = 0;
    struct Observer : Object { };
    auto observer = std::make_shared<Observer>();
    NSNotificationCenter::defaultCenter()->addObserver(
        observer, [&](const NSNotification&) { ++told; }, TRDataCenterStoreUnavailableNotification);
    int number = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string user = "member-of-case-" + std::to_string(++number);
        ASSERT_TRUE(signIn(user));
        auto directory = TRWorkingFolder::sharedWorkingFolder()->dataModelPath();
        auto path = directory + "/TarvoData.sqlite";
        if (c.seeded) {
            for (auto& id : members)
                center->newUserWithJsonObject(dict({ { "_id", id } }));
            ASSERT_TRUE(center->saveContext());
        }
        ASSERT_TRUE(signIn("someone-else"));
        TRDataCenter::waitForWriter(); // the member's file is closed
        if (!c.seeded) {
            for (auto& entry : std::filesystem::directory_iterator(directory))
                std::filesystem::remove(entry.path());
        }
        told = 0;
        {
            std::unique_ptr<FailingSQLiteVFS> failingDisk;
            std::shared_ptr<void> held;
            if (c.failure)
                failingDisk = std::make_unique<FailingSQLiteVFS>(path, *c.failure);
            else
                held = c.prepare(path);
            bool opened = signIn(user);
            pumpMainQueue();
            EXPECT_EQ(opened, c.movedAside) << "a fresh store only in place of one moved aside";
            EXPECT_EQ(told, c.movedAside ? 0 : 1) << "the member is told when the store stays closed";
            if (failingDisk) {
                EXPECT_GT(failingDisk->failures(), 0) << "the failure struck";
            }
            EXPECT_FALSE(center->userWithIdentifier("member-1"));
        }
        // The next launch, with the disk well again.
        ASSERT_TRUE(signIn("someone-else"));
        TRDataCenter::waitForWriter();
        ASSERT_TRUE(signIn(user));
        auto aside = movedAside(directory);
        if (c.movedAside) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_FALSE(center->userWithIdentifier("member-1")) << "a fresh store";
            EXPECT_EQ(memberIDsBySQL(path), std::vector<std::string> {});
            if (c.asideReadable) { // whole, beside the new one
                EXPECT_EQ(memberIDsBySQL(aside[0]), members);
            }
        } else {
            EXPECT_TRUE(aside.empty()) << "nothing moved aside";
            EXPECT_EQ(bool(center->userWithIdentifier("member-1")), c.seeded);
            TRDataCenter::waitForWriter();
            EXPECT_EQ(memberIDsBySQL(path), c.seeded ? members : std::vector<std::string> {});
        }
    }
    NSNotificationCenter::defaultCenter()->removeObserver(observer.get());
}

TEST_F(DataCenterStack, ABackgroundBatchAndTheMainThreadWorkSideBySide)
{
    std::atomic<bool> done { false };
    std::thread worker([&] {
        auto background = TRDataCenter::make();
        auto context = background->managedObjectContext();
        for (int batch = 0; batch < 5; ++batch)
            context->performBlockAndWait([&] {
                for (int i = 0; i < 20; ++i)
                    background->newUserWithJsonObject(
                        dict({ { "_id", "u" + std::to_string(i) }, { "score", batch } }));
                EXPECT_TRUE(background->saveContext());
            });
        done = true;
    });
    // Meanwhile the main thread reads and writes its own context and runs the hand-offs.
    ASSERT_TRUE(NSRunLoop::main()->runUntil(
        [&] {
            center->newActivityWithJsonObject(dict({ { "_id", "main" } }));
            (void)center->userWithIdentifier("u3");
            return done.load();
        },
        hangGuardSeconds));
    worker.join();
    EXPECT_TRUE(center->saveContext());
    EXPECT_EQ(count(fileContext(), "User"), 20u);
    EXPECT_EQ(count(fileContext(), "Activity"), 1u);
}

TEST_F(DataCenterStack, AStoreThatCannotBeOpenedEvenAFreshFailsFetchesAndSaves)
{
    TRUtility::updateLoggedinUserID("blocked", "n", "p", "c");
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    // A plain file where the store's directory belongs: no store file can be made under it.
    auto blocker = TRWorkingFolder::sharedWorkingFolder()->rootPath() + "/DataModel";
    std::ofstream(blocker) << "in the way";

    EXPECT_FALSE(center->userWithIdentifier("anyone"));
    EXPECT_TRUE(logged("Failed to open the store"));
    auto controller = center->allVotesControllerWithLimit(Value());
    EXPECT_FALSE(controller->performFetch().ok());
    EXPECT_TRUE(controller->fetchedObjects().empty());
    center->newUserWithJsonObject(dict({ { "_id", "lost" } }));
    EXPECT_FALSE(center->saveContext());
    EXPECT_TRUE(logged("the store is not open"));
    EXPECT_TRUE(center->managedObjectContext()->hasChanges()); // kept, not dropped
    std::ifstream kept(blocker);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "in the way");
}

TEST_F(DataCenterStack, AnOrderlyExitWaitsForTheWriter)
{
    center->managedObjectContext();
    auto writer = center->managedObjectContext()->parentContext();
    ASSERT_TRUE(writer);
    // Hold the writer's queue until the main queue runs: only a wait that lets the main queue
    // run and then waits for the writer sees the save on disk when the post returns.
    auto gate = std::make_shared<std::promise<void>>();
    auto opened = gate->get_future().share();
    writer->performBlock([opened] { opened.wait(); });
    DispatchQueue::main()->async([gate] { gate->set_value(); });
    center->newUserWithJsonObject(dict({ { "_id", "last-words" } }));
    EXPECT_TRUE(center->saveContext());

    NSNotificationCenter::defaultCenter()->postNotificationName("UIApplicationWillTerminateNotification");

    auto coordinator = NSPersistentStoreCoordinator::make(TarvoDataModelForTests());
    ASSERT_TRUE(coordinator
                    ->addPersistentStoreWithType(NSSQLiteStoreType,
                        TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite")
                    .ok());
    auto reader = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    reader->setPersistentStoreCoordinator(coordinator);
    EXPECT_EQ(count(reader, "User"), 1u);
    pumpMainQueue(); // opens the gate if the wait did not
}

// The main thread puts its save off while another thread holds the file (it must not wait for a
// write there); an orderly exit then makes that save, waiting for the hold, and waits for the
// writer: the record is in the file, read with plain SQL, once the post returns. The holder lets
// go only once the exit has saved the main context (or, were it given up, once the exit returned).
TEST_F(DataCenterStack, AnExitMakesTheSavesPutOffWhileAnotherThreadHeldTheFile)
{
    auto main = center->managedObjectContext();
    std::map<std::string, int> rows;
    {
        FileHolder holder(center->persistentStoreCoordinator(), main);
        ASSERT_NE(center->newUserWithJsonObject(dict({ { "_id", "put-off" } })), nullptr);
        EXPECT_TRUE(center->saveContext());
        EXPECT_TRUE(main->hasChanges()) << "the main thread waited for the file instead of putting its save off";
        NSNotificationCenter::defaultCenter()->postNotificationName("UIApplicationWillTerminateNotification");
        rows = rowsIn(TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite", "User");
    }
    EXPECT_EQ(rows, (std::map<std::string, int> { { "put-off", 1 } }));
    EXPECT_FALSE(main->hasChanges());
}

// A main-context save (here the one a background store's save hands on) is put off only by another
// thread's change, never by a read: while a reader holds the file a moment (a query under way), the
// save is made at once, once that read ends. While a writer holds
// the file, the save is put off and made after the writer lets go, woken by it: the main loop does
// not look again and again meanwhile (a handful of main-queue blocks, and next to no processor
// time of the main thread, while the write takes half a second).
TEST_F(DataCenterStack, OnlyAnotherThreadsWriteNotAReadPutsAMainContextSaveOff)
{
    auto main = center->managedObjectContext();
    ASSERT_NE(center->newUserWithJsonObject(dict({ { "_id", "before" } })), nullptr);
    ASSERT_TRUE(center->saveContext());
    TRDataCenter::waitForWriter();
    auto coordinator = center->persistentStoreCoordinator();
    auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    constexpr auto kRead = std::chrono::milliseconds(150);
    constexpr double kHeldSeconds = 0.5;
    constexpr auto kWrite = std::chrono::milliseconds(500);
    auto threadTime = [] {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    };
    // Each holder runs on a thread of its own, tells once it holds, and lets go after its time.
    struct Holder {
        const char* name;
        bool writes;
        std::function<void(const std::function<void()>& holding)> hold;
    };
    const Holder holders[] = {
        { "a query of the file", false,
            [&](const std::function<void()>& holding) {
                auto entity = coordinator->managedObjectModel()->entityNamed("User");
                bool first = true;
                auto rows = coordinator->fetchRows(*entity, nullptr, {}, 0,
                    [&](const std::shared_ptr<NSManagedObjectID>&, int64_t) -> NSManagedObject* {
                        if (std::exchange(first, false)) {
                            holding();
                            std::this_thread::sleep_for(kRead);
                        }
                        return nullptr;
                    });
                EXPECT_TRUE(rows.ok());
            } },
        { "a write of the file", true,
            [&](const std::function<void()>& holding) {
                ASSERT_TRUE(coordinator->beginWrite().ok());
                holding();
                std::this_thread::sleep_for(kWrite);
                coordinator->endWrite();
            } },
    };
    int n = 0;
    for (auto& holder : holders) {
        SCOPED_TRACE(holder.name);
        std::string identifier = "saved-" + std::to_string(n++);
        // A background store's save: in the main context now, its save there queued on the main queue.
        std::thread([&] {
            auto storer = TRDataCenter::make();
            storer->managedObjectContext()->performBlockAndWait([&] {
                EXPECT_NE(storer->newUserWithJsonObject(dict({ { "_id", identifier } })), nullptr);
                EXPECT_TRUE(storer->saveContext());
            });
        }).join();
        ASSERT_TRUE(main->hasChanges());
        auto held = std::make_shared<std::promise<void>>();
        std::atomic<bool> letGo { false };
        std::thread thread([&, held] {
            holder.hold([held] { held->set_value(); });
            letGo = true;
        });
        ASSERT_EQ(held->get_future().wait_for(hangGuard), std::future_status::ready);
        // The main context's save, handed on by the background save, runs while the holder holds.
        DispatchQueue::drainMainQueue();
        if (!holder.writes) {
            EXPECT_FALSE(main->hasChanges()) << "a read put the save off";
            thread.join();
        } else {
            EXPECT_TRUE(main->hasChanges()) << "the main thread waited for a write instead of putting its save off";
            auto blocksBefore = DispatchQueue::main()->enqueuedCount();
            // The main loop runs freely (no predicate looked at) for most of the write.
            double timeBefore = threadTime();
            NSRunLoop::main()->runUntilDate(Date::now().dateByAddingTimeInterval(0.8 * kHeldSeconds));
            double spent = threadTime() - timeBefore;
            EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return !main->hasChanges(); }, hangGuardSeconds));
            auto blocks = DispatchQueue::main()->enqueuedCount() - blocksBefore;
            EXPECT_TRUE(letGo.load()) << "saved while the write held the file";
            thread.join();
            // Woken once (and the hand-off to the writer): no looking again every millisecond.
            EXPECT_LE(blocks, 8u) << "main-queue blocks while the save was put off";
            EXPECT_LT(spent, 0.01) << "the main thread's processor time while its save was put off";
            std::cout << "put off: " << blocks << " main-queue blocks; " << spent * 1000
                      << " ms of the main thread's time in " << 800 * kHeldSeconds << " ms of the write\n";
        }
        TRDataCenter::waitForWriter();
        EXPECT_EQ(rowsIn(path, "User", "\"Zidentifier\" = '" + identifier + "'"),
            (std::map<std::string, int> { { identifier, 1 } }));
    }
}

// Deletes made through a background instance travel up like every other change: they must
// reach the file, not only the main context, and stay gone after the stack is built again.
class BackgroundDeletes : public DataModelFixture {
protected:
    void inBackground(const std::function<void(TRDataCenter&)>& work)
    {
        bool saved = false;
        std::thread([&] {
            auto background = TRDataCenter::make();
            background->managedObjectContext()->performBlockAndWait([&] {
                work(*background);
                saved = background->saveContext();
            });
        }).join();
        EXPECT_TRUE(saved);
        pumpMainQueue();
    }
    // Drops the stack and builds it again on the same user's file.
    void restartStack()
    {
        TRDataCenter::waitForWriter();
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        pumpMainQueue();
    }
};

TEST_F(BackgroundDeletes, ADeletedHelpPostIsGoneFromTheMainContextAndTheFile)
{
    center->newHelpWithJsonObject(dict({ { "_id", "h1" }, { "title", "求助" } }));
    center->newHelpWithJsonObject(dict({ { "_id", "h2" }, { "title", "留下" } }));
    ASSERT_TRUE(center->saveContext());
    ASSERT_TRUE(center->helpWithIdentifier("h1")); // registered in the main context

    inBackground([](TRDataCenter& background) { background.deleteHelpWithIdentifier("h1"); });
    EXPECT_FALSE(center->helpWithIdentifier("h1"));
    EXPECT_EQ(count(fileContext(), "Help"), 1u);

    restartStack();
    EXPECT_FALSE(center->helpWithIdentifier("h1"));
    EXPECT_TRUE(center->helpWithIdentifier("h2"));
}

TEST_F(BackgroundDeletes, ReplacedActivityDetailsAreDeletedFromTheFile)
{
    auto details = [](std::initializer_list<const char*> titles) {
        Value list = Value::makeArray();
        for (auto t : titles)
            list.append(dict({ { "title", t } }));
        return list;
    };
    auto activity = center->newActivityWithJsonObject(
        dict({ { "_id", "a1" }, { "details", details({ "1", "2", "3" }) } }));
    ASSERT_TRUE(center->saveContext());
    ASSERT_EQ(activity->details().size(), 3u);

    inBackground([&](TRDataCenter& background) {
        ASSERT_TRUE(background.newActivityWithJsonObject(
            dict({ { "_id", "a1" }, { "details", details({ "新" }) } })));
    });
    EXPECT_EQ(count(center->managedObjectContext(), "ActivityDetail"), 1u);
    EXPECT_EQ(count(fileContext(), "ActivityDetail"), 1u);

    restartStack();
    auto again = center->activityWithIdentifier("a1");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->details().size(), 1u);
    EXPECT_EQ(again->details()[0]->title(), Value("新"));
}

TEST_F(BackgroundDeletes, ReplacedAuthorCardsAreDeletedFromTheFile)
{
    center->newCommentWithJsonObject(
        dict({ { "_id", "c1" }, { "commentUserInfo", dict({ { "name", "甲" } }) },
            { "commentedUserInfo", dict({ { "name", "乙" } }) } }));
    ASSERT_TRUE(center->saveContext());
    ASSERT_TRUE(center->commentWithIdentifier("c1"));

    inBackground([](TRDataCenter& background) {
        ASSERT_TRUE(background.newCommentWithJsonObject(
            dict({ { "_id", "c1" }, { "commentUserInfo", dict({ { "name", "丙" } }) },
                { "commentedUserInfo", dict({ { "name", "丁" } }) } })));
    });
    EXPECT_EQ(count(fileContext(), "CommentUserInfo"), 2u);

    restartStack();
    auto comment = center->commentWithIdentifier("c1");
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->commentUserInfo()->name(), Value("丙"));
    EXPECT_EQ(comment->commentedUserInfo()->name(), Value("丁"));
    EXPECT_EQ(count(center->managedObjectContext(), "CommentUserInfo"), 2u);
}

TEST_F(DataCenterStack, AUserSwitchOpensTheNewUsersStoreOnTheMainQueue)
{
    center->managedObjectContext();
    TRUtility::updateLoggedinUserID("next", "n", "p", "c");
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    auto file = _home / "Library" / "next" / "DataModel" / "TarvoData.sqlite";
    EXPECT_FALSE(std::filesystem::exists(file)); // dropped at once, rebuilt on the main queue
    pumpMainQueue();
    EXPECT_TRUE(std::filesystem::exists(file));
}

// A save on the main queue hands its write to the writer only after the blocks that turn queued
// behind it: a screen's fetch of what it just stored reads the writer's pending state instead of
// waiting for the file. That fetch, the one after the write and the file must all give the same.
namespace {
using Identifiers = std::set<std::string>;

Value message(const char* id, const char* type, bool read = false)
{
    return dict({ { "_id", id }, { "messageType", type }, { "read", read } });
}

struct SaveThenFetchCase {
    const char* name;
    bool throughMainCenter; // else a second main-thread instance, as a request's callback uses
    std::function<void(TRDataCenter&)> change;
    bool elsewhere; // another connection commits a row just before the save
    Identifiers expected;
};

void PrintTo(const SaveThenFetchCase& c, std::ostream* os)
{
    *os << c.name;
}

const Identifiers kStoredBefore { "kept", "to-read", "to-delete" };

const std::vector<SaveThenFetchCase> kSaveThenFetchCases {
    { "Insert", false, [](TRDataCenter& s) { s.newMessageWithJsonObject(message("new", "COMMENT")); }, false,
        { "kept", "to-read", "to-delete", "new" } },
    { "InsertByTheMainCentre", true,
        [](TRDataCenter& s) { s.newMessageWithJsonObject(message("new", "COMMENT")); }, false,
        { "kept", "to-read", "to-delete", "new" } },
    { "MarkedRead", false,
        [](TRDataCenter& s) { s.newMessageWithJsonObject(message("to-read", "COMMENT", true)); }, false,
        { "kept", "to-delete" } },
    { "TypeChangedIntoTheList", false,
        [](TRDataCenter& s) { s.newMessageWithJsonObject(message("invite", "COMMENT")); }, false,
        { "kept", "to-read", "to-delete", "invite" } },
    { "Delete", false,
        [](TRDataCenter& s) { s.managedObjectContext()->deleteObject(s.messageWithIdentifier("to-delete")); },
        false, { "kept", "to-read" } },
    { "DeleteByTheMainCentre", true,
        [](TRDataCenter& s) { s.managedObjectContext()->deleteObject(s.messageWithIdentifier("to-delete")); },
        false, { "kept", "to-read" } },
    { "AnotherConnectionsRow", false,
        [](TRDataCenter& s) { s.newMessageWithJsonObject(message("new", "COMMENT")); }, true,
        { "kept", "to-read", "to-delete", "new", "outside" } },
    { "NothingChanged", false, [](TRDataCenter&) {}, false, kStoredBefore },
};
} // namespace

class SaveThenFetchOnTheMainQueue : public DataModelFixture,
                                    public ::testing::WithParamInterface<SaveThenFetchCase> {
protected:
    static Identifiers unread(TRDataCenter& store)
    {
        Identifiers ids;
        for (auto& m :
            store.messagesWithMessageType("COMMENT").value_or(std::vector<std::shared_ptr<Message>> {}))
            ids.insert(m->identifier().stringValue());
        return ids;
    }
    Identifiers unreadInTheFile()
    {
        auto context = fileContextNow();
        auto request = NSFetchRequest::make("Message");
        request->setPredicate(
            NSPredicate::predicateWithFormat("messageType = %@ and read = %@", { "COMMENT", false }));
        Identifiers ids;
        context->performBlockAndWait([&] {
            for (auto& o : context->executeFetchRequest(*request).valueOr({}))
                ids.insert(o->valueForKey("identifier").stringValue());
        });
        return ids;
    }
};

TEST_P(SaveThenFetchOnTheMainQueue, TheFetchSeesTheSaveBeforeTheWriteAndTheSameAfter)
{
    auto& c = GetParam();
    for (auto* id : { "kept", "to-read", "to-delete" })
        center->newMessageWithJsonObject(message(id, "COMMENT"));
    center->newMessageWithJsonObject(message("invite", "INVITE"));
    ASSERT_TRUE(center->saveContext());
    ASSERT_EQ(unread(*center), kStoredBefore); // the main context holds the rows
    TRDataCenter::waitForWriter();
    pumpMainQueue();
    ASSERT_EQ(unreadInTheFile(), kStoredBefore);

    Identifiers fetched, fileMeanwhile;
    bool done = false;
    DispatchQueue::main()->async([&] {
        if (c.elsewhere) {
            auto context = fileContextNow();
            context->performBlockAndWait([&] {
                auto row = context->insertNewObjectForEntityForName("Message");
                row->setValue("identifier", "outside");
                row->setValue("messageType", "COMMENT");
                row->setValue("read", false);
                EXPECT_TRUE(context->save().ok());
            });
        }
        auto store = c.throughMainCenter ? center : TRDataCenter::make();
        c.change(*store);
        EXPECT_TRUE(store->saveContext());
        DispatchQueue::main()->async([&] {
            fetched = unread(*center);
            fileMeanwhile = unreadInTheFile();
            done = true;
        });
    });
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return done; }, hangGuardSeconds));
    EXPECT_EQ(fetched, c.expected);
    // That fetch came before the write: it read the writer's pending state, not the file.
    Identifiers unwritten = kStoredBefore;
    if (c.elsewhere)
        unwritten.insert("outside");
    EXPECT_EQ(fileMeanwhile, unwritten);

    TRDataCenter::waitForWriter();
    pumpMainQueue();
    EXPECT_EQ(unread(*center), c.expected);
    EXPECT_EQ(unreadInTheFile(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Changes, SaveThenFetchOnTheMainQueue, ::testing::ValuesIn(kSaveThenFetchCases),
    [](const auto& info) { return std::string(info.param.name); });
