/*
 * Checks a fetched results controller against live contexts: a root that saves to a store file, a
 * main-queue child the controller fetches from, and other contexts that change data around it. A
 * save is announced to the controller through the main run loop, not inside the save call, so the
 * tests turn the loop until the delegate has been told and only then compare results. One test
 * covers sections and a refetch, the other what can happen between a fetch and the handling of an
 * earlier save's notice.
 */
#include "StoreFixture.h"

#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <functional>

namespace {
struct CountingDelegate : NSFetchedResultsControllerDelegate {
    int will { 0 };
    int did { 0 };
    void controllerWillChangeContent(NSFetchedResultsController&) override { ++will; }
    void controllerDidChangeContent(NSFetchedResultsController&) override { ++did; }
};
}

class FetchedResultsTests : public StoreFixture { };

TEST_F(FetchedResultsTests, SectionsAndRefetchAfterAChildSave)
{
    auto root = makeRoot();
    root->performBlockAndWait([&] {
        for (auto [id, title] : { std::pair { "1", "b" }, { "2", "a" }, { "3", "b" } }) {
            auto item = root->insertNewObjectForEntityForName("Item");
            item->setValue("identifier", id);
            item->setValue("title", title);
            item->setValue("count", std::atoi(id));
        }
        ASSERT_TRUE(root->save().ok());
    });
    auto main = makeChild(root, NSMainQueueConcurrencyType);
    auto request = NSFetchRequest::make("Item");
    request->setSortDescriptors({ NSSortDescriptor::sortDescriptorWithKey("count", false) });
    auto controller = NSFetchedResultsController::make(request, main, "title");
    auto delegate = std::make_shared<CountingDelegate>();
    controller->setDelegate(delegate);
    ASSERT_TRUE(controller->performFetch().ok());
    // Count descending gives items 3 (b), 2 (a) and 1 (b). Item 1 joins the section that item 3
    // opened although item 2 lies between them, so sections gather by title and stand in the order
    // in which their first object appears: b with two objects, then a with one.
    ASSERT_EQ(controller->sections().size(), 2u);
    EXPECT_EQ(controller->sections()[0].name, "b");
    EXPECT_EQ(controller->sections()[0].numberOfObjects(), 2u);
    EXPECT_EQ(controller->objectAtIndexPath(1, 0)->valueForKey("identifier"), Value("2"));

    // This save goes only as far as `main`; neither the root nor the file gets item 4. The
    // controller has to react to a change pushed into its own context.
    auto background = makeChild(main);
    insertItem(background, "4", "c");
    save(background);
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return delegate->did > 0; }, 5));
    EXPECT_EQ(delegate->will, delegate->did);
    EXPECT_EQ(controller->fetchedObjects().size(), 4u);
    EXPECT_EQ(controller->sections().size(), 3u);
}

// A controller that fetched after a save may take that save's notice without fetching again;
// any change it has not seen must still be fetched. Each case: the save's notice is queued,
// the controller fetches, then something changes before the notice is handled.
TEST_F(FetchedResultsTests, ANoticeAfterTheFetchStillFetchesWhatChangedSince)
{
    struct Case {
        const char* name;
        // 0 sets no limit: the cases that use it expect all matching rows.
        size_t limit;
        std::function<void(const std::shared_ptr<NSManagedObjectContext>& root, const std::shared_ptr<NSManagedObjectContext>& main)> change;
        std::vector<std::string> expected;
    };
    auto setCount = [](const std::shared_ptr<NSManagedObjectContext>& context, const std::string& id, int64_t count) {
        context->performBlockAndWait([&] {
            auto request = NSFetchRequest::make("Item");
            request->setPredicate(NSPredicate::equal("identifier", id));
            auto found = context->executeFetchRequest(*request);
            ASSERT_TRUE(found.ok() && found->size() == 1);
            found->front()->setValue("count", count);
        });
    };
    // Sets no flag, yet its rows are expected to match `flag = false` below, so the cases lean on
    // the model's default for that attribute.
    auto insertCounted = [](const std::shared_ptr<NSManagedObjectContext>& context, const std::string& id, int64_t count) {
        context->performBlockAndWait([&] {
            auto item = context->insertNewObjectForEntityForName("Item");
            item->setValue("identifier", id);
            item->setValue("count", count);
        });
    };
    std::vector<Case> cases {
        { "nothing since the fetch", 0, [](auto&, auto&) { }, { "4", "3", "2", "1" } },
        { "an unsaved change here", 0, [&](auto&, auto& main) { setCount(main, "1", 9); }, { "1", "4", "3", "2" } },
        { "a change that leaves the predicate", 0,
            [](auto&, auto& main) {
                // The row keeps its count but stops matching `flag = false`, so it has to leave
                // the results: 4, 3, 1.
                main->performBlockAndWait([&] {
                    auto request = NSFetchRequest::make("Item");
                    request->setPredicate(NSPredicate::equal("identifier", "2"));
                    (*main->executeFetchRequest(*request)).front()->setValue("flag", true);
                });
            },
            { "4", "3", "1" } },
        { "a child's save", 0,
            [&](auto&, auto& main) {
                auto child = makeChild(main);
                setCount(child, "2", 8);
                save(child);
            },
            { "2", "4", "3", "1" } },
        { "a child's delete", 0,
            [](auto&, auto& main) {
                auto child = makeChild(main);
                child->performBlockAndWait([&] {
                    auto request = NSFetchRequest::make("Item");
                    request->setPredicate(NSPredicate::equal("identifier", "3"));
                    child->deleteObject((*child->executeFetchRequest(*request)).front());
                    ASSERT_TRUE(child->save().ok());
                });
            },
            { "4", "2", "1" } },
        { "a sibling's save above", 0,
            [&](auto& root, auto&) {
                // This save reaches the root without passing through `main`, so the refetch has to
                // look above its own context. Count 7 puts item 5 before item 4.
                auto sibling = makeChild(root);
                insertCounted(sibling, "5", 7);
                save(sibling);
            },
            { "5", "4", "3", "2", "1" } },
        { "a write to the store", 0,
            [&](auto& root, auto&) {
                root->performBlockAndWait([&] {
                    auto item = root->insertNewObjectForEntityForName("Item");
                    item->setValue("identifier", "6");
                    item->setValue("count", 6);
                    ASSERT_TRUE(root->save().ok());
                });
            },
            { "6", "4", "3", "2", "1" } },
        { "a new first row past the limit", 2,
            [&](auto&, auto& main) {
                // With a limit of 2 the results were 4 and 3; item 7 enters with count 70 and
                // pushes 3 out.
                auto child = makeChild(main);
                insertCounted(child, "7", 70);
                save(child);
            },
            { "7", "4" } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case keeps rows added by earlier cases out of the expected lists.
        auto root = makeRootOnAnEmptyFile();
        root->performBlockAndWait([&] {
            for (int n = 1; n <= 3; ++n) {
                auto item = root->insertNewObjectForEntityForName("Item");
                item->setValue("identifier", std::to_string(n));
                item->setValue("count", n);
            }
            ASSERT_TRUE(root->save().ok());
        });
        auto main = makeChild(root, NSMainQueueConcurrencyType);
        auto request = NSFetchRequest::make("Item");
        request->setPredicate(NSPredicate::equal("flag", false));
        request->setSortDescriptors({ NSSortDescriptor::sortDescriptorWithKey("count", false) });
        request->setFetchLimit(c.limit);
        auto controller = NSFetchedResultsController::make(request, main);
        auto delegate = std::make_shared<CountingDelegate>();
        controller->setDelegate(delegate);
        ASSERT_TRUE(controller->performFetch().ok()); // listening from here on
        insertCounted(main, "4", 4);
        save(main); // its notice waits on the main queue
        // After this fetch item 4 is already in the results when its notice comes, so only
        // `change` can make them stale. Without it each case would need a refetch anyway and prove
        // nothing.
        ASSERT_TRUE(controller->performFetch().ok());
        c.change(root, main);
        // Even the case that changes nothing expects the delegate to be told once its notice is
        // handled.
        ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return delegate->did > 0; }, 5));
        // A case may queue notices besides the one waited for; the queue is emptied before the
        // results are read.
        while (DispatchQueue::drainMainQueue()) { }
        EXPECT_EQ(identifiers(controller->fetchedObjects()), c.expected);
        EXPECT_EQ(delegate->will, delegate->did);
    }
}
