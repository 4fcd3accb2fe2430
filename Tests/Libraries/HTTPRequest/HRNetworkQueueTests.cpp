#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRNetworkQueue.h"
#include "Platform/Foundation/NSException.h"

#include <cmath>

namespace {

class QueueDelegate : public RecordingDelegate, public HRNetworkQueue::QueueDelegate {
public:
    QueueDelegate()
    {
        answerSelector("started:");
        answerSelector("done:");
        answerSelector("broke:");
    }
    void performSelector(const SEL& selector, const std::shared_ptr<HRHTTPRequest>& request, const HRSelectorArgument& argument) override
    {
        if (selector == "started:" || selector == "done:" || selector == "broke:")
            note(selector);
        else
            RecordingDelegate::performSelector(selector, request, argument);
    }
    void queueFinished(const SEL& selector, const std::shared_ptr<HRNetworkQueue>&) override { note(selector); }
};

class Progress : public HRProgressDelegate {
public:
    void setProgress(float value) override
    {
        std::lock_guard lock(mutex);
        values.push_back(value);
    }
    std::mutex mutex;
    std::vector<float> values;
};

std::shared_ptr<HRNetworkQueue> makeQueue(const std::shared_ptr<QueueDelegate>& delegate)
{
    auto queue = HRNetworkQueue::queue();
    queue->setDelegate(delegate);
    queue->setRequestDidStartSelector("started:");
    queue->setRequestDidFinishSelector("done:");
    queue->setRequestDidFailSelector("broke:");
    queue->setQueueDidFinishSelector("all done:");
    return queue;
}

TEST(HRNetworkQueue, NothingRunsBeforeGoAndQueueFinishFiresOnce)
{
    ScriptedServer server(replyingWith(200, "ok"));
    auto delegate = std::make_shared<QueueDelegate>();
    auto queue = makeQueue(delegate);
    auto progress = std::make_shared<Progress>();
    queue->setDownloadProgressDelegate(progress);
    for (int i = 0; i < 3; ++i)
        queue->addOperation(HRHTTPRequest::requestWithURL(makeURL(server.url("/" + std::to_string(i)))));
    EXPECT_EQ(queue->requestsCount(), 3);
    EXPECT_EQ(queue->totalBytesToDownload(), 3u);
    EXPECT_EQ(queue->totalBytesToUpload(), 3u);
    pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(server.connectionCount(), 0);
    queue->go();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }));
    pumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(delegate->count("done:"), 3);
    EXPECT_EQ(delegate->count("started:"), 3);
    EXPECT_EQ(delegate->count("all done:"), 1);
    EXPECT_EQ(queue->requestsCount(), 0);
    std::lock_guard lock(progress->mutex);
    ASSERT_FALSE(progress->values.empty());
    EXPECT_FLOAT_EQ(progress->values.back(), 1.0f);
    // Progress moved in thirds.
    for (float v : progress->values)
        EXPECT_TRUE(v == 0.f || std::abs(v * 3 - std::round(v * 3)) < 1e-5) << v;
}

TEST(HRNetworkQueue, AFailureCancelsTheRestOnlyWhenAsked)
{
    for (bool cancelOnFailure : { true, false }) {
        ScriptedServer server([](ScriptedConnection& c) {
            while (auto request = c.readRequest()) {
                if (request->target == "/bad") {
                    c.reset();
                    return;
                }
                c.readRequest(); // the good ones stall until cancelled or stopped
                return;
            }
        });
        auto delegate = std::make_shared<QueueDelegate>();
        auto queue = makeQueue(delegate);
        queue->setShouldCancelAllRequestsOnFailure(cancelOnFailure);
        std::vector<std::shared_ptr<HRHTTPRequest>> good;
        for (int i = 0; i < 2; ++i) {
            auto r = HRHTTPRequest::requestWithURL(makeURL(server.url("/good")));
            r->setTimeOutSeconds(0);
            good.push_back(r);
            queue->addOperation(r);
        }
        auto bad = HRHTTPRequest::requestWithURL(makeURL(server.url("/bad")));
        bad->setShouldAttemptPersistentConnection(false);
        queue->addOperation(bad);
        queue->go();
        ASSERT_TRUE(pumpUntil([&] { return delegate->count("broke:") >= 1; }));
        if (cancelOnFailure) {
            ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }));
            EXPECT_EQ(delegate->count("broke:"), 3);
            EXPECT_EQ(good[0]->error(), HRRequestCancelledError());
        } else {
            pumpUntil([] { return false; }, 0.1);
            EXPECT_EQ(delegate->count("broke:"), 1);
            EXPECT_FALSE(good[0]->complete());
            queue->cancelAllOperations();
            ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }));
        }
    }
}

TEST(HRNetworkQueue, OnlyRequestsMayBeAdded)
{
    auto queue = HRNetworkQueue::queue();
    try {
        queue->addOperation(NSBlockOperation::make([] { }));
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "AttemptToAddInvalidRequest");
        EXPECT_EQ(e.reason(), "Attempted to add an object that was not an HRHTTPRequest to an HRNetworkQueue");
    }
    EXPECT_EQ(queue->requestsCount(), 0);
}

TEST(HRNetworkQueue, ResetKeepsTheRedirectSelectorAndRespondsFollowsTheDelegate)
{
    auto delegate = std::make_shared<QueueDelegate>();
    auto queue = makeQueue(delegate);
    queue->setRequestWillRedirectSelector("request:willRedirectToURL:");
    EXPECT_FALSE(queue->respondsToSelector("authenticationNeededForRequest:"));
    EXPECT_FALSE(queue->respondsToSelector("request:willRedirectToURL:")); // the delegate does not answer it
    delegate->answerAuthentication();
    EXPECT_TRUE(queue->respondsToSelector("authenticationNeededForRequest:"));
    queue->reset();
    EXPECT_EQ(queue->requestWillRedirectSelector(), "request:willRedirectToURL:");
    EXPECT_TRUE(queue->requestDidFinishSelector().empty());
    EXPECT_EQ(queue->delegate(), nullptr);
    EXPECT_TRUE(queue->isSuspended());
}

TEST(HRNetworkQueue, AccurateProgressPutsAHeadRequestAhead)
{
    ScriptedServer server(replyingWith(200, std::string(1000, 'x')));
    auto delegate = std::make_shared<QueueDelegate>();
    auto queue = makeQueue(delegate);
    queue->setShowAccurateProgress(true);
    queue->addOperation(HRHTTPRequest::requestWithURL(makeURL(server.url("/file"))));
    EXPECT_EQ(queue->operationCount(), 2u);
    queue->go();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(queue->totalBytesToDownload(), 1000u);
}

TEST(HRNetworkQueue, CountsStayRightUnderManyThreads)
{
    ScriptedServer server(replyingWith(200, "ok"));
    auto delegate = std::make_shared<QueueDelegate>();
    auto queue = makeQueue(delegate);
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t)
        adders.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                queue->addOperation(HRHTTPRequest::requestWithURL(makeURL(server.url("/c"))));
        });
    for (auto& t : adders)
        t.join();
    EXPECT_EQ(queue->requestsCount(), 20);
    queue->go();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }, 20));
    EXPECT_EQ(delegate->count("done:"), 20);
}

} // namespace
