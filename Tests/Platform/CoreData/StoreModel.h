// The store against a plain model of its objects. Random rounds of inserts, updates, deletes and
// list changes (a list with an inverse and one without) in a tree of contexts (the root that
// writes the file, a main context and a child of it that overwrite, another child and a
// grandchild on the default policy), and in a second connection on the same file. Rounds change
// one context, two children at once (on objects of their own), two children one after the other
// (on the same objects: an item moved to two owners, one removing what the other adds, a group
// deleted while the other moves items into it, the same item pinned by one and pinned and
// unpinned by the other), the second connection (owners and lists of shared objects), the
// root while the second connection commits changes of what it changed (the root's save merges:
// its own steps win, the others' changes of what it did not touch stay), or a context that read
// an object before its delete reached the file (saved all the way down by a sibling, or by the
// second connection) and then links to it (a new object's owner or list, an existing object's
// owner, a list of an existing group): the link is none everywhere. After every save some
// contexts' fetches (all objects with their lists in order; sorted, filtered and limited queries)
// are compared with the model, and a save the model expects to be refused as a conflict (an
// object or a list a child changed that its parent changed since the child read it) must be, and
// no other; at the end every context is, and the file is reopened and compared.
//
// Each round starts with nothing pending anywhere and ends with its changes in the file, so the
// model's view of a context is the file's state with the logs of the saves still on the way up
// replayed over it. After every round the file's own rows are checked with SQL (reads hide what
// they name that is gone): no owner column and no list row names a missing row, and every item's
// owner column and its owner's list rows agree. The choices come from a seeded generator (the
// tests) or from a fuzzer's bytes.
#pragma once

#include "TestModel.h"

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <algorithm>
#include <array>
#include <barrier>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace storemodel {

// Where a run's choices come from.
class Choices {
public:
    virtual ~Choices() = default;
    // A number below `bound` (at least 1).
    virtual unsigned next(unsigned bound) = 0;
    // No more real choices: a run stops at the end of its round.
    virtual bool exhausted() const { return false; }
};

class SeededChoices final : public Choices {
public:
    explicit SeededChoices(unsigned seed)
        : _rng(seed)
    {
    }
    unsigned next(unsigned bound) override { return unsigned(_rng() % bound); }

private:
    std::mt19937 _rng;
};

// A fuzzer's bytes, one a choice; zeros once they are used up.
class ByteChoices final : public Choices {
public:
    ByteChoices(const uint8_t* bytes, size_t size)
        : _bytes(bytes)
        , _size(size)
    {
    }
    unsigned next(unsigned bound) override { return _at < _size ? _bytes[_at++] % bound : 0; }
    bool exhausted() const override { return _at >= _size; }

private:
    const uint8_t* _bytes;
    size_t _size;
    size_t _at { 0 };
};

struct ModelItem {
    std::optional<std::string> title;
    std::optional<int64_t> count;
    bool flag { false };
    std::string owner; // the owning group's name; empty for none
    bool operator==(const ModelItem&) const = default;
};

struct ModelGroup {
    std::vector<std::string> items; // in the order they joined
    std::vector<std::string> pinned; // the same; deleted items stay here and are not shown
};

struct World {
    std::map<std::string, ModelItem> items;
    std::map<std::string, ModelGroup> groups;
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

inline void erase(std::vector<std::string>& list, const std::string& id)
{
    std::erase(list, id);
}
inline void append(std::vector<std::string>& list, const std::string& id)
{
    if (std::find(list.begin(), list.end(), id) == list.end())
        list.push_back(id);
}

// One change, as the context it reaches applies it: a move into a group it does not hold leaves
// the item without an owner, and a group's delete leaves the items it still holds without one
// (those its own context saw went with it by the cascade, as changes of their own).
inline void apply(World& world, const Op& op)
{
    auto item = world.items.find(op.item);
    bool hasItem = item != world.items.end();
    auto group = world.groups.find(op.group);
    bool hasGroup = group != world.groups.end();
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
    case Op::Kind::SetOwner: {
        if (!hasItem)
            break;
        std::string to = hasGroup ? op.group : std::string();
        auto& owner = item->second.owner;
        if (owner == to)
            break;
        if (auto old = world.groups.find(owner); old != world.groups.end())
            erase(old->second.items, op.item);
        owner = to;
        if (hasGroup)
            append(group->second.items, op.item);
        break;
    }
    case Op::Kind::DeleteItem:
        if (!hasItem)
            break;
        if (auto old = world.groups.find(item->second.owner); old != world.groups.end())
            erase(old->second.items, op.item);
        world.items.erase(item);
        break;
    case Op::Kind::InsertGroup:
        world.groups[op.group];
        break;
    case Op::Kind::DeleteGroup:
        if (!hasGroup)
            break;
        for (auto& id : group->second.items)
            if (auto i = world.items.find(id); i != world.items.end())
                i->second.owner.clear();
        world.groups.erase(group);
        break;
    case Op::Kind::Pin:
        if (hasGroup)
            append(group->second.pinned, op.item);
        break;
    case Op::Kind::Unpin:
        if (hasGroup)
            erase(group->second.pinned, op.item);
        break;
    }
}

// What a context shows: every item, and each group's two lists (in order, or sorted where the
// order is not defined; see Run::_unordered).
struct Seen {
    std::map<std::string, ModelItem> items;
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> groups;
    bool operator==(const Seen&) const = default;
};

inline std::string describe(const Seen& seen)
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

inline std::string describe(const Op& op)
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

inline int compareOptional(const auto& a, const auto& b)
{
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    return *a < *b ? -1 : *b < *a ? 1 : 0;
}

inline Query randomQuery(Choices& choose)
{
    Query q;
    auto title = [](const char* t) { return [t](const ModelItem& i) { return i.title && *i.title == t; }; };
    switch (choose.next(8)) {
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
        int64_t count = choose.next(4);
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
    q.sort = int(choose.next(3));
    q.limit = choose.next(3) ? 0 : 1 + choose.next(8);
    q.text = (q.predicate ? q.predicate->predicateFormat() : std::string("all")) + " sort "
        + std::to_string(q.sort) + " limit " + std::to_string(q.limit);
    return q;
}

inline std::vector<std::string> expectedAnswer(const World& world, const Query& q)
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

inline int64_t numberOf(const std::string& id)
{
    return std::stoll(id.substr(1));
}

// A list as a context shows it ("g3/items" or "g3/pinned"): a deleted item is not shown pinned.
inline std::vector<std::string> shownList(const World& world, const std::string& key)
{
    auto slash = key.find('/');
    auto group = world.groups.find(key.substr(0, slash));
    if (group == world.groups.end())
        return {};
    if (key.compare(slash + 1, std::string::npos, "items") == 0)
        return group->second.items;
    std::vector<std::string> shown;
    for (auto& id : group->second.pinned)
        if (world.items.count(id))
            shown.push_back(id);
    return shown;
}

inline std::vector<std::string> identifiersOf(const std::vector<std::shared_ptr<NSManagedObject>>& objects)
{
    std::vector<std::string> ids;
    for (auto& o : objects)
        ids.push_back(o->valueForKey("identifier").stringValue());
    return ids;
}

// One run: its store files in `directory` (made empty first), its choices from `choose`. Not
// copyable; the first disagreement ends it (failed(), failure()).
class Run {
public:
    enum Node { Root, Main, First, Second, Grandchild, Other, NodeCount };
    static constexpr const char* kNames[]
        = { "root", "main", "first child", "second child", "grandchild", "other connection" };

    Run(std::filesystem::path directory, Choices& choose)
        : _directory(std::move(directory))
        , _choose(choose)
    {
        std::filesystem::remove_all(_directory);
        std::filesystem::create_directories(_directory);
        _model = testModel();
        _contexts[Root] = makeRoot();
        _contexts[Other] = makeRoot();
        _contexts[Main] = makeChild(_contexts[Root]);
        _contexts[Main]->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
        _contexts[First] = makeChild(_contexts[Main]);
        _contexts[Second] = makeChild(_contexts[Main]);
        // One child overwrites what its parent took since it read (the other children refuse it).
        _contexts[Second]->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
        _contexts[Grandchild] = makeChild(_contexts[First]);
        // As the app does: the saves of the root and of the main context's children are merged
        // into it (a grandchild's save reaches only its own parent).
        _observer = NSNotificationCenter::defaultCenter()->addObserverForName(
            NSManagedObjectContextDidSaveNotification, nullptr, nullptr, [this](const NSNotification& n) {
                for (int node : { Root, First, Second })
                    if (n.object == _contexts[node]) {
                        std::lock_guard guard(_savedLock);
                        _saved.push_back(n);
                    }
            });
    }
    ~Run()
    {
        NSNotificationCenter::defaultCenter()->removeObserver(_observer.get());
        for (auto& c : _contexts)
            c.reset();
        std::error_code ignored;
        std::filesystem::remove_all(_directory, ignored);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool failed() const { return !_failure.empty(); }
    const std::string& failure() const { return _failure; }

    // One round: changes in one context (or two children, or the other connection, or the root
    // while the other connection commits), then saves up to the file, comparing after each.
    void round(int number)
    {
        _round = "round " + std::to_string(number);
        _journal.clear();
        _mayRefuse.clear();
        for (auto& held : _held)
            held.clear();
        unsigned kind = _choose.next(23);
        if (kind >= 20) {
            linkToWhatIsGone();
            if (!failed())
                checkFileRows();
            return;
        }
        if (kind < 3) {
            _round += " (other connection)";
            refresh(Other);
            randomChanges(Other, 1 + _choose.next(8));
            saveNode(Other);
            compareAfterSave(Other);
            if (!failed())
                checkFileRows();
            return;
        }
        std::vector<int> savers;
        if (kind < 6) {
            // The root changes what it read, the other connection commits changes of the same
            // objects meanwhile, and the root (perhaps after more changes) saves on its own.
            _round += " (the root while the other connection commits)";
            refresh(Root);
            randomChanges(Root, 1 + _choose.next(4));
            refresh(Other);
            randomChanges(Other, 1 + _choose.next(6), std::nullopt, Root);
            saveNode(Other);
            compareAfterSave(Other);
            if (!failed() && _choose.next(2))
                staleChanges(Root, 1 + _choose.next(3));
            savers = { Root };
        } else if (kind < 8) {
            _round += " (two children at once)";
            refresh(First);
            refresh(Second);
            randomChanges(First, 1 + _choose.next(5), 0);
            randomChanges(Second, 1 + _choose.next(5), 1);
            // Which save comes first is not known: a list both add to is in either order.
            auto addedTo = [&](int node) {
                std::set<std::string> lists;
                for (auto& op : _pending[node].log)
                    if (op.kind == Op::Kind::SetOwner || op.kind == Op::Kind::Pin)
                        lists.insert(op.group + (op.kind == Op::Kind::Pin ? "/pinned" : "/items"));
                return lists;
            };
            auto firstAdded = addedTo(First), secondAdded = addedTo(Second);
            for (auto& list : firstAdded)
                if (secondAdded.count(list))
                    _unordered.insert(list);
            // The first child (default policy) is refused when the second saved first and
            // changed a list the first changed too; which saved first is not known.
            World secondFirst = view(Main);
            for (auto& op : _pending[Second].log)
                apply(secondFirst, op);
            auto expected = conflictAgainst(First, secondFirst);
            std::string mayRefuse = expected.must.empty() ? expected.may : expected.must;
            bool refusedFirst = false, refusedSecond = false;
            std::barrier ready(2);
            std::thread second([&] {
                ready.arrive_and_wait();
                refusedSecond = !saveOnly(Second);
            });
            ready.arrive_and_wait();
            refusedFirst = !saveOnly(First);
            second.join();
            if (refusedSecond || (refusedFirst && mayRefuse.empty())) {
                fail("a save on objects of its own was refused");
                return;
            }
            if (refusedFirst)
                drop(First, mayRefuse);
            else
                handOn(First);
            handOn(Second);
            mergeIntoMain();
            compareAfterSave(First);
            savers = { Main, Root };
        } else if (kind < 14) {
            // The second to change read everything before the first changed it, and often
            // changes what the first changed; either may save first.
            _round += " (two children, one after the other)";
            refresh(First);
            refresh(Second);
            bool firstChangesFirst = _choose.next(2);
            int a = firstChangesFirst ? First : Second, b = firstChangesFirst ? Second : First;
            randomChanges(a, 1 + _choose.next(4));
            randomChanges(b, 1 + _choose.next(4), std::nullopt, a);
            if (_choose.next(2))
                std::swap(a, b);
            for (int node : { a, b }) {
                if (failed())
                    return;
                saveNode(node);
                compareAfterSave(node);
            }
            savers = { Main, Root };
        } else {
            int node = std::array { Main, First, Second, Grandchild, Grandchild, First }[_choose.next(6)];
            refresh(node);
            randomChanges(node, 1 + _choose.next(6));
            for (int n = node; n >= 0; n = parentOf(n))
                savers.push_back(n);
        }
        for (int node : savers) {
            if (failed())
                return;
            if (node == Root && !_pending[Root].log.empty() && _choose.next(3) == 0)
                saveRootDuringAFetch();
            else
                saveNode(node);
            compareAfterSave(node);
        }
        if (!failed())
            checkFileRows();
    }

    // Every context, then the file as a new connection reads it.
    void finish()
    {
        _round = "at the end";
        for (int node = 0; node < NodeCount && !failed(); ++node)
            compare(_contexts[node], view(node), std::string("in the ") + kNames[node]);
        if (!failed())
            compare(makeChild(makeRoot()), _file, "after reopening the file");
        if (!failed())
            checkFileRows();
    }

private:
    // What the model knows of a context's pending changes.
    struct Pending {
        std::vector<Op> log;
        // Items first changed here by the context itself, as it read them: a parent that holds
        // another state of one at the save is a conflict (on the default policy).
        std::map<std::string, ModelItem> read;
        std::set<std::string> changed; // items changed here, by the context or a child's save
        std::set<std::string> inserted; // new items made here or handed up to here
        // Items taken off a list here (list key, item): one put back later moves to the list's
        // end here, which a parent whose list changed meanwhile does not follow.
        std::set<std::pair<std::string, std::string>> removed;
        // Lists the context itself changed (list key, as "g3/pinned"), each as it showed it
        // before its first change here: one that shows otherwise above at the save is a
        // conflict (on the default policy), whatever the context's steps on it came to.
        std::map<std::string, std::vector<std::string>> lists;
        std::set<std::string> newGroups; // groups made here
    };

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
    static bool refusesConflicts(int node) { return node == First || node == Grandchild; }

    void fail(const std::string& what)
    {
        if (_failure.empty())
            _failure = _round + ", " + what + "\n the round's changes:" + _journal;
    }

    std::shared_ptr<NSManagedObjectContext> makeRoot()
    {
        auto coordinator = NSPersistentStoreCoordinator::make(_model);
        auto added = coordinator->addPersistentStoreWithType(
            NSSQLiteStoreType, (_directory / "Model.sqlite").string());
        if (!added)
            fail("the store did not open: " + added.error().description());
        auto root = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        root->setPersistentStoreCoordinator(coordinator);
        root->setMergePolicy(NSMergePolicyType::NSOverwriteMergePolicyType);
        return root;
    }
    static std::shared_ptr<NSManagedObjectContext> makeChild(
        const std::shared_ptr<NSManagedObjectContext>& parent)
    {
        auto child = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        child->setParentContext(parent);
        return child;
    }

    World view(int node) const
    {
        std::vector<int> chain;
        for (int n = node; n >= 0; n = parentOf(n))
            chain.push_back(n);
        World world = _file;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            for (auto& op : _pending[*it].log)
                apply(world, op);
        return world;
    }

    // MARK: Changes

    std::shared_ptr<NSManagedObject> find(
        int node, const char* entity, const char* key, const std::string& value)
    {
        auto request = NSFetchRequest::make(entity);
        request->setPredicate(NSPredicate::equal(key, value));
        auto found = _contexts[node]->executeFetchRequest(*request);
        if (!found || found->size() != 1) {
            fail(std::string(kNames[node]) + ": " + std::to_string(found ? found->size() : 0)
                + " objects for " + value);
            return nullptr;
        }
        return (*found)[0];
    }

    // The fetch before changing, as the app looks its objects up first: the lists are read from
    // what the context sees now.
    void refresh(int node)
    {
        auto& context = _contexts[node];
        context->performBlockAndWait([&] {
            auto groups = context->executeFetchRequest(*NSFetchRequest::make("Group"));
            if (!groups)
                return fail("a fetch failed");
            for (auto& g : *groups) {
                g->relatedObjects("items");
                g->relatedObjects("pinned");
            }
        });
    }

    void perform(int node, const Op& op)
    {
        auto& context = _contexts[node];
        context->performBlockAndWait([&] {
            // An object the context read before its delete reached the file is no longer found.
            auto heldOr = [&](const std::string& key, const char* entity, const char* attribute) {
                auto held = _held[node].find(key);
                return held != _held[node].end() ? held->second : find(node, entity, attribute, key);
            };
            auto item = [&] { return heldOr(op.item, "Item", "identifier"); };
            auto group = [&] { return heldOr(op.group, "Group", "name"); };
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

    // What the store keeps of a change made in `node` on what it sees (`seen`), before the model
    // applies it: the item as read at its first change there, and the lists it leaves.
    void remember(int node, const World& seen, const Op& op)
    {
        auto& pending = _pending[node];
        auto item = seen.items.find(op.item);
        auto touch = [&] {
            if (item == seen.items.end() || pending.inserted.count(op.item) || pending.changed.count(op.item))
                return;
            pending.read[op.item] = item->second;
            pending.changed.insert(op.item);
        };
        auto removed = [&](const std::string& group, const char* list) {
            if (!group.empty())
                pending.removed.insert({ group + "/" + list, op.item });
        };
        auto added = [&](const std::string& group, const char* list) {
            if (pending.removed.count({ group + "/" + list, op.item }))
                _unordered.insert(group + "/" + list);
        };
        auto touchList = [&](const std::string& group, const char* list) {
            std::string key = group + "/" + list;
            if (group.empty() || !seen.groups.count(group) || pending.lists.count(key))
                return;
            // As the context holds it: an item it deleted itself is still pinned there.
            auto& read = pending.lists[key]
                = std::string(list) == "items" ? seen.groups.at(group).items : seen.groups.at(group).pinned;
            if (int parent = parentOf(node); parent >= 0 && std::string(list) == "pinned") {
                World above = view(parent);
                std::erase_if(read, [&](const std::string& id) { return !above.items.count(id); });
            }
        };
        switch (op.kind) {
        case Op::Kind::InsertItem:
            pending.inserted.insert(op.item);
            break;
        case Op::Kind::SetTitle:
        case Op::Kind::SetCount:
        case Op::Kind::SetFlag:
            touch();
            break;
        case Op::Kind::SetOwner:
            if (item != seen.items.end() && item->second.owner != op.group) {
                touch();
                touchList(item->second.owner, "items");
                touchList(op.group, "items");
                removed(item->second.owner, "items");
                added(op.group, "items");
            }
            break;
        case Op::Kind::DeleteItem:
            if (item != seen.items.end()) {
                touchList(item->second.owner, "items");
                removed(item->second.owner, "items");
            }
            pending.read.erase(op.item);
            pending.changed.erase(op.item);
            pending.inserted.erase(op.item);
            break;
        case Op::Kind::Pin:
            touchList(op.group, "pinned");
            added(op.group, "pinned");
            break;
        case Op::Kind::Unpin:
            touchList(op.group, "pinned");
            removed(op.group, "pinned");
            break;
        case Op::Kind::InsertGroup:
            pending.newGroups.insert(op.group);
            break;
        default:
            break;
        }
    }

    // A random change in `node` on what it sees; `parity` (0 or 1) limits the existing items it
    // changes to those of even or odd number, so that two children changing at once never touch
    // the same item (nor delete a group); `after` is a context whose changes this one prefers.
    void randomChanges(int node, size_t count, std::optional<int> parity = std::nullopt, int after = -1)
    {
        for (size_t k = 0; k < count && !failed(); ++k) {
            World seen = view(node);
            std::vector<std::string> items, groups;
            for (auto& [id, item] : seen.items)
                if (!parity || numberOf(id) % 2 == *parity)
                    items.push_back(id);
            for (auto& [name, group] : seen.groups)
                groups.push_back(name);
            if (_choose.next(2) == 0) {
                // Often one of the items changed last, wherever that was: faults live where
                // contexts meet the same object again.
                std::vector<std::string> recent;
                for (auto& id : _recent)
                    if (seen.items.count(id) && (!parity || numberOf(id) % 2 == *parity))
                        recent.push_back(id);
                if (!recent.empty())
                    items = recent;
            }
            if (after >= 0 && _choose.next(3)) {
                // What the other context's changes named, where this one still sees it.
                std::vector<std::string> theirs, theirGroups;
                for (auto& op : _pending[after].log) {
                    if (seen.items.count(op.item))
                        theirs.push_back(op.item);
                    if (seen.groups.count(op.group))
                        theirGroups.push_back(op.group);
                }
                if (!theirs.empty())
                    items = theirs;
                if (!theirGroups.empty() && _choose.next(2))
                    groups = theirGroups;
            }
            auto pick = [&](const std::vector<std::string>& from) {
                return from[_choose.next(unsigned(from.size()))];
            };
            std::vector<Op> ops;
            std::optional<Op> then; // a step right after this one
            Op op { Op::Kind::InsertItem, {}, {}, {} };
            op.values = { std::array<std::optional<std::string>, 4> {
                              std::nullopt, "x", "y", "z" }[_choose.next(4)],
                std::array<std::optional<int64_t>, 5> { std::nullopt, 0, 1, 2, 3 }[_choose.next(5)],
                _choose.next(2) == 0, {} };
            if (after >= 0 && _choose.next(4) == 0) {
                // The other context's steps met head on: an item it moved moved elsewhere, a new
                // item put into a group it deleted.
                std::vector<const Op*> moves, deletes;
                for (auto& o : _pending[after].log) {
                    if (o.kind == Op::Kind::SetOwner && seen.items.count(o.item))
                        moves.push_back(&o);
                    if (o.kind == Op::Kind::DeleteGroup && seen.groups.count(o.group))
                        deletes.push_back(&o);
                }
                if (!deletes.empty() && (moves.empty() || _choose.next(2))) {
                    op.item = (node == Other ? "r" : "s") + std::to_string(_nextItem++);
                    Op move { Op::Kind::SetOwner, op.item,
                        deletes[_choose.next(unsigned(deletes.size()))]->group, {} };
                    move.viaList = _choose.next(2);
                    record(node, { op, move });
                    continue;
                }
                if (!moves.empty() && !groups.empty()) {
                    Op move { Op::Kind::SetOwner, moves[_choose.next(unsigned(moves.size()))]->item,
                        _choose.next(4) ? pick(groups) : std::string(), {} };
                    move.viaList = _choose.next(2);
                    record(node, { move });
                    continue;
                }
            }
            unsigned roll = _choose.next(20);
            if (items.empty() || roll < 5) {
                op.item = (node == Other ? "r" : "s") + std::to_string(_nextItem++);
            } else if (roll < 9) {
                op.kind = std::array { Op::Kind::SetTitle, Op::Kind::SetCount,
                    Op::Kind::SetFlag }[_choose.next(3)];
                op.item = pick(items);
            } else if (roll < 12) {
                op.kind = Op::Kind::DeleteItem;
                op.item = pick(items);
                // Often the newest one, likely never changed since it was made: the highest row
                // number, at its first version.
                if (_choose.next(2))
                    for (auto& id : items)
                        if (numberOf(id) > numberOf(op.item))
                            op.item = id;
            } else if (roll < 15 || groups.empty()) {
                bool look = roll == 12 && _choose.next(3);
                if (groups.empty() || (roll == 12 && !look)) {
                    op.kind = Op::Kind::InsertGroup;
                    op.group = "g" + std::to_string(_nextGroup++);
                } else {
                    op.kind = Op::Kind::SetOwner;
                    op.item = pick(items);
                    op.group = _choose.next(4) ? pick(groups) : std::string();
                    op.viaList = _choose.next(2);
                    if (look) {
                        // The owner it has, as an upsert sets what it read: nothing changes,
                        // but the store has looked at the item.
                        op.viaList = false;
                        op.group = seen.items[op.item].owner;
                    }
                }
            } else if (roll < 18) {
                op.kind = Op::Kind::Pin;
                op.item = pick(items);
                op.group = pick(groups);
                // Often one unpinned here before (pinned again), or one the other context pinned
                // or unpinned: the context's last step on an item is what its save hands up.
                std::vector<std::pair<std::string, std::string>> again;
                for (auto& [list, id] : _pending[node].removed)
                    if (list.ends_with("/pinned") && seen.items.count(id)
                        && seen.groups.count(list.substr(0, list.find('/'))))
                        again.emplace_back(list.substr(0, list.find('/')), id);
                for (auto& [group, id] : listSteps(after, seen))
                    again.emplace_back(group, id);
                if (!again.empty() && _choose.next(2))
                    std::tie(op.group, op.item) = again[_choose.next(unsigned(again.size()))];
                // At times unpinned right after: steps that come to nothing.
                if (_choose.next(3) == 0) {
                    then = op;
                    then->kind = Op::Kind::Unpin;
                }
            } else if (roll == 18) {
                op.kind = Op::Kind::Unpin;
                op.group = pick(groups);
                auto steps = listSteps(after, seen);
                if (!steps.empty() && _choose.next(2))
                    op.group = steps[_choose.next(unsigned(steps.size()))].first;
                std::vector<std::string> live;
                for (auto& id : seen.groups[op.group].pinned)
                    if (seen.items.count(id) && (!parity || numberOf(id) % 2 == *parity))
                        live.push_back(id);
                if (live.empty())
                    continue;
                op.item = pick(live);
                // At times pinned again right after (it moves to the list's end here).
                if (_choose.next(3) == 0) {
                    then = op;
                    then->kind = Op::Kind::Pin;
                }
            } else {
                if (parity)
                    continue;
                op.kind = Op::Kind::DeleteGroup;
                op.group = pick(groups);
                // The cascade takes the group's items with it.
                for (auto& id : seen.groups[op.group].items) {
                    Op cascade { Op::Kind::DeleteItem, id, {}, {} };
                    cascade.byCascade = true;
                    ops.push_back(cascade);
                }
            }
            ops.push_back(op);
            if (then)
                ops.push_back(*then);
            record(node, ops);
        }
    }

    // The (group, item) of the pins and unpins of `after` (none below 0) that `seen` still holds.
    std::vector<std::pair<std::string, std::string>> listSteps(int after, const World& seen) const
    {
        std::vector<std::pair<std::string, std::string>> steps;
        if (after >= 0)
            for (auto& op : _pending[after].log)
                if ((op.kind == Op::Kind::Pin || op.kind == Op::Kind::Unpin) && seen.items.count(op.item)
                    && seen.groups.count(op.group))
                    steps.emplace_back(op.group, op.item);
        return steps;
    }

    // Makes the changes in `node`, each on what it then sees, and keeps them in the model.
    void record(int node, const std::vector<Op>& ops)
    {
        for (auto& o : ops) {
            if (failed())
                return;
            _journal += std::string("\n  ") + kNames[node] + ": " + describe(o);
            World before = view(node);
            perform(node, o);
            // A change to what the context holds already changes nothing, there or above
            // (made all the same: what the store keeps of such a look must not count).
            if (changesNothing(before, o)) {
                _journal += " (nothing to change)";
                _recent.push_back(o.item);
                continue;
            }
            remember(node, before, o);
            _pending[node].log.push_back(o);
            if (!o.item.empty())
                _recent.push_back(o.item);
        }
        while (_recent.size() > 6)
            _recent.erase(_recent.begin());
    }

    // Changes of the root on what it may hold as read before the other connection's commit (an
    // object it changed already is not read again): values set, items made and deleted, none
    // whose meaning would hang on the lists it holds.
    void staleChanges(int node, size_t count)
    {
        for (size_t k = 0; k < count && !failed(); ++k) {
            World seen = view(node);
            std::vector<std::string> items;
            for (auto& [id, item] : seen.items)
                items.push_back(id);
            std::vector<std::string> changed(_pending[node].changed.begin(), _pending[node].changed.end());
            std::erase_if(changed, [&](const std::string& id) { return !seen.items.count(id); });
            if (!changed.empty() && _choose.next(3))
                items = changed;
            Op op { Op::Kind::InsertItem, {}, {}, {} };
            op.values = { std::array<std::optional<std::string>, 4> {
                              std::nullopt, "x", "y", "z" }[_choose.next(4)],
                std::array<std::optional<int64_t>, 5> { std::nullopt, 0, 1, 2, 3 }[_choose.next(5)],
                _choose.next(2) == 0, {} };
            unsigned roll = _choose.next(6);
            if (items.empty() || roll == 0) {
                op.item = "s" + std::to_string(_nextItem++);
            } else {
                op.kind = roll == 1 ? Op::Kind::DeleteItem
                                    : std::array { Op::Kind::SetTitle, Op::Kind::SetCount,
                                          Op::Kind::SetFlag }[_choose.next(3)];
                op.item = items[_choose.next(unsigned(items.size()))];
            }
            record(node, { op });
        }
    }

    static bool changesNothing(const World& seen, const Op& op)
    {
        auto item = seen.items.find(op.item);
        auto group = seen.groups.find(op.group);
        auto listed = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), op.item) != list.end();
        };
        switch (op.kind) {
        case Op::Kind::SetOwner:
            return item == seen.items.end() || item->second.owner == op.group;
        case Op::Kind::Pin:
            return group == seen.groups.end() || listed(group->second.pinned);
        case Op::Kind::Unpin:
            return group == seen.groups.end() || !listed(group->second.pinned);
        default:
            return false;
        }
    }

    // A context reads an object; its delete then reaches the file (saved all the way down by a
    // sibling or by the other connection), and the context links to it. The model knows the
    // object no more: the link is none, in the context after its save, above it and in the file.
    void linkToWhatIsGone()
    {
        int node = std::array { First, Second, Grandchild, Main, Root }[_choose.next(5)];
        bool otherConnection = node == Main || node == Root || _choose.next(3) == 0;
        int deleter = otherConnection ? Other : node == Second ? First : Second;
        _round += std::string(" (the ") + kNames[node] + " links to what the " + kNames[deleter]
            + " deleted down to the file)";
        refresh(node);
        World seen = view(node);
        if (seen.items.empty() || seen.groups.empty())
            return randomRoundOfOne(node);
        bool group = _choose.next(2);
        std::string gone;
        if (group) {
            auto at = seen.groups.begin();
            std::advance(at, _choose.next(unsigned(seen.groups.size())));
            gone = at->first;
        } else {
            auto at = seen.items.begin();
            std::advance(at, _choose.next(unsigned(seen.items.size())));
            gone = at->first;
        }
        _contexts[node]->performBlockAndWait([&] {
            if (auto o = find(node, group ? "Group" : "Item", group ? "name" : "identifier", gone))
                _held[node][gone] = o;
        });
        if (failed())
            return;
        // The delete, all the way down to the file.
        refresh(deleter);
        World theirs = view(deleter);
        std::vector<Op> deletes;
        if (group) {
            for (auto& id : theirs.groups[gone].items) {
                Op cascade { Op::Kind::DeleteItem, id, {}, {} };
                cascade.byCascade = true;
                deletes.push_back(cascade);
            }
            deletes.push_back({ Op::Kind::DeleteGroup, {}, gone, {} });
        } else {
            deletes.push_back({ Op::Kind::DeleteItem, gone, {}, {} });
        }
        record(deleter, deletes);
        for (int n = deleter; n >= 0 && !failed(); n = parentOf(n)) {
            saveNode(n);
            compareAfterSave(n);
        }
        if (failed())
            return;
        // The links, on what the context sees now (the object gone from it).
        _mayRefuse = "a link to " + gone + ", deleted in the file";
        seen = view(node);
        std::vector<std::string> items, groups;
        for (auto& [id, item] : seen.items)
            items.push_back(id);
        for (auto& [name, g] : seen.groups)
            groups.push_back(name);
        auto pick
            = [&](const std::vector<std::string>& from) { return from[_choose.next(unsigned(from.size()))]; };
        std::vector<Op> ops;
        Op made { Op::Kind::InsertItem, "s" + std::to_string(_nextItem++), {}, {} };
        Op link { Op::Kind::SetOwner, {}, {}, {} };
        link.viaList = _choose.next(2);
        unsigned how = _choose.next(3);
        if (group) {
            link.group = gone;
            if (how == 0 || items.empty()) {
                ops.push_back(made);
                link.item = made.item;
            } else {
                link.item = pick(items);
            }
            ops.push_back(link);
            if (how == 2 && !items.empty())
                ops.push_back({ Op::Kind::Pin, pick(items), gone, {} }); // on the gone group's list
        } else {
            link.item = gone;
            std::string to;
            if (how == 0 || groups.empty()) {
                to = "g" + std::to_string(_nextGroup++);
                ops.push_back({ Op::Kind::InsertGroup, {}, to, {} });
            } else {
                to = pick(groups);
            }
            link.group = to;
            if (_choose.next(2))
                ops.push_back(link);
            ops.push_back({ Op::Kind::Pin, gone, to, {} });
            if (how == 0 && !items.empty())
                ops.push_back({ Op::Kind::Pin, pick(items), to, {} });
        }
        record(node, ops);
        if (_choose.next(2))
            randomChanges(node, 1 + _choose.next(3));
        for (int n = node; n >= 0 && !failed(); n = parentOf(n)) {
            saveNode(n);
            compareAfterSave(n);
        }
    }
    // A context's own changes saved down to the file, where a round finds nothing to link to.
    void randomRoundOfOne(int node)
    {
        randomChanges(node, 1 + _choose.next(4));
        for (int n = node; n >= 0 && !failed(); n = parentOf(n)) {
            saveNode(n);
            compareAfterSave(n);
        }
    }

    // The file's own rows, as no read shows them: an owner column or a list row naming a row that
    // is not there, or an item's owner column and its owner's list rows telling otherwise.
    void checkFileRows()
    {
        sqlite3* db = nullptr;
        auto path = (_directory / "Model.sqlite").string();
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            return fail("the file did not open for its rows");
        }
        static const std::pair<const char*, const char*> checks[] = {
            { "an owner column names a missing group",
                "SELECT count(*) FROM \"Z_Item\" WHERE \"Zowner\" IS NOT NULL AND \"Zowner\" NOT IN (SELECT "
                "Z_PK FROM \"Z_Group\")" },
            { "a list row of items names a missing row",
                "SELECT count(*) FROM \"Z_Group_items\" WHERE Z_OWNER NOT IN (SELECT Z_PK FROM \"Z_Group\")"
                " OR Z_TARGET NOT IN (SELECT Z_PK FROM \"Z_Item\")" },
            { "a list row of pinned items names a missing row",
                "SELECT count(*) FROM \"Z_Group_pinned\" WHERE Z_OWNER NOT IN (SELECT Z_PK FROM \"Z_Group\")"
                " OR Z_TARGET NOT IN (SELECT Z_PK FROM \"Z_Item\")" },
            { "an item's owner column is not in its owner's list rows",
                "SELECT count(*) FROM \"Z_Item\" i WHERE i.\"Zowner\" IS NOT NULL AND NOT EXISTS (SELECT 1 "
                "FROM "
                "\"Z_Group_items\" j WHERE j.Z_OWNER = i.\"Zowner\" AND j.Z_TARGET = i.Z_PK)" },
            { "a list row of items is not its item's owner column",
                "SELECT count(*) FROM \"Z_Group_items\" j WHERE NOT EXISTS (SELECT 1 FROM \"Z_Item\" i WHERE "
                "i.Z_PK = j.Z_TARGET AND i.\"Zowner\" IS j.Z_OWNER)" },
            { "a list names an item twice",
                "SELECT (SELECT count(*) FROM (SELECT 1 FROM \"Z_Group_items\" GROUP BY Z_OWNER, Z_TARGET "
                "HAVING count(*) > 1)) + (SELECT count(*) FROM (SELECT 1 FROM \"Z_Group_pinned\" GROUP BY "
                "Z_OWNER, Z_TARGET HAVING count(*) > 1))" },
        };
        for (auto& [what, sql] : checks) {
            sqlite3_stmt* stmt = nullptr;
            int64_t found = -1;
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK
                && sqlite3_step(stmt) == SQLITE_ROW)
                found = sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
            if (found != 0) {
                fail(std::string("in the file's rows: ") + what
                    + (found < 0 ? std::string(" (the query failed)")
                                 : " (" + std::to_string(found) + " rows)"));
                break;
            }
        }
        sqlite3_close_v2(db);
    }

    // MARK: Saves

    // What the model expects of a save on the default policy: refused (`must` names why), free
    // to be refused or taken (`may`: a case the rules leave to the store), or taken (both empty).
    struct Expected {
        std::string must, may;
    };

    // Against `above` (the parent as the save meets it): an item the context changed that is
    // there in another state than the one it read (and not deleted); a list it changed (a step
    // that came to nothing counts) that shows otherwise than as it read it (a pinned item
    // deleted above since included). Left to the store: a list whose only change above is its
    // order, and a new object pointing at an object deleted above (refused, or let go of).
    Expected conflictAgainst(int node, const World& above) const
    {
        Expected expected;
        if (!refusesConflicts(node))
            return expected;
        auto& pending = _pending[node];
        World mine = view(node);
        for (auto& [id, read] : pending.read) {
            auto now = above.items.find(id);
            if (now != above.items.end() && !(now->second == read)) {
                expected.must = id;
                return expected;
            }
        }
        for (auto& [key, read] : pending.lists) {
            std::string group = key.substr(0, key.find('/'));
            if (!above.groups.count(group) || !mine.groups.count(group))
                continue;
            auto now = shownList(above, key), before = read;
            if (now == before)
                continue;
            auto sorted = [](std::vector<std::string> list) {
                std::sort(list.begin(), list.end());
                return list;
            };
            // An order the model may not know as the store does (see _unordered).
            if (sorted(now) == sorted(before)) {
                expected.may = key;
                continue;
            }
            expected.must = key;
            return expected;
        }
        auto deletedAbove = [&](const std::string& id) {
            return mine.items.count(id) && !above.items.count(id) && !pending.inserted.count(id);
        };
        for (auto& id : pending.inserted) {
            auto item = mine.items.find(id);
            if (item == mine.items.end() || item->second.owner.empty())
                continue;
            if (!above.groups.count(item->second.owner) && !pending.newGroups.count(item->second.owner))
                expected.may = id + " owned by " + item->second.owner + ", deleted above";
        }
        if (expected.must.empty() && !_mayRefuse.empty())
            expected.may = _mayRefuse;
        for (auto& name : pending.newGroups) {
            auto group = mine.groups.find(name);
            if (group == mine.groups.end())
                continue;
            for (auto* list : { &group->second.items, &group->second.pinned })
                for (auto& id : *list)
                    if (deletedAbove(id))
                        expected.may = name + " listing " + id + ", deleted above";
        }
        return expected;
    }
    Expected expectedConflict(int node) const { return conflictAgainst(node, view(parentOf(node))); }

    // The store's save alone; false when it was refused as a conflict.
    bool saveOnly(int node)
    {
        bool refused = false;
        _contexts[node]->performBlockAndWait([&] {
            auto saved = _contexts[node]->save();
            if (saved)
                return;
            if (saved.error().code == NSManagedObjectMergeError)
                refused = true;
            else
                fail(std::string("the ") + kNames[node] + "'s save failed: " + saved.error().description());
        });
        return !refused;
    }

    void saveNode(int node)
    {
        auto expected = expectedConflict(node);
        bool saved = saveOnly(node);
        if (saved && !expected.must.empty())
            fail(std::string("the ") + kNames[node] + "'s save was taken, though its parent changed "
                + expected.must + " since it read it");
        else if (!saved && expected.must.empty() && expected.may.empty())
            fail(std::string("the ") + kNames[node]
                + "'s save was refused as a conflict, though its parent holds "
                + "what it read of every object and list it changed");
        if (failed())
            return;
        if (saved)
            handOn(node);
        else
            drop(node, expected.must.empty() ? expected.may : expected.must);
        mergeIntoMain();
    }

    // The root's save made while a context below the main one fetches, after that fetch read the
    // file and before it takes the contexts above, where the saved objects were pending: the
    // answer is the same world as before the save (rows read before it are read again).
    void saveRootDuringAFetch()
    {
        int reader = _choose.next(2) ? First : Grandchild;
        auto expected = expectedConflict(Root);
        bool clean = expected.must.empty() && expected.may.empty();
        for (int n = reader; n != Root && clean; n = parentOf(n))
            clean = _pending[n].log.empty();
        if (!clean)
            return saveNode(Root);
        _journal += std::string("\n  the root saves while the ") + kNames[reader] + " fetches";
        World before = view(reader);
        std::optional<bool> saved;
        NSManagedObjectContext::setAfterFileReadForTesting([&] {
            if (!saved)
                saved = saveOnly(Root);
        });
        compare(_contexts[reader], before, std::string("in the ") + kNames[reader] + " while the root saved");
        NSManagedObjectContext::setAfterFileReadForTesting(nullptr);
        if (failed())
            return;
        if (!saved)
            return fail(std::string("the ") + kNames[reader] + "'s fetch took the contexts above before it read the file");
        if (!*saved)
            return fail("the root's save was refused as a conflict, though nothing above it changed");
        handOn(Root);
        mergeIntoMain();
    }

    // The refused changes are dropped, as a caller that gives up on them does.
    void drop(int node, const std::string& why)
    {
        _journal += std::string("\n  ") + kNames[node] + ": refused as a conflict (" + why + ")";
        _contexts[node]->performBlockAndWait([&] { _contexts[node]->reset(); });
        _pending[node] = {};
    }

    void handOn(int node)
    {
        int parent = parentOf(node);
        auto& mine = _pending[node];
        if (parent < 0) {
            for (auto& op : mine.log)
                apply(_file, op);
        } else {
            auto& theirs = _pending[parent];
            theirs.log.insert(theirs.log.end(), mine.log.begin(), mine.log.end());
            for (auto& id : mine.changed)
                if (!theirs.inserted.count(id))
                    theirs.changed.insert(id);
            theirs.inserted.insert(mine.inserted.begin(), mine.inserted.end());
            theirs.removed.insert(mine.removed.begin(), mine.removed.end());
            for (auto& op : mine.log)
                if (op.kind == Op::Kind::DeleteItem) {
                    theirs.read.erase(op.item);
                    theirs.changed.erase(op.item);
                    theirs.inserted.erase(op.item);
                }
        }
        mine = {};
    }

    void mergeIntoMain()
    {
        std::vector<NSNotification> notifications;
        {
            std::lock_guard guard(_savedLock);
            notifications.swap(_saved);
        }
        _contexts[Main]->performBlockAndWait([&] {
            for (auto& n : notifications)
                _contexts[Main]->mergeChangesFromContextDidSaveNotification(n);
        });
    }

    // MARK: Comparisons

    Seen expectedSeen(const World& world) const
    {
        Seen seen;
        seen.items = world.items;
        for (auto& [name, group] : world.groups) {
            auto& lists = seen.groups[name];
            lists.first = group.items;
            for (auto& id : group.pinned)
                if (world.items.count(id))
                    lists.second.push_back(id);
        }
        return unorder(std::move(seen));
    }
    // Lists whose order the store does not define are compared as sets.
    Seen unorder(Seen seen) const
    {
        for (auto& [name, lists] : seen.groups) {
            if (_unordered.count(name + "/items"))
                std::sort(lists.first.begin(), lists.first.end());
            if (_unordered.count(name + "/pinned"))
                std::sort(lists.second.begin(), lists.second.end());
        }
        return seen;
    }

    Seen read(const std::shared_ptr<NSManagedObjectContext>& context)
    {
        Seen seen;
        context->performBlockAndWait([&] {
            auto items = context->executeFetchRequest(*NSFetchRequest::make("Item"));
            if (!items)
                return fail("a fetch failed");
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
                if (!seen.items.emplace(id, item).second)
                    fail("answered twice: " + id);
            }
            auto groups = context->executeFetchRequest(*NSFetchRequest::make("Group"));
            if (!groups)
                return fail("a fetch failed");
            for (auto& g : *groups) {
                auto& lists = seen.groups[g->valueForKey("name").stringValue()];
                lists.first = identifiersOf(g->relatedObjects("items"));
                lists.second = identifiersOf(g->relatedObjects("pinned"));
            }
        });
        return unorder(std::move(seen));
    }

    void compare(
        const std::shared_ptr<NSManagedObjectContext>& context, const World& world, const std::string& where)
    {
        auto seen = read(context);
        auto expected = expectedSeen(world);
        if (seen != expected)
            return fail(where + "\n seen:     " + describe(seen) + "\n expected: " + describe(expected));
        for (int n = 0; n < 3 && !failed(); ++n) {
            auto q = randomQuery(_choose);
            auto request = NSFetchRequest::make("Item");
            request->setPredicate(q.predicate);
            if (q.sort == 1)
                request->setSortDescriptors({ { "count", false }, { "identifier", true } });
            else if (q.sort == 2)
                request->setSortDescriptors({ { "title", true }, { "identifier", true } });
            request->setFetchLimit(q.limit);
            std::vector<std::string> answer;
            bool ok = true;
            context->performBlockAndWait([&] {
                auto fetched = context->executeFetchRequest(*request);
                ok = fetched.ok();
                if (ok)
                    answer = identifiersOf(*fetched);
            });
            if (!ok)
                return fail(where + ": the query failed: " + q.text);
            auto all = expectedAnswer(world, q);
            if (q.sort) {
                if (q.limit && all.size() > q.limit)
                    all.resize(q.limit);
                if (answer != all)
                    return fail(where + ": " + q.text + " answered in another order or with other items");
            } else {
                // No order asked: the answer is a set, and under a limit any part of that size.
                std::sort(answer.begin(), answer.end());
                bool unique = std::unique(answer.begin(), answer.end()) == answer.end();
                size_t size = q.limit ? std::min(q.limit, all.size()) : all.size();
                if (!unique || answer.size() != size
                    || !std::includes(all.begin(), all.end(), answer.begin(), answer.end()))
                    return fail(where + ": " + q.text + " answered other items");
            }
        }
    }

    // After a save: the saving context and its parent always, the others now and then (a
    // context that has not fetched for a while meets many rows it does not hold yet). A child
    // still holding changes of its own (or below one) is not: they show over what its parent
    // took since (an object its sibling deleted, say) until it saves.
    void compareAfterSave(int saved)
    {
        auto holdsOwnChanges = [&](int node) {
            for (int n = node; n >= 0; n = parentOf(n)) {
                bool onTheWayUp = false;
                for (int m = saved; m >= 0; m = parentOf(m))
                    onTheWayUp = onTheWayUp || m == n;
                if (!onTheWayUp && !_pending[n].log.empty())
                    return true;
            }
            return false;
        };
        for (int node = 0; node < NodeCount && !failed(); ++node)
            if (holdsOwnChanges(node))
                continue;
            else if (node == saved || node == parentOf(saved) || _choose.next(3) == 0)
                compare(_contexts[node], view(node),
                    std::string("after the ") + kNames[saved] + "'s save, in the " + kNames[node]);
    }

    std::filesystem::path _directory;
    Choices& _choose;
    std::shared_ptr<NSManagedObjectModel> _model;
    std::shared_ptr<NSManagedObjectContext> _contexts[NodeCount];
    Pending _pending[NodeCount];
    World _file;
    std::set<std::string>
        _unordered; // list keys ("g3/items") whose order the store may not keep as the model
    std::vector<std::string> _recent; // the items of the last changes
    // Objects a context read before their delete reached the file, by identifier or name.
    std::map<std::string, std::shared_ptr<NSManagedObject>> _held[NodeCount];
    std::string _mayRefuse; // this round, a save on the default policy may be refused for it
    int _nextItem { 1 }, _nextGroup { 1 };
    std::shared_ptr<Object> _observer;
    std::mutex _savedLock;
    std::vector<NSNotification> _saved;
    std::string _round, _journal, _failure;
};

} // namespace storemodel
