// The store against a plain model of its objects. Seeded random rounds of inserts, updates,
// deletes and list changes (a list with an inverse and one without) in a tree of contexts (the
// root that writes the file, a main context, two children of it and a grandchild), two children
// saving into the main context at once, and a second connection on the same file. After every
// save some contexts' fetches (all objects and lists; sorted, filtered and limited queries) are
// compared with the model; at the end every context is, and the file is reopened and compared.
//
// Each round starts with nothing pending anywhere and ends with its changes in the file, so the
// model's view of a context is the file's state with the logs of the saves still on the way up
// replayed over it. TARVO_STORE_MODEL_ROUNDS sets the number of rounds (seconds by default; a
// longer run on request), TARVO_STORE_MODEL_SEED the first seed.
#include "StoreFixture.h"

#include "Platform/Foundation/NSNotificationCenter.h"

#include <array>
#include <barrier>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

struct ModelItem {
    std::optional<std::string> title;
    std::optional<int64_t> count;
    bool flag { false };
    std::string owner; // the owning group's name; empty for none
    bool operator==(const ModelItem&) const = default;
};

struct World {
    std::map<std::string, ModelItem> items;
    std::map<std::string, std::set<std::string>> groups; // name -> pinned items (deleted ones are not listed)
};

struct Op {
    enum class Kind {
        InsertItem,
        SetTitle,
        SetCount,
        SetFlag,
        SetOwner,
        DeleteItem,
        InsertGroup,
        DeleteGroup,
        Pin,
        Unpin
    };
    Kind kind;
    std::string item, group;
    ModelItem values;
    bool byCascade { false }; // a delete the group's delete makes, not made by itself
    bool viaList { false }; // SetOwner through the group's list instead of the item's to-one
};

void apply(World& world, const Op& op)
{
    auto item = world.items.find(op.item);
    bool hasItem = item != world.items.end();
    switch (op.kind) {
    case Op::Kind::InsertItem:
        world.items[op.item] = op.values;
        break;
    case Op::Kind::SetTitle:
        if (hasItem)
            item->second.title = op.values.title;
        break;
    case Op::Kind::SetCount:
        if (hasItem)
            item->second.count = op.values.count;
        break;
    case Op::Kind::SetFlag:
        if (hasItem)
            item->second.flag = op.values.flag;
        break;
    case Op::Kind::SetOwner:
        if (hasItem)
            item->second.owner = op.group;
        break;
    case Op::Kind::DeleteItem:
        world.items.erase(op.item);
        break;
    case Op::Kind::InsertGroup:
        world.groups[op.group];
        break;
    case Op::Kind::DeleteGroup:
        world.groups.erase(op.group);
        break;
    case Op::Kind::Pin:
        if (auto g = world.groups.find(op.group); g != world.groups.end())
            g->second.insert(op.item);
        break;
    case Op::Kind::Unpin:
        if (auto g = world.groups.find(op.group); g != world.groups.end())
            g->second.erase(op.item);
        break;
    }
}

// What a context shows: every item, and each group's two lists as sorted identifiers.
struct Seen {
    std::map<std::string, ModelItem> items;
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> groups;
    bool operator==(const Seen&) const = default;
};

Seen expectedSeen(const World& world)
{
    Seen seen;
    seen.items = world.items;
    for (auto& [name, pinned] : world.groups) {
        auto& lists = seen.groups[name];
        for (auto& [id, item] : world.items)
            if (item.owner == name)
                lists.first.push_back(id);
        for (auto& id : pinned)
            if (world.items.count(id))
                lists.second.push_back(id);
    }
    return seen;
}

std::string describe(const Seen& seen)
{
    std::ostringstream out;
    for (auto& [id, item] : seen.items)
        out << id << "{" << item.title.value_or("nil") << ","
            << (item.count ? std::to_string(*item.count) : "nil") << "," << item.flag << "," << item.owner
            << "} ";
    for (auto& [name, lists] : seen.groups) {
        out << "\n  " << name << " items:";
        for (auto& id : lists.first)
            out << " " << id;
        out << " pinned:";
        for (auto& id : lists.second)
            out << " " << id;
    }
    return out.str();
}

std::string describe(const Op& op)
{
    static const char* kinds[] = { "insert item", "set title", "set count", "set flag", "set owner",
        "delete item", "insert group", "delete group", "pin", "unpin" };
    std::string text = std::string(kinds[int(op.kind)]) + " " + op.item + " " + op.group;
    if (op.byCascade)
        text += " (by the group's delete)";
    if (op.viaList)
        text += " (through the list)";
    return text;
}

// A query of the comparisons: a predicate (with its meaning in the model), sorts, a limit.
struct Query {
    std::shared_ptr<NSPredicate> predicate;
    std::function<bool(const ModelItem&)> matches;
    int sort { 0 }; // 0 none, 1 count descending then identifier, 2 title then identifier
    size_t limit { 0 };
    std::string text;
};

int compareOptional(const auto& a, const auto& b)
{
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    return *a < *b ? -1 : *b < *a ? 1 : 0;
}

Query randomQuery(std::mt19937& rng)
{
    Query q;
    auto title = [](const char* t) { return [t](const ModelItem& i) { return i.title && *i.title == t; }; };
    switch (rng() % 8) {
    case 0:
        break;
    case 1:
        q.predicate = NSPredicate::equal("title", "x");
        q.matches = title("x");
        break;
    case 2:
        q.predicate = NSPredicate::notEqual("title", "y");
        q.matches = [](const ModelItem& i) { return !i.title || *i.title != "y"; };
        break;
    case 3:
        q.predicate = NSPredicate::equal("flag", true);
        q.matches = [](const ModelItem& i) { return i.flag; };
        break;
    case 4: {
        int64_t count = rng() % 4;
        q.predicate = NSPredicate::equal("count", count);
        q.matches = [count](const ModelItem& i) { return i.count && *i.count == count; };
        break;
    }
    case 5:
        q.predicate = NSPredicate::equal("title", nullptr);
        q.matches = [](const ModelItem& i) { return !i.title; };
        break;
    case 6:
        q.predicate = NSPredicate::predicateWithFormat(
            "(count != %@ AND flag = %@) OR title = %@", { 1, false, "z" });
        q.matches = [](const ModelItem& i) {
            return ((!i.count || *i.count != 1) && !i.flag) || (i.title && *i.title == "z");
        };
        break;
    default:
        q.predicate = NSPredicate::in("title", { "x", "z" });
        q.matches = [](const ModelItem& i) { return i.title && (*i.title == "x" || *i.title == "z"); };
        break;
    }
    q.sort = int(rng() % 3);
    q.limit = rng() % 3 ? 0 : 1 + rng() % 8;
    q.text = (q.predicate ? q.predicate->predicateFormat() : std::string("all")) + " sort "
        + std::to_string(q.sort) + " limit " + std::to_string(q.limit);
    return q;
}

std::vector<std::string> expectedAnswer(const World& world, const Query& q)
{
    std::vector<std::pair<std::string, const ModelItem*>> matching;
    for (auto& [id, item] : world.items)
        if (!q.matches || q.matches(item))
            matching.emplace_back(id, &item);
    std::stable_sort(matching.begin(), matching.end(), [&](auto& a, auto& b) {
        int c = q.sort == 1 ? -compareOptional(a.second->count, b.second->count)
            : q.sort == 2   ? compareOptional(a.second->title, b.second->title)
                            : 0;
        return c ? c < 0 : a.first < b.first;
    });
    std::vector<std::string> ids;
    for (auto& [id, item] : matching)
        ids.push_back(id);
    return ids;
}

int64_t numberOf(const std::string& id)
{
    return std::stoll(id.substr(1));
}

class StoreModelTests : public StoreFixture {
protected:
    enum Node { Root, Main, First, Second, Grandchild, Other, NodeCount };
    static constexpr const char* kNames[]
        = { "root", "main", "first child", "second child", "grandchild", "other connection" };
    static int parentOf(int node)
    {
        switch (node) {
        case Main:
            return Root;
        case First:
        case Second:
            return Main;
        case Grandchild:
            return First;
        default:
            return -1; // the file
        }
    }

    void SetUp() override
    {
        StoreFixture::SetUp();
        contexts[Root] = makeRoot();
        contexts[Other] = makeRoot();
        contexts[Main] = makeChild(contexts[Root]);
        contexts[Main]->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
        contexts[First] = makeChild(contexts[Main]);
        contexts[Second] = makeChild(contexts[Main]);
        contexts[Grandchild] = makeChild(contexts[First]);
        // As the app does: the saves of the root and of the main context's children are merged
        // into it (a grandchild's save reaches only its own parent).
        observer = NSNotificationCenter::defaultCenter()->addObserverForName(
            NSManagedObjectContextDidSaveNotification, nullptr, nullptr, [this](const NSNotification& n) {
                for (int node : { Root, First, Second })
                    if (n.object == contexts[node]) {
                        std::lock_guard guard(savedLock);
                        saved.push_back(n);
                    }
            });
    }
    void TearDown() override
    {
        NSNotificationCenter::defaultCenter()->removeObserver(observer.get());
        StoreFixture::TearDown();
    }

    World view(int node) const
    {
        std::vector<int> chain;
        for (int n = node; n >= 0; n = parentOf(n))
            chain.push_back(n);
        World world = file;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            for (auto& op : logs[*it])
                apply(world, op);
        return world;
    }

    // MARK: Changes

    std::shared_ptr<NSManagedObject> find(
        int node, const char* entity, const char* key, const std::string& value)
    {
        auto request = NSFetchRequest::make(entity);
        request->setPredicate(NSPredicate::equal(key, value));
        auto found = contexts[node]->executeFetchRequest(*request);
        EXPECT_TRUE(found.ok());
        if (!found || found->size() != 1) {
            ADD_FAILURE() << kNames[node] << ": " << (found ? found->size() : 0) << " objects for " << value;
            return nullptr;
        }
        return (*found)[0];
    }

    // The fetch before changing, as the app looks its objects up first: the lists are read from
    // what the context sees now.
    void refresh(int node)
    {
        auto& context = contexts[node];
        context->performBlockAndWait([&] {
            auto groups = context->executeFetchRequest(*NSFetchRequest::make("Group"));
            ASSERT_TRUE(groups.ok());
            for (auto& g : *groups) {
                g->relatedObjects("items");
                g->relatedObjects("pinned");
            }
        });
    }

    void perform(int node, const Op& op)
    {
        auto& context = contexts[node];
        context->performBlockAndWait([&] {
            auto item = [&] { return find(node, "Item", "identifier", op.item); };
            auto group = [&] { return find(node, "Group", "name", op.group); };
            auto value = [](const auto& optional) { return optional ? Value(*optional) : Value::null(); };
            switch (op.kind) {
            case Op::Kind::InsertItem: {
                auto o = context->insertNewObjectForEntityForName("Item");
                o->setValue("identifier", op.item);
                o->setValue("title", value(op.values.title));
                o->setValue("count", value(op.values.count));
                o->setValue("flag", op.values.flag);
                break;
            }
            case Op::Kind::SetTitle:
                if (auto o = item())
                    o->setValue("title", value(op.values.title));
                break;
            case Op::Kind::SetCount:
                if (auto o = item())
                    o->setValue("count", value(op.values.count));
                break;
            case Op::Kind::SetFlag:
                if (auto o = item())
                    o->setValue("flag", op.values.flag);
                break;
            case Op::Kind::SetOwner: {
                auto o = item();
                if (!o)
                    break;
                auto g = op.group.empty() ? nullptr : group();
                auto old = o->relatedObject("owner");
                if (!op.viaList)
                    o->setRelatedObject("owner", g);
                else if (g)
                    g->addRelatedObject("items", o);
                else if (old)
                    old->removeRelatedObject("items", o);
                break;
            }
            case Op::Kind::DeleteItem:
                if (!op.byCascade)
                    if (auto o = item())
                        context->deleteObject(o);
                break;
            case Op::Kind::InsertGroup:
                context->insertNewObjectForEntityForName("Group")->setValue("name", op.group);
                break;
            case Op::Kind::DeleteGroup:
                if (auto g = group())
                    context->deleteObject(g);
                break;
            case Op::Kind::Pin:
            case Op::Kind::Unpin: {
                auto o = item();
                auto g = group();
                if (o && g)
                    op.kind == Op::Kind::Pin ? g->addRelatedObject("pinned", o)
                                             : g->removeRelatedObject("pinned", o);
                break;
            }
            }
        });
    }

    // A random change in `node` on what it sees; `parity` (0 or 1) limits the existing items it
    // changes to those of even or odd number, so that two children changing at once never touch
    // the same item (nor delete a group).
    void randomChanges(int node, size_t count, std::optional<int> parity = std::nullopt)
    {
        bool other = node == Other;
        for (size_t k = 0; k < count && !HasFailure(); ++k) {
            World seen = view(node);
            std::vector<std::string> items, groups;
            for (auto& [id, item] : seen.items)
                if ((id[0] == 'r') == other && (!parity || numberOf(id) % 2 == *parity))
                    items.push_back(id);
            for (auto& [name, pinned] : seen.groups)
                groups.push_back(name);
            auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
            std::vector<Op> ops;
            Op op { Op::Kind::InsertItem, {}, {}, {} };
            op.values
                = { std::array<std::optional<std::string>, 4> { std::nullopt, "x", "y", "z" }[rng() % 4],
                      std::array<std::optional<int64_t>, 5> { std::nullopt, 0, 1, 2, 3 }[rng() % 5],
                      rng() % 2 == 0, {} };
            unsigned roll = rng() % 20;
            if (other)
                roll = roll < 8 ? 0 : roll < 14 ? 5 : 9;
            if (items.empty() || roll < 5) {
                op.item = (other ? "r" : "s") + std::to_string(nextItem++);
            } else if (roll < 9) {
                op.kind = std::array { Op::Kind::SetTitle, Op::Kind::SetCount, Op::Kind::SetFlag }[rng() % 3];
                op.item = pick(items);
            } else if (roll < 12 || other) {
                op.kind = Op::Kind::DeleteItem;
                op.item = pick(items);
                // Often the newest one, likely never changed since it was made: the highest row
                // number, at its first version.
                if (rng() % 2)
                    for (auto& id : items)
                        if (numberOf(id) > numberOf(op.item))
                            op.item = id;
            } else if (roll < 15 || groups.empty()) {
                if (groups.empty() || roll == 12) {
                    op.kind = Op::Kind::InsertGroup;
                    op.group = "g" + std::to_string(nextGroup++);
                } else {
                    op.kind = Op::Kind::SetOwner;
                    op.item = pick(items);
                    op.group = rng() % 4 ? pick(groups) : std::string();
                    op.viaList = rng() % 2;
                }
            } else if (roll < 18) {
                op.kind = Op::Kind::Pin;
                op.item = pick(items);
                op.group = pick(groups);
            } else if (roll == 18) {
                op.kind = Op::Kind::Unpin;
                op.group = pick(groups);
                auto& pinned = seen.groups[op.group];
                std::vector<std::string> live;
                for (auto& id : pinned)
                    if (seen.items.count(id) && (!parity || numberOf(id) % 2 == *parity))
                        live.push_back(id);
                if (live.empty())
                    continue;
                op.item = pick(live);
            } else {
                if (parity)
                    continue;
                op.kind = Op::Kind::DeleteGroup;
                op.group = pick(groups);
                // The cascade takes the group's items with it.
                for (auto& [id, item] : seen.items)
                    if (item.owner == op.group) {
                        Op cascade { Op::Kind::DeleteItem, id, {}, {} };
                        cascade.byCascade = true;
                        ops.push_back(cascade);
                    }
            }
            ops.push_back(op);
            for (auto& o : ops) {
                journal += std::string("\n  ") + kNames[node] + ": " + describe(o);
                perform(node, o);
                logs[node].push_back(o);
            }
        }
    }

    // MARK: Saves

    void saveNode(int node)
    {
        save(contexts[node]);
        handOn(node);
        mergeIntoMain();
    }
    void handOn(int node)
    {
        int parent = parentOf(node);
        if (parent < 0) {
            for (auto& op : logs[node])
                apply(file, op);
        } else {
            logs[parent].insert(logs[parent].end(), logs[node].begin(), logs[node].end());
        }
        logs[node].clear();
    }
    void mergeIntoMain()
    {
        std::vector<NSNotification> notifications;
        {
            std::lock_guard guard(savedLock);
            notifications.swap(saved);
        }
        contexts[Main]->performBlockAndWait([&] {
            for (auto& n : notifications)
                contexts[Main]->mergeChangesFromContextDidSaveNotification(n);
        });
    }

    // MARK: Comparisons

    Seen read(const std::shared_ptr<NSManagedObjectContext>& context)
    {
        Seen seen;
        context->performBlockAndWait([&] {
            auto items = context->executeFetchRequest(*NSFetchRequest::make("Item"));
            ASSERT_TRUE(items.ok());
            for (auto& o : *items) {
                auto id = o->valueForKey("identifier").stringValue();
                ModelItem item;
                if (auto title = o->valueForKey("title"); !title.isNil())
                    item.title = title.stringValue();
                if (auto count = o->valueForKey("count"); !count.isNil())
                    item.count = count.intValue();
                item.flag = o->valueForKey("flag").boolValue();
                if (auto owner = o->relatedObject("owner"))
                    item.owner = owner->valueForKey("name").stringValue();
                EXPECT_TRUE(seen.items.emplace(id, item).second) << "answered twice: " << id;
            }
            auto groups = context->executeFetchRequest(*NSFetchRequest::make("Group"));
            ASSERT_TRUE(groups.ok());
            for (auto& g : *groups) {
                auto& lists = seen.groups[g->valueForKey("name").stringValue()];
                lists.first = identifiers(g->relatedObjects("items"));
                lists.second = identifiers(g->relatedObjects("pinned"));
                std::sort(lists.first.begin(), lists.first.end());
                std::sort(lists.second.begin(), lists.second.end());
            }
        });
        return seen;
    }

    void compare(
        const std::shared_ptr<NSManagedObjectContext>& context, const World& world, const std::string& where)
    {
        auto seen = read(context);
        auto expected = expectedSeen(world);
        if (seen != expected) {
            ADD_FAILURE() << where << "\n seen:     " << describe(seen)
                          << "\n expected: " << describe(expected) << "\n the round's changes:" << journal;
            return;
        }
        for (int n = 0; n < 3; ++n) {
            auto q = randomQuery(rng);
            auto request = NSFetchRequest::make("Item");
            request->setPredicate(q.predicate);
            if (q.sort == 1)
                request->setSortDescriptors({ { "count", false }, { "identifier", true } });
            else if (q.sort == 2)
                request->setSortDescriptors({ { "title", true }, { "identifier", true } });
            request->setFetchLimit(q.limit);
            std::vector<std::string> answer;
            context->performBlockAndWait([&] {
                auto fetched = context->executeFetchRequest(*request);
                ASSERT_TRUE(fetched.ok());
                answer = identifiers(*fetched);
            });
            auto all = expectedAnswer(world, q);
            if (q.sort) {
                if (q.limit && all.size() > q.limit)
                    all.resize(q.limit);
                EXPECT_EQ(answer, all) << where << ": " << q.text;
            } else {
                // No order asked: the answer is a set, and under a limit any part of that size.
                std::sort(answer.begin(), answer.end());
                EXPECT_EQ(std::unique(answer.begin(), answer.end()), answer.end()) << where << ": " << q.text;
                EXPECT_EQ(answer.size(), q.limit ? std::min(q.limit, all.size()) : all.size())
                    << where << ": " << q.text;
                EXPECT_TRUE(std::includes(all.begin(), all.end(), answer.begin(), answer.end()))
                    << where << ": " << q.text;
            }
        }
    }
    // After a save: the saving context and its parent always, the others now and then (a
    // context that has not fetched for a while meets many rows it does not hold yet).
    void compareAfterSave(int saved, const std::string& round)
    {
        for (int node = 0; node < NodeCount && !HasFailure(); ++node)
            if (node == saved || node == parentOf(saved) || rng() % 3 == 0)
                compare(contexts[node], view(node),
                    round + ", after the " + kNames[saved] + "'s save, in the " + kNames[node]);
    }

    // One round: changes in one context (or two children at once, or the other connection),
    // then saves up to the file, comparing after each.
    void round(int number)
    {
        std::string name = "round " + std::to_string(number);
        journal.clear();
        unsigned kind = rng() % 10;
        if (kind < 2) {
            refresh(Other);
            randomChanges(Other, 1 + rng() % 8);
            saveNode(Other);
            compareAfterSave(Other, name + " (other connection)");
            return;
        }
        std::vector<int> savers;
        if (kind < 4) {
            refresh(First);
            refresh(Second);
            randomChanges(First, 1 + rng() % 5, 0);
            randomChanges(Second, 1 + rng() % 5, 1);
            std::barrier ready(2);
            std::thread second([&] {
                ready.arrive_and_wait();
                save(contexts[Second]);
            });
            ready.arrive_and_wait();
            save(contexts[First]);
            second.join();
            handOn(First);
            handOn(Second);
            mergeIntoMain();
            compareAfterSave(First, name + " (two children at once)");
            savers = { Main, Root };
        } else {
            int node = std::array { Main, First, Second, Grandchild, Grandchild, First }[rng() % 6];
            refresh(node);
            randomChanges(node, 1 + rng() % 6);
            for (int n = node; n >= 0; n = parentOf(n))
                savers.push_back(n);
        }
        for (int node : savers) {
            if (HasFailure())
                return;
            saveNode(node);
            compareAfterSave(node, name);
        }
    }

    std::mt19937 rng;
    std::shared_ptr<NSManagedObjectContext> contexts[NodeCount];
    std::vector<Op> logs[NodeCount];
    World file;
    int nextItem { 1 }, nextGroup { 1 };
    std::shared_ptr<Object> observer;
    std::mutex savedLock;
    std::vector<NSNotification> saved;
    std::string journal; // the round's changes, for a failure's message
};

size_t fromEnvironment(const char* name, size_t fallback)
{
    auto text = std::getenv(name);
    return text && *text ? size_t(std::strtoull(text, nullptr, 10)) : fallback;
}

} // namespace

TEST_F(StoreModelTests, EveryContextAndTheFileAgreeWithThePlainModel)
{
    size_t rounds = fromEnvironment("TARVO_STORE_MODEL_ROUNDS", 80);
    size_t seed = fromEnvironment("TARVO_STORE_MODEL_SEED", 20261214);
    rng.seed(unsigned(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (size_t n = 0; n < rounds && !HasFailure(); ++n)
        round(int(n));
    for (int node = 0; node < NodeCount && !HasFailure(); ++node)
        compare(contexts[node], view(node), std::string("at the end, in the ") + kNames[node]);
    // The file as a new connection reads it.
    if (!HasFailure())
        compare(makeChild(makeRoot()), file, "after reopening the file");
}
