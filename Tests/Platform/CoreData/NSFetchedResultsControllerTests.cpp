#include "StoreFixture.h"

#include "Platform/CoreData/NSFetchedResultsController.h"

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
    ASSERT_EQ(controller->sections().size(), 2u);
    EXPECT_EQ(controller->sections()[0].name, "b");
    EXPECT_EQ(controller->sections()[0].numberOfObjects(), 2u);
    EXPECT_EQ(controller->objectAtIndexPath(1, 0)->valueForKey("identifier"), Value("2"));

    auto background = makeChild(main);
    insertItem(background, "4", "c");
    save(background);
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return delegate->did > 0; }, 5));
    EXPECT_EQ(delegate->will, delegate->did);
    EXPECT_EQ(controller->fetchedObjects().size(), 4u);
    EXPECT_EQ(controller->sections().size(), 3u);
}
