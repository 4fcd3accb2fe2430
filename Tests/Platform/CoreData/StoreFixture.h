// A small model and a fresh store directory per test.
#pragma once

#include "TestModel.h"

#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sqlite3.h>
#include <unistd.h>

// Gives a test its own temporary directory with one SQLite file in it, and helpers to stack
// contexts on that file, fill them, save them and read them back. SetUp prepares the directory and
// the model, which openCoordinator, and through it makeRoot, depends on. Inserted objects stay
// pending until save passes them on from their context, and danglingRows then looks at the file
// behind the contexts' backs. Failures are recorded with EXPECT, so the test carries on after one.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id, suite and test name keep parallel test processes apart, as in
        // "coredata-4242-StoreTests-Saves".
        _directory = std::filesystem::temp_directory_path()
            / ("coredata-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        // A run that died before TearDown can leave a directory behind, and process ids are
        // reused.
        std::filesystem::remove_all(_directory);
        std::filesystem::create_directories(_directory);
        _model = testModel();
    }
    void TearDown() override { std::filesystem::remove_all(_directory); }

    std::string storePath() const { return (_directory / "Test.sqlite").string(); }

    // Calling this again in one test opens the same file through a new coordinator, which serves
    // as a reopening or a second connection.
    std::shared_ptr<NSPersistentStoreCoordinator> openCoordinator()
    {
        auto coordinator = NSPersistentStoreCoordinator::make(_model);
        auto added = coordinator->addPersistentStoreWithType(NSSQLiteStoreType, storePath());
        EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().description());
        return coordinator;
    }
    // A private-queue root on a fresh coordinator; tests use it through performBlockAndWait.
    std::shared_ptr<NSManagedObjectContext> makeRoot()
    {
        auto root = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        root->setPersistentStoreCoordinator(openCoordinator());
        // When another connection has changed the same rows, the root's save overwrites them
        // instead of being refused as a conflict.
        root->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
        return root;
    }
    // A root on an empty store file of its own, for each case of a table.
    std::shared_ptr<NSManagedObjectContext> makeRootOnAnEmptyFile()
    {
        // Release roots from earlier cases first: on POSIX a connection still open keeps using the
        // removed file, not the new one.
        std::filesystem::remove_all(_directory);
        std::filesystem::create_directories(_directory);
        return makeRoot();
    }
    static std::shared_ptr<NSManagedObjectContext> makeChild(
        const std::shared_ptr<NSManagedObjectContext>& parent,
        NSManagedObjectContextConcurrencyType type = NSPrivateQueueConcurrencyType)
    {
        // The child keeps the default merge policy, so its save can be refused if the parent
        // changed an object after the child read it.
        auto child = NSManagedObjectContext::make(type);
        child->setParentContext(parent);
        return child;
    }
    static std::vector<std::shared_ptr<NSManagedObject>> fetch(
        const std::shared_ptr<NSManagedObjectContext>& context,
        std::shared_ptr<NSPredicate> predicate = nullptr, std::vector<NSSortDescriptor> sorts = {},
        size_t limit = 0)
    {
        auto request = NSFetchRequest::make("Item");
        request->setPredicate(std::move(predicate));
        request->setSortDescriptors(std::move(sorts));
        // Zero means no limit.
        request->setFetchLimit(limit);
        std::vector<std::shared_ptr<NSManagedObject>> result;
        // The block may capture locals by reference because the call returns only after it has
        // run.
        context->performBlockAndWait([&] {
            auto fetched = context->executeFetchRequest(*request);
            EXPECT_TRUE(fetched.ok()) << (fetched.ok() ? "" : fetched.error().description());
            if (fetched)
                result = *fetched;
        });
        return result;
    }
    static std::vector<std::string> identifiers(const std::vector<std::shared_ptr<NSManagedObject>>& objects)
    {
        std::vector<std::string> ids;
        for (auto& o : objects)
            ids.push_back(o->valueForKey("identifier").stringValue());
        return ids;
    }
    static std::shared_ptr<NSManagedObject> insertItem(const std::shared_ptr<NSManagedObjectContext>& context,
        const std::string& identifier, Value title = Value())
    {
        std::shared_ptr<NSManagedObject> item;
        context->performBlockAndWait([&] {
            item = context->insertNewObjectForEntityForName("Item");
            item->setValue("identifier", identifier);
            item->setValue("title", title);
        });
        return item;
    }
    // Saves one level only: for a child of a main context on a root, save child, main, then root
    // to reach the file.
    static void save(const std::shared_ptr<NSManagedObjectContext>& context)
    {
        context->performBlockAndWait([&] {
            auto saved = context->save();
            EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().description());
        });
    }

    // References in the file to rows that are not there: items' owners naming no group, and
    // list links naming no owner or no item. A read hides them; none must be written.
    int64_t danglingRows() const
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        int64_t dangling = 0;
        // The counts add up: one bad owner and two bad links give 3, and a link with both ends
        // missing counts once. IS NOT NULL matters when there are no groups, since SQLite takes
        // NULL NOT IN an empty set as true.
        for (auto sql : { "SELECT count(*) FROM \"Z_Item\" WHERE \"Zowner\" IS NOT NULL AND \"Zowner\" NOT "
                          "IN (SELECT Z_PK FROM \"Z_Group\")",
                 "SELECT count(*) FROM \"Z_Group_items\" WHERE Z_OWNER NOT IN (SELECT Z_PK FROM \"Z_Group\")"
                 " OR Z_TARGET NOT IN (SELECT Z_PK FROM \"Z_Item\")",
                 "SELECT count(*) FROM \"Z_Group_pinned\" WHERE Z_OWNER NOT IN (SELECT Z_PK FROM \"Z_Group\")"
                 " OR Z_TARGET NOT IN (SELECT Z_PK FROM \"Z_Item\")" }) {
            sqlite3_stmt* stmt = nullptr;
            int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
            EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
            // A query that failed to prepare adds nothing, so a result of 0 means something only
            // if no expectation failed.
            if (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
                dangling += sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
        }
        sqlite3_close_v2(db);
        return dangling;
    }

    std::filesystem::path _directory;
    std::shared_ptr<NSManagedObjectModel> _model;
};
