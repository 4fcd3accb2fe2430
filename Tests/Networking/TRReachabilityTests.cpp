/*
 * Checks how a reachability probe turns system flags into a status, a text and a row of letters,
 * and how it reports changes. The fixture replaces the system's flags with a value the tests set,
 * so a change is made by storing new flags and then simulating the callback. Notifications arrive
 * through the main run loop, which the tests must keep turning while they wait. The last test has
 * no fixture and asks the real system.
 */
#include "Networking/TRReachability.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/Support/HangGuard.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

// Every probe reads the flags this fixture sets, as the system would report them.
class TRReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The provider captures this fixture and is set for the whole process, so it must be
        // removed before the fixture goes away.
        SCNetworkReachability::setFlagsProviderForTesting([this](const SCNetworkReachability::Target&) -> std::optional<uint32_t> {
            return flags.load();
        });
    }
    void TearDown() override
    {
        SCNetworkReachability::setFlagsProviderForTesting(nullptr);
        // The failure switch is shared as well; left on, it would make startNotifier fail in later
        // tests.
        SCNetworkReachability::setCallbackFailsForTesting(false);
    }
    // Atomic because the test thread sets it while a probe may read it on its own queue.
    std::atomic<uint32_t> flags { 0 };
};

// Short names for the table below; they match the letters in the flag strings.
constexpr uint32_t R = kSCNetworkReachabilityFlagsReachable, W = kSCNetworkReachabilityFlagsIsWWAN,
                   c = kSCNetworkReachabilityFlagsConnectionRequired, t = kSCNetworkReachabilityFlagsTransientConnection,
                   l = kSCNetworkReachabilityFlagsIsLocalAddress, d = kSCNetworkReachabilityFlagsIsDirect;

// Cellular counts only while it is allowed: R | W gives 1 with onWWAN and 0 without, though the
// letters stay "WR" because they show the raw flags. A required connection alone still counts as
// reachable; together with a transient one it does not.
TEST_F(TRReachabilityTest, StatusStringAndFlagLettersFollowTheFlags)
{
    struct Case {
        uint32_t flags;
        bool onWWAN;
        int status;
        const char* string;
        const char* letters;
    } cases[] = {
        { 0, true, 0, "No Connection", "-- -------" },
        { R, true, 2, "WiFi", "-R -------" },
        { R | W, true, 1, "Cellular", "WR -------" },
        { R | W, false, 0, "No Connection", "WR -------" },
        { R | c | t, true, 0, "No Connection", "-R ct-----" },
        { R | c, true, 2, "WiFi", "-R c------" },
        { R | l | d, true, 2, "WiFi", "-R -----ld" },
    };
    auto probe = TRReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->reachableOnWWAN());
    // One probe serves all rows, so its answers must follow the current flags and not a value kept
    // from the row before.
    for (const auto& k : cases) {
        flags = k.flags;
        probe->setReachableOnWWAN(k.onWWAN);
        EXPECT_EQ(probe->currentReachabilityStatus(), k.status) << k.letters;
        EXPECT_EQ(probe->currentReachabilityString(), k.string) << k.letters;
        EXPECT_EQ(probe->currentReachabilityFlags(), k.letters);
    }
}

TEST_F(TRReachabilityTest, ChangesCallTheBlockAndPostOnTheMainThread)
{
    auto probe = TRReachability::reachabilityForInternetConnection();
    std::atomic<int> reachable { 0 }, unreachable { 0 };
    bool blockOnProbeQueue = false;
    // Captures the local pointer by reference. A copy held in the probe's own block would keep the
    // probe alive and defeat the lifetime check at the end.
    probe->setReachableBlock([&](TRReachability& p) {
        blockOnProbeQueue = DispatchQueue::currentLabel() == "com.ulvenmarkle.reachability";
        EXPECT_EQ(&p, probe.get());
        ++reachable;
    });
    probe->setUnreachableBlock([&](TRReachability&) { ++unreachable; });
    int posted = 0;
    bool postedOnMain = false;
    // Passing the probe as the object limits the observer to this probe's notifications.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(kTRReachabilityChangedNotification, probe, nullptr,
        [&](const NSNotification& note) {
            postedOnMain = NSThread::isMainThread();
            EXPECT_EQ(note.object.get(), probe.get());
            ++posted;
        });
    ASSERT_TRUE(probe->startNotifier());
    // The new flags must be in place before the change is simulated, because the probe reads them
    // when it handles it.
    flags = R;
    probe->reachabilityRefForTesting().simulateChangeForTesting();
    // Waits for the first notification before the flags change again; otherwise the first change
    // could already read 0 and the reachable block would not run.
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return posted == 1; }, hangGuardSeconds));
    flags = 0;
    probe->reachabilityRefForTesting().simulateChangeForTesting();
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return posted == 2; }, hangGuardSeconds));
    EXPECT_EQ(reachable, 1);
    EXPECT_EQ(unreachable, 1);
    EXPECT_TRUE(blockOnProbeQueue);
    EXPECT_TRUE(postedOnMain);
    // The observer refers to locals of this test, so it is removed before they go.
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());

    // A watching probe keeps itself; stopping lets it go.
    std::weak_ptr<TRReachability> weak = probe;
    probe.reset();
    EXPECT_FALSE(weak.expired());
    // The temporary from lock() keeps the probe alive until stopNotifier has returned.
    weak.lock()->stopNotifier();
    // The probe queue's last change may still be returning (and holding the probe) after the
    // main thread has seen its notification.
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return weak.expired(); }, hangGuardSeconds));
}

// A running probe holds itself, so a start that fails must undo that hold along with the queue.
// Here the probe goes as soon as the last pointer is reset, with no run loop needed.
TEST_F(TRReachabilityTest, AFailedStartLeavesNothingBehind)
{
    SCNetworkReachability::setCallbackFailsForTesting(true);
    auto probe = TRReachability::reachabilityForInternetConnection();
    EXPECT_FALSE(probe->startNotifier());
    EXPECT_FALSE(probe->isWatching());
    EXPECT_FALSE(probe->reachabilitySerialQueue());
    std::weak_ptr<TRReachability> weak = probe;
    probe.reset();
    EXPECT_TRUE(weak.expired()) << "a failed start must not keep the probe alive";
}

// Loopback needs no network, so the real flags can be relied on. Text that is not an address and
// an empty host name give a null probe, which callers must check for.
TEST(TRReachabilitySystem, LoopbackIsReachableAndLocal)
{
    auto probe = TRReachability::reachabilityWithAddress("127.0.0.1");
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->isReachable());
    EXPECT_NE(probe->reachabilityFlags() & kSCNetworkReachabilityFlagsIsLocalAddress, 0u);
    EXPECT_FALSE(TRReachability::reachabilityWithAddress("not an address"));
    EXPECT_FALSE(TRReachability::reachabilityWithHostname(""));
}

} // namespace
