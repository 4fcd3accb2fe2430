// Two child contexts that change the same lists and save into one parent, the second after
// the first has pushed: each push carries its own additions and removals, so both survive and
// every item's owner agrees with its owner's list.
#include "StoreFixture.h"

#include "Platform/CoreData/CoreDataErrors.h"

#include <algorithm>
#include <barrier>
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

    std::shared_ptr<NSManagedObjectContext> root, parent;
};

struct TwoSavesCase {
    const char* name;
    // Each runs on its own child of the parent, both before either saves.
    std::function<void(const std::shared_ptr<NSManagedObjectContext>&)> first, second;
    std::map<std::string, Ids> items, pinned;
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

TEST_F(SavesIntoOneParentTests, BothChildrensListChangesSurviveAndInversesAgree)
{
    const std::vector<TwoSavesCase> cases {
        { "both add new items to one list", [](auto& c) { insertInto(c, "x", "g1"); },
            [](auto& c) { insertInto(c, "y", "g1"); },
            { { "g1", { "g1-1", "g1-2", "g1-3", "x", "y" } }, { "g2", { "g2-1", "g2-2", "g2-3" } } },
            { { "g1", { "g1-1", "g1-2" } }, { "g2", { "g2-1", "g2-2" } } } },
        { "both move items into one list",
            [](auto& c) { item(c, "g2-1")->setRelatedObject("owner", group(c, "g1")); },
            [](auto& c) { group(c, "g1")->addRelatedObject("items", item(c, "g2-2")); },
            { { "g1", { "g1-1", "g1-2", "g1-3", "g2-1", "g2-2" } }, { "g2", { "g2-3" } } },
            { { "g1", { "g1-1", "g1-2" } }, { "g2", { "g2-1", "g2-2" } } } },
        { "one removes, the other adds",
            [](auto& c) { group(c, "g1")->removeRelatedObject("items", item(c, "g1-1")); },
            [](auto& c) { insertInto(c, "y", "g1"); },
            { { "g1", { "g1-2", "g1-3", "y" } }, { "g2", { "g2-1", "g2-2", "g2-3" } } },
            { { "g1", { "g1-1", "g1-2" } }, { "g2", { "g2-1", "g2-2" } } } },
        { "one deletes an item, the other moves another away",
            [](auto& c) { c->deleteObject(item(c, "g1-2")); },
            [](auto& c) { item(c, "g1-3")->setRelatedObject("owner", group(c, "g2")); },
            { { "g1", { "g1-1" } }, { "g2", { "g1-3", "g2-1", "g2-2", "g2-3" } } },
            { { "g1", { "g1-1" } }, { "g2", { "g2-1", "g2-2" } } } },
        { "both pin into a list without an inverse",
            [](auto& c) { group(c, "g1")->addRelatedObject("pinned", item(c, "g1-3")); },
            [](auto& c) { group(c, "g1")->addRelatedObject("pinned", item(c, "g2-3")); },
            { { "g1", { "g1-1", "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2", "g2-3" } } },
            { { "g1", { "g1-1", "g1-2", "g1-3", "g2-3" } }, { "g2", { "g2-1", "g2-2" } } } },
        { "one unpins, the other pins",
            [](auto& c) { group(c, "g1")->removeRelatedObject("pinned", item(c, "g1-1")); },
            [](auto& c) { group(c, "g1")->addRelatedObject("pinned", item(c, "g1-3")); },
            { { "g1", { "g1-1", "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2", "g2-3" } } },
            { { "g1", { "g1-2", "g1-3" } }, { "g2", { "g2-1", "g2-2" } } } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto first = makeChild(parent), second = makeChild(parent);
        // Both read the lists before either changes them, as two replies handled at once do.
        lists(first);
        lists(second);
        first->performBlockAndWait([&] { c.first(first); });
        second->performBlockAndWait([&] { c.second(second); });
        save(first);
        save(second);
        Lists expected { c.items, c.pinned, true };
        EXPECT_EQ(lists(parent), expected);
        save(parent);
        save(root);
        EXPECT_EQ(lists(makeChild(makeRoot())), expected);
        TearDown();
    }
}

// Two children saving into one parent at the same time, round after round, never leave an
// item and its owner's list disagreeing, and lose no item.
TEST_F(SavesIntoOneParentTests, SavesAtTheSameTimeKeepOwnersAndListsInStep)
{
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        auto first = makeChild(parent), second = makeChild(parent);
        std::barrier ready(2);
        // Each moves one item across and adds a new one, then both save at once.
        auto work = [&](const std::shared_ptr<NSManagedObjectContext>& c, const std::string& id,
                        const std::string& to) {
            c->performBlockAndWait([&] {
                item(c, id)->setRelatedObject("owner", group(c, to));
                insertInto(c, id + "-" + std::to_string(round), to);
            });
            ready.arrive_and_wait();
            c->performBlockAndWait([&] { EXPECT_TRUE(c->save().ok()); });
        };
        std::string a = round % 2 ? "g1" : "g2", b = round % 2 ? "g2" : "g1";
        std::thread other([&] { work(second, "g2-1", b); });
        work(first, "g1-1", a);
        other.join();
        auto seen = lists(parent);
        ASSERT_TRUE(seen.ownersAgree) << "round " << round;
        size_t listed = 0;
        for (auto& [name, ids] : seen.items)
            listed += ids.size();
        ASSERT_EQ(listed, size_t(6 + 2 * (round + 1))) << "round " << round;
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
    using Change = std::function<void(const std::shared_ptr<NSManagedObjectContext>&)>;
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
    for (auto policy :
        { NSMergePolicyType::NSErrorMergePolicyType, NSMergePolicyType::NSOverwriteMergePolicyType })
        for (auto& c : cases) {
            bool overwrite = policy == NSMergePolicyType::NSOverwriteMergePolicyType;
            SCOPED_TRACE(std::string(c.name) + (overwrite ? ", overwrite" : ", default policy"));
            SetUp();
            root->performBlockAndWait([&] {
                root->insertNewObjectForEntityForName("Group")->setValue("name", "g3");
                ASSERT_TRUE(root->save().ok());
            });
            parent->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
            auto first = makeChild(parent), second = makeChild(parent);
            first->setMergePolicy(policy);
            second->setMergePolicy(policy);
            lists(first);
            lists(second);
            first->performBlockAndWait([&] { c.first(first); });
            second->performBlockAndWait([&] { c.second(second); });
            save(first);
            second->performBlockAndWait([&] {
                auto saved = second->save();
                EXPECT_EQ(saved.ok(), overwrite);
                if (!saved) {
                    EXPECT_EQ(saved.error().code, NSManagedObjectMergeError);
                }
            });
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
            TearDown();
        }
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
