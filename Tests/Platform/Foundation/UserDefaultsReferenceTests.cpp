// Seeded changes to user defaults held against a plain model of what must be read back: from
// several threads at once (each its own keys, some shared), in a process killed on the way (the
// file then holds every change made before the one under way, and perhaps that one, whole), and on
// a file system that fills up (the file holds what was last saved whole; the store keeps every
// change in memory and saves it once there is room). The file is read back by a fresh store.
// TARVO_USER_DEFAULTS_SEEDS sets how many seeds run.
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include "TemporaryHome.h"
#include "Tests/Support/ChildErrors.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Model = std::map<std::string, Value>;

unsigned seedCount()
{
    if (const char* env = std::getenv("TARVO_USER_DEFAULTS_SEEDS"))
        return unsigned(std::max(1, std::atoi(env)));
    return 3;
}

// A property-list value of any kind, nested a little.
Value randomValue(std::mt19937& random, int depth = 0)
{
    static const char* pieces[] = { "a", "Z", "9", " ", "董事会", "\xf0\x9f\x98\x80", "\n", "\"", "<&>" };
    switch (random() % (depth < 2 ? 9 : 7)) {
    case 0:
        return Value(static_cast<long long>(int64_t(random()) - int64_t(random()) * 4096));
    case 1:
        return Value(random() % 2 == 0);
    case 2:
        return Value(double(int64_t(random()) - (1ll << 31)) / 1024.0);
    case 3: {
        std::string text;
        for (size_t n = random() % 12; n > 0; --n)
            text += pieces[random() % std::size(pieces)];
        return Value(text);
    }
    case 4: {
        std::string bytes(random() % 4 == 0 ? random() % 20000 : random() % 40, '\0');
        for (auto& c : bytes)
            c = char(random());
        return Value(Data::fromString(bytes));
    }
    case 5:
        return Value(Date::fromTimeIntervalSince1970(double(random() % 2000000000)));
    case 6:
        return Value(std::string());
    case 7: {
        ValueArray items;
        for (size_t n = random() % 4; n > 0; --n)
            items.push_back(randomValue(random, depth + 1));
        return Value(std::move(items));
    }
    default: {
        ValueDictionary entries;
        for (size_t n = random() % 4; n > 0; --n)
            entries.insert_or_assign("k" + std::to_string(random() % 10), randomValue(random, depth + 1));
        return Value(std::move(entries));
    }
    }
}

// A change: a value for a key, or the key removed (a missing value).
struct Change {
    std::string key;
    Value value;
};

Change randomChange(std::mt19937& random, const std::string& keyPrefix)
{
    Change change { keyPrefix + std::to_string(random() % 8), Value() };
    if (random() % 5 != 0)
        change.value = randomValue(random);
    return change;
}

void record(Model& model, const Change& change)
{
    if (change.value.isMissing())
        model.erase(change.key);
    else
        model.insert_or_assign(change.key, change.value);
}

void perform(NSUserDefaults& defaults, const Change& change)
{
    if (change.value.isMissing())
        defaults.removeObjectForKey(change.key);
    else
        defaults.setObject(change.value, change.key);
}

Model read(const std::string& file)
{
    auto defaults = NSUserDefaults::make(file);
    Model model;
    auto all = defaults->dictionaryRepresentation();
    if (auto entries = all.dictionary())
        for (const auto& [key, value] : *entries)
            model.insert_or_assign(std::string(key), value);
    return model;
}

std::string describe(const Model& model)
{
    std::string text = "{";
    for (const auto& [key, value] : model)
        text += " " + key + "=" + value.description().substr(0, 40);
    return text + " }";
}

TEST(UserDefaultsReference, ChangesFromSeveralThreadsAreAllReadBack)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        TemporaryHome home;
        auto file = home.path("Library/Preferences/threads.plist");
        auto defaults = NSUserDefaults::make(file);
        std::mt19937 setup(seed);
        int threads = 2 + int(setup() % 3);
        // Each thread its own keys, read back as it goes; the last of them also writes keys every
        // thread reads but only it changes.
        std::vector<Model> models(static_cast<size_t>(threads));
        std::vector<std::string> faults(static_cast<size_t>(threads));
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                std::mt19937 random(seed * 7919u + unsigned(t));
                auto& model = models[size_t(t)];
                for (int step = 0; step < 20 && faults[size_t(t)].empty(); ++step) {
                    auto change = randomChange(random,
                        (t == threads - 1 && random() % 3 == 0 ? "shared" : "t" + std::to_string(t) + "."));
                    perform(*defaults, change);
                    record(model, change);
                    auto found = model.find(change.key);
                    Value expected = found == model.end() ? Value() : found->second;
                    if (defaults->objectForKey(change.key) != expected)
                        faults[size_t(t)]
                            = "step " + std::to_string(step) + ": " + change.key + " reads back otherwise";
                }
            });
        }
        for (auto& thread : running)
            thread.join();
        for (auto& fault : faults)
            EXPECT_TRUE(fault.empty()) << fault;
        Model all;
        for (auto& model : models)
            all.insert(model.begin(), model.end());
        EXPECT_TRUE(defaults->synchronize());
        auto found = read(file);
        EXPECT_EQ(found, all) << "on disk " << describe(found) << "\nmodel " << describe(all);
        if (HasFailure())
            return;
    }
}

// Processes sharing one defaults file, started together, each making seeded changes to keys of
// its own through its own store (made before any of them changes anything): the file ends holding
// every process's keys as its own changes left them, and the key saved before they began.
TEST(UserDefaultsReference, ProcessesSharingTheFileKeepEachOthersKeys)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        TemporaryHome home;
        auto file = home.path("Library/Preferences/shared.plist");
        std::mt19937 setup(seed);
        {
            // Keys from before, which every process's first save must keep.
            auto before = NSUserDefaults::make(file);
            before->setObject(randomValue(setup), "before");
        }
        int processes = 2 + int(setup() % 3);
        std::vector<std::vector<Change>> changes;
        changes.resize(size_t(processes));
        Model all = read(file);
        for (int p = 0; p < processes; ++p) {
            std::mt19937 random(seed * 104729u + unsigned(p));
            Model own;
            for (int step = 0; step < 30; ++step) {
                changes[size_t(p)].push_back(randomChange(random, "p" + std::to_string(p) + "."));
                record(own, changes[size_t(p)].back());
            }
            all.insert(own.begin(), own.end());
        }
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        ChildErrors errors;
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            pid_t child = ::fork();
            if (child == 0) {
                errors.redirectInChild();
                ::close(gate[1]);
                auto defaults = NSUserDefaults::make(file);
                char byte;
                while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) { }
                for (auto& change : changes[size_t(p)])
                    perform(*defaults, change);
                ::_exit(defaults->synchronize() && defaults->objectForKey("before") == all["before"] ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            children.push_back(child);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
        auto found = read(file);
        EXPECT_EQ(found, all) << "on disk " << describe(found) << "\nmodel " << describe(all);
        if (HasFailure())
            return;
    }
}

// A child makes seeded changes one after another and reports each as it returns; it is killed at a
// random moment. The file then holds the changes reported, and perhaps the one under way, whole.
TEST(UserDefaultsReference, AKilledWriterLeavesEveryReportedChangeWhole)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        TemporaryHome home;
        auto file = home.path("Library/Preferences/killed.plist");
        std::mt19937 random(seed);
        // A large value first, so that each later save takes long enough for the kill to land in it.
        std::vector<Change> changes { { "blob", Value(Data::fromString(std::string(256 << 10, 'b'))) } };
        for (int i = 0; i < 25; ++i)
            changes.push_back(randomChange(random, "k"));
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        ChildErrors errors;
        pid_t child = ::fork();
        if (child == 0) {
            errors.redirectInChild();
            ::close(reports[0]);
            auto defaults = NSUserDefaults::make(file);
            for (uint32_t i = 0; i < changes.size(); ++i) {
                perform(*defaults, changes[i]);
                if (::write(reports[1], &i, sizeof i) != sizeof i)
                    ::_exit(1);
            }
            for (;;)
                ::pause();
        }
        ASSERT_GT(child, 0);
        ::close(reports[1]);
        // Killed after a seeded number of reports, mostly while a change is being written.
        uint32_t killAfter = uint32_t(random() % changes.size()), last = 0;
        bool any = false;
        for (uint32_t report; ::read(reports[0], &report, sizeof report) == sizeof report;) {
            last = report;
            any = true;
            if (report >= killAfter)
                break;
        }
        // Somewhere in the next save.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
        for (uint32_t report; ::read(reports[0], &report, sizeof report) == sizeof report;)
            last = report; // reported before the kill landed
        ::close(reports[0]);
        // The model after the changes reported, and after one more.
        Model reported;
        size_t done = any ? size_t(last) + 1 : 0;
        for (size_t i = 0; i < done; ++i)
            record(reported, changes[i]);
        Model oneMore = reported;
        if (done < changes.size())
            record(oneMore, changes[done]);
        auto reloaded = NSUserDefaults::make(file);
        EXPECT_FALSE(reloaded->loadError()) << "the file is whole";
        auto found = read(file);
        EXPECT_TRUE(found == reported || found == oneMore)
            << done << " changes reported; on disk " << describe(found) << "\nmodel " << describe(reported);
        if (HasFailure())
            return;
    }
}

// On a small file system that fills up: each change is saved or not (synchronize tells), the file
// always holds what was last saved, whole, and every change stays in memory until there is room.
TEST(UserDefaultsReference, AFullDiskKeepsTheLastSavedFileWholeAndTheChangesInMemory)
{
    TemporaryHome home;
    std::string small = home.path("small");
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=96k,mode=0700") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount { small };
    int totalFailures = 0;
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        auto file = small + "/defaults-" + std::to_string(seed) + ".plist";
        auto filler = small + "/filler";
        std::mt19937 random(seed);
        auto defaults = NSUserDefaults::make(file);
        Model model, saved;
        int failures = 0;
        for (int step = 0; step < 40; ++step) {
            // Now and then the room shrinks or grows: a filler file takes part of what is left.
            if (random() % 10 == 0) {
                if (random() % 2)
                    (void)writeToFile(Data::fromString(std::string(random() % 60000, 'f')), filler, 0);
                else
                    ::unlink(filler.c_str());
            }
            Change change = randomChange(random, "k");
            if (random() % 3 == 0 && !change.value.isMissing())
                change.value = Value(Data::fromString(std::string(4000 + random() % 30000, char(random()))));
            perform(*defaults, change);
            record(model, change);
            if (defaults->synchronize())
                saved = model;
            else
                ++failures;
            ASSERT_FALSE(NSUserDefaults::make(file)->loadError()) << "step " << step << ": the file is whole";
            auto found = read(file);
            ASSERT_EQ(found, saved) << "step " << step << ": on disk " << describe(found) << "\nlast saved "
                                    << describe(saved);
            auto inMemory = defaults->objectForKey(change.key);
            auto expected = model.count(change.key) ? model[change.key] : Value();
            ASSERT_EQ(inMemory, expected) << "step " << step << ": the change is kept in memory";
        }
        // Room again (the large values dropped, the filler gone): the store saves what it holds.
        ::unlink(filler.c_str());
        for (auto it = model.begin(); it != model.end();) {
            auto data = it->second.data();
            if (data && data->length() > 1000) {
                defaults->removeObjectForKey(it->first);
                it = model.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_TRUE(defaults->synchronize()) << "with room again";
        EXPECT_EQ(read(file), model);
        std::vector<std::string> left;
        for (auto& entry : std::filesystem::directory_iterator(small))
            left.push_back(entry.path().filename().string());
        for (auto& name : left)
            EXPECT_NE(name[0], '.') << "a temporary file was left: " << name;
        ::unlink(file.c_str());
        totalFailures += failures;
    }
}

} // namespace
