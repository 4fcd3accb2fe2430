/*
 * Drives TRSessionManager by hand, one lanuchRequest() call for each tick, to see which waiting
 * request goes next, how many run at once and when one leaves the in-flight list. The scripted
 * requests write their name to a log at launch and end only when a test says so. After each
 * fixture test their sessions are finished, so none is left open for the next one. The last two
 * tests look at the shared manager's timer and thread, and at configurations and session
 * identifiers.
 */
#include "FakeService.h"
#include "RecordingDelegate.h"

#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/RunLoop/NSTimer.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>

namespace {

// A request whose launch and completion the test controls.
class ScriptedRequest final : public TRURLRequest {
public:
    // Also records the request in made(), which keeps it alive until TearDown. The log is held by
    // reference, so it has to outlive the request; the fixture's log does, as made() is cleared
    // before the fixture is destroyed.
    static std::shared_ptr<ScriptedRequest> make(
        std::string name, std::vector<std::string>& log, bool starts = true)
    {
        auto request = std::shared_ptr<ScriptedRequest>(new ScriptedRequest(std::move(name), log, starts));
        request->makeSession();
        made().push_back(request);
        return request;
    }
    // The hook runs first and the name is logged before the outcome is decided, so a request that
    // starts nothing still shows in the log. Only a real start sets the launching flag.
    bool launch() override
    {
        if (onLaunch)
            onLaunch();
        _log.push_back(_name);
        if (!_starts)
            return false;
        setIsLaunching(true);
        return true;
    }
    // Changes nothing but the launching flag. The manager observes that flag, and its reaction
    // finishes the session and frees the slot.
    void complete() { setIsLaunching(false); }
    void finishSession() override
    {
        finished = true;
        TRURLRequest::finishSession();
    }
    // Stores the queue before the atomic count goes up, so a test that has seen the count change
    // can read the queue from its own thread without a race.
    void reportLaunchFailure(const Error&) override
    {
        failureQueue = NSOperationQueue::currentQueue();
        ++failuresReported;
    }

    // Every scripted request, so that a test can finish the sessions of those left in flight.
    static std::vector<std::shared_ptr<ScriptedRequest>>& made()
    {
        static std::vector<std::shared_ptr<ScriptedRequest>> all;
        return all;
    }

    std::function<void()> onLaunch;
    bool finished { false };
    std::atomic<int> failuresReported { 0 };
    std::shared_ptr<NSOperationQueue> failureQueue;

private:
    ScriptedRequest(std::string name, std::vector<std::string>& log, bool starts)
        : _name(std::move(name))
        , _log(log)
        , _starts(starts)
    {
    }
    std::string _name;
    std::vector<std::string>& _log;
    bool _starts;
};

class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override { FakeService::shared(); }
    void TearDown() override
    {
        // The qualified call skips the override above, so `finished` keeps telling only what the
        // manager did. Requests that the manager already finished get the call a second time.
        for (auto& request : ScriptedRequest::made())
            request->TRURLRequest::finishSession();
        // Finishing takes effect later, and a session that has dropped its delegate is the sign
        // that it is over. Only then may the requests be let go.
        for (auto& request : ScriptedRequest::made())
            EXPECT_TRUE(pumpUntil([&] { return !request->session()->delegate(); }));
        ScriptedRequest::made().clear();
    }
    // Without a network thread no timer runs, so a request launches only when a test calls
    // lanuchRequest().
    std::shared_ptr<TRSessionManager> manager = TRSessionManager::makeWithoutNetworkThread();
    std::vector<std::string> log;
};

TEST_F(SessionManagerTest, LaunchesOnePerTickNewestFirst)
{
    for (auto name : { "A", "B", "C" })
        manager->addURLRequest(ScriptedRequest::make(name, log));
    manager->lanuchRequest();
    EXPECT_EQ(log, (std::vector<std::string> { "C" }));
    manager->lanuchRequest();
    manager->lanuchRequest();
    EXPECT_EQ(log, (std::vector<std::string> { "C", "B", "A" }));
    EXPECT_TRUE(manager->sessionRequestsArray().empty());
    EXPECT_EQ(manager->launchingRequests().size(), 3u);
}

TEST_F(SessionManagerTest, AtMostThreeInFlightAndTheNewestWaitingGoesNextWhenOneEnds)
{
    std::vector<std::shared_ptr<ScriptedRequest>> requests;
    for (auto name : { "A", "B", "C", "D", "E" }) {
        requests.push_back(ScriptedRequest::make(name, log));
        manager->addURLRequest(requests.back());
    }
    // Six ticks for five requests: the first three launch E, D and C, the other three find the
    // limit reached and leave A and B waiting.
    for (int tick = 0; tick < 6; ++tick)
        manager->lanuchRequest();
    EXPECT_EQ(log, (std::vector<std::string> { "E", "D", "C" }));
    EXPECT_EQ(manager->sessionRequestsArray().size(), 2u);

    requests[3]->complete(); // D ends
    EXPECT_TRUE(requests[3]->finished);
    // Nothing is pumped between complete() and this check, so the manager has to drop D from the
    // list within the flag change itself.
    EXPECT_EQ(manager->launchingRequests().size(), 2u);
    manager->lanuchRequest();
    EXPECT_EQ(log.back(), "B");
    manager->lanuchRequest();
    EXPECT_EQ(log.back(), "B"); // three in flight again
}

TEST_F(SessionManagerTest, ARequestThatStartsNothingIsFinishedToldAndNotCounted)
{
    auto dud = ScriptedRequest::make("dud", log, false);
    manager->addURLRequest(dud);
    manager->lanuchRequest();
    // The session is finished within the tick, while the failure report comes later through the
    // operation queue and has to be waited for.
    EXPECT_TRUE(dud->finished);
    // Told once, on the queue where every other answer of a request arrives.
    ASSERT_TRUE(pumpUntil([&] { return dud->failuresReported == 1; }));
    // Lets a possible second report arrive before the exact count is checked.
    manager->sessionOperationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(dud->failuresReported, 1);
    EXPECT_EQ(dud->failureQueue, manager->sessionOperationQueue());
    EXPECT_TRUE(manager->launchingRequests().empty());
    EXPECT_TRUE(manager->sessionRequestsArray().empty());
    // No longer observed: a late change does not touch the in-flight list.
    std::vector<std::shared_ptr<ScriptedRequest>> others;
    // With room for three, all of x, y and z launch only if the dud holds no slot; had it been
    // counted, z would still be waiting.
    for (auto name : { "x", "y", "z" }) {
        others.push_back(ScriptedRequest::make(name, log));
        manager->addURLRequest(others.back());
        manager->lanuchRequest();
    }
    EXPECT_EQ(manager->launchingRequests().size(), 3u);
}

TEST_F(SessionManagerTest, RequestsThatFailAtOnceStillLeaveTheInFlightList)
{
    // A request without a URL can complete before its launch has returned.
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    // Four rounds, one more than the limit of three: if finished requests stayed in the list, the
    // fourth could not launch.
    for (int i = 0; i < 4; ++i) {
        auto request = TRGetVoteDetailRequest::make(std::nullopt);
        delegates.push_back(RecordingDelegate::make());
        request->setDelegate(delegates.back());
        manager->addURLRequest(request);
        manager->lanuchRequest();
        // Waits for both signs, as the delegate's call and the emptied list need not come at the
        // same moment.
        ASSERT_TRUE(
            pumpUntil([&] { return delegates.back()->count() > 0 && manager->launchingRequests().empty(); }));
    }
    auto last = ScriptedRequest::make("after", log);
    manager->addURLRequest(last);
    manager->lanuchRequest();
    EXPECT_EQ(log, (std::vector<std::string> { "after" }));
}

// The network thread stops inside launch() until the main thread has queued another request, then
// needs the main queue itself. If the manager held its lock across launch(), addURLRequest would
// wait for the launch and the launch for the main thread, and neither would go on.
TEST_F(SessionManagerTest, LaunchRunsOutsideTheLockSoTheMainThreadCanQueueMeanwhile)
{
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, mainAdded = false, done = false;
    auto reader = ScriptedRequest::make("reader", log);
    // Like a request that reads the main store at launch.
    reader->onLaunch = [&] {
        {
            std::unique_lock guard(lock);
            entered = true;
            changed.notify_all();
            // Waiting releases the mutex, which lets the main thread take it to set mainAdded.
            changed.wait(guard, [&] { return mainAdded; });
        }
        // Returns only after the main queue has run the block, which happens while the test pumps
        // below.
        DispatchQueue::main()->sync([] {});
    };
    manager->addURLRequest(reader);
    std::thread network([&] {
        manager->lanuchRequest();
        std::lock_guard guard(lock);
        done = true;
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return entered; });
    }
    manager->addURLRequest(ScriptedRequest::make("queued meanwhile", log)); // must not block
    {
        std::lock_guard guard(lock);
        mainAdded = true;
    }
    changed.notify_all();
    // Pumps before joining: a join at this point would stop the main queue, and the hook's sync
    // would never return.
    EXPECT_TRUE(pumpUntil([&] {
        std::lock_guard guard(lock);
        return done;
    }));
    network.join();
    // The single tick took only the reader, so the request queued meanwhile is still waiting.
    EXPECT_EQ(manager->sessionRequestsArray().size(), 1u);
}

TEST(SessionManager, SharedManagerTicksEveryTenthOfASecondOnItsOwnThread)
{
    FakeService::shared();
    auto manager = TRSessionManager::defaultManager();
    // The timer is set up on the manager's own thread, so it may still be null just after the
    // first use.
    ASSERT_TRUE(pumpUntil([&] { return manager->launchRequestTimer() != nullptr; }));
    EXPECT_DOUBLE_EQ(manager->launchRequestTimer()->timeInterval(), 0.1);
    EXPECT_EQ(TRSessionManager::networkThread()->name(), "TRSessionManagerThread");
    EXPECT_EQ(manager->sessionOperationQueue()->maxConcurrentOperationCount(), 3);
}

TEST(SessionManager, ConfigurationsAndTokens)
{
    auto manager = TRSessionManager::makeWithoutNetworkThread();
    // The ephemeral configuration is one object handed out again, while each background one is
    // new, though its identifier stays the same.
    EXPECT_EQ(manager->ephemeralConfiguration(), manager->ephemeralConfiguration());
    EXPECT_NE(manager->backgroundConfiguration(), manager->backgroundConfiguration());
    EXPECT_EQ(manager->backgroundConfiguration()->identifier(), "TRBackgroundSessionIdentifier");
    auto configuration = manager->defaultConfiguration();
    // 256 MB, that is 256 * 1024 * 1024 bytes.
    EXPECT_EQ(configuration->URLCache()->diskCapacity(), 268435456u);
    EXPECT_EQ(configuration->URLCache()->diskPath(), "TRSessionCachePath");
    EXPECT_DOUBLE_EQ(configuration->timeoutIntervalForRequest(), 60);
    EXPECT_EQ(TRSessionManager::superSessionID().size(), 24u);
    std::string id = "abc";
    manager->setSessionID(id);
    // Changing the caller's string afterwards shows that the manager keeps its own text.
    id += "changed";
    EXPECT_EQ(manager->sessionID(), "abc");
}

} // namespace
