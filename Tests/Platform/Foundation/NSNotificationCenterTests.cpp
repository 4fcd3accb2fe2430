/*
 * Exercises a notification center through its public calls: observers register a callback with
 * name and object filters, posts are made, and the tests look at which callbacks ran and how many
 * observations are left. Each test makes its own center, except the one for the shared default
 * center, which removes its observer before it ends. Listener counts and records what reaches it,
 * Sender gives a post an object to be matched by identity, and ManualQueue holds blocks back until
 * the test drains it. The later tests cover changes made while a post is running, queued delivery,
 * and posts from several threads at once.
 */
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

namespace {

class Listener final : public Object {
public:
    // Calls new directly because std::make_shared could not reach the private constructor, which
    // keeps every Listener owned by a shared_ptr.
    static std::shared_ptr<Listener> make() { return std::shared_ptr<Listener>(new Listener); }
    int calls { 0 };
    std::vector<NSNotification> received;
    // The block captures a plain this, so it does not keep the listener alive and must not run
    // after the listener is destroyed. It copies the notification, so tests can inspect it after
    // the post has returned.
    NSNotificationBlock recorder()
    {
        return [this](const NSNotification& note) {
            ++calls;
            received.push_back(note);
        };
    }

private:
    Listener() = default;
};

// Carries no state: two Senders differ only by identity, which is what the object filters compare.
class Sender final : public Object {
public:
    static std::shared_ptr<Sender> make() { return std::shared_ptr<Sender>(new Sender); }

private:
    Sender() = default;
};

// A queue the test drains by hand, to see that queued blocks run there and not at post time.
class ManualQueue final : public BlockQueue {
public:
    void addOperationWithBlock(std::function<void()> block) override { blocks.push_back(std::move(block)); }
    void drain()
    {
        // Each block leaves the deque before it runs, so a block that queues another one while
        // running is picked up by the same loop. The local is destroyed at the end of each pass,
        // which releases whatever the block captured; the test that watches a sender's lifetime
        // depends on that.
        while (!blocks.empty()) {
            auto block = std::move(blocks.front());
            blocks.pop_front();
            block();
        }
    }
    std::deque<std::function<void()>> blocks;
};

TEST(NSNotificationCenter, MatchesByNameAndObject)
{
    auto a = Sender::make();
    auto b = Sender::make();
    struct Case {
        const char* filterName;
        std::shared_ptr<Object> filterObject;
        const char* postedName;
        std::shared_ptr<Object> postedObject;
        bool delivered;
    };
    // An empty filter name accepts every posted name and a null filter object accepts every posted
    // object, including none. A non-null filter needs the same object: filter a takes a post from
    // a, but not one from b or one with no object.
    const Case cases[] = {
        { "N", nullptr, "N", nullptr, true },
        { "N", nullptr, "N", a, true },
        { "N", nullptr, "M", a, false },
        { "N", a, "N", a, true },
        { "N", a, "N", b, false },
        { "N", a, "N", nullptr, false },
        { "", nullptr, "anything", b, true },
        { "", a, "anything", a, true },
        { "", a, "anything", b, false },
    };
    for (const auto& c : cases) {
        // A fresh center and listener for each row keep the count at 0 or 1 for that row alone.
        auto center = NSNotificationCenter::make();
        auto listener = Listener::make();
        center->addObserver(listener, listener->recorder(), c.filterName, c.filterObject);
        center->postNotificationName(c.postedName, c.postedObject);
        EXPECT_EQ(listener->calls, c.delivered ? 1 : 0)
            << "filter '" << c.filterName << "' posted '" << c.postedName << "'";
    }
}

TEST(NSNotificationCenter, DeliversNameObjectAndUserInfoSynchronously)
{
    auto center = NSNotificationCenter::make();
    auto listener = Listener::make();
    auto sender = Sender::make();
    center->addObserver(listener, listener->recorder(), "MessageCountNotification");
    center->postNotificationName("MessageCountNotification", sender,
        Value::makeDictionary({ { "comment", 3 }, { "total", 7 } }));
    // Read straight after the post with no wait or drain, so the delivery must have happened
    // inside the call. ASSERT rather than EXPECT, because the next line indexes the first element.
    ASSERT_EQ(listener->received.size(), 1u);
    const auto& note = listener->received[0];
    EXPECT_EQ(note.name, "MessageCountNotification");
    EXPECT_EQ(note.object, sender);
    EXPECT_EQ(note.userInfo["comment"].intValue(), 3);
    EXPECT_EQ(note.userInfo["total"].intValue(), 7);
}

TEST(NSNotificationCenter, DestroyedObserverIsNeverCalledAndIsDropped)
{
    auto center = NSNotificationCenter::make();
    int calls = 0;
    {
        // This local is the test's only owner of the listener. If the center held a strong
        // reference, the listener would outlive the scope and the two checks after it would fail.
        auto listener = Listener::make();
        center->addObserver(listener, [&](const NSNotification&) { ++calls; }, "N");
        EXPECT_EQ(center->observationCount(), 1u);
    }
    center->postNotificationName("N");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(center->observationCount(), 0u);
}

TEST(NSNotificationCenter, ObserverRemovingItselfInItsDestructor)
{
    auto center = NSNotificationCenter::make();
    struct Screen final : Object {
        std::shared_ptr<NSNotificationCenter> center;
        // When this runs the last shared_ptr is already gone, so a weak reference to the screen
        // can no longer be locked. Removal has to work from the bare address. The screen's own
        // center member keeps the center alive through the call.
        ~Screen() override { center->removeObserver(this, "N"); }
    };
    auto screen = std::make_shared<Screen>();
    screen->center = center;
    center->addObserver(screen, [](const NSNotification&) { }, "N");
    screen.reset();
    EXPECT_EQ(center->observationCount(), 0u);
    center->postNotificationName("N");
}

TEST(NSNotificationCenter, FilterObjectGoneMeansNoMoreDelivery)
{
    auto center = NSNotificationCenter::make();
    auto listener = Listener::make();
    auto sender = Sender::make();
    center->addObserver(listener, listener->recorder(), "N", sender);
    sender.reset();
    EXPECT_EQ(center->observationCount(), 0u);
    // A filter whose object has died must not turn into "no filter", or both posts would be
    // delivered. The new Sender may also be placed at the freed one's address, so matching on a
    // remembered address alone could go wrong here.
    center->postNotificationName("N", Sender::make());
    center->postNotificationName("N");
    EXPECT_EQ(listener->calls, 0);
}

TEST(NSNotificationCenter, RemoveObserverByAllByNameAndByNameAndObject)
{
    auto a = Sender::make();
    auto b = Sender::make();
    struct Case {
        const char* what;
        std::function<void(NSNotificationCenter&, const Object*)> remove;
        int expectedCalls; // out of the four posts below
    };
    // The listener has three observations: N from a, N from b, and M from b. With nothing removed
    // the four posts give 3 calls, as in the "other name" row. Removing N leaves only M from b, so
    // 1; removing N from a leaves 2; removing b under any name leaves only N from a, so 1.
    const Case cases[] = {
        { "all", [](NSNotificationCenter& c, const Object* o) { c.removeObserver(o); }, 0 },
        { "name", [](NSNotificationCenter& c, const Object* o) { c.removeObserver(o, "N"); }, 1 },
        { "name+object", [&](NSNotificationCenter& c, const Object* o) { c.removeObserver(o, "N", a.get()); }, 2 },
        { "any name+object", [&](NSNotificationCenter& c, const Object* o) { c.removeObserver(o, "", b.get()); }, 1 },
        { "other name", [](NSNotificationCenter& c, const Object* o) { c.removeObserver(o, "X"); }, 3 },
    };
    for (const auto& c : cases) {
        auto center = NSNotificationCenter::make();
        auto listener = Listener::make();
        center->addObserver(listener, listener->recorder(), "N", a);
        center->addObserver(listener, listener->recorder(), "N", b);
        center->addObserver(listener, listener->recorder(), "M", b);
        c.remove(*center, listener.get());
        center->postNotificationName("N", a);
        center->postNotificationName("N", b);
        center->postNotificationName("M", b);
        // No observation pairs M with a, so this post adds nothing in any row.
        center->postNotificationName("M", a);
        EXPECT_EQ(listener->calls, c.expectedCalls) << c.what;
    }
}

TEST(NSNotificationCenter, ObserverMayRemoveItselfAndOthersDuringAPost)
{
    auto center = NSNotificationCenter::make();
    auto first = Listener::make();
    auto second = Listener::make();
    auto third = Listener::make();
    // Relies on delivery in order of registration: first runs before second and removes it while
    // the post is still under way. The references stay valid because the listeners and the center
    // are locals that outlive both posts.
    center->addObserver(first, [&](const NSNotification&) {
        ++first->calls;
        center->removeObserver(first.get());
        center->removeObserver(second.get());
    }, "N");
    center->addObserver(second, second->recorder(), "N");
    center->addObserver(third, third->recorder(), "N");
    center->postNotificationName("N");
    center->postNotificationName("N");
    EXPECT_EQ(first->calls, 1);
    // Zero even though second was registered when the first post began, so a removal takes effect
    // within the running post. Third is untouched and gets both posts.
    EXPECT_EQ(second->calls, 0);
    EXPECT_EQ(third->calls, 2);
}

TEST(NSNotificationCenter, ObserverAddedDuringAPostWaitsForTheNextPost)
{
    auto center = NSNotificationCenter::make();
    auto first = Listener::make();
    auto late = Listener::make();
    center->addObserver(first, [&](const NSNotification&) {
        // Testing the count before the increment adds late on the first call only, so it has a
        // single observation when the second post arrives.
        if (first->calls++ == 0)
            center->addObserver(late, late->recorder(), "N");
    }, "N");
    center->postNotificationName("N");
    EXPECT_EQ(late->calls, 0);
    center->postNotificationName("N");
    EXPECT_EQ(late->calls, 1);
}

TEST(NSNotificationCenter, ObserverMayPostFromItsCallback)
{
    auto center = NSNotificationCenter::make();
    auto listener = Listener::make();
    // The inner post runs inside the outer one's callback, so a center that held a non-recursive
    // lock while calling observers would hang here.
    center->addObserver(listener, [&](const NSNotification&) { center->postNotificationName("Second"); }, "First");
    center->addObserver(listener, listener->recorder(), "Second");
    center->postNotificationName("First");
    EXPECT_EQ(listener->calls, 1);
}

TEST(NSNotificationCenter, BlockObserverWithoutQueueRunsOnThePostingThread)
{
    auto center = NSNotificationCenter::make();
    std::thread::id ranOn;
    // The arguments are name, object filter, queue and block. The returned token stands for the
    // observer and is what removeObserver takes later.
    auto token = center->addObserverForName("N", nullptr, nullptr,
        [&](const NSNotification&) { ranOn = std::this_thread::get_id(); });
    std::thread poster([&] { center->postNotificationName("N"); });
    // Must be read before join, since a joined thread reports the empty id. The join also orders
    // the write to ranOn before the comparison, so the plain variable needs no lock.
    auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(ranOn, posterId);
    center->removeObserver(token.get());
    EXPECT_EQ(center->observationCount(), 0u);
}

TEST(NSNotificationCenter, BlockObserverWithQueueRunsThereAndKeepsTheObjectAlive)
{
    auto center = NSNotificationCenter::make();
    auto queue = std::make_shared<ManualQueue>();
    std::vector<NSNotification> seen;
    auto token = center->addObserverForName("N", nullptr, queue, [&](const NSNotification& n) { seen.push_back(n); });
    // Watches the sender without owning it, so the checks below can tell who still does.
    std::weak_ptr<Sender> weakSender;
    {
        auto sender = Sender::make();
        weakSender = sender;
        center->postNotificationName("N", sender, Value::makeDictionary({ { "k", "v" } }));
    }
    EXPECT_TRUE(seen.empty());
    // The test's own reference ended with the scope, so the sender now lives only through the
    // notification held by the queued block.
    EXPECT_FALSE(weakSender.expired());
    queue->drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].userInfo["k"].stringValue(), "v");
    // Draining destroyed the queued block, which left the copy in seen as the last owner. Once
    // that is cleared the sender must be gone, so neither the center nor the queue may have kept a
    // reference.
    seen.clear();
    EXPECT_TRUE(weakSender.expired());
}

TEST(NSNotificationCenter, BlockRemovedBeforeItsQueueRunsIsNotCalled)
{
    auto center = NSNotificationCenter::make();
    auto queue = std::make_shared<ManualQueue>();
    int calls = 0;
    auto token = center->addObserverForName("N", nullptr, queue, [&](const NSNotification&) { ++calls; });
    center->postNotificationName("N");
    // The post has already put its block in the queue, so removal can only stop the call if the
    // registration is looked at again when the block runs.
    center->removeObserver(token.get());
    queue->drain();
    EXPECT_EQ(calls, 0);
}

TEST(NSNotificationCenter, DefaultCenterIsShared)
{
    EXPECT_EQ(NSNotificationCenter::defaultCenter(), NSNotificationCenter::defaultCenter());
    auto listener = Listener::make();
    // This center outlives the test, so the observer is taken off again below instead of being
    // left for other tests in the process.
    NSNotificationCenter::defaultCenter()->addObserver(listener, listener->recorder(), "TRWorkingFolderResetNotification");
    NSNotificationCenter::defaultCenter()->postNotificationName("TRWorkingFolderResetNotification");
    NSNotificationCenter::defaultCenter()->removeObserver(listener.get());
    EXPECT_EQ(listener->calls, 1);
}

TEST(NSNotificationCenter, NullObserverOrBlockIsAFault)
{
    auto center = NSNotificationCenter::make();
    EXPECT_THROW(center->addObserver(nullptr, [](const NSNotification&) { }, "N"), NSException);
    // The null object and null queue are allowed, as the block tests above show; it is the null
    // block that makes this throw.
    EXPECT_THROW(center->addObserverForName("N", nullptr, nullptr, nullptr), NSException);
}

// Posters on several threads while others come and go: every post reaches each observer that
// stays registered throughout, exactly once.
TEST(NSNotificationCenter, ConcurrentPostsAddsAndRemoves)
{
    auto center = NSNotificationCenter::make();
    constexpr int posters = 4;
    constexpr int postsEach = 500;
    std::atomic<int> stableCalls { 0 };
    auto stable = Listener::make();
    // Relaxed order is enough because only the totals matter, and they are read after the posting
    // threads have been joined.
    center->addObserver(stable, [&](const NSNotification&) { stableCalls.fetch_add(1, std::memory_order_relaxed); },
        "N");
    std::atomic<int> blockCalls { 0 };
    auto token = center->addObserverForName("N", nullptr, nullptr,
        [&](const NSNotification&) { blockCalls.fetch_add(1, std::memory_order_relaxed); });

    std::atomic<bool> done { false };
    std::atomic<int> transientCalls { 0 };
    std::thread churn([&] {
        while (!done.load()) {
            auto transient = Listener::make();
            // No exact number is expected of transientCalls: how many posts catch this observer
            // between its adding and removal depends on timing.
            center->addObserver(transient, [&](const NSNotification&) { transientCalls.fetch_add(1); }, "N");
            auto selfRemover = Listener::make();
            // Captures the bare pointer because a shared_ptr stored in the callback would keep
            // selfRemover alive through its own registration. The pointer is used only to identify
            // the observer. The empty name lets posts of "N" reach it.
            center->addObserver(selfRemover, [&center, s = selfRemover.get()](const NSNotification&) {
                center->removeObserver(s);
            }, "");
            center->removeObserver(transient.get(), "N");
            // selfRemover goes out of scope with its observation possibly still registered.
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < posters; ++i)
        threads.emplace_back([&] {
            auto sender = Sender::make();
            for (int j = 0; j < postsEach; ++j)
                center->postNotificationName("N", sender, Value(j));
        });
    for (auto& t : threads)
        t.join();
    // Set only after the posters have finished, so observers keep coming and going for as long as
    // posts are being made.
    done = true;
    churn.join();
    // 4 posters with 500 posts each make 2000 calls for each of the two lasting observers; a lost
    // or doubled delivery changes the total.
    EXPECT_EQ(stableCalls.load(), posters * postsEach);
    EXPECT_EQ(blockCalls.load(), posters * postsEach);
    center->removeObserver(token.get());
    center->removeObserver(stable.get());
    // Zero is reached only if the observations left behind by destroyed selfRemover objects are
    // dropped as well, since nobody removes those explicitly.
    EXPECT_EQ(center->observationCount(), 0u);
}

} // namespace
