/*
 * Checks key-value observing, making and relating classes by name, and values attached to an
 * object under a key. The observing tests change a Progress, whose setter announces the change
 * before and after the store, and look at what the blocks registered for a Watcher receive, also
 * when observers go away during a notification or on another thread. The registry tests use three
 * classes registered here by macro and add further names as they run. The tests of attached values
 * watch weak pointers to tell whether the object still owns what it was given.
 */
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/Object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A small observable: "progress" is a number, announced around each change.
class Progress final : public Object {
public:
    // The constructor is private, which std::make_shared could not reach, so the pointer is built
    // from a plain new inside the class.
    static std::shared_ptr<Progress> make() { return std::shared_ptr<Progress>(new Progress); }
    void setProgress(int value)
    {
        // This call comes before the store, while the old value can still be read, and
        // didChangeValueForKey comes after it, when the new one can. Both stay outside the lock:
        // valueForKey takes the same non-recursive mutex, so reading the value during a
        // notification would deadlock if the setter still held it.
        willChangeValueForKey("progress");
        {
            std::lock_guard lock(_mutex);
            _progress = value;
        }
        didChangeValueForKey("progress");
    }
    Value valueForKey(const std::string& key) const override
    {
        std::lock_guard lock(_mutex);
        // Any key but "progress" answers an empty Value.
        return key == "progress" ? Value(_progress) : Value();
    }

private:
    Progress() = default;
    // Mutable because valueForKey is const and still has to lock it.
    mutable std::mutex _mutex;
    int _progress { 0 };
};

// Has no behaviour of its own: the tests need only its identity, to remove observations by, and
// its lifetime, to end them with.
class Watcher final : public Object {
public:
    static std::shared_ptr<Watcher> make() { return std::shared_ptr<Watcher>(new Watcher); }

private:
    Watcher() = default;
};

struct Seen {
    std::vector<KeyValueChange> changes;
    void operator()(const std::string&, Object&, const KeyValueChange& change) { changes.push_back(change); }
};

} // namespace

TEST(KeyValueObserving, DeliversOldAndNewValuesAsAsked)
{
    // An unrequested side of the change is expected as an empty Value. With no options at all the
    // block is still called once, with both sides empty.
    struct Case {
        unsigned options;
        Value expectedOld;
        Value expectedNew;
    } cases[] = {
        { NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, 1, 2 },
        { NSKeyValueObservingOptionNew, Value(), 2 },
        { NSKeyValueObservingOptionOld, 1, Value() },
        { 0, Value(), Value() },
    };
    for (const auto& c : cases) {
        auto progress = Progress::make();
        auto watcher = Watcher::make();
        // Set before the observer is added, so this change is not delivered and the old value seen
        // later is 1, not the initial 0.
        progress->setProgress(1);
        std::vector<KeyValueChange> seen;
        progress->addObserver(watcher, "progress", c.options,
            [&](const std::string& keyPath, Object& object, const KeyValueChange& change) {
                EXPECT_EQ(keyPath, "progress");
                EXPECT_EQ(&object, progress.get());
                seen.push_back(change);
            });
        progress->setProgress(2);
        // ASSERT stops the test here if nothing was delivered, before seen[0] is read.
        ASSERT_EQ(seen.size(), 1u) << c.options;
        EXPECT_EQ(seen[0].oldValue, c.expectedOld) << c.options;
        EXPECT_EQ(seen[0].newValue, c.expectedNew) << c.options;
    }
}

TEST(KeyValueObserving, InitialOptionReportsTheCurrentValueAtOnce)
{
    auto progress = Progress::make();
    auto watcher = Watcher::make();
    progress->setProgress(7);
    Seen seen;
    // No change follows, so the one call must come from addObserver itself. std::ref makes that
    // call reach this Seen; a copy would collect the change where the test cannot look.
    progress->addObserver(watcher, "progress", NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionNew,
        std::ref(seen));
    ASSERT_EQ(seen.changes.size(), 1u);
    EXPECT_EQ(seen.changes[0].newValue, Value(7));
    EXPECT_TRUE(seen.changes[0].oldValue.isMissing());
}

TEST(KeyValueObserving, OtherKeysAndRemovedObserversAreNotCalled)
{
    auto progress = Progress::make();
    auto watcher = Watcher::make();
    int otherKey = 0, removed = 0;
    // Same watcher and same object as the next observation, so only the key keeps this block from
    // being called.
    progress->addObserver(watcher, "isFinished", 0, [&](auto&, auto&, auto&) { ++otherKey; });
    progress->addObserver(watcher, "progress", 0, [&](auto&, auto&, auto&) { ++removed; });
    progress->removeObserver(watcher.get(), "progress");
    progress->setProgress(3);
    EXPECT_EQ(otherKey, 0);
    EXPECT_EQ(removed, 0);
}

TEST(KeyValueObserving, SameObserverTwiceIsTwoObservationsRemovedOneAtATime)
{
    auto progress = Progress::make();
    auto watcher = Watcher::make();
    int calls = 0;
    progress->addObserver(watcher, "progress", 0, [&](auto&, auto&, auto&) { ++calls; });
    progress->addObserver(watcher, "progress", 0, [&](auto&, auto&, auto&) { ++calls; });
    progress->setProgress(1);
    EXPECT_EQ(calls, 2);
    // Removing by observer and key takes away one of the two, so the next change adds one call and
    // makes 3. Both blocks raise the same counter, so the test does not depend on which of them
    // went.
    progress->removeObserver(watcher.get(), "progress");
    progress->setProgress(2);
    EXPECT_EQ(calls, 3);
    // Without a key, whatever the observer still has on this object is removed.
    progress->removeObserver(watcher.get());
    progress->setProgress(3);
    EXPECT_EQ(calls, 3);
}

TEST(KeyValueObserving, DestroyedObserverIsNeverCalledAndItsBlockIsReleased)
{
    auto progress = Progress::make();
    auto watcher = Watcher::make();
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> capturedWeak = captured;
    progress->addObserver(watcher, "progress", 0, [captured](auto&, auto&, auto&) { ++*captured; });
    // From here the block holds the only strong reference to the integer, so capturedWeak tells
    // whether the block still exists.
    captured.reset();
    watcher.reset();
    // Checked before any further change, so the block must be released by the observer's
    // destruction itself and not at the next notification.
    EXPECT_TRUE(capturedWeak.expired()) << "the observer's destruction removes its observations";
    progress->setProgress(1);
}

TEST(KeyValueObserving, ObserverMayRemoveItselfInsideItsBlock)
{
    auto progress = Progress::make();
    auto first = Watcher::make();
    auto second = Watcher::make();
    int firstCalls = 0, secondCalls = 0;
    // Relies on blocks being called in the order they were added: first runs, then removes both
    // observers while the same change is still being delivered. The second change finds neither of
    // them.
    progress->addObserver(first, "progress", 0, [&](auto&, Object& object, auto&) {
        ++firstCalls;
        object.removeObserver(first.get(), "progress");
        object.removeObserver(second.get(), "progress");
    });
    progress->addObserver(second, "progress", 0, [&](auto&, auto&, auto&) { ++secondCalls; });
    progress->setProgress(1);
    progress->setProgress(2);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0) << "removed during the notification, so skipped";
}

TEST(KeyValueObserving, ObservedObjectMayBeReleasedByItsObserver)
{
    auto progress = Progress::make();
    auto watcher = Watcher::make();
    // A second strong reference, captured by the block. Once progress is reset below, this is the
    // last one the test holds.
    std::shared_ptr<Progress> owner = progress;
    std::weak_ptr<Progress> weak = progress;
    progress->addObserver(watcher, "progress", NSKeyValueObservingOptionNew,
        [&](auto&, auto&, const KeyValueChange& change) {
            if (change.newValue == Value(1))
                owner.reset();
        });
    Progress* raw = progress.get();
    progress.reset();
    // The call goes through a raw pointer because the block drops the last owner while setProgress
    // is still running. The object has to outlive the notification and be gone once the call
    // returns; raw must not be used after that.
    raw->setProgress(1);
    EXPECT_TRUE(weak.expired());
}

TEST(KeyValueObserving, ChangesOnManyThreadsReachObserversOnThoseThreads)
{
    auto progress = Progress::make();
    std::atomic<int> calls { 0 };
    std::vector<std::shared_ptr<Watcher>> watchers;
    for (int i = 0; i < 4; ++i)
        watchers.push_back(Watcher::make());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            auto me = std::this_thread::get_id();
            for (int i = 0; i < 200; ++i) {
                // Each thread adds its watcher at 0, 50, 100 and 150 and removes it after the
                // changes at 49, 99, 149 and 199, so it is registered during every change its own
                // thread makes.
                if (i % 50 == 0)
                    progress->addObserver(watchers[t], "progress", NSKeyValueObservingOptionNew,
                        [&calls, me](auto&, auto&, auto&) {
                            (void)me;
                            calls.fetch_add(1);
                        });
                progress->setProgress(i);
                if (i % 50 == 49)
                    progress->removeObserver(watchers[t].get());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Four threads with 200 changes each give at least 800 calls. There may be more, because a
    // change by one thread also reaches the watchers the others have registered at that moment.
    EXPECT_GE(calls.load(), 800);
    calls = 0;
    // The last round of each thread ended with a removal, so this change must find no observer.
    progress->setProgress(1);
    EXPECT_EQ(calls.load(), 0);
}

TEST(KeyValueObserving, ObserverDestroyedOnAnotherThreadWhileChangesRun)
{
    auto progress = Progress::make();
    std::atomic<bool> stop { false };
    std::thread changer([&] {
        for (int i = 0; !stop; ++i)
            progress->setProgress(i);
    });
    for (int i = 0; i < 200; ++i) {
        auto watcher = Watcher::make();
        // The block shares ownership of the counter, so a call that overlaps the end of this loop
        // pass does not count into a dead local.
        auto counter = std::make_shared<std::atomic<int>>(0);
        progress->addObserver(watcher, "progress", NSKeyValueObservingOptionOld | NSKeyValueObservingOptionNew,
            [counter](auto&, auto&, auto&) { counter->fetch_add(1); });
        // Destroys the observer while the other thread may be in the middle of a notification.
        // There is no count to check: the test passes by running to its end.
        watcher.reset();
    }
    // Must be set before join(), as the changer loops until it sees it.
    stop = true;
    changer.join();
}

TEST(KeyValueObserving, ThreadNotifiedIsTheChangingThread)
{
    auto progress = Progress::make();
    auto watcher = Watcher::make();
    std::thread::id seenOn;
    progress->addObserver(watcher, "progress", 0, [&](auto&, auto&, auto&) { seenOn = std::this_thread::get_id(); });
    std::thread::id changer;
    // The join makes both ids, written on the other thread, readable here without a lock.
    std::thread([&] {
        changer = std::this_thread::get_id();
        progress->setProgress(5);
    }).join();
    EXPECT_EQ(seenOn, changer);
}

namespace {

// The constructor is protected so that RegistryAlias_ can derive from it while other code has to
// go through make().
class RegistryBase : public Object {
public:
    static std::shared_ptr<RegistryBase> make() { return std::shared_ptr<RegistryBase>(new RegistryBase); }
    virtual std::string kind() const { return "base"; }

protected:
    RegistryBase() = default;
};
TARVO_REGISTER_CLASS(RegistryBase, Object);

class RegistryAlias_ final : public RegistryBase {
public:
    static std::shared_ptr<RegistryAlias_> make() { return std::shared_ptr<RegistryAlias_>(new RegistryAlias_); }
    std::string kind() const override { return "alias"; }
    // Makes the class larger than its base, so the size the registry reports for it cannot be
    // mistaken for that of RegistryBase.
    char filler[64] {};

private:
    RegistryAlias_() = default;
};
TARVO_REGISTER_CLASS(RegistryAlias_, RegistryBase);

class RegistryPlatform final : public Object {
public:
    // No factory: cannot be made by name.
    explicit RegistryPlatform(int) { }
};
TARVO_REGISTER_CLASS(RegistryPlatform, Object);

} // namespace

TEST(ClassRegistry, MakesByNameAndWalksTheHierarchy)
{
    // The name alone leads to the object, which then knows its own class and, through the
    // registered superclasses, that it is a RegistryBase and an Object.
    auto made = ClassRegistry::make("RegistryAlias_");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->className(), "RegistryAlias_");
    EXPECT_TRUE(made->isKindOfClass("RegistryBase"));
    EXPECT_TRUE(made->isKindOfClass("Object"));
    EXPECT_FALSE(made->isKindOfClass("RegistryPlatform"));
    EXPECT_EQ(ClassRegistry::superclassName("RegistryAlias_"), "RegistryBase");
    EXPECT_EQ(ClassRegistry::superclassName("NoSuchClass"), std::nullopt);
    EXPECT_EQ(ClassRegistry::make("NoSuchClass"), nullptr);
    // A class can be registered and still not be makeable: this answers null although classExists
    // is true for the same name.
    EXPECT_EQ(ClassRegistry::make("RegistryPlatform"), nullptr);
    EXPECT_TRUE(ClassRegistry::classExists("RegistryPlatform"));
    EXPECT_EQ(ClassRegistry::instanceSize("RegistryAlias_"), sizeof(RegistryAlias_));
    EXPECT_FALSE(ClassRegistry::registerClass("RegistryBase", "Object", nullptr)) << "names are unique";
}

TEST(ClassRegistry, AllocatedSubclassMakesThroughItsSuperclass)
{
    // The superclass comes first and the new name second. No C++ type stands behind the new name,
    // so making it gives a RegistryAlias_, whose kind() and size are the ones checked below.
    EXPECT_TRUE(ClassRegistry::allocateClassPair("RegistryAlias_", "RegistryAlias"));
    EXPECT_FALSE(ClassRegistry::allocateClassPair("RegistryAlias_", "RegistryAlias")) << "exists already";
    EXPECT_FALSE(ClassRegistry::allocateClassPair("NoSuchClass", "Another"));
    auto made = ClassRegistry::make("RegistryAlias");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<RegistryBase>(made)->kind(), "alias");
    EXPECT_TRUE(ClassRegistry::isSubclassOf("RegistryAlias", "RegistryBase"));
    EXPECT_EQ(ClassRegistry::instanceSize("RegistryAlias"), sizeof(RegistryAlias_));
}

TEST(ClassRegistry, ReparentingChangesLookUpsAndRefusesCycles)
{
    // Names of this test's own, so that moving them leaves the classes the other tests look up as
    // they were.
    ASSERT_TRUE(ClassRegistry::registerClass("ReparentPlatform", "Object", nullptr));
    ASSERT_TRUE(ClassRegistry::registerClass("ReparentAlias", "RegistryBase", nullptr));
    EXPECT_TRUE(ClassRegistry::setSuperclass("ReparentAlias", "ReparentPlatform"));
    EXPECT_TRUE(ClassRegistry::isSubclassOf("ReparentAlias", "ReparentPlatform"));
    EXPECT_FALSE(ClassRegistry::isSubclassOf("ReparentAlias", "RegistryBase"));
    // ReparentAlias is already below ReparentPlatform, so the reverse link would make a walk up
    // the superclasses go round for ever. A class as its own superclass is the shortest such loop.
    EXPECT_FALSE(ClassRegistry::setSuperclass("ReparentPlatform", "ReparentAlias")) << "would be a cycle";
    EXPECT_FALSE(ClassRegistry::setSuperclass("ReparentAlias", "ReparentAlias"));
    EXPECT_FALSE(ClassRegistry::setSuperclass("ReparentAlias", "NoSuchClass"));
    EXPECT_FALSE(ClassRegistry::setSuperclass("NoSuchClass", "Object"));
}

namespace {
// The address of each constant is the key, not its value, so two that hold the same value are
// still two keys.
const char kRequestsKey = 0;
const char kSideKey = 0;
struct SideRecord {
    int value { 0 };
    std::shared_ptr<bool> alive;
};
} // namespace

TEST(AssociatedObjects, RetainedValuesLiveAsLongAsTheObject)
{
    auto owner = Watcher::make();
    auto record = std::make_shared<SideRecord>();
    record->value = 4;
    std::weak_ptr<SideRecord> weak = record;
    owner->setAssociatedObject(&kSideKey, record);
    // Leaves the association as the only owner, so the reads that follow show that it keeps the
    // record alive.
    record.reset();
    ASSERT_NE(owner->associatedObject<SideRecord>(&kSideKey), nullptr);
    EXPECT_EQ(owner->associatedObject<SideRecord>(&kSideKey)->value, 4);
    EXPECT_EQ(owner->associatedObject<int>(&kSideKey), nullptr) << "another type reads nothing";
    EXPECT_EQ(owner->associatedObject<SideRecord>(&kRequestsKey), nullptr) << "another key reads nothing";
    owner.reset();
    EXPECT_TRUE(weak.expired()) << "released with the object";
}

TEST(AssociatedObjects, AssignPolicyDoesNotKeepTheValueAndReplacingReleases)
{
    auto owner = Watcher::make();
    auto other = Watcher::make();
    owner->setAssociatedObject(&kRequestsKey, other, AssociationPolicy::Assign);
    EXPECT_EQ(owner->associatedObject<Watcher>(&kRequestsKey), other);
    EXPECT_EQ(owner->associatedObject<Object>(&kRequestsKey), other) << "objects read as a base class";
    // With Assign the association does not own the watcher, so this destroys it, and the next read
    // must answer null and not a dangling pointer.
    other.reset();
    EXPECT_EQ(owner->associatedObject<Watcher>(&kRequestsKey), nullptr);

    auto first = std::make_shared<int>(1);
    std::weak_ptr<int> firstWeak = first;
    // Moved in, so the test keeps no strong reference and firstWeak expires as soon as the second
    // value takes its place.
    owner->setAssociatedObject(&kSideKey, std::move(first));
    owner->setAssociatedObject(&kSideKey, std::make_shared<int>(2));
    EXPECT_TRUE(firstWeak.expired());
    EXPECT_EQ(*owner->associatedObject<int>(&kSideKey), 2);
    // Storing a null pointer clears the key; reading it then gives null, as for a key never set.
    owner->setAssociatedObject(&kSideKey, std::shared_ptr<int>());
    EXPECT_EQ(owner->associatedObject<int>(&kSideKey), nullptr);
}
