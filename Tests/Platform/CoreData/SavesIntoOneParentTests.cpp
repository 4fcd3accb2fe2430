// Two child contexts that change the same objects and save into one parent, the second after
// the first has pushed, and two connections saving into one file. On overwrite each push
// carries its own last step on each item of a list, so both survive; on the default policy a
// list changed above since the child read it refuses the save. Either way every item's owner
// agrees with its owner's list, and no row names a deleted one.
#include "StoreFixture.h"

#include "Platform/CoreData/CoreDataErrors.h"
#include "Tests/Support/HangGuard.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <thread>

namespace {

using Objects = std::vector<std::shared_ptr<NSManagedObject>>;
using Ids = std::vector<std::string>;

class SavesIntoOneParentTests : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        root = makeRoot();
        root->performBlockAndWait([&] {
            for (auto name : { "g1", "g2" }) {
                auto group = root->insertNewObjectForEntityForName("Group");
                group->setValue("name", name);
                Objects items;
                for (int n = 1; n <= 3; ++n) {
                    auto item = root->insertNewObjectForEntityForName("Item");
                    item->setValue("identifier", std::string(name) + "-" + std::to_string(n));
                    items.push_back(item);
                }
                group->setRelatedObjects("items", items);
                group->setRelatedObjects("pinned", { items[0], items[1] });
            }
            ASSERT_TRUE(root->save().ok());
        });
        parent = makeChild(root);
    }

    static std::shared_ptr<NSManagedObject> object(const std::shared_ptr<NSManagedObjectContext>& context,
        const char* entity, const char* key, const std::string& value)
    {
        auto request = NSFetchRequest::make(entity);
        request->setPredicate(NSPredicate::equal(key, value));
        auto found = context->executeFetchRequest(*request).value();
        return found.empty() ? nullptr : found[0];
    }
    static std::shared_ptr<NSManagedObject> group(
        const std::shared_ptr<NSManagedObjectContext>& c, const std::string& name)
    {
        return object(c, "Group", "name", name);
    }
    static std::shared_ptr<NSManagedObject> item(
        const std::shared_ptr<NSManagedObjectContext>& c, const std::string& id)
    {
        return object(c, "Item", "identifier", id);
    }
    static Ids sortedIds(const Objects& objects)
    {
        auto ids = identifiers(objects);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Every group's items and pinned items, sorted, and whether every item's owner lists it.
    struct Lists {
        std::map<std::string, Ids> items, pinned;
        bool ownersAgree { true };
        bool operator==(const Lists&) const = default;
        friend void PrintTo(const Lists& l, std::ostream* os)
        {
            for (auto* map : { &l.items, &l.pinned }) {
                *os << (map == &l.items ? "items" : " pinned");
                for (auto& [name, ids] : *map) {
                    *os << " " << name << ":";
                    for (auto& id : ids)
                        *os << id << ",";
                }
            }
            *os << (l.ownersAgree ? "" : " (owners disagree)");
        }
    };
    static Lists lists(const std::shared_ptr<NSManagedObjectContext>& context)
    {
        Lists result;
        context->performBlockAndWait([&] {
            auto groups = context->executeFetchRequest(*NSFetchRequest::make("Group")).value();
            for (auto& g : groups) {
                auto name = g->valueForKey("name").stringValue();
                result.items[name] = sortedIds(g->relatedObjects("items"));
                result.pinned[name] = sortedIds(g->relatedObjects("pinned"));
            }
            auto items = context->executeFetchRequest(*NSFetchRequest::make("Item")).value();
            for (auto& i : items) {
                auto owner = i->relatedObject("owner");
                auto& listed = result.items[owner ? owner->valueForKey("name").stringValue() : std::string()];
                if (owner
                    && !std::binary_search(
                        listed.begin(), listed.end(), i->valueForKey("identifier").stringValue()))
                    result.ownersAgree = false;
            }
            for (auto& [name, ids] : result.items)
                for (auto& id : ids) {
                    auto owner = item(context, id)->relatedObject("owner");
                    if (!owner || owner->valueForKey("name").stringValue() != name)
                        result.ownersAgree = false;
                }
            result.items.erase(std::string());
        });
        return result;
    }

    using Change = std::function<void(const std::shared_ptr<NSManagedObjectContext>&)>;

    // Two children of the parent read the lists and change them before either saves, as two
    // replies handled at once do; the first saves, then the second, which only overwrite lets
    // through (a merge conflict on the default policy).
    void saveTwoChildren(NSMergePolicyType policy, const Change& firstChange, const Change& secondChange)
    {
        auto first = makeChild(parent), second = makeChild(parent);
        first->setMergePolicy(policy);
        second->setMergePolicy(policy);
        lists(first);
        lists(second);
        first->performBlockAndWait([&] { firstChange(first); });
        second->performBlockAndWait([&] { secondChange(second); });
        save(first);
        second->performBlockAndWait([&] {
            auto saved = second->save();
            EXPECT_EQ(saved.ok(), policy == NSMergePolicyType::NSOverwriteMergePolicyType);
            if (!saved) {
                EXPECT_EQ(saved.error().code, NSManagedObjectMergeError);
            }
        });
    }

    // Runs `body` for each case on a fresh store, on the default policy, then on overwrite; each
    // failure names the case and the policy.
    template <typename Case, typename Body>
    void onBothPolicies(const std::vector<Case>& cases, const Body& body)
    {
        for (auto policy :
            { NSMergePolicyType::NSErrorMergePolicyType, NSMergePolicyType::NSOverwriteMergePolicyType })
            for (auto& c : cases) {
                bool overwrite = policy == NSMergePolicyType::NSOverwriteMergePolicyType;
                SCOPED_TRACE(std::string(c.name) + (overwrite ? ", overwrite" : ", default policy"));
                SetUp();
                body(c, policy, overwrite);
                TearDown();
            }
    }

    using Context = std::shared_ptr<NSManagedObjectContext>;
    // What a link to a deleted object leaves, read again when asked.
    using Linked = std::function<Objects()>;

    // A group by its name, else an item by its identifier.
    static std::shared_ptr<NSManagedObject> groupOrItem(const Context& c, const std::string& key)
    {
        auto g = group(c, key);
        return g ? g : item(c, key);
    }
    // The new objects a case links to one deleted elsewhere: the item "n" and the group "ng".
    static std::shared_ptr<NSManagedObject> newItem(const Context& c)
    {
        auto n = c->insertNewObjectForEntityForName("Item");
        n->setValue("identifier", "n");
        return n;
    }
    static std::shared_ptr<NSManagedObject> newGroup(const Context& c)
    {
        auto g = c->insertNewObjectForEntityForName("Group");
        g->setValue("name", "ng");
        return g;
    }
    static Linked ownerOf(std::shared_ptr<NSManagedObject> n)
    {
        return [n] {
            auto owner = n->relatedObject("owner");
            return owner ? Objects { owner } : Objects {};
        };
    }
    // A new item with `gone` as its owner, or put in `gone`'s list; answers the item's owner.
    static Linked newItemOwnedBy(const Context& c, const std::shared_ptr<NSManagedObject>& gone)
    {
        auto n = newItem(c);
        n->setRelatedObject("owner", gone);
        return ownerOf(n);
    }
    static Linked newItemListedBy(const Context& c, const std::shared_ptr<NSManagedObject>& gone)
    {
        auto n = newItem(c);
        gone->addRelatedObject("items", n);
        return ownerOf(n);
    }
    // On `context`'s queue: its new item has no owner, its new group lists nothing.
    static void expectNewObjectsLinkNothing(const Context& context, const char* where)
    {
        if (auto n = item(context, "n")) {
            EXPECT_FALSE(n->relatedObject("owner")) << where;
        }
        if (auto g = group(context, "ng")) {
            EXPECT_EQ(g->relatedObjects("items").size(), 0u) << where;
            EXPECT_EQ(g->relatedObjects("pinned").size(), 0u) << where;
        }
    }

    std::shared_ptr<NSManagedObjectContext> root, parent;
};

struct TwoSavesCase {
    const char* name;
    // Each runs on its own child of the parent, both before either saves.
    std::function<void(const std::shared_ptr<NSManagedObjectContext>&)> first, second;
    std::map<std::string, Ids> items, pinned; // both saves taken (overwrite)
    std::map<std::string, Ids> firstItems, firstPinned; // the second refused (default policy)
};

void insertInto(
    const std::shared_ptr<NSManagedObjectContext>& c, const std::string& id, const std::string& groupName)
{
    auto i = c->insertNewObjectForEntityForName("Item");
    i->setValue("identifier", id);
    auto request = NSFetchRequest::make("Group");
    request->setPredicate(NSPredicate::equal("name", groupName));
    i->setRelatedObject("owner", c->executeFetchRequest(*request).value().at(0));
}

} // namespace

TEST_F(SavesIntoOneParentTests, BothChildrensListChangesSurviveOnOverwriteAndConflictOtherwise)
{
    const Ids g1 { "g1-1", "g1-2", "g1-3" }, g2 { "g2-1", "g2-2", "g2-3" };
    const Ids g1Pinned { "g1-1", "g1-2" }, g2Pinned { "g2-1", "g2-2" };
    const std::vector<TwoSavesCase> cases {
        { "both add new items to one list", [](auto& c) { insertInto(c, "x", "g1"); },
            [](auto& c) { insertInto(c, "y", "g1"); },
            { { "g1", { "g1-1", "g1-2", "g1-3", "x", "y" } }, { "g2", g2 } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } },
            { { "g1", { "g1-1", "g1-2", "g1-3", "x" } }, { "g2", g2 } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } } },
        { "both move items into one list",
            [](auto& c) { item(c, "g2-1")->setRelatedObject("owner", group(c, "g1")); },
            [](auto& c) { group(c, "g1")->addRelatedObject("items", item(c, "g2-2")); },
            { { "g1", { "g1-1", "g1-2", "g1-3", "g2-1", "g2-2" } }, { "g2", { "g2-3" } } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } },
            { { "g1", { "g1-1", "g1-2", "g1-3", "g2-1" } }, { "g2", { "g2-2", "g2-3" } } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } } },
        { "one removes, the other adds",
            [](auto& c) { group(c, "g1")->removeRelatedObject("items", item(c, "g1-1")); },
            [](auto& c) { insertInto(c, "y", "g1"); }, { { "g1", { "g1-2", "g1-3", "y" } }, { "g2", g2 } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } }, { { "g1", { "g1-2", "g1-3" } }, { "g2", g2 } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } } },
        { "one deletes an item, the other moves another away",
            [](auto& c) { c->deleteObject(item(c, "g1-2")); },
            [](auto& c) { item(c, "g1-3")->setRelatedObject("owner", group(c, "g2")); },
            { { "g1", { "g1-1" } }, { "g2", { "g1-3", "g2-1", "g2-2", "g2-3" } } },
            { { "g1", { "g1-1" } }, { "g2", g2Pinned } }, { { "g1", { "g1-1", "g1-3" } }, { "g2", g2 } },
            { { "g1", { "g1-1" } }, { "g2", g2Pinned } } },
        { "both pin into a list without an inverse",
            [](auto& c) { group(c, "g1")->addRelatedObject("pinned", item(c, "g1-3")); },
            [](auto& c) { group(c, "g1")->addRelatedObject("pinned", item(c, "g2-3")); },
            { { "g1", g1 }, { "g2", g2 } },
            { { "g1", { "g1-1", "g1-2", "g1-3", "g2-3" } }, { "g2", g2Pinned } },
            { { "g1", g1 }, { "g2", g2 } }, { { "g1", { "g1-1", "g1-2", "g1-3" } }, { "g2", g2Pinned } } },
        { "one unpins, the other pins",
            [](auto& c) { group(c, "g1")->removeRelatedObject("pinned", item(c, "g1-1")); },
            [](auto& c) { group(c, "g1")->addRelatedObject("pinned", item(c, "g1-3")); },
            { { "g1", g1 }, { "g2", g2 } }, { { "g1", { "g1-2", "g1-3" } }, { "g2", g2Pinned } },
            { { "g1", g1 }, { "g2", g2 } }, { { "g1", { "g1-2" } }, { "g2", g2Pinned } } },
    };
    onBothPolicies(cases, [&](const TwoSavesCase& c, NSMergePolicyType policy, bool overwrite) {
        saveTwoChildren(policy, c.first, c.second);
        Lists expected { overwrite ? c.items : c.firstItems, overwrite ? c.pinned : c.firstPinned, true };
        EXPECT_EQ(lists(parent), expected);
        save(parent);
        save(root);
        EXPECT_EQ(lists(makeChild(makeRoot())), expected);
    });
}

// Two children saving into one parent at the same time, round after round, never leave an
// item and its owner's list disagreeing, and lose no item. Both change the lists of both
// groups: on overwrite both saves are taken, on the default policy the second to arrive is
// refused.
TEST_F(SavesIntoOneParentTests, SavesAtTheSameTimeKeepOwnersAndListsInStep)
{
    constexpr int kRounds = 60;
    size_t expected = 6;
    for (int round = 0; round < kRounds; ++round) {
        bool overwrite = round % 4 < 2;
        auto first = makeChild(parent), second = makeChild(parent);
        for (auto& c : { first, second })
            c->setMergePolicy(overwrite ? NSMergePolicyType::NSOverwriteMergePolicyType
                                        : NSMergePolicyType::NSErrorMergePolicyType);
        std::barrier ready(2);
        std::atomic<int> taken { 0 };
        // Each moves one item across and adds a new one, then both save at once.
        auto work = [&](const std::shared_ptr<NSManagedObjectContext>& c, const std::string& id,
                        const std::string& to) {
            c->performBlockAndWait([&] {
                item(c, id)->setRelatedObject("owner", group(c, to));
                insertInto(c, id + "-" + std::to_string(round), to);
            });
            ready.arrive_and_wait();
            c->performBlockAndWait([&] {
                auto saved = c->save();
                if (saved)
                    ++taken;
                else
                    EXPECT_EQ(saved.error().code, NSManagedObjectMergeError);
            });
        };
        std::string a = round % 2 ? "g1" : "g2", b = round % 2 ? "g2" : "g1";
        std::thread other([&] { work(second, "g2-1", b); });
        work(first, "g1-1", a);
        other.join();
        ASSERT_EQ(taken.load(), overwrite ? 2 : 1) << "round " << round;
        expected += size_t(taken.load());
        auto seen = lists(parent);
        ASSERT_TRUE(seen.ownersAgree) << "round " << round;
        size_t listed = 0;
        for (auto& [name, ids] : seen.items)
            listed += ids.size();
        ASSERT_EQ(listed, expected) << "round " << round;
    }
    save(parent);
    save(root);
    EXPECT_TRUE(lists(makeChild(makeRoot())).ownersAgree);
}

// Two children read an item and each gives it another owner (by its to-one, through a list, or
// none), one saving after the other, as two background contexts of the app do into its main
// context (which saves on with overwrite). A child that overwrites leaves its owner and takes it
// off the list of the owner the parent held; one on the default policy is refused with a merge
// conflict and the first move stands. Never does an item stay listed by two owners.
TEST_F(SavesIntoOneParentTests, AnItemMovedByTwoChildrenIsListedByOneOwner)
{
    auto to = [](const char* owner) -> Change {
        return [owner](auto& c) {
            item(c, "g1-1")->setRelatedObject("owner", *owner ? group(c, owner) : nullptr);
        };
    };
    auto into = [](const char* owner) -> Change {
        return [owner](auto& c) { group(c, owner)->addRelatedObject("items", item(c, "g1-1")); };
    };
    Change outOfItsList = [](auto& c) { group(c, "g1")->removeRelatedObject("items", item(c, "g1-1")); };
    struct Case {
        const char* name;
        Change first, second;
        const char *afterFirst, *afterSecond; // the owner that lists g1-1 ("" none)
    };
    const std::vector<Case> cases {
        { "to-ones to two groups", to("g2"), to("g3"), "g2", "g3" },
        { "lists of two groups", into("g2"), into("g3"), "g2", "g3" },
        { "a to-one, then a list", to("g2"), into("g3"), "g2", "g3" },
        { "a move, then no owner", to("g2"), to(""), "g2", "" },
        { "no owner, then a move", to(""), into("g3"), "", "g3" },
        { "out of its list, then a move", outOfItsList, to("g3"), "", "g3" },
    };
    onBothPolicies(cases, [&](const Case& c, NSMergePolicyType policy, bool overwrite) {
        root->performBlockAndWait([&] {
            root->insertNewObjectForEntityForName("Group")->setValue("name", "g3");
            ASSERT_TRUE(root->save().ok());
        });
        parent->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
        saveTwoChildren(policy, c.first, c.second);
        std::string owner = overwrite ? c.afterSecond : c.afterFirst;
        auto seen = lists(parent);
        EXPECT_TRUE(seen.ownersAgree);
        for (auto name : { "g1", "g2", "g3" }) {
            auto& ids = seen.items[name];
            EXPECT_EQ(std::count(ids.begin(), ids.end(), "g1-1"), owner == name ? 1 : 0) << name;
        }
        save(parent);
        save(root);
        auto stored = lists(makeChild(makeRoot()));
        EXPECT_EQ(stored, seen);
    });
}

// One child moves an item into a group that another child deletes (taking along the items it
// saw there), the move saved first. The item stays, without an owner: no context, not even one
// that still holds the deleted group, sees it owned by a group that is gone.
TEST_F(SavesIntoOneParentTests, AnItemMovedIntoAGroupAnotherChildDeletesHasNoOwner)
{
    auto first = makeChild(parent), second = makeChild(parent), reader = makeChild(parent);
    for (auto& c : { first, second, reader })
        lists(c);
    first->performBlockAndWait([&] { item(first, "g1-1")->setRelatedObject("owner", group(first, "g2")); });
    second->performBlockAndWait([&] { second->deleteObject(group(second, "g2")); });
    save(first);
    save(second);
    auto owner = [](const std::shared_ptr<NSManagedObjectContext>& c) {
        std::shared_ptr<NSManagedObject> found;
        c->performBlockAndWait([&] { found = item(c, "g1-1")->relatedObject("owner"); });
        return found;
    };
    EXPECT_FALSE(owner(reader));
    EXPECT_FALSE(owner(parent));
    Lists expected { { { "g1", { "g1-2", "g1-3" } } }, { { "g1", { "g1-1", "g1-2" } } }, true };
    EXPECT_EQ(lists(reader), expected);
    save(parent);
    save(root);
    auto stored = makeChild(makeRoot());
    EXPECT_FALSE(owner(stored));
    EXPECT_EQ(lists(stored), expected);
}

// A child makes a new object related to one that another child deletes, the delete saved
// first. The relationship becomes none, on either policy: in the saving child after its save,
// in the parent and in the file, where no row names the deleted one.
TEST_F(SavesIntoOneParentTests, ANewObjectRelatedToOneDeletedAboveIsRelatedToNone)
{
    struct Case {
        const char* name;
        const char* deleted; // by the second child: a group's name or an item's identifier
        // The first child's new object, related to its object of the deleted one; answers
        // what it relates to, read again after the save.
        std::function<Linked(const Context&, const std::shared_ptr<NSManagedObject>&)> make;
    };
    auto listOf = [](std::shared_ptr<NSManagedObject> g, const char* key) {
        return [g, key] { return g->relatedObjects(key); };
    };
    const std::vector<Case> cases {
        { "a new item's owner", "g2", newItemOwnedBy },
        { "a new item added to a group's list", "g2", newItemListedBy },
        { "a new group's list with an inverse", "loose",
            [&](auto& c, auto& gone) {
                auto g = newGroup(c);
                g->addRelatedObject("items", gone);
                return listOf(g, "items");
            } },
        { "a new group's list without one", "g1-3",
            [&](auto& c, auto& gone) {
                auto g = newGroup(c);
                g->addRelatedObject("pinned", gone);
                return listOf(g, "pinned");
            } },
    };
    onBothPolicies(cases, [&](const Case& c, NSMergePolicyType policy, bool) {
        root->performBlockAndWait([&] {
            root->insertNewObjectForEntityForName("Item")->setValue("identifier", "loose");
            ASSERT_TRUE(root->save().ok());
        });
        parent->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
        auto first = makeChild(parent), second = makeChild(parent);
        first->setMergePolicy(policy);
        second->setMergePolicy(policy);
        std::shared_ptr<NSManagedObject> held;
        first->performBlockAndWait([&] { held = groupOrItem(first, c.deleted); }); // read before the delete
        second->performBlockAndWait([&] { second->deleteObject(groupOrItem(second, c.deleted)); });
        save(second);
        Linked related;
        first->performBlockAndWait([&] { related = c.make(first, held); });
        save(first);
        first->performBlockAndWait([&] { EXPECT_EQ(related().size(), 0u) << "in the saving child"; });
        auto seen = lists(parent);
        EXPECT_TRUE(seen.ownersAgree);
        parent->performBlockAndWait([&] { expectNewObjectsLinkNothing(parent, "in the parent"); });
        save(parent);
        save(root);
        EXPECT_EQ(danglingRows(), 0);
        EXPECT_EQ(lists(makeChild(makeRoot())), seen);
    });
}

// Two children change one list, one after the other; the one saving second pinned an item and
// unpinned it again (or the reverse) before its save, against the other's pin (unpin). On the
// default policy its save is refused, the list having changed above since it read it. On
// overwrite its last step on the item wins, though its list ends as it read it.
TEST_F(SavesIntoOneParentTests, AListStepUndoneBeforeTheSaveStillCounts)
{
    auto pin = [](const char* id) -> Change {
        return [id](auto& c) { group(c, "g1")->addRelatedObject("pinned", item(c, id)); };
    };
    auto unpin = [](const char* id) -> Change {
        return [id](auto& c) { group(c, "g1")->removeRelatedObject("pinned", item(c, id)); };
    };
    struct Case {
        const char* name;
        Change other;
        std::vector<Change> steps; // of the child saving second
        Ids afterOther, afterOverwrite; // g1's pinned items
    };
    const std::vector<Case> cases {
        { "pinned and unpinned against a pin", pin("g1-3"), { pin("g1-3"), unpin("g1-3") },
            { "g1-1", "g1-2", "g1-3" }, { "g1-1", "g1-2" } },
        { "unpinned and pinned again against an unpin", unpin("g1-1"), { unpin("g1-1"), pin("g1-1") },
            { "g1-2" }, { "g1-1", "g1-2" } },
    };
    onBothPolicies(cases, [&](const Case& c, NSMergePolicyType policy, bool overwrite) {
        saveTwoChildren(policy, c.other, [&](const std::shared_ptr<NSManagedObjectContext>& second) {
            for (auto& step : c.steps)
                step(second);
        });
        auto seen = lists(parent);
        Ids pinned = overwrite ? c.afterOverwrite : c.afterOther;
        EXPECT_EQ(seen.pinned["g1"], pinned);
        save(parent);
        save(root);
        EXPECT_EQ(lists(makeChild(makeRoot())), seen);
    });
}

// Another connection changes the file after this root read it; the root then changes the
// objects it holds from before and saves. On overwrite the root's save keeps its own changes
// and the other's on what it left untouched, and both sides of every relationship agree in the
// file; on the default policy the save is refused and the file keeps the other's changes.
TEST_F(SavesIntoOneParentTests, ARootsOwnSaveKeepsWhatAnotherConnectionChanged)
{
    using Held = std::map<std::string, std::shared_ptr<NSManagedObject>>;
    using Change = std::function<void(const std::shared_ptr<NSManagedObjectContext>&, Held&)>;
    struct Case {
        const char* name;
        Change other, mine;
        std::map<std::string, Ids> items, pinned; // in the file after both saves, on overwrite
        const char* title; // g1-1's
    };
    const Ids g1Pinned { "g1-1", "g1-2" }, g2Pinned { "g2-1", "g2-2" }, g2 { "g2-1", "g2-2", "g2-3" };
    Change moveIntoG2 = [](auto&, Held& h) { h["g1-1"]->setRelatedObject("owner", h["g2"]); };
    Change deleteG2 = [](auto& c, Held& h) { c->deleteObject(h["g2"]); };
    const std::vector<Case> cases {
        { "renames an item the other moved", moveIntoG2,
            [](auto&, Held& h) { h["g1-1"]->setValue("title", "renamed"); },
            { { "g1", { "g1-2", "g1-3" } }, { "g2", { "g1-1", "g2-1", "g2-2", "g2-3" } } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } }, "renamed" },
        { "adds to the list the other took an item from", moveIntoG2,
            [](auto& c, Held& h) {
                auto k = c->insertNewObjectForEntityForName("Item");
                k->setValue("identifier", "k");
                h["g1"]->addRelatedObject("items", k);
            },
            { { "g1", { "g1-2", "g1-3", "k" } }, { "g2", { "g1-1", "g2-1", "g2-2", "g2-3" } } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } }, "" },
        { "takes away the item the other moved", moveIntoG2,
            [](auto&, Held& h) { h["g1"]->removeRelatedObject("items", h["g1-1"]); },
            { { "g1", { "g1-2", "g1-3" } }, { "g2", g2 } }, { { "g1", g1Pinned }, { "g2", g2Pinned } }, "" },
        // The owner the file names lets go of the item once its own list is merged, not before.
        { "takes away the item the other moved into a group it adds to", moveIntoG2,
            [](auto& c, Held& h) {
                h["g1"]->removeRelatedObject("items", h["g1-1"]);
                auto k = c->insertNewObjectForEntityForName("Item");
                k->setValue("identifier", "k");
                h["g2"]->addRelatedObject("items", k);
            },
            { { "g1", { "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2", "g2-3", "k" } } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } }, "" },
        { "pins and unpins what the other pinned",
            [](auto&, Held& h) { h["g1"]->addRelatedObject("pinned", h["g1-3"]); },
            [](auto&, Held& h) {
                h["g1"]->addRelatedObject("pinned", h["g1-3"]);
                h["g1"]->removeRelatedObject("pinned", h["g1-3"]);
            },
            { { "g1", { "g1-1", "g1-2", "g1-3" } }, { "g2", g2 } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } }, "" },
        { "moves an item into a group the other deleted", deleteG2, moveIntoG2,
            { { "g1", { "g1-2", "g1-3" } } }, { { "g1", g1Pinned } }, "" },
        { "deletes a group the other moved an item into", moveIntoG2, deleteG2,
            { { "g1", { "g1-2", "g1-3" } } }, { { "g1", g1Pinned } }, "" },
        // Deleting an item changes no row of a list without an inverse: only the file's rows,
        // read as the write goes in, tell that it is gone.
        { "pins an item the other deleted", [](auto& c, Held& h) { c->deleteObject(h["g2-3"]); },
            [](auto&, Held& h) { h["g1"]->addRelatedObject("pinned", h["g2-3"]); },
            { { "g1", { "g1-1", "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2" } } },
            { { "g1", g1Pinned }, { "g2", g2Pinned } }, "" },
        { "makes a group pinning an item the other deleted",
            [](auto& c, Held& h) { c->deleteObject(h["g2-3"]); },
            [](auto& c, Held& h) {
                auto g = c->insertNewObjectForEntityForName("Group");
                g->setValue("name", "ng");
                g->addRelatedObject("pinned", h["g2-3"]);
                g->addRelatedObject("pinned", h["g2-2"]);
            },
            { { "g1", { "g1-1", "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2" } }, { "ng", {} } },
            { { "g1", g1Pinned }, { "g2", g2Pinned }, { "ng", { "g2-2" } } }, "" },
    };
    // Every object of a context, by name or identifier, its lists read.
    auto hold = [](const std::shared_ptr<NSManagedObjectContext>& context) {
        Held held;
        context->performBlockAndWait([&] {
            auto groups = context->executeFetchRequest(*NSFetchRequest::make("Group")).value();
            for (auto& g : groups) {
                held[g->valueForKey("name").stringValue()] = g;
                g->relatedObjects("items");
                g->relatedObjects("pinned");
            }
            auto items = context->executeFetchRequest(*NSFetchRequest::make("Item")).value();
            for (auto& i : items)
                held[i->valueForKey("identifier").stringValue()] = i;
        });
        return held;
    };
    onBothPolicies(cases, [&](const Case& c, NSMergePolicyType policy, bool overwrite) {
        root->setMergePolicy(policy);
        auto mine = hold(root);
        auto other = makeRoot();
        auto theirs = hold(other);
        other->performBlockAndWait([&] { c.other(other, theirs); });
        save(other);
        auto afterOther = lists(makeChild(makeRoot()));
        root->performBlockAndWait([&] {
            c.mine(root, mine);
            auto saved = root->save();
            EXPECT_EQ(saved.ok(), overwrite);
            if (!saved) {
                EXPECT_EQ(saved.error().code, NSManagedObjectMergeError);
            }
        });
        auto stored = lists(makeChild(makeRoot()));
        EXPECT_EQ(danglingRows(), 0);
        if (!overwrite) {
            EXPECT_EQ(stored, afterOther);
        } else {
            EXPECT_EQ(stored, (Lists { c.items, c.pinned, true }));
            EXPECT_EQ(lists(root), stored) << "in the saving root";
            auto reader = makeChild(makeRoot());
            reader->performBlockAndWait(
                [&] { EXPECT_EQ(item(reader, "g1-1")->valueForKey("title").stringValue(), c.title); });
        }
    });
}

// Another connection moves an item; the root, holding the groups and their lists from before,
// reads the item again and moves it back, or deletes it. No row the root read has changed, so
// its save is taken on either policy, and the owners it held from before are kept up as the file
// has them: in the file, and in the other connection, whose lists read at their rows' versions
// must not go on naming the item.
TEST_F(SavesIntoOneParentTests, ARootsChangeOfAnItemReadAgainKeepsUpTheOwnersItHeldFromBefore)
{
    struct Case {
        const char* name;
        std::function<void(const Context&, const std::shared_ptr<NSManagedObject>& g1)> change;
        std::map<std::string, Ids> items;
    };
    const std::vector<Case> cases {
        { "moves it back", [](auto& c, auto& g1) { item(c, "g1-1")->setRelatedObject("owner", g1); },
            { { "g1", { "g1-1", "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2", "g2-3" } } } },
        { "deletes it", [](auto& c, auto&) { c->deleteObject(item(c, "g1-1")); },
            { { "g1", { "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2", "g2-3" } } } },
    };
    onBothPolicies(cases, [&](const Case& c, NSMergePolicyType policy, bool) {
        root->setMergePolicy(policy);
        lists(root); // the groups and their lists, held from here on
        std::shared_ptr<NSManagedObject> g1;
        root->performBlockAndWait([&] { g1 = group(root, "g1"); });
        auto other = makeRoot();
        lists(other);
        other->performBlockAndWait(
            [&] { item(other, "g1-1")->setRelatedObject("owner", group(other, "g2")); });
        save(other);
        root->performBlockAndWait([&] { c.change(root, g1); });
        save(root);
        Lists expected { c.items, { { "g1", { "g1-1", "g1-2" } }, { "g2", { "g2-1", "g2-2" } } }, true };
        if (std::string(c.name) == "deletes it")
            expected.pinned["g1"] = { "g1-2" };
        EXPECT_EQ(lists(makeChild(makeRoot())), expected) << "in the file";
        EXPECT_EQ(lists(makeChild(other)), expected) << "in the other connection";
        EXPECT_EQ(danglingRows(), 0);
    });
}

// A child pins a new item and deletes it again before its save: the item never reaches the
// parent, and neither does its place in the list. Another child on the default policy that
// changed the same list is not refused, as nothing a reader sees changed above.
TEST_F(SavesIntoOneParentTests, AListStepOnANewObjectDeletedAgainIsNoChangeAbove)
{
    auto first = makeChild(parent), second = makeChild(parent);
    lists(first);
    lists(second);
    first->performBlockAndWait([&] { group(first, "g1")->addRelatedObject("pinned", item(first, "g1-3")); });
    second->performBlockAndWait([&] {
        auto n = second->insertNewObjectForEntityForName("Item");
        n->setValue("identifier", "n");
        group(second, "g1")->addRelatedObject("pinned", n);
        second->deleteObject(n);
    });
    save(second);
    save(first);
    Lists expected { { { "g1", { "g1-1", "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2", "g2-3" } } },
        { { "g1", { "g1-1", "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2" } } }, true };
    EXPECT_EQ(lists(parent), expected);
    save(parent);
    save(root);
    EXPECT_EQ(lists(makeChild(makeRoot())), expected);
}

// A child read an object, whose delete then reaches the file before the child's save: saved all
// the way down by its sibling, or by another connection. What the child then links to it (a new
// object's owner or list, an existing object's owner, a list of an existing group) is none in
// the child after its save, in the parent and in the file, which names no missing row; on the
// default policy the save may be refused instead.
TEST_F(SavesIntoOneParentTests, ALinkToAnObjectWhoseRowIsGoneIsNone)
{
    struct Case {
        const char* name;
        const char* deleted; // a group's name or an item's identifier
        // Links the first child's objects to `gone`; answers what the link leaves, read again.
        std::function<Linked(const Context&, const std::shared_ptr<NSManagedObject>&)> link;
    };
    // The list without what it held when read (g1's items and pinned items are fixed here).
    auto addedTo = [](std::shared_ptr<NSManagedObject> g, const char* key) {
        return [g, key] {
            Objects added;
            for (auto& o : g->relatedObjects(key))
                if (!o->valueForKey("identifier").stringValue().starts_with("g1-"))
                    added.push_back(o);
            return added;
        };
    };
    const std::vector<Case> cases {
        { "a new item's owner", "g2", newItemOwnedBy },
        { "a new item added to a group's list", "g2", newItemListedBy },
        { "a new group's list with an inverse", "g2-3",
            [&](auto& c, auto& gone) {
                auto g = newGroup(c);
                g->addRelatedObject("items", gone);
                return addedTo(g, "items");
            } },
        { "a new group's list without one", "g2-3",
            [&](auto& c, auto& gone) {
                auto g = newGroup(c);
                g->addRelatedObject("pinned", gone);
                return addedTo(g, "pinned");
            } },
        { "an existing item's owner", "g2",
            [&](auto& c, auto& gone) {
                auto i = item(c, "g1-1");
                i->setRelatedObject("owner", gone);
                return ownerOf(i);
            } },
        { "an existing group's list without an inverse", "g2-3",
            [&](auto& c, auto& gone) {
                auto g = group(c, "g1");
                g->addRelatedObject("pinned", gone);
                return addedTo(g, "pinned");
            } },
        { "an existing group's list with one", "g2-3",
            [&](auto& c, auto& gone) {
                auto g = group(c, "g1");
                g->addRelatedObject("items", gone);
                return addedTo(g, "items");
            } },
        { "an existing group as the owner", "g2-3",
            [&](auto& c, auto& gone) {
                gone->setRelatedObject("owner", group(c, "g1"));
                return addedTo(group(c, "g1"), "items");
            } },
    };
    for (bool otherConnection : { false, true }) {
        SCOPED_TRACE(otherConnection ? "deleted by another connection" : "deleted by a sibling");
        onBothPolicies(cases, [&](const Case& c, NSMergePolicyType policy, bool overwrite) {
            parent->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
            auto first = makeChild(parent);
            first->setMergePolicy(policy);
            std::shared_ptr<NSManagedObject> held;
            first->performBlockAndWait([&] {
                held = groupOrItem(first, c.deleted); // read before the delete
                group(first, "g1")->relatedObjects("items");
                group(first, "g1")->relatedObjects("pinned");
            });
            // The delete, saved all the way down to the file.
            auto deleter = otherConnection ? makeRoot() : makeChild(parent);
            deleter->performBlockAndWait([&] { deleter->deleteObject(groupOrItem(deleter, c.deleted)); });
            save(deleter);
            if (!otherConnection) {
                save(parent);
                save(root);
            }
            Linked related;
            first->performBlockAndWait([&] { related = c.link(first, held); });
            bool refused = false;
            first->performBlockAndWait([&] {
                auto saved = first->save();
                refused = !saved;
                if (!saved) {
                    EXPECT_FALSE(overwrite) << "refused on overwrite";
                    EXPECT_EQ(saved.error().code, NSManagedObjectMergeError);
                    first->reset();
                } else {
                    EXPECT_EQ(related().size(), 0u) << "in the saving child";
                }
            });
            if (!refused)
                parent->performBlockAndWait([&] {
                    expectNewObjectsLinkNothing(parent, "in the parent");
                    EXPECT_FALSE(groupOrItem(parent, c.deleted)) << "in the parent";
                });
            auto seen = lists(parent);
            EXPECT_TRUE(seen.ownersAgree);
            save(parent);
            save(root);
            EXPECT_EQ(danglingRows(), 0);
            EXPECT_EQ(lists(makeChild(makeRoot())), seen);
            EXPECT_EQ(lists(root), seen);
        });
    }
}

// Another connection commits changes of the rows the root writes as fast as it can, many times
// over for each of the root's saves. Every save of the root on overwrite merges them and is taken:
// however often the other commits, it can never come between the root's merge and its write.
TEST_F(SavesIntoOneParentTests, AnOverwriteSaveIsTakenHoweverOftenAnotherConnectionCommits)
{
    constexpr int kLeastSaves = 150;
    constexpr int64_t kCommitsPerSave = 9; // past the tries an overwrite once gave up after
    std::atomic<bool> done { false };
    std::atomic<int64_t> commits { 0 };
    std::thread other([&] {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // No busy wait, and commits that keep the lock for moments only: the write lock is
        // taken again the moment the root lets go of it, yet free most of the time.
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        while (!done.load()) {
            int rc = sqlite3_exec(db,
                "UPDATE \"Z_Item\" SET Z_OPT = Z_OPT + 1, \"Zcount\" = Z_OPT WHERE \"Zidentifier\" LIKE "
                "'g1-%'",
                nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                ++commits;
            std::this_thread::yield();
        }
        sqlite3_close_v2(db);
    });
    Objects held;
    root->performBlockAndWait(
        [&] { held = root->executeFetchRequest(*NSFetchRequest::make("Item")).value(); });
    int saves = 0;
    auto started = std::chrono::steady_clock::now();
    auto inTime = [&] { return std::chrono::steady_clock::now() - started < hangGuard; };
    while (saves < kLeastSaves && inTime()) {
        // The next save waits for the other connection's commits to keep their pace, so that a
        // loaded machine which starves the other thread still ends with as many commits per save.
        while (commits.load() < kCommitsPerSave * saves && inTime())
            std::this_thread::yield();
        bool taken = false;
        root->performBlockAndWait([&] {
            for (auto& i : held)
                i->setValue("title", "t" + std::to_string(saves));
            auto saved = root->save();
            taken = saved.ok();
            EXPECT_TRUE(saved.ok()) << "save " << saves << ": " << (saved ? "" : saved.error().description());
        });
        if (!taken)
            break;
        ++saves;
    }
    done = true;
    other.join();
    EXPECT_GE(commits.load(), kCommitsPerSave * (saves - 1));
    auto reader = makeChild(makeRoot());
    auto titles = fetch(reader, NSPredicate::equal("title", "t" + std::to_string(saves - 1)));
    EXPECT_EQ(titles.size(), held.size());
    EXPECT_EQ(danglingRows(), 0);
}
