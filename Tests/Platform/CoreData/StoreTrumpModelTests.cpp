// The by-property store-trump policy against a plain model of it. Each round a child on that
// policy reads every object, its parent (the member's context, on overwrite) then changes some of
// them (sometimes saving on to the root and the file first), the child changes some of the same,
// and the child's save must succeed and leave, in the parent and then in the file (read with
// SQL), what the policy says: an attribute or an item's owner the child changed keeps the
// parent's value when the parent changed it since the child read it, else takes the child's; a
// list without an inverse likewise, as a whole (deletes are no change of it); a group's list of
// items follows its items' owners; a delete on either side stands, and what it owned is left
// without an owner where the other side related it since. Seeds from TARVO_STORE_TRUMP_SEEDS
// (rounds each from TARVO_STORE_TRUMP_ROUNDS; TARVO_STORE_TRUMP_SEED runs one seed).
#include "StoreFixture.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Item {
    std::optional<std::string> title;
    std::optional<int64_t> count;
    std::string owner; // a group's name, or empty
    bool operator==(const Item&) const = default;
};
struct Group {
    std::vector<std::string> pinned; // in order; deleted items stay and are not shown
};
struct World {
    std::map<std::string, Item> items;
    std::map<std::string, Group> groups;
    bool operator==(const World& other) const
    {
        if (items != other.items || groups.size() != other.groups.size())
            return false;
        for (auto& [name, group] : groups) {
            auto found = other.groups.find(name);
            if (found == other.groups.end() || visiblePinned(name) != other.visiblePinned(name))
                return false;
        }
        return true;
    }
    std::vector<std::string> visiblePinned(const std::string& group) const
    {
        std::vector<std::string> shown;
        for (auto& id : groups.at(group).pinned)
            if (items.count(id))
                shown.push_back(id);
        return shown;
    }
    std::string describe() const
    {
        std::ostringstream out;
        for (auto& [id, item] : items)
            out << id << "{" << item.title.value_or("-") << "," << (item.count ? std::to_string(*item.count) : "-")
                << ",@" << item.owner << "} ";
        for (auto& [name, group] : groups) {
            out << name << "[";
            for (auto& id : visiblePinned(name))
                out << id << " ";
            out << "] ";
        }
        return out.str();
    }
};

// One side's changes, as a context makes them and as the model keeps them.
struct Changes {
    std::map<std::string, std::set<std::string>> attributes; // item -> attributes set
    std::set<std::string> moved; // items whose owner was set
    std::set<std::string> pinnedChanged; // groups
    std::set<std::string> deletedItems, deletedGroups, insertedItems, insertedGroups;
};

class StoreTrumpModel : public StoreFixture {
protected:
    using Objects = std::map<std::string, std::shared_ptr<NSManagedObject>>;

    static Objects objectsOf(const std::shared_ptr<NSManagedObjectContext>& context, const char* entity,
        const char* key)
    {
        Objects objects;
        auto request = NSFetchRequest::make(entity);
        auto fetched = context->executeFetchRequest(*request);
        EXPECT_TRUE(fetched.ok());
        if (fetched)
            for (auto& o : *fetched)
                objects[o->valueForKey(key).stringValue()] = o;
        return objects;
    }

    // What a context shows: every item with its owner, every group with its pinned items; of the
    // objects given (read through them), else of a fetch.
    static World worldOf(const std::shared_ptr<NSManagedObjectContext>& context, const Objects* itemsRead = nullptr,
        const Objects* groupsRead = nullptr)
    {
        World world;
        context->performBlockAndWait([&] {
            auto items = itemsRead ? *itemsRead : objectsOf(context, "Item", "identifier");
            auto groups = groupsRead ? *groupsRead : objectsOf(context, "Group", "name");
            for (auto& [id, o] : items) {
                Item item;
                if (auto title = o->valueForKey("title"); title.isString())
                    item.title = title.stringValue();
                if (auto count = o->valueForKey("count"); count.isNumber())
                    item.count = count.intValue();
                if (auto owner = o->relatedObject("owner"))
                    item.owner = owner->valueForKey("name").stringValue();
                world.items[id] = item;
            }
            for (auto& [name, o] : groups) {
                auto& group = world.groups[name];
                for (auto& pinned : o->relatedObjects("pinned"))
                    group.pinned.push_back(pinned->valueForKey("identifier").stringValue());
                // The list of items and the owners agree.
                std::set<std::string> listed, owned;
                for (auto& item : o->relatedObjects("items"))
                    listed.insert(item->valueForKey("identifier").stringValue());
                for (auto& [id, item] : world.items)
                    if (item.owner == name)
                        owned.insert(id);
                EXPECT_EQ(listed, owned) << "group " << name << "'s list of items and the items' owners";
            }
        });
        return world;
    }

    // The same, read from the file with SQL.
    World worldInFile() const
    {
        World world;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        auto each = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
            sqlite3_stmt* stmt = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
                row(stmt);
            sqlite3_finalize(stmt);
        };
        auto text = [](sqlite3_stmt* stmt, int column) {
            auto t = sqlite3_column_text(stmt, column);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        each("SELECT \"Zname\" FROM \"Z_Group\"", [&](sqlite3_stmt* s) { world.groups[text(s, 0)]; });
        each("SELECT i.\"Zidentifier\", i.\"Ztitle\", i.\"Zcount\", g.\"Zname\" FROM \"Z_Item\" i LEFT JOIN "
             "\"Z_Group\" g ON g.Z_PK = i.\"Zowner\"",
            [&](sqlite3_stmt* s) {
                Item item;
                if (sqlite3_column_type(s, 1) != SQLITE_NULL)
                    item.title = text(s, 1);
                if (sqlite3_column_type(s, 2) != SQLITE_NULL)
                    item.count = sqlite3_column_int64(s, 2);
                item.owner = text(s, 3);
                world.items[text(s, 0)] = item;
            });
        each("SELECT g.\"Zname\", i.\"Zidentifier\" FROM \"Z_Group_pinned\" j JOIN \"Z_Group\" g ON g.Z_PK = "
             "j.Z_OWNER JOIN \"Z_Item\" i ON i.Z_PK = j.Z_TARGET ORDER BY j.Z_OWNER, j.Z_ORD",
            [&](sqlite3_stmt* s) { world.groups[text(s, 0)].pinned.push_back(text(s, 1)); });
        // The list rows of items and the owner columns agree.
        each("SELECT count(*) FROM \"Z_Group_items\" j WHERE NOT EXISTS (SELECT 1 FROM \"Z_Item\" i WHERE "
             "i.Z_PK = j.Z_TARGET AND i.\"Zowner\" IS j.Z_OWNER)",
            [&](sqlite3_stmt* s) { EXPECT_EQ(sqlite3_column_int64(s, 0), 0) << "a list row of items names another owner"; });
        each("SELECT count(*) FROM \"Z_Item\" i WHERE i.\"Zowner\" IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
             "\"Z_Group_items\" j WHERE j.Z_OWNER = i.\"Zowner\" AND j.Z_TARGET = i.Z_PK)",
            [&](sqlite3_stmt* s) { EXPECT_EQ(sqlite3_column_int64(s, 0), 0) << "an owner column not in its list rows"; });
        sqlite3_close_v2(db);
        return world;
    }

    // Random changes of one side, made in `context` and in `world`, noted in `changes`.
    // `existing` are the items and groups the round began with (the child works on what it read).
    // The context's objects are those it fetched as the round began (a fetch now would show it
    // the other side's pending changes).
    struct Side {
        std::shared_ptr<NSManagedObjectContext> context;
        Objects items, groups;
        explicit Side(std::shared_ptr<NSManagedObjectContext> c)
            : context(std::move(c))
        {
            context->performBlockAndWait([&] {
                items = objectsOf(context, "Item", "identifier");
                groups = objectsOf(context, "Group", "name");
            });
        }
    };
    void randomChanges(std::mt19937& random, Side& on, World& world, Changes& changes, int count,
        const World& read, const std::string& side)
    {
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        auto& context = on.context;
        context->performBlockAndWait([&] {
            auto& items = on.items;
            auto& groups = on.groups;
            auto anyOf = [&](const auto& map) {
                auto it = map.begin();
                std::advance(it, pick(0, int(map.size()) - 1));
                return it->first;
            };
            for (int n = 0; n < count; ++n) {
                if (world.items.empty() || world.groups.empty())
                    break;
                std::string id = anyOf(world.items);
                auto& item = world.items[id];
                auto object = items.at(id);
                switch (pick(0, 11)) {
                case 0:
                case 1: {
                    // Sometimes the value read again: a change all the same.
                    auto readItem = read.items.find(id);
                    if (pick(0, 2) == 0 && readItem != read.items.end())
                        item.title = readItem->second.title;
                    else
                        item.title = side + " " + std::to_string(pick(0, 3));
                    object->setValue("title", item.title ? Value(*item.title) : Value());
                    changes.attributes[id].insert("title");
                    break;
                }
                case 2: {
                    item.count = pick(0, 3);
                    object->setValue("count", *item.count);
                    changes.attributes[id].insert("count");
                    break;
                }
                case 3:
                case 4:
                case 5: {
                    // A move: by the item's owner, or through a group's list of items.
                    std::string to = pick(0, 4) == 0 ? std::string() : anyOf(world.groups);
                    if (pick(0, 1)) {
                        object->setRelatedObject("owner", to.empty() ? nullptr : groups.at(to));
                    } else if (!to.empty()) {
                        groups.at(to)->addRelatedObject("items", object);
                    } else if (!item.owner.empty()) {
                        groups.at(item.owner)->removeRelatedObject("items", object);
                    }
                    item.owner = to;
                    changes.moved.insert(id);
                    break;
                }
                case 6:
                case 7: {
                    std::string name = anyOf(world.groups);
                    auto& pinned = world.groups[name].pinned;
                    if (pick(0, 1) && std::find(pinned.begin(), pinned.end(), id) == pinned.end()) {
                        groups.at(name)->addRelatedObject("pinned", object);
                        pinned.push_back(id);
                    } else if (std::find(pinned.begin(), pinned.end(), id) != pinned.end()) {
                        groups.at(name)->removeRelatedObject("pinned", object);
                        std::erase(pinned, id);
                    }
                    changes.pinnedChanged.insert(name);
                    break;
                }
                case 8:
                    if (pick(0, 1) == 0 && !changes.insertedItems.count(id)) {
                        context->deleteObject(object);
                        world.items.erase(id);
                        changes.deletedItems.insert(id);
                        items.erase(id);
                    }
                    break;
                case 9:
                    if (pick(0, 3) == 0 && world.groups.size() > 1) {
                        std::string name = anyOf(world.groups);
                        if (changes.insertedGroups.count(name))
                            break;
                        // Its items go with it.
                        for (auto it = world.items.begin(); it != world.items.end();)
                            if (it->second.owner == name) {
                                changes.deletedItems.insert(it->first);
                                items.erase(it->first);
                                it = world.items.erase(it);
                            } else {
                                ++it;
                            }
                        context->deleteObject(groups.at(name));
                        world.groups.erase(name);
                        groups.erase(name);
                        changes.deletedGroups.insert(name);
                    }
                    break;
                case 10: {
                    std::string newId = side + "-i" + std::to_string(_made++);
                    auto inserted = context->insertNewObjectForEntityForName("Item");
                    inserted->setValue("identifier", newId);
                    Item fresh;
                    fresh.title = "new";
                    inserted->setValue("title", "new");
                    if (pick(0, 1)) {
                        fresh.owner = anyOf(world.groups);
                        inserted->setRelatedObject("owner", groups.at(fresh.owner));
                    }
                    world.items[newId] = fresh;
                    items[newId] = inserted;
                    changes.insertedItems.insert(newId);
                    break;
                }
                default: {
                    std::string name = side + "-g" + std::to_string(_made++);
                    auto inserted = context->insertNewObjectForEntityForName("Group");
                    inserted->setValue("name", name);
                    world.groups[name];
                    groups[name] = inserted;
                    changes.insertedGroups.insert(name);
                    break;
                }
                }
            }
        });
    }

    // The policy: what the parent holds once the child's save is in it.
    static World merged(const World& read, const World& parent, const Changes& parentChanges, const World& child,
        const Changes& changes)
    {
        World expected = parent;
        auto alive = [&](const std::string& id) {
            return expected.items.count(id) && !changes.deletedItems.count(id);
        };
        auto groupAlive = [&](const std::string& name) {
            return (parent.groups.count(name) || changes.insertedGroups.count(name))
                && !changes.deletedGroups.count(name);
        };
        for (auto& name : changes.insertedGroups)
            expected.groups[name];
        for (auto& [id, attributes] : changes.attributes) {
            if (!alive(id) || changes.insertedItems.count(id))
                continue;
            auto& now = expected.items[id];
            auto& was = read.items.at(id);
            auto& theirs = child.items.at(id);
            for (auto& attribute : attributes) {
                if (attribute == "title" && now.title == was.title)
                    now.title = theirs.title;
                if (attribute == "count" && now.count == was.count)
                    now.count = theirs.count;
            }
        }
        for (auto& id : changes.moved) {
            if (!alive(id) || changes.insertedItems.count(id))
                continue;
            auto& now = expected.items[id];
            if (now.owner != read.items.at(id).owner)
                continue; // moved by the parent since: that stands
            auto& to = child.items.at(id).owner;
            now.owner = to.empty() || !groupAlive(to) ? std::string() : to;
        }
        for (auto& id : changes.insertedItems) {
            if (!child.items.count(id))
                continue; // gone again with its group
            auto item = child.items.at(id);
            if (!item.owner.empty() && !groupAlive(item.owner))
                item.owner.clear();
            expected.items[id] = item;
        }
        for (auto& id : changes.deletedItems)
            expected.items.erase(id);
        for (auto& name : changes.deletedGroups) {
            expected.groups.erase(name);
            for (auto& [id, item] : expected.items)
                if (item.owner == name)
                    item.owner.clear();
        }
        (void)parentChanges;
        // Pinned lists, compared as shown (deletes on either side are no change of a list).
        for (auto& name : changes.pinnedChanged) {
            if (!expected.groups.count(name))
                continue;
            auto shown = [&](const std::vector<std::string>& list) {
                std::vector<std::string> out;
                for (auto& id : list)
                    if (expected.items.count(id))
                        out.push_back(id);
                return out;
            };
            bool isNew = changes.insertedGroups.count(name) > 0;
            if (isNew || shown(parent.groups.at(name).pinned) == shown(read.groups.at(name).pinned))
                expected.groups[name].pinned = child.groups.at(name).pinned;
        }
        return expected;
    }

    int _made { 0 };
};

TEST_F(StoreTrumpModel, AChildsSaveKeepsWhatTheParentChangedSinceTheChildReadIt)
{
    const char* seedsText = std::getenv("TARVO_STORE_TRUMP_SEEDS");
    const char* roundsText = std::getenv("TARVO_STORE_TRUMP_ROUNDS");
    const char* seedText = std::getenv("TARVO_STORE_TRUMP_SEED"); // that seed alone
    unsigned seeds = seedsText ? unsigned(std::atoi(seedsText)) : 6;
    int rounds = roundsText ? std::atoi(roundsText) : 40;
    unsigned first = seedText ? unsigned(std::atoi(seedText)) : 1;
    if (seedText)
        seeds = first;
    for (unsigned seed = first; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        _made = 0;
        auto root = makeRootOnAnEmptyFile();
        // A few groups and items to begin with.
        World world;
        {
            auto parent = makeChild(root);
            parent->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
            parent->performBlockAndWait([&] {
                std::vector<std::shared_ptr<NSManagedObject>> groups;
                for (int g = 0; g < 4; ++g) {
                    auto group = parent->insertNewObjectForEntityForName("Group");
                    group->setValue("name", "g" + std::to_string(g));
                    world.groups["g" + std::to_string(g)];
                    groups.push_back(group);
                }
                for (int i = 0; i < 12; ++i) {
                    std::string id = "i" + std::to_string(i);
                    auto item = parent->insertNewObjectForEntityForName("Item");
                    item->setValue("identifier", id);
                    item->setValue("title", "t" + std::to_string(i % 3));
                    int g = pick(-1, 3);
                    if (g >= 0) {
                        item->setRelatedObject("owner", groups[size_t(g)]);
                        world.items[id].owner = "g" + std::to_string(g);
                    }
                    world.items[id].title = "t" + std::to_string(i % 3);
                    if (pick(0, 2) == 0) {
                        groups[size_t(pick(0, 3))]->addRelatedObject("pinned", item);
                    }
                }
            });
            save(parent);
            save(root);
            world = worldOf(parent);
        }
        for (int round = 0; round < rounds && !HasFailure(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            auto parent = makeChild(root);
            parent->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
            auto child = makeChild(parent);
            child->setMergePolicy(NSMergePolicyType::NSMergeByPropertyStoreTrumpMergePolicyType);
            // The child reads everything first, through the objects it changes later: their
            // values, owners and lists (a list is read again on its next use after a fetch).
            Side member(parent), store(child);
            const World read = worldOf(child, &store.items, &store.groups);
            ASSERT_EQ(read, world) << "the child read " << read.describe() << "\nthe model has " << world.describe();
            World parentWorld = read, childWorld = read;
            Changes parentChanges, childChanges;
            randomChanges(random, member, parentWorld, parentChanges, pick(0, 4), read, "member");
            // The member's changes are sometimes saved on to the root, and to the file, first.
            int savedOn = pick(0, 2);
            if (savedOn >= 1)
                save(parent);
            if (savedOn == 2)
                save(root);
            randomChanges(random, store, childWorld, childChanges, pick(1, 5), read, "store");
            save(child); // on this policy a save never meets a conflict
            World expected = merged(read, parentWorld, parentChanges, childWorld, childChanges);
            World inParent = worldOf(parent);
            ASSERT_EQ(inParent, expected) << "the parent holds " << inParent.describe() << "\nthe policy says "
                                          << expected.describe() << "\nread " << read.describe() << "\nmember "
                                          << parentWorld.describe() << "\nstore " << childWorld.describe();
            save(parent);
            save(root);
            World inFile = worldInFile();
            ASSERT_EQ(inFile, expected) << "the file holds " << inFile.describe() << "\nthe policy says "
                                        << expected.describe();
            world = expected;
        }
    }
}

} // namespace
