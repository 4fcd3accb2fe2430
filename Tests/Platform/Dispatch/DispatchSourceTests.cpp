#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Dispatch/DispatchSource.h"
#include "Platform/Foundation/NSException.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double timeout = hangGuardSeconds;

// Runs after everything queued on `queue` before it and after `seconds`: a fence that lets a
// test look for events that must not have happened, without sleeping.
void fence(const std::shared_ptr<DispatchQueue>& queue, double seconds)
{
    auto done = DispatchSemaphore::make();
    queue->after(seconds, [done] { done->signal(); });
    ASSERT_TRUE(done->wait(timeout));
}

TEST(DispatchSourceTimer, RepeatsUntilCancelledThenRunsTheCancelHandler)
{
    auto queue = DispatchQueue::make("test.timer");
    auto timer = DispatchSource::makeTimer(queue);
    std::atomic<int> calls { 0 };
    auto cancelled = DispatchSemaphore::make();
    std::atomic<int> callsAtCancel { -1 };
    timer->setTimer(0.001, 0.002, 0.001);
    timer->setEventHandler([&] {
        EXPECT_GE(timer->data(), 1u);
        EXPECT_EQ(DispatchQueue::currentLabel(), "test.timer");
        if (calls.fetch_add(1) + 1 == 3)
            timer->cancel();
    });
    timer->setCancelHandler([&] {
        callsAtCancel = calls.load();
        cancelled->signal();
    });
    timer->resume();
    ASSERT_TRUE(cancelled->wait(timeout));
    EXPECT_EQ(callsAtCancel.load(), 3);
    EXPECT_TRUE(timer->isCancelled());
    fence(queue, 0.02);
    EXPECT_EQ(calls.load(), 3);
}

// A start or an interval far beyond the clock's reach means "never": the timer does not fire, or
// fires once at its near start and not again.
TEST(DispatchSourceTimer, FarFutureStartsAndIntervalsNeverFire)
{
    struct Case {
        double start;
        double interval;
        int expected;
    };
    std::vector<Case> cases;
    for (double far : { 1e10, 1e19, 1e300 }) {
        cases.push_back({ far, 0, 0 });
        cases.push_back({ far, far, 0 });
        cases.push_back({ 0, far, 1 });
    }
    auto queue = DispatchQueue::make("test.far");
    std::vector<std::shared_ptr<DispatchSource>> timers;
    std::vector<std::atomic<int>> fired(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        auto timer = DispatchSource::makeTimer(queue);
        timer->setTimer(cases[i].start, cases[i].interval, 0);
        timer->setEventHandler([&fired, i] { fired[i].fetch_add(1); });
        timer->resume();
        timers.push_back(timer);
    }
    fence(queue, 0.05);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(fired[i].load(), cases[i].expected)
            << "start " << cases[i].start << ", interval " << cases[i].interval;
        timers[i]->cancel();
    }
    fence(queue, 0);
}

// A handler set to an empty one while a call is queued: the queued call finds none, and the source
// still runs a later handler, and its cancel handler, whichever comes next.
TEST(DispatchSourceTimer, AnEmptyHandlerWhileACallIsQueuedStopsNothing)
{
    constexpr double bound = 10; // generous: each step comes within milliseconds
    for (bool laterHandler : { true, false }) {
        SCOPED_TRACE(laterHandler ? "a later handler, then cancel" : "cancel at once");
        auto queue = DispatchQueue::make("test.emptyhandler");
        auto gate = DispatchSemaphore::make();
        queue->async([gate] { gate->wait(DISPATCH_TIME_FOREVER); });
        auto timer = DispatchSource::makeTimer(queue);
        timer->setTimer(0, 0.002, 0);
        timer->setEventHandler([] {});
        timer->resume();
        fence(DispatchQueue::global(), 0.02); // the timer has fired: its call waits behind the gate
        timer->setEventHandler(nullptr);
        gate->signal();
        fence(queue, 0); // the queued call has found no handler
        if (laterHandler) {
            auto called = DispatchSemaphore::make();
            timer->setEventHandler([called] { called->signal(); });
            EXPECT_TRUE(called->wait(bound)) << "the later handler never ran";
        }
        auto cancelled = DispatchSemaphore::make();
        timer->setCancelHandler([cancelled] { cancelled->signal(); });
        timer->cancel();
        EXPECT_TRUE(cancelled->wait(bound)) << "the cancel handler never ran";
    }
}

// On a concurrent queue too, a source's handler calls never overlap, and its cancel handler waits
// for the call under way: a handler held up while the timer keeps firing, then cancelled.
TEST(DispatchSourceTimer, HandlerCallsNeverOverlapAndTheCancelHandlerComesLast)
{
    auto queue = DispatchQueue::make("test.concurrent-timer", DispatchQueueAttribute::Concurrent);
    auto timer = DispatchSource::makeTimer(queue);
    std::atomic<int> running { 0 }, overlaps { 0 }, calls { 0 };
    std::atomic<bool> handlerEnded { false }, cancelledBeforeEnd { false };
    auto entered = DispatchSemaphore::make();
    auto release = DispatchSemaphore::make();
    auto cancelled = DispatchSemaphore::make();
    timer->setTimer(0, 0.001);
    timer->setEventHandler([&] {
        if (running.fetch_add(1) != 0)
            overlaps.fetch_add(1);
        if (calls.fetch_add(1) == 0) {
            entered->signal();
            EXPECT_TRUE(release->wait(timeout));
            handlerEnded = true;
        }
        running.fetch_sub(1);
    });
    timer->setCancelHandler([&] {
        if (!handlerEnded)
            cancelledBeforeEnd = true;
        cancelled->signal();
    });
    timer->resume();
    ASSERT_TRUE(entered->wait(timeout));
    // The timer fires on while the first call is held: a second call would start beside it.
    fence(DispatchQueue::make("test.fence"), 0.03);
    timer->cancel();
    fence(DispatchQueue::make("test.fence"), 0.03);
    EXPECT_FALSE(cancelledBeforeEnd.load()) << "the cancel handler ran during a handler call";
    release->signal();
    ASSERT_TRUE(cancelled->wait(timeout));
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_FALSE(cancelledBeforeEnd.load());
}

TEST(DispatchSourceTimer, OneShotFiresOnceAndOnlyAfterResume)
{
    auto queue = DispatchQueue::make("test.oneshot");
    auto timer = DispatchSource::makeTimer(queue);
    std::atomic<int> calls { 0 };
    timer->setEventHandler([&] { calls.fetch_add(1); });
    timer->setTimer(0, DISPATCH_TIME_FOREVER);
    fence(queue, 0.02); // created suspended: nothing yet
    EXPECT_EQ(calls.load(), 0);
    timer->resume();
    fence(queue, 0.05);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_THROW(timer->resume(), NSException);
    timer->cancel();
}

TEST(DispatchSourceTimer, FiringsWhileSuspendedArriveMergedOnResume)
{
    auto queue = DispatchQueue::make("test.suspended");
    auto timer = DispatchSource::makeTimer(queue);
    std::vector<unsigned long> deliveries;
    auto delivered = DispatchSemaphore::make();
    timer->setEventHandler([&] {
        deliveries.push_back(timer->data());
        delivered->signal();
    });
    timer->setTimer(0.002, 0.002);
    timer->resume();
    ASSERT_TRUE(delivered->wait(timeout));
    queue->sync([&] { timer->suspend(); });
    size_t before = 0;
    fence(queue, 0.03);
    queue->sync([&] { before = deliveries.size(); });
    while (delivered->wait(0)) { } // forget signals of calls made before the suspension
    timer->resume();
    ASSERT_TRUE(delivered->wait(timeout));
    timer->cancel();
    queue->sync([&] {
        ASSERT_GT(deliveries.size(), before);
        EXPECT_GE(deliveries[before], 2u); // several firings, one call
    });
}

class DispatchSourceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dispatch-source-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
        path = _dir + "/app.log";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        std::remove((_dir + "/app.log").c_str());
        std::remove((_dir + "/renamed.log").c_str());
        rmdir(_dir.c_str());
    }
    // Watches the file, runs `action`, and returns the first delivered mask (0 on time-out).
    unsigned long firstEvent(unsigned long mask, const std::function<void()>& action)
    {
        auto queue = DispatchQueue::make("test.vnode");
        auto source = DispatchSource::makeFileSystemObject(fd, mask, queue);
        EXPECT_TRUE(source);
        if (!source)
            return 0;
        auto got = DispatchSemaphore::make();
        std::atomic<unsigned long> data { 0 };
        source->setEventHandler([&] {
            if (data == 0) {
                data = source->data();
                got->signal();
            }
        });
        source->resume();
        action();
        bool arrived = got->wait(timeout);
        source->cancel();
        queue->sync([] { });
        return arrived ? data.load() : 0;
    }

    std::string _dir;
    std::string path;
    int fd { -1 };
};

TEST_F(DispatchSourceFile, ReportsWriteDeleteWhileOpenAndRename)
{
    const unsigned long watched = DISPATCH_VNODE_WRITE | DISPATCH_VNODE_DELETE | DISPATCH_VNODE_RENAME;
    struct Case {
        const char* what;
        std::function<void()> action;
        unsigned long expected;
    };
    std::vector<Case> cases {
        { "write", [&] { ASSERT_EQ(write(fd, "line\n", 5), 5); }, DISPATCH_VNODE_WRITE },
        { "rename", [&] { ASSERT_EQ(rename(path.c_str(), (_dir + "/renamed.log").c_str()), 0); }, DISPATCH_VNODE_RENAME },
        // The file stays open: the kernel only reports the link count dropping to zero.
        { "delete", [&] { ASSERT_EQ(unlink((_dir + "/renamed.log").c_str()), 0); }, DISPATCH_VNODE_DELETE },
    };
    for (auto& c : cases) {
        unsigned long data = firstEvent(watched, c.action);
        EXPECT_EQ(data & watched, c.expected) << c.what;
    }
}

TEST_F(DispatchSourceFile, EventsOutsideTheMaskAndAfterCancelAreNotDelivered)
{
    auto queue = DispatchQueue::make("test.vnode.mask");
    auto source = DispatchSource::makeFileSystemObject(fd, DISPATCH_VNODE_DELETE, queue);
    ASSERT_TRUE(source);
    std::atomic<int> calls { 0 };
    source->setEventHandler([&] { calls.fetch_add(1); });
    auto cancelled = DispatchSemaphore::make();
    source->setCancelHandler([&] { cancelled->signal(); });
    source->resume();
    // The write is outside the mask; the rename watcher below sees it after this one would.
    ASSERT_EQ(write(fd, "x", 1), 1);
    EXPECT_EQ(firstEvent(DISPATCH_VNODE_WRITE, [&] { ASSERT_EQ(write(fd, "y", 1), 1); }), DISPATCH_VNODE_WRITE);
    source->cancel();
    ASSERT_TRUE(cancelled->wait(timeout));
    EXPECT_EQ(firstEvent(DISPATCH_VNODE_DELETE, [&] { ASSERT_EQ(unlink(path.c_str()), 0); }), DISPATCH_VNODE_DELETE);
    queue->sync([] { });
    EXPECT_EQ(calls.load(), 0);
}

// The owner closes the descriptor right after cancel (as a logger rolling its file does): the
// watcher thread, kept busy by attribute events on that file for many sources, must not look at
// the descriptor any more once cancel has returned. The thread sanitizer names the overlap.
TEST_F(DispatchSourceFile, DescriptorIsLeftAloneOnceCancelReturns)
{
    auto queue = DispatchQueue::make("test.vnode.close");
    // Each mode change is an attribute event, which makes the watcher check the link count.
    struct Toucher {
        int fd;
        std::atomic<bool> stop { false };
        std::thread thread { [this] {
            for (int i = 0; !stop; ++i)
                fchmod(fd, i % 2 ? 0600 : 0644);
        } };
        ~Toucher()
        {
            stop = true;
            thread.join();
        }
    } toucher { fd };
    for (int round = 0; round < 50; ++round) {
        // One file watched through many descriptors: the watcher goes through every source of the
        // file for each event, the last one made last, while that one is cancelled and closed.
        std::vector<int> descriptors;
        std::vector<std::shared_ptr<DispatchSource>> sources;
        for (int i = 0; i < 24; ++i) {
            int watched = open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(watched, 0);
            auto source = DispatchSource::makeFileSystemObject(watched, DISPATCH_VNODE_DELETE, queue);
            ASSERT_TRUE(source);
            source->setEventHandler([] {});
            source->resume();
            descriptors.push_back(watched);
            sources.push_back(source);
        }
        while (!sources.empty()) {
            sources.back()->cancel();
            ASSERT_EQ(close(descriptors.back()), 0);
            sources.pop_back();
            descriptors.pop_back();
        }
    }
    queue->sync([] {});
}

TEST(DispatchSourceFileInvalid, ClosedDescriptorGivesNoSource)
{
    EXPECT_EQ(DispatchSource::makeFileSystemObject(-1, DISPATCH_VNODE_WRITE, DispatchQueue::global()), nullptr);
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(DispatchSource::makeFileSystemObject(fd, DISPATCH_VNODE_WRITE, DispatchQueue::global()), nullptr);
}

}
