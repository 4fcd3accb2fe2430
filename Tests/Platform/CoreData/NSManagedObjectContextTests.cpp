/*
 * Drives managed object contexts stacked over an SQLite file: a root context saves to the file, a
 * child's save goes to its parent. A typical test changes objects on one level, saves level by
 * level from the bottom up, and reads back through a new root, which has a connection of its own,
 * so that the values compared come from the file and not from memory. Where a fetch could hide the
 * state of the file, such as link rows, row numbers or indexes, the test queries the file with
 * SQLite directly. Assertions inside a performBlockAndWait block leave only that block, so the
 * test goes on after it.
 */
#include "StoreFixture.h"

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Tests/Support/ChildErrors.h"

#include <algorithm>
#include <fstream>
#include <sqlite3.h>
#include <sys/wait.h>

namespace {

using Objects = std::vector<std::shared_ptr<NSManagedObject>>;
using Ids = std::vector<std::string>;

// Three items whose columns hold values and nulls.
void insertNullTable(const std::shared_ptr<NSManagedObjectContext>& context)
{
    // `b` sets neither title nor count, and `c` has its flag set to null outright, so title, count
    // and flag each hold a null in one row and values in the others. The expected lists of both
    // case tables are worked out from these three rows; changing one here means going through the
    // tables again.
    context->performBlockAndWait([&] {
        auto a = context->insertNewObjectForEntityForName("Item");
        a->setValue("identifier", "a");
        a->setValue("title", "x");
        a->setValue("count", 1);
        a->setValue("flag", true);
        auto b = context->insertNewObjectForEntityForName("Item");
        b->setValue("identifier", "b");
        b->setValue("flag", false);
        auto c = context->insertNewObjectForEntityForName("Item");
        c->setValue("identifier", "c");
        c->setValue("title", "y");
        c->setValue("count", 2);
        c->setValue("flag", nullptr);
    });
}

// Each %@ in the format takes the next argument in order. The expected identifiers must be listed
// in ascending order, because the results are sorted before they are compared.
struct PredicateCase {
    const char* format;
    std::vector<Value> arguments;
    Ids expected;
};

const std::vector<PredicateCase>& predicateCases()
{
    // Plain SQL would fail several of these: NULL <> 'x' is not true there, so "title != x" would
    // lose b, whose title is null. The store's SQL has to allow for that to agree with memory.
    // Traced for "(count != 1 AND flag = false) OR title = y": a fails on count 1 and on its title
    // x, b passes since its null count differs from 1 and its flag is false, and c passes by its
    // title.
    static const std::vector<PredicateCase> cases {
        // A null attribute equals no value and differs from every value.
        { "title = %@", { "x" }, { "a" } },
        { "title != %@", { "x" }, { "b", "c" } },
        { "title = %@", { nullptr }, { "b" } },
        { "title != %@", { nullptr }, { "a", "c" } },
        { "flag = %@", { false }, { "b" } },
        { "flag == %@", { true }, { "a" } },
        { "flag != %@", { true }, { "b", "c" } },
        { "flag != %@", { false }, { "a", "c" } },
        { "count != %@", { 2 }, { "a", "b" } },
        { "count = %@ OR title = %@", { 1, nullptr }, { "a", "b" } },
        { "(count != %@ AND flag = %@) OR title = %@", { 1, false, "y" }, { "b", "c" } },
        { "count != %@ AND title != %@", { 1, "y" }, { "b" } },
        { "count = %@", { 2.0 }, { "c" } },
    };
    return cases;
}

// Kept apart from the format cases because these predicates are built by `NSPredicate::in` from a
// key and a list of constants, whose length varies from none to 301.
struct InCase {
    const char* key;
    std::vector<Value> constants;
    Ids expected;
};

std::vector<InCase> inCases()
{
    // A long list (the SQL pads it with its last value) holding one stored identifier.
    std::vector<Value> many;
    for (int i = 0; i < 300; ++i)
        many.push_back("z" + std::to_string(i));
    // The one value that is stored goes into the middle, at index 150 of 301, so a list cut short,
    // or one of which only the ends were looked at, would miss it. The padding must add no match
    // either, so exactly b is expected.
    many.insert(many.begin() + 150, "b");
    // The rules these rows hold: a constant given twice returns its row once, an empty list
    // matches nothing, and a value that no row holds matches nothing. A null flag is not matched
    // by a list holding both false and true, so c stays out there.
    return {
        { "title", { "x", "y", "x" }, { "a", "c" } },
        { "title", { "y", nullptr }, { "b", "c" } }, // a null constant matches null, as "= nil"
        { "title", { "q" }, {} },
        { "title", {}, {} },
        { "count", { 2.0, 7 }, { "c" } }, // numbers compare as the column does
        { "flag", { false, true }, { "a", "b" } },
        { "identifier", many, { "b" } },
    };
}

// Takes its argument by value, so a temporary list can be passed and the caller's own stays as it
// is. Fetches without a sort descriptor promise no order, so their results go through here before
// they are compared.
Ids sorted(Ids ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class ContextTests : public StoreFixture { };

// Writes one value of each attribute kind, drops everything that held it, and reads it back
// through a second root. The inner scope matters: it ends the first root and its object before the
// file is opened again.
TEST_F(ContextTests, AttributesOfEveryKindSurviveReopening)
{
    {
        auto root = makeRoot();
        root->performBlockAndWait([&] {
            auto item = root->insertNewObjectForEntityForName("Item");
            item->setValue("identifier", "i1");
            item->setValue("title", "标题");
            // 2 to the power 40 does not fit in 32 bits, so a column or a conversion of that width
            // would lose it.
            item->setValue("count", int64_t(1) << 40);
            item->setValue("flag", true);
            item->setValue("score", 2.5);
            item->setValue("date", Date::fromTimeIntervalSince1970(1400000000));
            // The length is passed because the bytes begin with a zero; taken as a C string they
            // would end before the first byte and the blob would be empty.
            item->setValue("blob", Data::fromString(std::string("\0\1\2", 3)));
            ASSERT_TRUE(root->save().ok());
        });
    }
    auto root = makeRoot();
    auto items = fetch(root);
    ASSERT_EQ(items.size(), 1u);
    root->performBlockAndWait([&] {
        auto& item = *items[0];
        EXPECT_EQ(item.valueForKey("title"), Value("标题"));
        EXPECT_EQ(item.valueForKey("count"), Value(int64_t(1) << 40));
        EXPECT_EQ(item.valueForKey("flag"), Value(true));
        EXPECT_EQ(item.valueForKey("score"), Value(2.5));
        EXPECT_EQ(item.valueForKey("date"), Value(Date::fromTimeIntervalSince1970(1400000000)));
        EXPECT_EQ(item.valueForKey("blob"), Value(Data::fromString(std::string("\0\1\2", 3))));
        // An object read from the file has a row, so its ID must be a permanent one.
        EXPECT_FALSE(item.objectID()->isTemporaryID());
    });
}

// Runs both case tables twice over the same three rows, first while they are pending in a child
// and then after they have reached the file. The label in a failure message tells which of the two
// evaluations went wrong.
TEST_F(ContextTests, PredicatesMatchTheSameInSQLAndInMemory)
{
    auto root = makeRoot();
    auto pendingChild = makeChild(root);
    insertNullTable(pendingChild); // pending only: evaluated in memory
    for (auto& c : predicateCases()) {
        auto predicate = NSPredicate::predicateWithFormat(c.format, c.arguments);
        EXPECT_EQ(sorted(identifiers(fetch(pendingChild, predicate))), c.expected) << "memory: " << c.format;
    }
    for (auto& c : inCases()) {
        auto predicate = NSPredicate::in(c.key, c.constants);
        EXPECT_EQ(sorted(identifiers(fetch(pendingChild, predicate))), c.expected)
            << "memory: " << predicate->predicateFormat();
    }
    // Both saves are needed, in this order: the child's hands the rows to the root, the root's
    // writes them. If the root's were left out, the rows would still be pending above `fresh` and
    // the second half would test memory again.
    save(pendingChild);
    save(root);
    auto fresh = makeChild(root); // nothing pending: evaluated in SQL
    for (auto& c : predicateCases()) {
        auto predicate = NSPredicate::predicateWithFormat(c.format, c.arguments);
        EXPECT_EQ(sorted(identifiers(fetch(fresh, predicate))), c.expected) << "sql: " << c.format;
    }
    for (auto& c : inCases()) {
        auto predicate = NSPredicate::in(c.key, c.constants);
        EXPECT_EQ(sorted(identifiers(fetch(fresh, predicate))), c.expected)
            << "sql: " << predicate->predicateFormat();
    }
}

// Puts an insert, a changed title and a delete into a middle context without saving it, then
// fetches from a child below it. The file still holds the old state, so the fetch has to lay the
// unsaved changes of each level over the stored rows.
TEST_F(ContextTests, AFetchSeesPendingInsertsAndChangesOfAncestorsButNotPendingDeletes)
{
    auto root = makeRoot();
    insertItem(root, "stored-1", "old");
    insertItem(root, "stored-2", "keep");
    save(root);
    auto main = makeChild(root);
    auto child = makeChild(main);

    insertItem(main, "new-in-main");
    auto inMain = fetch(main, NSPredicate::equal("identifier", "stored-1"));
    main->performBlockAndWait([&] { inMain[0]->setValue("title", "changed"); });
    auto toDelete = fetch(main, NSPredicate::equal("identifier", "stored-2"));
    main->performBlockAndWait([&] { main->deleteObject(toDelete[0]); });

    // The child sees the main context's unsaved state, and its own.
    insertItem(child, "new-in-child");
    // stored-2 is missing because its delete waits in `main`, though its row is still in the file.
    EXPECT_EQ(sorted(identifiers(fetch(child))), (Ids { "new-in-child", "new-in-main", "stored-1" }));
    // The predicate must be tested against the unsaved title in both directions. The file still
    // says "old" for stored-1, so filtering by SQL alone would miss it here and would wrongly
    // return it for "old" below.
    auto changed = fetch(child, NSPredicate::equal("title", "changed"));
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(identifiers(changed), Ids { "stored-1" });
    EXPECT_TRUE(fetch(child, NSPredicate::equal("title", "old")).empty());
    // An upsert batch finds what it inserted earlier in the same batch.
    EXPECT_EQ(fetch(child, NSPredicate::equal("identifier", "new-in-child")).size(), 1u);
}

// A null date counts as less than any date, which puts it last in descending and first in
// ascending order. The second half checks that a limit is applied after pending changes have been
// laid over the stored rows, not before.
TEST_F(ContextTests, DescendingSortPutsNullsLastAndLimitCountsPendingObjects)
{
    auto root = makeRoot();
    root->performBlockAndWait([&] {
        for (int i = 0; i < 6; ++i) {
            auto item = root->insertNewObjectForEntityForName("Item");
            item->setValue("identifier", "s" + std::to_string(i));
            // s2 gets no date; the others get 1000 plus their number, so s5 holds the latest,
            // 1005.
            if (i != 2)
                item->setValue("date", Date::fromTimeIntervalSince1970(1000 + i));
        }
        ASSERT_TRUE(root->save().ok());
    });
    auto child = makeChild(root);
    auto byDate = std::vector { NSSortDescriptor::sortDescriptorWithKey("date", false) };
    EXPECT_EQ(identifiers(fetch(child, nullptr, byDate)), (Ids { "s5", "s4", "s3", "s1", "s0", "s2" }));
    EXPECT_EQ(identifiers(fetch(child, nullptr, { NSSortDescriptor::sortDescriptorWithKey("date", true) })),
        (Ids { "s2", "s0", "s1", "s3", "s4", "s5" }));

    // Pending changes in the child move objects in and out of the first three.
    auto s5 = fetch(child, NSPredicate::equal("identifier", "s5"));
    auto s4 = fetch(child, NSPredicate::equal("identifier", "s4"));
    child->performBlockAndWait([&] {
        // This takes s5 from first place to last among the dated rows. Together with the delete of
        // s4 it empties two of the first three stored places.
        s5[0]->setValue("date", Date::fromTimeIntervalSince1970(10));
        child->deleteObject(s4[0]);
        auto fresh = child->insertNewObjectForEntityForName("Item");
        fresh->setValue("identifier", "n");
        fresh->setValue("date", Date::fromTimeIntervalSince1970(2000));
    });
    // The stored first three were s5, s4 and s3. After the changes the dates are n 2000, s3 1003,
    // s1 1001, s0 1000 and s5 10, so the answer is n, s3, s1. Reading only three rows from the
    // file would leave s3 alone of them and never reach s1.
    EXPECT_EQ(identifiers(fetch(child, nullptr, byDate, 3)), (Ids { "n", "s3", "s1" }));
}

// Follows two ordered lists through a save, a move and a cascading delete. `items` has the inverse
// `owner`, so a change on either side must show on the other at once; `pinned` lists some of the
// same items in an order of its own.
TEST_F(ContextTests, OrderedRelationshipsKeepOrderAndInverses)
{
    auto root = makeRoot();
    root->performBlockAndWait([&] {
        auto group = root->insertNewObjectForEntityForName("Group");
        group->setValue("name", "g");
        Objects items;
        // The order c, a, b is not alphabetical, so a list read back in identifier order would be
        // noticed.
        for (auto id : { "c", "a", "b" }) {
            auto item = root->insertNewObjectForEntityForName("Item");
            item->setValue("identifier", id);
            items.push_back(item);
        }
        group->setRelatedObjects("items", items);
        group->setRelatedObjects("pinned", { items[2], items[0] });
        // Setting the list has to fill in each item's owner right away, before any save.
        EXPECT_EQ(items[1]->relatedObject("owner"), group);
        ASSERT_TRUE(root->save().ok());
    });
    auto reopened = makeRoot();
    auto child = makeChild(reopened);
    child->performBlockAndWait([&] {
        auto request = NSFetchRequest::make("Group");
        auto groups = child->executeFetchRequest(*request).value();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(identifiers(groups[0]->relatedObjects("items")), (Ids { "c", "a", "b" }));
        EXPECT_EQ(identifiers(groups[0]->relatedObjects("pinned")), (Ids { "b", "c" }));
        // Moving an item to a new owner takes it off the old owner's list.
        auto other = child->insertNewObjectForEntityForName("Group");
        // Index 1 of c, a, b is "a".
        auto a = groups[0]->relatedObjects("items")[1];
        a->setRelatedObject("owner", other);
        EXPECT_EQ(identifiers(groups[0]->relatedObjects("items")), (Ids { "c", "b" }));
        EXPECT_EQ(identifiers(other->relatedObjects("items")), (Ids { "a" }));
        ASSERT_TRUE(child->save().ok());
    });
    save(reopened);
    // A separate connection reads the file here, so this checks that the move was written and not
    // just held in `reopened`.
    auto third = makeChild(makeRoot());
    third->performBlockAndWait([&] {
        auto request = NSFetchRequest::make("Group");
        request->setPredicate(NSPredicate::equal("name", "g"));
        auto groups = third->executeFetchRequest(*request).value();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(identifiers(groups[0]->relatedObjects("items")), (Ids { "c", "b" }));
        // Deleting the group cascades to its items; the pinned list loses nothing else.
        third->deleteObject(groups[0]);
        // This goes only to the parent root, not to the file. The fetch below runs in `third`
        // itself and sees the cascade: c and b go with their group, while a stays because it
        // belongs to the other one.
        ASSERT_TRUE(third->save().ok());
    });
    EXPECT_EQ(sorted(identifiers(fetch(third))), Ids { "a" });
}

// One object climbs three levels. After each save the level that saved is done and the one above
// has something to save; a new root, which sees only the file, finds nothing until the last step.
TEST_F(ContextTests, ChildSavesReachTheFileOnlyThroughEachLevel)
{
    auto root = makeRoot();
    auto main = makeChild(root);
    auto background = makeChild(main);
    insertItem(background, "b1");
    EXPECT_TRUE(background->hasChanges());
    save(background);
    EXPECT_FALSE(background->hasChanges());
    EXPECT_TRUE(main->hasChanges());
    EXPECT_TRUE(fetch(makeChild(makeRoot())).empty()); // not in the file yet
    save(main);
    EXPECT_TRUE(root->hasChanges());
    save(root);
    EXPECT_EQ(identifiers(fetch(makeChild(makeRoot()))), Ids { "b1" });
}

// Each connection numbers its new rows; rows another connection added since it opened (or since
// its last save) must not be numbered again, or the save fails and its changes never reach the file.
TEST_F(ContextTests, InsertsOfTwoConnectionsTakeRowsOfTheirOwn)
{
    // Both roots open while the file is empty, so each would start at the same row if it went by
    // what it knew itself. The saves alternate: f1 by the first, s1 and s2 by the second, then f2
    // by the first, which has to count on past rows it did not write.
    auto first = makeRoot();
    auto second = makeRoot();
    insertItem(first, "f1");
    save(first);
    insertItem(second, "s1"); // opened before f1 was written
    insertItem(second, "s2");
    save(second);
    insertItem(first, "f2");
    save(first);
    auto group = [](const std::shared_ptr<NSManagedObjectContext>& context, const std::string& name) {
        context->performBlockAndWait(
            [&] { context->insertNewObjectForEntityForName("Group")->setValue("name", name); });
    };
    group(second, "g1"); // an entity the other connection has not written yet
    save(second);
    group(first, "g2");
    insertItem(first, "f3");
    save(first);
    auto items = identifiers(fetch(makeChild(makeRoot())));
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (Ids { "f1", "f2", "f3", "s1", "s2" }));
    auto request = NSFetchRequest::make("Group");
    auto reader = makeRoot();
    size_t groups = 0;
    // A failed fetch becomes an empty list here, so it shows as 0 groups in the check below and
    // not as a crash.
    reader->performBlockAndWait([&] { groups = reader->executeFetchRequest(*request).valueOr({}).size(); });
    EXPECT_EQ(groups, 2u);
}

// By property, store trumps: of the attributes the child changed, each the parent changed too since
// the child read the object keeps the parent's value; the rest are the child's; nothing is refused.
TEST_F(ContextTests, StoreTrumpMergePolicyKeepsWhatTheParentChangedAndTakesTheRest)
{
    // The four flags say who changes what; `title` and `count` are the values expected in the file
    // once all levels have saved. A count of 0 is expected where neither side sets one.
    struct Case {
        const char* name;
        bool parentChangesTitle, parentChangesCount, childChangesTitle, childChangesCount;
        const char* title;
        int64_t count;
    };
    // The child writes title "child" and count 2, the parent "parent" and 1. In "one of two
    // changed above" the parent touches only the title, so its title stands and the child's count
    // of 2 goes through: the choice is made attribute by attribute, not for the object as a whole.
    const Case cases[] = {
        { "no change above", false, false, true, true, "child", 2 },
        { "the same attribute changed above", true, false, true, false, "parent", 0 },
        { "another attribute changed above", false, true, true, false, "child", 1 },
        { "one of two changed above", true, false, true, true, "parent", 2 },
        { "both changed above", true, true, true, true, "parent", 1 },
        { "set back to what was read, changed above", true, false, true, false, "parent", 0 },
    };
    auto root = makeRoot();
    int round = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The root and its file serve all cases, so each round works on an object of its own: x0,
        // x1 and so on.
        std::string id = "x" + std::to_string(round++);
        insertItem(root, id, "original");
        save(root);
        auto parent = makeChild(root);
        auto child = makeChild(parent);
        child->setMergePolicy(NSMergePolicyType::NSMergeByPropertyStoreTrumpMergePolicyType);
        // The child has to read the object before the parent changes it below. Read afterwards,
        // the parent's values would be the ones the child started from, and there would be nothing
        // changed since.
        auto mine = fetch(child, NSPredicate::equal("identifier", id));
        ASSERT_EQ(mine.size(), 1u);
        child->performBlockAndWait([&] {
            // The "set back" case is picked out by the start of its name and writes the title that
            // was read. The parent's title is expected to stand there too.
            if (c.childChangesTitle)
                mine[0]->setValue(
                    "title", std::string(c.name).rfind("set back", 0) == 0 ? "original" : "child");
            if (c.childChangesCount)
                mine[0]->setValue("count", 2);
        });
        auto theirs = fetch(parent, NSPredicate::equal("identifier", id));
        parent->performBlockAndWait([&] {
            if (c.parentChangesTitle)
                theirs[0]->setValue("title", "parent");
            if (c.parentChangesCount)
                theirs[0]->setValue("count", 1);
        });
        // The merge happens in this save, between child and parent; the two saves after it only
        // carry the result down to the file.
        child->performBlockAndWait([&] { EXPECT_TRUE(child->save().ok()); });
        save(parent);
        save(root);
        auto stored = fetch(makeChild(makeRoot()), NSPredicate::equal("identifier", id));
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]->valueForKey("title").stringValue(), c.title);
        EXPECT_EQ(stored[0]->valueForKey("count").intValue(), c.count);
    }
}

// Sets up the same conflict twice, a title changed in the child and then in the root after the
// child had read it, and varies only the child's policy. Under the error policy the save must fail
// and leave the child's change pending; under overwrite it must succeed and replace the root's
// title.
TEST_F(ContextTests, ErrorMergePolicyRefusesAConflictAndOverwriteWins)
{
    auto root = makeRoot();
    insertItem(root, "x", "original");
    save(root);
    for (auto policy :
        { NSMergePolicyType::NSErrorMergePolicyType, NSMergePolicyType::NSOverwriteMergePolicyType }) {
        // A new child each round; the one whose save was refused goes away with its unsaved change
        // and cannot affect the next.
        auto child = makeChild(root);
        child->setMergePolicy(policy);
        auto mine = fetch(child, NSPredicate::equal("identifier", "x"));
        child->performBlockAndWait([&] { mine[0]->setValue("title", "child"); });
        auto theirs = fetch(root, NSPredicate::equal("identifier", "x"));
        root->performBlockAndWait([&] { theirs[0]->setValue("title", "root"); });
        child->performBlockAndWait([&] {
            auto saved = child->save();
            if (policy == NSMergePolicyType::NSErrorMergePolicyType) {
                ASSERT_FALSE(saved.ok());
                EXPECT_EQ(saved.error().code, NSManagedObjectMergeError);
                EXPECT_TRUE(child->hasChanges()); // kept for another try
            } else {
                EXPECT_TRUE(saved.ok());
            }
        });
        save(root);
        // Searching by the expected title shows who won: after the refused save the root wrote its
        // own "root", after the overwriting one it wrote the "child" it had been handed. One match
        // is expected each time.
        EXPECT_EQ(fetch(makeChild(root),
                      NSPredicate::equal(
                          "title", policy == NSMergePolicyType::NSErrorMergePolicyType ? "root" : "child"))
                      .size(),
            1u);
        // Put the original back for the next round.
        auto again = fetch(root, NSPredicate::equal("identifier", "x"));
        root->performBlockAndWait([&] { again[0]->setValue("title", "original"); });
        save(root);
    }
}

// A root's save is caught by an observer and its notification is merged into a child that had read
// the object earlier. That the object held by the child changes its title, with no new fetch, is
// what the merge is for.
TEST_F(ContextTests, DidSaveNotificationCarriesTheChangesAndMergesIntoAnotherContext)
{
    auto root = makeRoot();
    insertItem(root, "x", "before");
    save(root);
    auto reader = makeChild(root);
    auto seen = fetch(reader, NSPredicate::equal("identifier", "x"));
    // The old title is read first, so the check at the end shows this same object moving from
    // "before" to "after".
    reader->performBlockAndWait([&] { EXPECT_EQ(seen[0]->valueForKey("title"), Value("before")); });

    auto writer = makeChild(makeRoot());
    auto stale = fetch(writer, NSPredicate::equal("identifier", "x"));
    std::optional<NSNotification> received;
    // Passing `root` limits the observer to that context's saves. The handler writes to a local
    // variable by reference, so the observer is removed as soon as the save is done.
    auto token
        = NSNotificationCenter::defaultCenter()->addObserverForName(NSManagedObjectContextDidSaveNotification,
            root, nullptr, [&](const NSNotification& n) { received = n; });
    root->performBlockAndWait([&] {
        auto item = fetch(root, NSPredicate::equal("identifier", "x"));
        item[0]->setValue("title", "after");
        root->insertNewObjectForEntityForName("Item")->setValue("identifier", "y");
        ASSERT_TRUE(root->save().ok());
    });
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    // Nothing waits between the save and this check: the notification has to be delivered by the
    // time the save's block returns.
    ASSERT_TRUE(received);
    EXPECT_EQ(received->userInfo[NSUpdatedObjectsKey].count(), 1u);
    EXPECT_EQ(received->userInfo[NSInsertedObjectsKey].count(), 1u);
    reader->performBlockAndWait([&] {
        // The notification comes from the root, but the ID it yields must equal that of the
        // child's own object; otherwise a merge could not find the objects it is about.
        EXPECT_EQ(
            reader->objectIDsInDidSaveNotification(*received, NSUpdatedObjectsKey)[0], seen[0]->objectID());
        reader->mergeChangesFromContextDidSaveNotification(*received);
        EXPECT_EQ(seen[0]->valueForKey("title"), Value("after"));
    });
    (void)stale;
}

// Setting a value of the wrong type is let through, and it is the save that refuses it. The
// refusal must leave the object pending, so that the caller can correct the value and save again,
// as the last lines do with the same object.
TEST_F(ContextTests, SaveRefusesAValueOfTheWrongKindAndKeepsTheChanges)
{
    auto root = makeRoot();
    root->performBlockAndWait([&] {
        auto item = root->insertNewObjectForEntityForName("Item");
        item->setValue("identifier", int64_t(42)); // a number in a text attribute
        auto saved = root->save();
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().code, NSManagedObjectValidationError);
        EXPECT_TRUE(root->hasChanges());
        item->setValue("identifier", "42");
        EXPECT_TRUE(root->save().ok());
    });
}

// Puts bytes that are no SQLite file where the store belongs and follows the way back: the store
// is refused, the file is moved aside, and the same coordinator then makes a new store at the same
// path.
TEST_F(ContextTests, AFileThatIsNoDatabaseIsRefusedAndCanBeMovedAside)
{
    {
        std::ofstream garbage(storePath(), std::ios::binary);
        garbage << std::string(4096, 'x');
    }
    auto coordinator = NSPersistentStoreCoordinator::make(_model);
    auto added = coordinator->addPersistentStoreWithType(NSSQLiteStoreType, storePath());
    ASSERT_FALSE(added.ok());
    // The failed attempt must leave the coordinator without a store, or the second attempt below
    // would not start from nothing.
    EXPECT_FALSE(coordinator->hasStore());
    auto moved = NSPersistentStoreCoordinator::moveStoreAside(storePath());
    ASSERT_TRUE(moved.ok());
    EXPECT_TRUE(std::filesystem::exists(*moved));
    // The full size shows that the bytes were carried over to the new place, which the call
    // returns as a path.
    EXPECT_EQ(std::filesystem::file_size(*moved), 4096u); // kept, not deleted
    EXPECT_TRUE(coordinator->addPersistentStoreWithType(NSSQLiteStoreType, storePath()).ok());
    // A context over a coordinator without a store reports errors instead of crashing.
    auto broken = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    // This coordinator has a model but no store was added. The fetch and the save must each return
    // an error, while inserting an object still works because it needs no file.
    broken->setPersistentStoreCoordinator(NSPersistentStoreCoordinator::make(_model));
    broken->performBlockAndWait([&] {
        EXPECT_FALSE(broken->executeFetchRequest(*NSFetchRequest::make("Item")).ok());
        broken->insertNewObjectForEntityForName("Item")->setValue("identifier", "z");
        EXPECT_FALSE(broken->save().ok());
    });
}

// The second model also has an entity called Item with an attribute called identifier, so names
// alone would not tell the two apart. The stored rows were written under a model with more
// attributes, and opening has to fail with the code for an incompatible model.
TEST_F(ContextTests, AStoreOfAnotherModelIsRefused)
{
    {
        // The scope lets the first root go before the other model tries the file.
        auto root = makeRoot();
        insertItem(root, "x");
        save(root);
    }
    auto other = NSEntityDescription::make("Item");
    other->addAttribute("identifier", NSAttributeType::String);
    auto coordinator
        = NSPersistentStoreCoordinator::make(NSManagedObjectModel::make("Other", { other }).value());
    auto added = coordinator->addPersistentStoreWithType(NSSQLiteStoreType, storePath());
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().code, NSPersistentStoreIncompatibleVersionHashError);
}

// The child half of the durability test: saves, reports, and is killed before any clean exit.
TEST_F(ContextTests, DurabilityChild)
{
    // SaveSurvivesAKilledProcess sets this variable for the process it starts. In an ordinary run
    // it is missing and the test skips itself, which matters because its last step kills the
    // process.
    const char* path = std::getenv("CORE_DATA_DURABILITY_STORE");
    if (!path)
        GTEST_SKIP() << "runs only as the child of SaveSurvivesAKilledProcess";
    // The context is built by hand because the store lies at the path handed over by the parent
    // process.
    auto root = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    auto coordinator = NSPersistentStoreCoordinator::make(_model);
    ASSERT_TRUE(coordinator->addPersistentStoreWithType(NSSQLiteStoreType, path).ok());
    root->setPersistentStoreCoordinator(coordinator);
    insertItem(root, "durable");
    save(root);
    std::fprintf(stdout, "SAVED\n");
    // The flush is needed: standard output is a pipe here, so the line would sit in the buffer,
    // and a killed process never empties its buffers.
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
}

// Starts this same test program again with only DurabilityChild selected, lets it save and kill
// itself, then opens the file from this process. What the fetch finds must have been in the file
// when the save returned, since the child had no chance to close anything.
TEST_F(ContextTests, SaveSurvivesAKilledProcess)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Made before the fork, so that the child can redirect its errors into it and the parent can
    // look at them afterwards.
    ChildErrors errors;
    // Three outcomes can be told apart afterwards: death by SIGKILL is the expected one, exit code
    // 127 means the program could not be started, and any other exit means that the child stopped
    // before its last line.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        errors.redirectInChild();
        ::dup2(pipeFds[1], 1);
        ::setenv("CORE_DATA_DURABILITY_STORE", storePath().c_str(), 1);
        ::execl("/proc/self/exe", "CoreDataTests", "--gtest_filter=ContextTests.DurabilityChild", nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    // The loop ends when no process holds the write end any more, which is why the parent closes
    // its own copy first; otherwise it would wait for itself. Reading before waitpid also keeps a
    // child with much output from blocking on a full pipe.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    // Both checks are needed. The signal alone could have come before the save was done, and the
    // word SAVED is printed only after it.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << output;
    ASSERT_NE(output.find("SAVED"), std::string::npos) << output;
    EXPECT_EQ(identifiers(fetch(makeRoot())), Ids { "durable" });
}

// A child deletes an object and saves, so the delete now waits in the middle context, while the
// root still has the object. Merging the child's notification into the middle context must not
// undo that waiting delete.
TEST_F(ContextTests, MergingAChildsSaveKeepsTheDeletesItHandedUp)
{
    auto root = makeRoot();
    insertItem(root, "gone", "t");
    insertItem(root, "kept", "t");
    save(root);
    auto middle = makeChild(root);
    fetch(middle); // registered in the middle context
    auto child = makeChild(middle);
    std::optional<NSNotification> received;
    // Listens to `child` alone; the later saves of the middle and the root would otherwise
    // overwrite `received`.
    auto token
        = NSNotificationCenter::defaultCenter()->addObserverForName(NSManagedObjectContextDidSaveNotification,
            child, nullptr, [&](const NSNotification& n) { received = n; });
    child->performBlockAndWait(
        [&] { child->deleteObject(fetch(child, NSPredicate::equal("identifier", "gone"))[0]); });
    save(child);
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    ASSERT_TRUE(received);
    // The child's notification is merged before the middle context saves on.
    middle->performBlockAndWait([&] { middle->mergeChangesFromContextDidSaveNotification(*received); });
    // Only the middle context knows of the delete at this point. Had the merge dropped it, "gone"
    // would come back from the root, here and, after the two saves below, in the file.
    EXPECT_EQ(identifiers(fetch(middle)), (Ids { "kept" }));
    save(middle);
    save(root);
    EXPECT_EQ(identifiers(fetch(makeRoot())), (Ids { "kept" }));
}

namespace {

// What a did-save notification of `context` carried, per key.
struct SavedURIs {
    std::vector<std::string> inserted, updated, deleted;
};

// Saves the context and returns the URIs its notification named. The handler fills `seen` during
// the save, and the block is waited for, so the lists are complete before the observer is removed.
// They are then sorted, since callers compare them with fixed lists and no order within a key is
// assumed.
SavedURIs saveAndCollect(const std::shared_ptr<NSManagedObjectContext>& context)
{
    SavedURIs seen;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSManagedObjectContextDidSaveNotification, context, nullptr, [&](const NSNotification& n) {
            // Pairs each key with the list it fills. A key the notification has nothing for adds
            // nothing, so its list stays empty, which the tests check as well.
            for (auto [key, list] : { std::pair { NSInsertedObjectsKey, &seen.inserted },
                     std::pair { NSUpdatedObjectsKey, &seen.updated },
                     std::pair { NSDeletedObjectsKey, &seen.deleted } })
                for (size_t i = 0; i < n.userInfo[key].count(); ++i)
                    list->push_back(n.userInfo[key][i].stringValue());
        });
    context->performBlockAndWait([&] { EXPECT_TRUE(context->save().ok()); });
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    for (auto* list : { &seen.inserted, &seen.updated, &seen.deleted })
        std::sort(list->begin(), list->end());
    return seen;
}

} // namespace

// Follows objects from their temporary URIs to their row URIs and checks what each level's
// notification calls them. A child's save keeps the temporary names; the root's save gives rows,
// and from then on the objects held in the child go by the row as well.
TEST_F(ContextTests, DidSaveNotificationNamesEachObjectByItsURI)
{
    auto root = makeRoot();
    auto child = makeChild(root);
    std::shared_ptr<NSManagedObject> a, b, c;
    child->performBlockAndWait([&] {
        a = child->insertNewObjectForEntityForName("Item");
        b = child->insertNewObjectForEntityForName("Item");
        a->setValue("identifier", "a");
        b->setValue("identifier", "b");
    });
    // A child's save hands up temporary IDs; the root's gives them rows.
    auto temporaryA = a->objectID()->URIRepresentation(), temporaryB = b->objectID()->URIRepresentation();
    EXPECT_EQ(temporaryA.rfind("x-coredata://Item/t", 0), 0u) << temporaryA;
    auto handedUp = saveAndCollect(child);
    EXPECT_EQ(handedUp.inserted, sorted({ temporaryA, temporaryB }));
    EXPECT_TRUE(handedUp.updated.empty());
    EXPECT_TRUE(handedUp.deleted.empty());
    // The root reports its inserts under their new row URIs, not the temporary ones it was handed.
    auto written = saveAndCollect(root);
    EXPECT_EQ(written.inserted, (Ids { "x-coredata://Item/p1", "x-coredata://Item/p2" }));
    // The child's own object now answers with a row URI, although it was the root that saved.
    // `temporaryA` is a string taken earlier and keeps the old name.
    EXPECT_EQ(a->objectID()->URIRepresentation(),
        a->objectID()->rowID() == 1 ? "x-coredata://Item/p1" : "x-coredata://Item/p2");

    // Changed, deleted and inserted in one save; then again, so that the sets emptied by the
    // first save take the second's changes.
    for (int round = 0; round < 2; ++round) {
        // The first round changes a, deletes b and inserts c; the second only changes a again. So
        // in the second round the inserted and deleted lists must be empty and nothing may be left
        // over from the first.
        child->performBlockAndWait([&] {
            a->setValue("title", round ? "again" : "changed");
            if (!round) {
                child->deleteObject(b);
                c = child->insertNewObjectForEntityForName("Item");
                c->setValue("identifier", "c");
            }
        });
        // Taken before the save on purpose: c has no row yet, so the child's notification must
        // give this temporary URI, while the root's, further down, gives p3. The number 2 is not
        // given out again after b's delete.
        auto expectedInserted = round ? Ids {} : Ids { c->objectID()->URIRepresentation() };
        auto pushed = saveAndCollect(child);
        EXPECT_EQ(pushed.inserted, expectedInserted) << round;
        EXPECT_EQ(pushed.updated, Ids { a->objectID()->URIRepresentation() }) << round;
        // b has had a row since the first root save, so even the child names it by p2. This counts
        // on a and b being numbered in the order they were made.
        EXPECT_EQ(pushed.deleted, round ? Ids {} : Ids { "x-coredata://Item/p2" }) << round;
        child->performBlockAndWait([&] {
            EXPECT_FALSE(child->hasChanges());
            EXPECT_TRUE(child->insertedObjects().empty() && child->updatedObjects().empty()
                && child->deletedObjects().empty());
            EXPECT_FALSE(a->hasChanges());
        });
        auto stored = saveAndCollect(root);
        EXPECT_EQ(stored.inserted, round ? Ids {} : Ids { "x-coredata://Item/p3" }) << round;
        EXPECT_EQ(stored.updated, Ids { "x-coredata://Item/p1" }) << round;
        EXPECT_EQ(stored.deleted, round ? Ids {} : Ids { "x-coredata://Item/p2" }) << round;
        // The root has nothing left to save after each round, so the next round's lists hold only
        // that round's changes.
        root->performBlockAndWait([&] { EXPECT_FALSE(root->hasChanges()); });
    }
    auto reread = fetch(
        makeChild(makeRoot()), nullptr, { NSSortDescriptor::sortDescriptorWithKey("identifier", true) });
    EXPECT_EQ(identifiers(reread), (Ids { "a", "c" }));
    EXPECT_EQ(reread[0]->valueForKey("title"), Value("again"));
    // b is still held by this test, but its delete has been saved and it belongs to no context any
    // more.
    EXPECT_FALSE(b->managedObjectContext());
}

// The save's statements are prepared once and kept: each later save must bind its own rows'
// values, links and nulls, never an earlier save's.
TEST_F(ContextTests, RepeatedSavesWriteEachSavesOwnRowsAndLinks)
{
    // The same root does all four saves, so statements it keeps are used again with different
    // rows. Each result is read through a new root, so a value left bound from an earlier save
    // would show up in the file.
    auto root = makeRoot();
    std::shared_ptr<NSManagedObject> group;
    Objects items;
    root->performBlockAndWait([&] {
        group = root->insertNewObjectForEntityForName("Group");
        group->setValue("name", "first");
        for (auto id : { "a", "b", "c" }) {
            auto item = root->insertNewObjectForEntityForName("Item");
            item->setValue("identifier", id);
            item->setValue("title", std::string("title ") + id);
            // The size is read before the item is added, so a, b and c get 0, 1 and 2. The last
            // check of the test expects b's count to be 1 still.
            item->setValue("count", int64_t(items.size()));
            item->setValue("blob", Data("bytes", 5));
            items.push_back(item);
        }
        group->setRelatedObjects("items", { items[0], items[1] });
        group->setRelatedObjects("pinned", { items[2] });
        ASSERT_TRUE(root->save().ok());
    });
    // `items` and `pinned` are the group's lists in order, `titles` every item left in the file in
    // identifier order. Each step starts from what the one before it left, so its expectations
    // take in the earlier changes too, and the steps cannot be reordered.
    struct Step {
        const char* what;
        std::function<void()> change;
        Ids items, pinned;
        std::vector<std::pair<std::string, Value>> titles; // identifier -> title in the file
    };
    std::vector<Step> steps {
        { "update values, nulls in place of values",
            [&] {
                items[0]->setValue("title", nullptr);
                items[1]->setValue("title", "second b");
                items[1]->setValue("blob", nullptr);
                group->setValue("name", "second");
            },
            { "a", "b" }, { "c" },
            { { "a", Value::null() }, { "b", Value("second b") }, { "c", Value("title c") } } },
        { "move an item, delete another, insert one",
            [&] {
                // The item is moved from its own side, by its owner, and lands at the end of the
                // group's list. Items a, b become b once a is deleted, and b, c with the move.
                items[2]->setRelatedObject("owner", group);
                root->deleteObject(items[0]);
                auto d = root->insertNewObjectForEntityForName("Item");
                d->setValue("identifier", "d");
                d->setValue("title", "title d");
                group->addRelatedObject("pinned", d);
            },
            { "b", "c" }, { "c", "d" },
            { { "b", Value("second b") }, { "c", Value("title c") }, { "d", Value("title d") } } },
        { "empty the lists",
            [&] {
                // Emptying the lists removes links, not items: b, c and d are still expected in
                // the file.
                group->setRelatedObjects("items", {});
                group->setRelatedObjects("pinned", {});
                items[1]->setValue("title", "third b");
            },
            {}, {}, { { "b", Value("third b") }, { "c", Value("title c") }, { "d", Value("title d") } } },
    };
    for (auto& step : steps) {
        root->performBlockAndWait([&] {
            step.change();
            ASSERT_TRUE(root->save().ok()) << step.what;
        });
        auto reader = makeChild(makeRoot());
        reader->performBlockAndWait([&] {
            auto groups = reader->executeFetchRequest(*NSFetchRequest::make("Group")).value();
            ASSERT_EQ(groups.size(), 1u) << step.what;
            EXPECT_EQ(identifiers(groups[0]->relatedObjects("items")), step.items) << step.what;
            EXPECT_EQ(identifiers(groups[0]->relatedObjects("pinned")), step.pinned) << step.what;
        });
        // Sorted by identifier so that row i can be compared with entry i of `titles`; the size
        // check before the loop keeps the index in range.
        auto stored = fetch(reader, nullptr, { NSSortDescriptor::sortDescriptorWithKey("identifier", true) });
        ASSERT_EQ(stored.size(), step.titles.size()) << step.what;
        reader->performBlockAndWait([&] {
            for (size_t i = 0; i < stored.size(); ++i) {
                EXPECT_EQ(stored[i]->valueForKey("identifier"), Value(step.titles[i].first)) << step.what;
                EXPECT_EQ(stored[i]->valueForKey("title"), step.titles[i].second) << step.what;
            }
        });
    }
    auto last = fetch(makeChild(makeRoot()), NSPredicate::equal("identifier", "b"));
    ASSERT_EQ(last.size(), 1u);
    // The first step set b's blob to null, and the last one wrote b again with only a new title.
    // The null must still be there, and the count must be the one from the very first save.
    EXPECT_TRUE(last[0]->valueForKey("blob").isNil());
    EXPECT_EQ(last[0]->valueForKey("count"), Value(int64_t(1)));
}

// The store turns SQLite's memory statistics off before the library's first use (their mutex is
// taken for every allocation); a use of the library before that would leave them counting.
TEST_F(ContextTests, SQLitesMemoryStatisticsAreOff)
{
    // A real save comes first, so that the library has allocated memory by the time it is asked; a
    // zero would otherwise mean little.
    auto root = makeRoot();
    root->performBlockAndWait([&] {
        root->insertNewObjectForEntityForName("Item")->setValue("identifier", "a");
        ASSERT_TRUE(root->save().ok());
    });
    // Both start at -1, so a zero below can only have been written by the call. The last argument
    // of 0 asks it not to reset the highest value.
    sqlite3_int64 used = -1, highest = -1;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0), SQLITE_OK);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(highest, 0);
}

// A save writes each entity's rows in row order, and numbers its new rows in the order they were
// made; updates, deletes and lists written in the same save must still land on their own rows.
TEST_F(ContextTests, NewRowsAreNumberedInTheOrderTheyWereMade)
{
    struct File {
        Ids byRow; // items' identifiers by row number
        Ids listed; // the group's items by their place
        std::string integrity;
    };
    // Opens the file with a read-only connection of its own on each call, so it sees what was
    // committed and nothing a context holds. It returns the items by row number, the group's list
    // by position and the result of SQLite's own check.
    auto read = [&] {
        File file;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // Runs one query and collects its first column as text. It is meant for columns without
        // nulls, since the pointer goes straight into a string.
        auto column = [&](const char* sql, Ids& out) {
            sqlite3_stmt* stmt = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
            while (sqlite3_step(stmt) == SQLITE_ROW)
                out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            sqlite3_finalize(stmt);
        };
        column("SELECT Zidentifier FROM Z_Item ORDER BY Z_PK", file.byRow);
        column("SELECT i.Zidentifier FROM \"Z_Group_items\" j JOIN Z_Item i ON i.Z_PK = j.Z_TARGET ORDER BY "
               "j.Z_ORD",
            file.listed);
        Ids integrity;
        column("PRAGMA integrity_check", integrity);
        for (auto& line : integrity)
            file.integrity += line;
        sqlite3_close_v2(db);
        return file;
    };
    // Adds 100 and cuts off the first digit to get two digits: 5 becomes "105", then "05", and
    // with the prefix "i05". It holds for 0 to 99 and makes text order agree with number order.
    auto name = [](const char* prefix, int n) { return prefix + std::to_string(100 + n).substr(1); };
    auto root = makeRoot();
    std::shared_ptr<NSManagedObject> group;
    Objects items;
    Ids made, listed;
    root->performBlockAndWait([&] {
        group = root->insertNewObjectForEntityForName("Group");
        group->setValue("name", "g");
        for (int n = 0; n < 24; ++n) {
            items.push_back(root->insertNewObjectForEntityForName("Item"));
            items.back()->setValue("identifier", name("i", n));
            made.push_back(name("i", n));
        }
        Objects list;
        // Lists every second item from 22 down to 0, twelve in all. The list runs against the row
        // order, so a list written or read by row number instead of by position would be noticed.
        for (int n = 22; n >= 0; n -= 2) {
            list.push_back(items[size_t(n)]);
            listed.push_back(name("i", n));
        }
        group->setRelatedObjects("items", list);
        ASSERT_TRUE(root->save().ok());
    });
    // `made` and `listed` are captured by reference: they are the test's own account of the file
    // and are brought up to date next to each change, so the same check serves both saves.
    auto expectFile = [&](const char* after) {
        auto file = read();
        EXPECT_EQ(file.byRow, made) << after;
        EXPECT_EQ(file.listed, listed) << after;
        EXPECT_EQ(file.integrity, "ok") << after;
    };
    expectFile("the first save");

    root->performBlockAndWait([&] {
        // Of these, 2 and 10 are in the list and 3 and 17 are not, so the delete is tried on both
        // kinds. The names leave both accounts; `made` keeps its order, because the rows that
        // remain are not renumbered.
        for (int n : { 2, 3, 10, 17 }) {
            root->deleteObject(items[size_t(n)]);
            std::erase(made, name("i", n));
            std::erase(listed, name("i", n));
        }
        items[5]->setValue("title", "changed");
        items[20]->setValue("title", "changed");
        Objects list;
        Ids front;
        for (int n = 0; n < 8; ++n) {
            auto item = root->insertNewObjectForEntityForName("Item");
            item->setValue("identifier", name("n", n));
            made.push_back(name("n", n));
            // Leaves out 1, 4 and 7, so 0, 2, 3, 5 and 6 go to the front of the list. The list
            // thus names rows that get their numbers in this very save, ahead of rows that had
            // theirs before.
            if (n % 3 != 1) {
                list.push_back(item);
                front.push_back(name("n", n));
            }
        }
        // Rebuilds the rest of the list by looking up each name. `items` still holds the deleted
        // objects, but their names were taken out of `listed` above, so none of them gets in.
        for (auto& id : listed)
            for (auto& item : items)
                if (item->valueForKey("identifier") == Value(id))
                    list.push_back(item);
        listed.insert(listed.begin(), front.begin(), front.end());
        group->setRelatedObjects("items", list);
        ASSERT_TRUE(root->save().ok());
    });
    expectFile("the second save");
    // Reads the list a second time through the contexts, so the stored positions are checked by
    // plain SQL and by the library's own reading.
    auto reader = makeChild(makeRoot());
    reader->performBlockAndWait([&] {
        auto groups = reader->executeFetchRequest(*NSFetchRequest::make("Group")).value();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(identifiers(groups[0]->relatedObjects("items")), listed);
    });
    // Exactly i05 and i20 may carry the new title. An update that landed on a neighbouring row,
    // next to the deletes and inserts of the same save, would show here.
    auto changed = fetch(reader, NSPredicate::equal("title", "changed"),
        { NSSortDescriptor::sortDescriptorWithKey("identifier", true) });
    EXPECT_EQ(identifiers(changed), (Ids { "i05", "i20" }));
}

// A changed list is written as the object holds it, or, when it names objects deleted in the
// same save, without them: no link row is left naming the deleted row (a read would hide it
// behind the missing target).
TEST_F(ContextTests, AChangedListNamingDeletedObjectsIsWrittenWithoutThem)
{
    // Counts the link rows themselves, without joining the items, because a join would drop a link
    // whose target is gone. It starts at -1, so a query that fails cannot pass for an empty table.
    auto linkRows = [&] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        int64_t rows = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM \"Z_Group_pinned\"", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        return rows;
    };
    auto root = makeRoot();
    Objects items;
    std::shared_ptr<NSManagedObject> group;
    root->performBlockAndWait([&] {
        group = root->insertNewObjectForEntityForName("Group");
        group->setValue("name", "g");
        for (auto id : { "a", "b", "c" }) {
            items.push_back(root->insertNewObjectForEntityForName("Item"));
            items.back()->setValue("identifier", id);
        }
        group->setRelatedObjects("pinned", { items[0], items[1] });
        ASSERT_TRUE(root->save().ok());
    });
    EXPECT_EQ(linkRows(), 2);
    root->performBlockAndWait([&] {
        // The list has no inverse: deleting a pinned item leaves it named by the list.
        group->addRelatedObject("pinned", items[2]);
        // The list now names a, b and c, with b deleted. Two link rows are expected after the
        // save, for a and c; three would mean that b's was written too.
        root->deleteObject(items[1]);
        ASSERT_TRUE(root->save().ok());
    });
    EXPECT_EQ(linkRows(), 2);
    auto reader = makeChild(root);
    auto fresh = makeChild(makeRoot());
    // `reader` sits on the root that did the save and sees the list that root holds; `fresh` reads
    // it from the file. Both must leave b out, so memory and file agree.
    for (auto& context : { reader, fresh })
        context->performBlockAndWait([&] {
            auto groups = context->executeFetchRequest(*NSFetchRequest::make("Group")).value();
            ASSERT_EQ(groups.size(), 1u);
            EXPECT_EQ(identifiers(groups[0]->relatedObjects("pinned")), (Ids { "a", "c" }));
        });
}

// An update whose indexed columns keep their stored values leaves the indexes alone; one that
// changes them, here or through another connection, must leave every index naming the row by
// its new values. Each save raises the row's version by exactly one.
TEST_F(ContextTests, UpdatesKeepTheIndexesInStepWithTheRows)
{
    auto row = NSEntityDescription::make("Row");
    row->addAttribute("key", NSAttributeType::String)
        .addAttribute("when", NSAttributeType::Date)
        .addAttribute("title", NSAttributeType::String)
        .setIndexed("key")
        .setIndexed("when");
    // Replaces the fixture's model, which has to happen before makeRoot below, so that the file is
    // created with this entity and its two indexes.
    _model = NSManagedObjectModel::make("IndexModel", { row }).value();
    struct Stored {
        int64_t version { -1 };
        Value key, when, title;
        std::string integrity;
    };
    // Opens the file with a connection of its own, applies `change` first if there is one, and
    // returns the row as it then is. The connection is closed before returning, so it cannot stand
    // in the way of the root's next save.
    auto read = [&](const std::string& change) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        if (!change.empty()) {
            EXPECT_EQ(sqlite3_exec(db, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << change;
        }
        Stored stored;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT Z_OPT, Zkey, Zwhen, Ztitle FROM Z_Row", -1, &stmt, nullptr),
            SQLITE_OK);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            stored.version = sqlite3_column_int64(stmt, 0);
            auto text = [&](int i) {
                return sqlite3_column_type(stmt, i) == SQLITE_NULL
                    ? Value::null()
                    : Value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))));
            };
            stored.key = text(1);
            // The date comes back as a plain number of seconds, so the cases expect Value(1000.5)
            // where the object was given the date 1000.5.
            stored.when = sqlite3_column_type(stmt, 2) == SQLITE_NULL ? Value::null()
                                                                      : Value(sqlite3_column_double(stmt, 2));
            stored.title = text(3);
        }
        sqlite3_finalize(stmt);
        // SQLite's check also compares each index with its table, so an entry left under an old
        // key, or one that is missing, turns the result into something other than "ok".
        EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            stored.integrity += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        return stored;
    };
    auto root = makeRoot();
    std::shared_ptr<NSManagedObject> object;
    root->performBlockAndWait([&] {
        object = root->insertNewObjectForEntityForName("Row");
        object->setValue("key", "k");
        object->setValue("when", Date::fromTimeIntervalSince1970(1000.0));
        object->setValue("title", "t");
        ASSERT_TRUE(root->save().ok());
    });
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string elsewhere; // written to the file by another connection first
        Value key, when, title;
    };
    // One object goes through all the cases, so each expects the values left by those before it:
    // the title stays t2 until the last case sets t3. In that one the file is changed behind the
    // root's back and only the title is set, yet k3 and 1000.5 are expected again: the object's
    // own values are written back, and the indexes must move from 'other' and 5 to them.
    std::vector<Case> cases {
        { "a column without index", [&] { object->setValue("title", "t2"); }, "", Value("k"), Value(1000.0),
            Value("t2") },
        { "the text index's column", [&] { object->setValue("key", "k2"); }, "", Value("k2"), Value(1000.0),
            Value("t2") },
        { "the date index's column",
            [&] { object->setValue("when", Date::fromTimeIntervalSince1970(1000.5)); }, "", Value("k2"),
            Value(1000.5), Value("t2") },
        { "an indexed column to null", [&] { object->setValue("key", nullptr); }, "", Value::null(),
            Value(1000.5), Value("t2") },
        { "from null to a value", [&] { object->setValue("key", "k3"); }, "", Value("k3"), Value(1000.5),
            Value("t2") },
        { "an indexed column changed elsewhere, written back", [&] { object->setValue("title", "t3"); },
            "UPDATE Z_Row SET Zkey = 'other', Zwhen = 5", Value("k3"), Value(1000.5), Value("t3") },
    };
    int64_t version = read("").version;
    for (auto& c : cases) {
        // Makes the other connection's change and takes the version the row has after it as the
        // new starting point, so that the check below still counts one save only.
        if (!c.elsewhere.empty())
            version = read(c.elsewhere).version;
        root->performBlockAndWait([&] {
            c.change();
            ASSERT_TRUE(root->save().ok()) << c.what;
        });
        auto stored = read("");
        EXPECT_EQ(stored.integrity, "ok") << c.what;
        // Raises the expected version by one for each case, so a save that wrote the row twice, or
        // not at all, fails here.
        EXPECT_EQ(stored.version, ++version) << c.what;
        EXPECT_EQ(stored.key, c.key) << c.what;
        EXPECT_EQ(stored.when, c.when) << c.what;
        EXPECT_EQ(stored.title, c.title) << c.what;
    }
}

// What a save lets go of is gone with it: deleted objects (inserted or stored, in a child and at
// the root) are destroyed once the save that dropped them is done, unless the caller holds them,
// and then belong to no context; live objects keep their context until it goes.
TEST_F(ContextTests, ObjectsASaveDropsAreDestroyedAndLeaveTheirContext)
{
    // The counts below follow from 40 items, s0 to s39: the child deletes every second one, 20 in
    // all, which leaves 20 in the file.
    auto root = makeRoot();
    for (int i = 0; i < 40; ++i)
        insertItem(root, "s" + std::to_string(i));
    save(root);
    auto child = makeChild(root);
    // Weak pointers watch the objects without keeping them alive; `held` and `kept` are the only
    // strong ones that outlast the blocks.
    std::vector<std::weak_ptr<NSManagedObject>> dropped, droppedAbove;
    std::shared_ptr<NSManagedObject> held, kept;
    child->performBlockAndWait([&] {
        auto stored = fetch(child, nullptr, { NSSortDescriptor::sortDescriptorWithKey("identifier", true) });
        ASSERT_EQ(stored.size(), 40u);
        for (size_t i = 0; i < stored.size(); ++i) {
            // The order is that of text, s0, s1, s10 and so on, so index 0 is s0 and index 1 is
            // s1. Even indexes are deleted. Index 0 is also kept in `held`, to show what becomes
            // of a deleted object that someone still holds.
            if (i == 0) {
                held = stored[i]; // deleted, but still held here
            } else if (i == 1) {
                kept = stored[i];
                continue;
            } else if (i % 2) {
                continue;
            }
            dropped.push_back(stored[i]);
            child->deleteObject(stored[i]);
        }
        // Inserted and deleted before any save: let go of at once.
        auto brief = child->insertNewObjectForEntityForName("Item");
        std::weak_ptr<NSManagedObject> weakBrief = brief;
        child->deleteObject(brief);
        // This lets go of the test's own pointer. If the context or its lists of changes still
        // held the object, the weak pointer would not have expired.
        brief.reset();
        EXPECT_TRUE(weakBrief.expired());
    });
    root->performBlockAndWait([&] {
        // Makes the root hold objects of its own before the child's deletes arrive. s1 is left
        // out, so 39 are watched; 20 of them are deleted by the save further down, which leaves
        // the 19 expected there.
        for (auto& o : fetch(root, nullptr, { NSSortDescriptor::sortDescriptorWithKey("identifier", true) }))
            if (o->valueForKey("identifier").stringValue() != "s1")
                droppedAbove.push_back(o);
    });
    save(child);
    for (auto& w : dropped) {
        if (auto o = w.lock()) {
            EXPECT_EQ(o, held) << "only the held one lives";
        }
    }
    EXPECT_FALSE(held->managedObjectContext());
    EXPECT_EQ(kept->managedObjectContext(), child);
    save(root);
    EXPECT_EQ(identifiers(fetch(makeRoot())).size(), 20u);
    size_t aliveAbove = 0;
    for (auto& w : droppedAbove)
        aliveAbove += !w.expired();
    EXPECT_EQ(aliveAbove, 19u) << "the root's undeleted objects live on, its deleted ones went with its save";
    // Nothing but `child` may own the context, and `kept` must not either: the context goes when
    // that pointer is reset, and the object then answers that it has none.
    auto weakChild = std::weak_ptr<NSManagedObjectContext>(child);
    child.reset();
    EXPECT_TRUE(weakChild.expired());
    EXPECT_FALSE(kept->managedObjectContext());
}

// The temporary URIs of objects still alive go on naming them however many objects were made and
// let go of since (their map is swept of the dead from time to time); a dead one names nothing.
TEST_F(ContextTests, TemporaryURIsOfLiveObjectsResolveThroughManyInsertions)
{
    // Nothing is saved here, so the URIs stay temporary and can be resolved only through the
    // coordinator's knowledge of live objects, not through a row.
    auto root = makeRoot();
    auto coordinator = root->persistentStoreCoordinator();
    std::vector<std::shared_ptr<NSManagedObject>> live;
    std::vector<std::string> liveURIs, deadURIs;
    root->performBlockAndWait([&] {
        for (int i = 0; i < 30000; ++i) {
            auto o = root->insertNewObjectForEntityForName("Item");
            // Of each thousand objects the first is kept alive and the second has its URI written
            // down before it is deleted. That gives 30 live and 30 dead names, spread over the
            // whole run, so sweeps at different times are covered.
            if (i % 1000 == 0) {
                live.push_back(o);
                liveURIs.push_back(o->objectID()->URIRepresentation());
            } else {
                if (i % 1000 == 1)
                    deadURIs.push_back(o->objectID()->URIRepresentation());
                // The object was never saved, so the delete drops it at once, and it dies when `o`
                // goes out of scope at the end of this turn.
                root->deleteObject(o);
            }
        }
    });
    for (size_t i = 0; i < live.size(); ++i)
        EXPECT_EQ(coordinator->managedObjectIDForURIRepresentation(liveURIs[i]), live[i]->objectID())
            << liveURIs[i];
    for (auto& uri : deadURIs)
        EXPECT_FALSE(coordinator->managedObjectIDForURIRepresentation(uri)) << uri;
}

// An entity with more attributes and relationships than an object keeps change flags for in
// itself: a child's change of any one of them, early or late in the list, must be handed up and
// written alone, the others left as stored.
TEST_F(ContextTests, ChangesOfAWideEntityReachTheFileEachByItself)
{
    // 45 attributes and 10 lists make 55 properties on one entity.
    constexpr int attributes = 45, lists = 10;
    auto wide = NSEntityDescription::make("Wide");
    for (int i = 0; i < attributes; ++i)
        wide->addAttribute("a" + std::to_string(i), NSAttributeType::Integer64);
    auto leaf = NSEntityDescription::make("Leaf");
    leaf->addAttribute("name", NSAttributeType::String);
    for (int i = 0; i < lists; ++i)
        wide->addRelationship({ "r" + std::to_string(i), "Leaf", "", true, true });
    auto model = NSManagedObjectModel::make("Wide", { wide, leaf }).value();
    // Opens the store with this test's own model, since `_model` is left as it was. Each call
    // makes a new coordinator and root, so nothing is remembered from an earlier round.
    auto open = [&] {
        auto coordinator = NSPersistentStoreCoordinator::make(model);
        EXPECT_TRUE(coordinator->addPersistentStoreWithType(NSSQLiteStoreType, storePath()).ok());
        auto root = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        root->setPersistentStoreCoordinator(coordinator);
        return root;
    };
    // Both vectors must already have their full size, 45 and 10, because the values are assigned
    // by index.
    auto readBack = [&](std::vector<int64_t>& values, std::vector<size_t>& counts) {
        auto context = open();
        context->performBlockAndWait([&] {
            auto objects = context->executeFetchRequest(*NSFetchRequest::make("Wide"));
            ASSERT_TRUE(objects.ok() && objects->size() == 1);
            for (int i = 0; i < attributes; ++i)
                values[i] = (*objects)[0]->valueForKey("a" + std::to_string(i)).intValue();
            for (int i = 0; i < lists; ++i)
                counts[i] = (*objects)[0]->relatedObjects("r" + std::to_string(i)).size();
        });
    };
    {
        auto root = open();
        root->performBlockAndWait([&] {
            auto o = root->insertNewObjectForEntityForName("Wide");
            for (int i = 0; i < attributes; ++i)
                o->setValue("a" + std::to_string(i), i);
        });
        save(root);
    }
    std::vector<int64_t> expected(attributes);
    std::vector<size_t> expectedCounts(lists, 0);
    for (int i = 0; i < attributes; ++i)
        expected[i] = i;
    // Picks the first and last attribute and the two neighbours 31 and 32, each with a list from a
    // different place. The file is kept between rounds and the expectations add up: after the
    // second round a0 is 1000, a31 is 1031, and r0 and r9 hold one object each.
    for (auto [changed, list] : { std::pair { 0, 0 }, { 31, 9 }, { 32, 8 }, { 44, 1 } }) {
        auto root = open();
        auto child = makeChild(root);
        child->performBlockAndWait([&] {
            auto objects = child->executeFetchRequest(*NSFetchRequest::make("Wide"));
            ASSERT_TRUE(objects.ok() && objects->size() == 1);
            (*objects)[0]->setValue("a" + std::to_string(changed), 1000 + changed);
            // The new leaf is linked in the same save as the changed attribute, so one attribute
            // and one list travel up together.
            auto item = child->insertNewObjectForEntityForName("Leaf");
            (*objects)[0]->addRelatedObject("r" + std::to_string(list), item);
        });
        save(child);
        save(root);
        expected[changed] = 1000 + changed;
        ++expectedCounts[size_t(list)];
        std::vector<int64_t> values(attributes);
        std::vector<size_t> counts(lists);
        readBack(values, counts);
        // All 45 values are compared, not only the changed one, so an attribute that was
        // overwritten or reset along the way shows as well.
        EXPECT_EQ(values, expected) << changed;
        EXPECT_EQ(counts, expectedCounts) << changed;
    }
}

// A row number names one record for the life of the file: after the highest row is deleted,
// another connection's new row takes a number never given before, so a connection that still
// holds the deleted record at its first version cannot take the new row for it.
TEST_F(ContextTests, ARowNumberIsNeverGivenTwiceInAFile)
{
    auto writer = makeRoot();
    auto holder = makeChild(makeRoot());
    auto other = makeRoot(); // opened before any row exists
    insertItem(writer, "kept");
    insertItem(writer, "last");
    save(writer);
    // This fetch makes `holder` keep both records, with "last" in row 2, before that row goes
    // away.
    ASSERT_EQ(sorted(identifiers(fetch(holder))), (Ids { "kept", "last" }));
    writer->performBlockAndWait([&] {
        auto request = NSFetchRequest::make("Item");
        request->setPredicate(NSPredicate::equal("identifier", "last"));
        writer->deleteObject(writer->executeFetchRequest(*request).value().at(0));
        ASSERT_TRUE(writer->save().ok());
    });
    // `other` opened when there were no rows and has to learn that 1 and 2 were given, although
    // only row 1 is left. It must take 3. With 2, `holder` could take the new row for the one it
    // knows and answer "last".
    insertItem(other, "new");
    save(other);
    Ids seen;
    auto objects = fetch(holder);
    holder->performBlockAndWait([&] { seen = sorted(identifiers(objects)); });
    EXPECT_EQ(seen, (Ids { "kept", "new" }));
    // So too after reopening: the highest number given is kept in the file.
    writer = makeRoot();
    writer->performBlockAndWait([&] {
        auto request = NSFetchRequest::make("Item");
        request->setPredicate(NSPredicate::equal("identifier", "new"));
        writer->deleteObject(writer->executeFetchRequest(*request).value().at(0));
        ASSERT_TRUE(writer->save().ok());
    });
    auto reopened = makeRoot();
    auto added = insertItem(reopened, "newer");
    save(reopened);
    // The numbers so far: kept 1, last 2, new 3. Row 3 has just been deleted, and the root opened
    // after that must still go on with 4.
    EXPECT_EQ(added->objectID()->rowID(), 4);
}

// A file written before the store kept its highest row numbers opens, numbers new rows past
// its rows and keeps the numbers from then on.
TEST_F(ContextTests, AFileWithoutItsHighestRowNumbersOpensAndNumbersPastItsRows)
{
    auto first = makeRoot();
    for (auto id : { "a", "b", "c" })
        insertItem(first, id);
    save(first);
    // Lets the root go before the file is altered through a plain connection.
    first.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
    // Taking this table out leaves a file with rows 1 to 3 and no record of its highest row
    // numbers.
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE IF EXISTS Z_PRIMARYKEY", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto reopened = makeRoot();
    EXPECT_EQ(sorted(identifiers(fetch(makeChild(reopened)))), (Ids { "a", "b", "c" }));
    reopened->performBlockAndWait([&] {
        auto request = NSFetchRequest::make("Item");
        request->setPredicate(NSPredicate::equal("identifier", "c"));
        // Deletes row 3, the highest. From here on the rows alone would suggest 3 as the next
        // number, so only a number recorded by `reopened` can tell the next root that 3 was given.
        reopened->deleteObject(reopened->executeFetchRequest(*request).value().at(0));
        ASSERT_TRUE(reopened->save().ok());
    });
    auto later = makeRoot();
    auto d = insertItem(later, "d");
    save(later);
    // 4 and not 3: the record was made again when the file was opened or saved, and it outlives
    // the deleted row.
    EXPECT_EQ(d->objectID()->rowID(), 4);
    EXPECT_EQ(sorted(identifiers(fetch(makeChild(makeRoot())))), (Ids { "a", "b", "d" }));
}

// A delete waiting in a context above hides the object from the lists of the contexts below it
// (and beside it, once it waits in their common parent), whether the list has an inverse or not.
TEST_F(ContextTests, APendingDeleteAboveHidesTheObjectFromEveryList)
{
    auto root = makeRoot();
    root->performBlockAndWait([&] {
        auto group = root->insertNewObjectForEntityForName("Group");
        group->setValue("name", "g");
        Objects items;
        for (auto id : { "a", "b", "c" }) {
            auto item = root->insertNewObjectForEntityForName("Item");
            item->setValue("identifier", id);
            items.push_back(item);
        }
        // Both lists name the same three items. `items` has the inverse `owner` and `pinned` has
        // none, so the delete must be noticed in two different ways.
        group->setRelatedObjects("items", items);
        group->setRelatedObjects("pinned", items);
        ASSERT_TRUE(root->save().ok());
    });
    auto main = makeChild(root);
    auto child = makeChild(main);
    auto sibling = makeChild(root);
    // Both hold every item already, as a screen that listed them does.
    for (auto& context : { child, sibling })
        ASSERT_EQ(fetch(context).size(), 3u);
    // Reads both lists of the only group and returns them as a pair, so one comparison covers
    // both.
    auto lists = [](const std::shared_ptr<NSManagedObjectContext>& context) {
        std::pair<Ids, Ids> result;
        context->performBlockAndWait([&] {
            auto request = NSFetchRequest::make("Group");
            auto group = context->executeFetchRequest(*request).value().at(0);
            result = { identifiers(group->relatedObjects("items")),
                identifiers(group->relatedObjects("pinned")) };
        });
        return result;
    };
    main->performBlockAndWait([&] {
        auto request = NSFetchRequest::make("Item");
        request->setPredicate(NSPredicate::equal("identifier", "b"));
        main->deleteObject(main->executeFetchRequest(*request).value().at(0));
    });
    // The delete waits in `main`, directly above `child`. `sibling` is not asked yet, because its
    // parent is the root, which knows nothing of the delete at this point.
    EXPECT_EQ(lists(child), (std::pair<Ids, Ids> { { "a", "c" }, { "a", "c" } }));
    save(main);
    EXPECT_EQ(lists(child), (std::pair<Ids, Ids> { { "a", "c" }, { "a", "c" } }));
    // After `main` has saved, the delete waits in the root, which is above `sibling` too. The row
    // itself is still in the file.
    EXPECT_EQ(lists(sibling), (std::pair<Ids, Ids> { { "a", "c" }, { "a", "c" } }));
    // Now the row is gone as well. The sibling's answer must stay the same when the pending delete
    // turns into a written one.
    save(root);
    EXPECT_EQ(lists(sibling), (std::pair<Ids, Ids> { { "a", "c" }, { "a", "c" } }));
}

// A context that once gave an item the owner it already had (no change, so nothing pending) and
// later only hands on its child's move of that item read nothing of its own to check: its save
// is taken, however the item changed above meanwhile.
TEST_F(ContextTests, ASaveHandingOnAChildsChangeIsNoConflict)
{
    auto root = makeRoot();
    root->performBlockAndWait([&] {
        Objects groups;
        for (auto name : { "g1", "g2" }) {
            groups.push_back(root->insertNewObjectForEntityForName("Group"));
            groups.back()->setValue("name", name);
        }
        auto item = root->insertNewObjectForEntityForName("Item");
        item->setValue("identifier", "i");
        item->setValue("title", "read");
        item->setRelatedObject("owner", groups[0]);
        ASSERT_TRUE(root->save().ok());
    });
    auto main = makeChild(root);
    // Only the context above `child` gets this policy. `child` keeps the default, and it is its
    // save into `main` that must not be taken for a conflict.
    main->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
    // `child` and `sibling` both save into `main`, and `grandchild` saves into `child`. So the
    // title can change above `child` while the move comes up from below it.
    auto child = makeChild(main), sibling = makeChild(main), grandchild = makeChild(child);
    auto group = [](const std::shared_ptr<NSManagedObjectContext>& context, const char* name) {
        auto request = NSFetchRequest::make("Group");
        request->setPredicate(NSPredicate::equal("name", name));
        return context->executeFetchRequest(*request).value().at(0);
    };
    auto item = [](const std::shared_ptr<NSManagedObjectContext>& context) {
        return fetch(context, NSPredicate::equal("identifier", "i")).at(0);
    };
    // The item belongs to g1 already, so this changes nothing. If the value were still remembered
    // as something `child` had changed or read, the sibling's save below would later look like a
    // conflict.
    child->performBlockAndWait([&] { item(child)->setRelatedObject("owner", group(child, "g1")); });
    EXPECT_FALSE(child->hasChanges());
    sibling->performBlockAndWait([&] { item(sibling)->setValue("title", "changed"); });
    save(sibling);
    grandchild->performBlockAndWait(
        [&] { item(grandchild)->setRelatedObject("owner", group(grandchild, "g2")); });
    // `child` now has a pending owner change that it did not make itself, on an item whose title
    // has meanwhile changed in `main`. Its own save comes next.
    save(grandchild);
    save(child);
    save(main);
    save(root);
    auto reader = makeChild(makeRoot());
    reader->performBlockAndWait([&] {
        auto stored = item(reader);
        // Both changes must arrive: the title by way of `sibling`, the owner by way of
        // `grandchild`. The lists of both groups are read as well, since the move has to show on
        // either side of the relationship.
        EXPECT_EQ(stored->valueForKey("title").stringValue(), "changed");
        ASSERT_TRUE(stored->relatedObject("owner"));
        EXPECT_EQ(stored->relatedObject("owner")->valueForKey("name").stringValue(), "g2");
        EXPECT_EQ(identifiers(group(reader, "g1")->relatedObjects("items")), Ids {});
        EXPECT_EQ(identifiers(group(reader, "g2")->relatedObjects("items")), Ids { "i" });
    });
}

// Another connection moves an item the root holds unchanged; a child then changes only its
// title. The root writes the item as the file now has it, with the new title: the move stands,
// and the item's owner and the owners' lists agree in the file.
TEST_F(ContextTests, AChangeOnWhatAnotherConnectionMovedKeepsTheMove)
{
    auto root = makeRoot();
    root->performBlockAndWait([&] {
        Objects groups;
        for (auto name : { "g1", "g2" }) {
            groups.push_back(root->insertNewObjectForEntityForName("Group"));
            groups.back()->setValue("name", name);
        }
        auto item = root->insertNewObjectForEntityForName("Item");
        item->setValue("identifier", "i");
        item->setRelatedObject("owner", groups[0]);
        ASSERT_TRUE(root->save().ok());
    });
    auto group = [](const std::shared_ptr<NSManagedObjectContext>& context, const char* name) {
        auto request = NSFetchRequest::make("Group");
        request->setPredicate(NSPredicate::equal("name", name));
        return context->executeFetchRequest(*request).value().at(0);
    };
    auto item = [](const std::shared_ptr<NSManagedObjectContext>& context) {
        return fetch(context, NSPredicate::equal("identifier", "i")).at(0);
    };
    // This root has its own connection and moves the item in the file. The first root is told
    // nothing and still holds the item under g1.
    auto other = makeRoot();
    other->performBlockAndWait([&] { item(other)->setRelatedObject("owner", group(other, "g2")); });
    save(other);
    auto child = makeChild(root);
    child->performBlockAndWait([&] { item(child)->setValue("title", "changed"); });
    save(child);
    // The root writes an item of which only the title was changed, while its own copy of the owner
    // is out of date. Writing the whole object from memory would put the item back under g1.
    save(root);
    auto reader = makeChild(makeRoot());
    reader->performBlockAndWait([&] {
        auto stored = item(reader);
        EXPECT_EQ(stored->valueForKey("title").stringValue(), "changed");
        ASSERT_TRUE(stored->relatedObject("owner"));
        EXPECT_EQ(stored->relatedObject("owner")->valueForKey("name").stringValue(), "g2");
        // The lists are checked along with the owner, because they are a separate record: the item
        // must be gone from g1's list and stand once in g2's.
        EXPECT_EQ(identifiers(group(reader, "g1")->relatedObjects("items")), Ids {});
        EXPECT_EQ(identifiers(group(reader, "g2")->relatedObjects("items")), Ids { "i" });
    });
}
