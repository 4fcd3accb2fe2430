// Fetching again what a context already holds: objects it holds unchanged keep their identity
// and are not read again, but every change made elsewhere since (a sibling's save, a write
// through the file by this or another connection, a delete) and every change of its own shows.
#include "StoreFixture.h"

#include "Platform/Foundation/NSNotificationCenter.h"

#include <functional>

namespace {

using Objects = std::vector<std::shared_ptr<NSManagedObject>>;

class RefetchTests : public StoreFixture {
public:
    using StoreFixture::makeRoot;

protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        root = makeRoot();
        reader = makeChild(root);
        sibling = makeChild(root);
        for (auto id : { "a", "b", "c" })
            insertItem(sibling, id, std::string("stored ") + id);
        // Enough rows that the store keeps what a query gave; the checks leave these out.
        for (int n = 0; n < 20; ++n)
            insertItem(sibling, "z" + std::to_string(n), "filler");
        save(sibling);
        save(root);
    }

    Objects fetchSorted(const std::shared_ptr<NSManagedObjectContext>& context) { return fetchSortedIn(context); }
    static Objects fetchSortedIn(const std::shared_ptr<NSManagedObjectContext>& context)
    {
        return fetch(context, nullptr, { NSSortDescriptor::sortDescriptorWithKey("identifier", true) });
    }
public:
    // Sets the title of item `id` in `context` (fetched there) and saves the context.
    static void retitle(const std::shared_ptr<NSManagedObjectContext>& context, const std::string& id, const std::string& title)
    {
        auto found = fetch(context, NSPredicate::equal("identifier", id));
        ASSERT_EQ(found.size(), 1u);
        context->performBlockAndWait([&] { found[0]->setValue("title", title); });
        save(context);
    }
    // Saves the root and merges its did-save notification into the reader, as the app's main
    // context merges the saves of the context that writes the file.
    void saveRootAndMerge()
    {
        std::optional<NSNotification> saved;
        auto token = NSNotificationCenter::defaultCenter()->addObserverForName(NSManagedObjectContextDidSaveNotification,
            root, nullptr, [&](const NSNotification& n) { saved = n; });
        save(root);
        NSNotificationCenter::defaultCenter()->removeObserver(token.get());
        ASSERT_TRUE(saved);
        reader->performBlockAndWait([&] { reader->mergeChangesFromContextDidSaveNotification(*saved); });
    }
    std::vector<std::string> titles(const Objects& objects)
    {
        std::vector<std::string> result;
        reader->performBlockAndWait([&] {
            for (auto& o : objects)
                if (auto id = o->valueForKey("identifier").stringValue(); id[0] != 'z')
                    result.push_back(id + "=" + o->valueForKey("title").stringValue());
        });
        return result;
    }

    std::shared_ptr<NSManagedObjectContext> root, reader, sibling;
};

struct RefetchCase {
    const char* name;
    // Runs between the reader's first fetch (`held`) and its second.
    std::function<void(RefetchTests& t, const Objects& held)> between;
    std::vector<std::string> expected; // identifier=title, in identifier order
    bool readerHasChanges;
};

} // namespace

TEST_F(RefetchTests, ASecondFetchShowsEveryChangeMadeSinceAndKeepsTheObjects)
{
    const std::vector<RefetchCase> cases {
        { "nothing changed", [](RefetchTests&, const Objects&) {}, { "a=stored a", "b=stored b", "c=stored c" }, false },
        { "a sibling's save, not yet written",
            [](RefetchTests& t, const Objects&) { retitle(t.sibling, "b", "sibling"); },
            { "a=stored a", "b=sibling", "c=stored c" }, false },
        { "a sibling's save written to the file",
            [](RefetchTests& t, const Objects&) {
                retitle(t.sibling, "b", "sibling");
                save(t.root);
            },
            { "a=stored a", "b=sibling", "c=stored c" }, false },
        { "written by another connection to the file",
            [](RefetchTests& t, const Objects&) { retitle(t.makeRoot(), "c", "elsewhere"); },
            { "a=stored a", "b=stored b", "c=elsewhere" }, false },
        { "inserted by a sibling and written",
            [](RefetchTests& t, const Objects&) {
                insertItem(t.sibling, "bb", "new");
                save(t.sibling);
                save(t.root);
            },
            { "a=stored a", "b=stored b", "bb=new", "c=stored c" }, false },
        { "deleted by a sibling and written",
            [](RefetchTests& t, const Objects&) {
                auto gone = fetch(t.sibling, NSPredicate::equal("identifier", "a"));
                t.sibling->performBlockAndWait([&] { t.sibling->deleteObject(gone.at(0)); });
                save(t.sibling);
                save(t.root);
            },
            { "b=stored b", "c=stored c" }, false },
        { "the reader's own unsaved change",
            [](RefetchTests& t, const Objects& held) {
                t.reader->performBlockAndWait([&] { held[1]->setValue("title", "mine"); });
                retitle(t.sibling, "c", "sibling");
                save(t.root);
            },
            { "a=stored a", "b=mine", "c=sibling" }, true },
        { "the reader's own save, then a later write by a sibling",
            [](RefetchTests& t, const Objects& held) {
                t.reader->performBlockAndWait([&] { held[0]->setValue("title", "mine"); });
                save(t.reader);
                save(t.root);
                retitle(t.sibling, "a", "sibling");
                save(t.root);
            },
            { "a=sibling", "b=stored b", "c=stored c" }, false },
        { "a merge turned them into faults",
            [](RefetchTests& t, const Objects&) {
                std::optional<NSNotification> saved;
                auto token = NSNotificationCenter::defaultCenter()->addObserverForName(NSManagedObjectContextDidSaveNotification,
                    t.root, nullptr, [&](const NSNotification& n) { saved = n; });
                retitle(t.sibling, "a", "merged");
                save(t.root);
                NSNotificationCenter::defaultCenter()->removeObserver(token.get());
                ASSERT_TRUE(saved);
                t.reader->performBlockAndWait([&] { t.reader->mergeChangesFromContextDidSaveNotification(*saved); });
            },
            { "a=merged", "b=stored b", "c=stored c" }, false },
        // The reader's own saves, written by the root: the reader keeps its objects as they are
        // (no second read) only while they are exactly what the file holds.
        { "the reader's own save written, then written by another connection",
            [](RefetchTests& t, const Objects& held) {
                t.reader->performBlockAndWait([&] { held[0]->setValue("title", "mine"); });
                save(t.reader);
                save(t.root);
                EXPECT_EQ(t.titles(fetchSortedIn(t.reader)), (std::vector<std::string> { "a=mine", "b=stored b", "c=stored c" }));
                retitle(t.makeRoot(), "a", "elsewhere");
            },
            { "a=elsewhere", "b=stored b", "c=stored c" }, false },
        { "the reader's own save written and merged, then written by another connection",
            [](RefetchTests& t, const Objects& held) {
                t.reader->performBlockAndWait([&] { held[0]->setValue("title", "mine"); });
                save(t.reader);
                t.saveRootAndMerge();
                EXPECT_EQ(t.titles(fetchSortedIn(t.reader)), (std::vector<std::string> { "a=mine", "b=stored b", "c=stored c" }));
                retitle(t.makeRoot(), "a", "elsewhere");
            },
            { "a=elsewhere", "b=stored b", "c=stored c" }, false },
        { "the reader's own save overtaken by a sibling's before the root wrote both",
            [](RefetchTests& t, const Objects& held) {
                t.reader->performBlockAndWait([&] { held[0]->setValue("title", "mine"); });
                save(t.reader);
                retitle(t.sibling, "a", "sibling");
                t.saveRootAndMerge();
            },
            { "a=sibling", "b=stored b", "c=stored c" }, false },
        { "the reader's own save merged while the root still holds a sibling's change of it",
            [](RefetchTests& t, const Objects& held) {
                t.reader->performBlockAndWait([&] { held[1]->setValue("title", "mine"); });
                save(t.reader);
                t.saveRootAndMerge();
                retitle(t.sibling, "b", "sibling"); // pending in the root, not written
                t.saveRootAndMerge();
            },
            { "a=stored a", "b=sibling", "c=stored c" }, false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Twice: the second run is the one the store keeps to answer the next.
        auto held = fetchSorted(reader);
        ASSERT_EQ(fetchSorted(reader), held);
        ASSERT_EQ(titles(held), (std::vector<std::string> { "a=stored a", "b=stored b", "c=stored c" }));
        c.between(*this, held);
        auto again = fetchSorted(reader);
        EXPECT_EQ(titles(again), c.expected);
        // The same ID is always the same object of this context.
        for (auto& o : again)
            for (auto& h : held) {
                if (h->objectID() == o->objectID()) {
                    EXPECT_EQ(h, o);
                }
            }
        reader->performBlockAndWait([&] { EXPECT_EQ(reader->hasChanges(), c.readerHasChanges); });
    }
}

// Pending states beside rows the reader holds current (the third fetch answered from the rows
// the store kept, when nothing was written): they take their places, and a limit counts the
// rows and states that answer, never the rows a pending state replaces or deletes.
TEST_F(RefetchTests, PendingStatesAndLimitsAmongRowsHeldCurrent)
{
    struct Case {
        const char* name;
        size_t limit;
        std::function<void(RefetchTests& t, const Objects& held)> between;
        std::vector<std::string> expected;
    };
    auto deleteIn = [](const std::shared_ptr<NSManagedObjectContext>& context, const std::string& id) {
        auto found = fetch(context, NSPredicate::equal("identifier", id));
        context->performBlockAndWait([&] { context->deleteObject(found.at(0)); });
    };
    const std::vector<Case> cases {
        { "nothing pending", 0, [](RefetchTests&, const Objects&) {}, { "a=stored a", "b=stored b", "c=stored c" } },
        { "the reader's unsaved change", 0,
            [](RefetchTests& t, const Objects& held) { t.reader->performBlockAndWait([&] { held[1]->setValue("title", "mine"); }); },
            { "a=stored a", "b=mine", "c=stored c" } },
        { "the reader's unsaved insert", 0, [](RefetchTests& t, const Objects&) { insertItem(t.reader, "ab", "new"); },
            { "a=stored a", "ab=new", "b=stored b", "c=stored c" } },
        { "a sibling's change pushed up, not written", 0, [](RefetchTests& t, const Objects&) { retitle(t.sibling, "c", "sibling"); },
            { "a=stored a", "b=stored b", "c=sibling" } },
        { "limited, nothing pending", 2, [](RefetchTests&, const Objects&) {}, { "a=stored a", "b=stored b" } },
        { "limited, the reader's unsaved delete", 2, [&](RefetchTests& t, const Objects&) { deleteIn(t.reader, "a"); },
            { "b=stored b", "c=stored c" } },
        { "limited, a sibling's delete pushed up, not written", 2,
            [&](RefetchTests& t, const Objects&) {
                deleteIn(t.sibling, "b");
                save(t.sibling);
            },
            { "a=stored a", "c=stored c" } },
        { "limited, the reader's unsaved insert", 2, [](RefetchTests& t, const Objects&) { insertItem(t.reader, "ab", "new"); },
            { "a=stored a", "ab=new" } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto held = fetchSorted(reader);
        ASSERT_EQ(fetchSorted(reader), held);
        c.between(*this, held);
        auto again = fetch(reader, nullptr, { NSSortDescriptor::sortDescriptorWithKey("identifier", true) }, c.limit);
        EXPECT_EQ(titles(again), c.expected);
        if (c.limit) {
            EXPECT_EQ(again.size(), c.limit);
        }
        for (auto& o : again)
            for (auto& h : held) {
                if (h->objectID() == o->objectID()) {
                    EXPECT_EQ(h, o);
                }
            }
    }
}

TEST_F(RefetchTests, AFaultAndAFetchOfTheSameRowGiveOneObjectWithTheStoredValues)
{
    auto stored = fetch(root, NSPredicate::equal("identifier", "b"));
    auto id = stored.at(0)->objectID();
    std::shared_ptr<NSManagedObject> fault;
    reader->performBlockAndWait([&] { fault = reader->objectWithID(id); });
    auto fetched = fetchSorted(reader);
    ASSERT_EQ(fetched.size(), 23u);
    EXPECT_EQ(fetched[1], fault);
    EXPECT_EQ(titles({ fault }), (std::vector<std::string> { "b=stored b" }));
}

TEST_F(RefetchTests, AnObjectChangedThenRefetchedKeepsItsChangeThroughTheSave)
{
    auto held = fetchSorted(reader);
    reader->performBlockAndWait([&] { held[2]->setValue("count", 7); });
    for (int i = 0; i < 2; ++i) {
        auto again = fetch(reader, NSPredicate::equal("count", 7));
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0], held[2]);
        reader->performBlockAndWait([&] { EXPECT_TRUE(again[0]->isUpdated()); });
    }
    save(reader);
    save(root);
    auto fresh = makeChild(makeRoot());
    auto written = fetch(fresh, NSPredicate::equal("count", 7));
    ASSERT_EQ(written.size(), 1u);
    fresh->performBlockAndWait([&] { EXPECT_EQ(written[0]->valueForKey("identifier"), Value("c")); });
    // And the reader, fetching after its own save was written, still sees it.
    auto after = fetch(reader, NSPredicate::equal("count", 7));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], held[2]);
}

TEST_F(RefetchTests, TheSameQueryInAnotherContextAndAnotherConstantReadTheirOwnRows)
{
    auto held = fetchSorted(reader);
    fetchSorted(reader);
    auto other = makeChild(root);
    auto theirs = fetchSorted(other);
    ASSERT_EQ(theirs.size(), held.size());
    EXPECT_NE(theirs[0], held[0]);
    other->performBlockAndWait([&] { EXPECT_EQ(theirs[2]->valueForKey("title"), Value("stored c")); });
    for (auto left : { "stored a", "stored b", "stored a", "stored b", "stored a" }) {
        auto rest = fetch(reader, NSPredicate::notEqual("title", left));
        EXPECT_EQ(rest.size(), held.size() - 1);
        EXPECT_EQ(titles(rest).size(), 2u);
        for (auto& entry : titles(rest))
            EXPECT_EQ(entry.find(left), std::string::npos) << entry;
    }
}

// A query with no predicate and no order reads the same after the table for every entity:
// each entity's fetch must still read its own table, however the fetches alternate.
TEST_F(RefetchTests, TheSameQueryOverAnotherEntityReadsItsOwnRows)
{
    sibling->performBlockAndWait([&] { sibling->insertNewObjectForEntityForName("Group")->setValue("name", "g"); });
    save(sibling);
    save(root);
    for (int round = 0; round < 3; ++round)
        for (auto [entity, count] : { std::pair { "Item", 23u }, std::pair { "Group", 1u } }) {
            SCOPED_TRACE(entity);
            auto request = NSFetchRequest::make(entity);
            reader->performBlockAndWait([&] {
                auto fetched = reader->executeFetchRequest(*request);
                ASSERT_TRUE(fetched.ok());
                EXPECT_EQ(fetched->size(), count);
                for (auto& o : *fetched)
                    EXPECT_EQ(o->entity()->name(), entity);
            });
        }
}

// A lookup of a few rows the reader holds current reads only their numbers and versions;
// every change made since must still show in the next lookup, and then in the one after.
TEST_F(RefetchTests, ALookupOfRowsHeldCurrentShowsEveryChangeMadeSince)
{
    const std::vector<RefetchCase> cases {
        { "nothing changed", [](RefetchTests&, const Objects&) {}, { "b=stored b" }, false },
        { "written by another connection", [](RefetchTests& t, const Objects&) { retitle(t.makeRoot(), "b", "elsewhere"); },
            { "b=elsewhere" }, false },
        { "a sibling's save written", [](RefetchTests& t, const Objects&) {
             retitle(t.sibling, "b", "sibling");
             save(t.root);
         },
            { "b=sibling" }, false },
        { "a second row inserted by another connection",
            [](RefetchTests& t, const Objects&) {
                auto other = t.makeRoot();
                insertItem(other, "b", "second");
                save(other);
            },
            { "b=stored b", "b=second" }, false },
        { "deleted by another connection",
            [](RefetchTests& t, const Objects&) {
                auto other = t.makeRoot();
                auto gone = fetch(other, NSPredicate::equal("identifier", "b"));
                other->performBlockAndWait([&] { other->deleteObject(gone.at(0)); });
                save(other);
            },
            {}, false },
    };
    auto lookup = [&] { return fetch(reader, NSPredicate::equal("identifier", "b")); };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto held = lookup();
        ASSERT_EQ(lookup(), held);
        c.between(*this, held);
        EXPECT_EQ(titles(lookup()), c.expected);
        EXPECT_EQ(titles(lookup()), c.expected);
    }
}

TEST_F(RefetchTests, AnObjectKeptThroughAMergeReadsItsToManyListAgain)
{
    auto request = NSFetchRequest::make("Group");
    std::shared_ptr<NSManagedObject> group;
    sibling->performBlockAndWait([&] {
        auto made = sibling->insertNewObjectForEntityForName("Group");
        made->setValue("name", "g");
        made->addRelatedObject("items", sibling->executeFetchRequest(*NSFetchRequest::make("Item")).value().at(0));
    });
    save(sibling);
    save(root);
    reader->performBlockAndWait([&] {
        group = reader->executeFetchRequest(*request).value().at(0);
        EXPECT_EQ(group->relatedObjects("items").size(), 1u);
        group->setValue("name", "mine");
    });
    save(reader);
    saveRootAndMerge();
    // A sibling adds an item: the group's row is written again with its name unchanged.
    sibling->performBlockAndWait([&] {
        auto theirs = sibling->executeFetchRequest(*request).value().at(0);
        auto item = sibling->insertNewObjectForEntityForName("Item");
        item->setValue("identifier", "added");
        item->setRelatedObject("owner", theirs);
    });
    save(sibling);
    saveRootAndMerge();
    reader->performBlockAndWait([&] {
        EXPECT_EQ(group->valueForKey("name"), Value("mine"));
        EXPECT_EQ(group->relatedObjects("items").size(), 2u);
        EXPECT_FALSE(reader->hasChanges());
    });
}

// Rows of equal sort keys: a fetch made while the root still holds the save must answer in the
// order the store gives once the root has written it (rows by number, new rows after them in the
// order the root numbers them), whether the predicate goes through an equality index or not.
TEST_F(RefetchTests, EqualSortKeysComeInTheSameOrderBeforeAndAfterTheWrite)
{
    struct Case {
        const char* name;
        std::shared_ptr<NSPredicate> predicate;
        std::vector<NSSortDescriptor> sorts;
    };
    std::vector<Case> cases {
        { "sorted, no predicate", nullptr, { NSSortDescriptor::sortDescriptorWithKey("count", false) } },
        { "sorted, an equality", NSPredicate::equal("title", "same"), { NSSortDescriptor::sortDescriptorWithKey("count", true) } },
        { "unsorted, an equality", NSPredicate::equal("title", "same"), {} },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = makeRootOnAnEmptyFile();
        root->performBlockAndWait([&] {
            for (int n = 0; n < 6; ++n) {
                auto item = root->insertNewObjectForEntityForName("Item");
                item->setValue("identifier", "old-" + std::to_string(n));
                item->setValue("title", "same");
                item->setValue("count", 1);
            }
            ASSERT_TRUE(root->save().ok());
        });
        auto main = makeChild(root, NSMainQueueConcurrencyType);
        // Two stored rows changed and eight new ones, all with the same keys, pushed to the root.
        main->performBlockAndWait([&] {
            for (auto& id : { "old-4", "old-1" }) {
                auto request = NSFetchRequest::make("Item");
                request->setPredicate(NSPredicate::equal("identifier", id));
                (*main->executeFetchRequest(*request)).front()->setValue("score", 2.5);
            }
            for (int n = 0; n < 8; ++n) {
                auto item = main->insertNewObjectForEntityForName("Item");
                item->setValue("identifier", "new-" + std::to_string(n));
                item->setValue("title", "same");
                item->setValue("count", 1);
            }
        });
        save(main);
        auto before = identifiers(fetch(main, c.predicate, c.sorts));
        save(root);
        auto after = identifiers(fetch(makeChild(root), c.predicate, c.sorts));
        EXPECT_EQ(before.size(), 14u);
        EXPECT_EQ(before, after);
    }
}

// A to-many list the reader wrote through the root is kept through the merge and through fetches
// that meet its owner's row unchanged; every change of the list made since elsewhere must show,
// whether merged or only written to the file.
TEST_F(RefetchTests, AKeptToManyListShowsEveryChangeMadeSince)
{
    struct ListCase {
        const char* name;
        std::function<void(RefetchTests& t)> between; // runs after the reader's list was written and merged
        std::vector<std::string> items, pinned; // the group's lists as the reader then reads them
    };
    auto group = [](const std::shared_ptr<NSManagedObjectContext>& context, const std::string& name) {
        auto request = NSFetchRequest::make("Group");
        request->setPredicate(NSPredicate::equal("name", name));
        std::shared_ptr<NSManagedObject> found;
        context->performBlockAndWait([&] { found = context->executeFetchRequest(*request).value().at(0); });
        return found;
    };
    auto item = [](const std::shared_ptr<NSManagedObjectContext>& context, const std::string& id) {
        return fetch(context, NSPredicate::equal("identifier", id)).at(0);
    };
    // Changes the lists in `context` and saves it (for a sibling, the root writes it and the
    // reader merges that save).
    auto change = [&](RefetchTests& t, const std::shared_ptr<NSManagedObjectContext>& context,
                      const std::function<void(const std::shared_ptr<NSManagedObject>& g)>& body) {
        auto g = group(context, "g");
        context->performBlockAndWait([&] { body(g); });
        save(context);
        if (context == t.sibling)
            t.saveRootAndMerge();
    };
    const std::vector<ListCase> cases {
        { "nothing changed", [](RefetchTests&) {}, { "a", "b", "c" }, { "a", "d" } },
        { "a sibling adds an item",
            [&](RefetchTests& t) { change(t, t.sibling, [&](auto& g) { g->addRelatedObject("items", item(t.sibling, "d")); }); },
            { "a", "b", "c", "d" }, { "a", "d" } },
        { "a sibling deletes an item",
            [&](RefetchTests& t) { change(t, t.sibling, [&](auto&) { t.sibling->deleteObject(item(t.sibling, "a")); }); },
            { "b", "c" }, { "d" } },
        { "a sibling moves an item to another group",
            [&](RefetchTests& t) {
                change(t, t.sibling, [&](auto&) { item(t.sibling, "c")->setRelatedObject("owner", group(t.sibling, "h")); });
            },
            { "a", "b" }, { "a", "d" } },
        { "a sibling pins an item (a list without an inverse)",
            [&](RefetchTests& t) { change(t, t.sibling, [&](auto& g) { g->addRelatedObject("pinned", item(t.sibling, "b")); }); },
            { "a", "b", "c" }, { "a", "d", "b" } },
        { "another connection adds an item",
            [&](RefetchTests& t) {
                auto other = t.makeRoot();
                change(t, other, [&](auto& g) { item(other, "d")->setRelatedObject("owner", g); });
            },
            { "a", "b", "c", "d" }, { "a", "d" } },
        { "another connection deletes an item",
            [&](RefetchTests& t) {
                auto other = t.makeRoot();
                change(t, other, [&](auto&) { other->deleteObject(item(other, "a")); });
            },
            { "b", "c" }, { "d" } },
        // The owner's row is not written: only a list with an inverse may be kept by its version.
        { "another connection deletes a pinned item of no group",
            [&](RefetchTests& t) {
                auto other = t.makeRoot();
                change(t, other, [&](auto&) { other->deleteObject(item(other, "d")); });
            },
            { "a", "b", "c" }, { "a" } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        root = makeRootOnAnEmptyFile();
        reader = makeChild(root);
        sibling = makeChild(root);
        for (auto id : { "a", "b", "c", "d" })
            insertItem(sibling, id);
        sibling->performBlockAndWait([&] {
            for (auto name : { "g", "h" })
                sibling->insertNewObjectForEntityForName("Group")->setValue("name", name);
        });
        save(sibling);
        save(root);
        // The reader sets the lists, as the app replaces an activity's details; the root writes
        // them and the reader merges that save.
        auto g = group(reader, "g");
        reader->performBlockAndWait([&] {
            EXPECT_TRUE(g->relatedObjects("items").empty());
            g->setRelatedObjects("items", { item(reader, "a"), item(reader, "b"), item(reader, "c") });
            g->setRelatedObjects("pinned", { item(reader, "a"), item(reader, "d") });
        });
        save(reader);
        saveRootAndMerge();
        ASSERT_EQ(group(reader, "g"), g);
        c.between(*this);
        EXPECT_EQ(group(reader, "g"), g);
        reader->performBlockAndWait([&] {
            EXPECT_EQ(identifiers(g->relatedObjects("items")), c.items);
            EXPECT_EQ(identifiers(g->relatedObjects("pinned")), c.pinned);
            EXPECT_FALSE(reader->hasChanges());
        });
    }
}

// The reader's own save, held pending by the root: a fetch answers the root's state of each
// object, and the reader's objects already holding exactly that state are left as they are (the
// same objects, no copy). Every change the root makes to that state after the save must show,
// and a to-many list must be read again as after any fetch of a pending state.
TEST_F(RefetchTests, ObjectsHoldingTheStateSavedAboveShowEveryChangeMadeThereSince)
{
    struct Case {
        const char* name;
        std::function<void(NSManagedObjectContext& above)> between; // on the root, which holds the save
        std::string title, owner; // item p as the reader then fetches it
        std::vector<std::string> listed; // group g1's items as the reader then reads them
    };
    auto inRoot = [](NSManagedObjectContext& above, const char* entity, const char* key, const char* value) {
        auto request = NSFetchRequest::make(entity);
        request->setPredicate(NSPredicate::equal(key, value));
        return above.executeFetchRequest(*request).value().at(0);
    };
    std::vector<Case> cases {
        { "nothing", [](NSManagedObjectContext&) {}, "mine", "g1", { "p" } },
        { "a title set above", [&](NSManagedObjectContext& above) { inRoot(above, "Item", "identifier", "p")->setValue("title", "above"); },
            "above", "g1", { "p" } },
        { "an equal title made anew above",
            [&](NSManagedObjectContext& above) { inRoot(above, "Item", "identifier", "p")->setValue("title", std::string("mi") + "ne"); },
            "mine", "g1", { "p" } },
        { "the owner moved above",
            [&](NSManagedObjectContext& above) {
                inRoot(above, "Item", "identifier", "p")->setRelatedObject("owner", inRoot(above, "Group", "name", "g2"));
            },
            "mine", "g2", {} },
        { "the owner cleared above",
            [&](NSManagedObjectContext& above) { inRoot(above, "Item", "identifier", "p")->setRelatedObject("owner", nullptr); },
            "mine", "", {} },
        { "an item added to the list above",
            [&](NSManagedObjectContext& above) {
                auto r = above.insertNewObjectForEntityForName("Item");
                r->setValue("identifier", "r");
                r->setRelatedObject("owner", inRoot(above, "Group", "name", "g1"));
            },
            "mine", "g1", { "p", "r" } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        root = makeRootOnAnEmptyFile();
        reader = makeChild(root);
        std::shared_ptr<NSManagedObject> p, g1;
        reader->performBlockAndWait([&] {
            g1 = reader->insertNewObjectForEntityForName("Group");
            g1->setValue("name", "g1");
            reader->insertNewObjectForEntityForName("Group")->setValue("name", "g2");
            p = reader->insertNewObjectForEntityForName("Item");
            p->setValue("identifier", "p");
            p->setValue("title", "mine");
            p->setRelatedObject("owner", g1);
        });
        save(reader);
        root->performBlockAndWait([&] { c.between(*root); });
        reader->performBlockAndWait([&] {
            auto groups = NSFetchRequest::make("Group");
            groups->setSortDescriptors({ NSSortDescriptor::sortDescriptorWithKey("name", true) });
            auto fetchedGroups = reader->executeFetchRequest(*groups).value();
            ASSERT_EQ(fetchedGroups.size(), 2u);
            EXPECT_EQ(fetchedGroups[0], g1);
            auto items = NSFetchRequest::make("Item");
            items->setPredicate(NSPredicate::equal("identifier", "p"));
            auto fetched = reader->executeFetchRequest(*items).value();
            ASSERT_EQ(fetched.size(), 1u);
            EXPECT_EQ(fetched[0], p);
            EXPECT_EQ(p->valueForKey("title").stringValue(), c.title);
            auto owner = p->relatedObject("owner");
            EXPECT_EQ(owner ? owner->valueForKey("name").stringValue() : "", c.owner);
            std::vector<std::string> listed;
            for (auto& item : g1->relatedObjects("items"))
                listed.push_back(item->valueForKey("identifier").stringValue());
            EXPECT_EQ(listed, c.listed);
        });
    }
}

// A context three levels down saves new objects into its parent and fetches them again among
// stored rows it has not read yet: the stored rows' objects are made while the saved ones are
// answered, so the context's table of objects grows in the middle of the answer.
TEST_F(RefetchTests, AFetchAnswersItsJustSavedObjectsAmongRowsItHasNotRead)
{
    for (int stored : { 20, 100, 1000 }) {
        SCOPED_TRACE(stored);
        auto file = makeRootOnAnEmptyFile();
        auto writer = makeChild(file);
        for (int n = 0; n < stored; ++n)
            insertItem(writer, "s" + std::to_string(n));
        save(writer);
        save(file);
        auto middle = makeChild(file);
        auto third = makeChild(middle);
        for (int n = 0; n < 5; ++n)
            insertItem(third, "new" + std::to_string(n));
        save(third);
        auto all = fetch(third);
        ASSERT_EQ(all.size(), size_t(stored + 5));
        std::vector<std::string> ids;
        third->performBlockAndWait([&] { ids = identifiers(all); });
        std::sort(ids.begin(), ids.end());
        EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), "new0"));
        EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), "new4"));
        EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    }
}
