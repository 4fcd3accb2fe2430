/*
 * Drives a queue of requests against scripted servers and checks its callbacks, its counts and its
 * progress. A test fills a suspended queue, calls go() and pumps until the delegate has noted "all
 * done:", since the callbacks arrive while the test thread pumps. Only then are the totals, the
 * progress values and the server's record compared. The later tests turn on accurate progress,
 * where a HEAD request runs ahead of each download to learn its size, and resume partial files to
 * see that the totals still describe the whole file.
 */
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRNetworkQueue.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"

#include <cmath>

namespace {

// One object takes both roles, the delegate for single requests and the delegate for the queue, so
// a test can count both kinds of callback in the same record.
class QueueDelegate : public RecordingDelegate, public HRNetworkQueue::QueueDelegate {
public:
    QueueDelegate()
    {
        answerSelector("started:");
        answerSelector("done:");
        answerSelector("broke:");
    }
    // The three selectors set by makeQueue are noted under their own names, which is what count()
    // looks for. Anything else goes to the base class, so its usual recording still works.
    void performSelector(const SEL& selector, const std::shared_ptr<HRHTTPRequest>& request,
        const HRSelectorArgument& argument) override
    {
        if (selector == "started:" || selector == "done:" || selector == "broke:")
            note(selector);
        else
            RecordingDelegate::performSelector(selector, request, argument);
    }
    // The queue's end comes through this separate call, not through performSelector, and is noted
    // as "all done:" because makeQueue sets that selector.
    void queueFinished(const SEL& selector, const std::shared_ptr<HRNetworkQueue>&) override
    {
        note(selector);
    }
};

// Keeps the progress values in the order they came. The mutex guards the vector, so a test must
// hold it while reading.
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

// Sets selectors unlike the usual request ones, so the notes show that the queue's own settings
// were used. The queue is returned before go(), which lets a test add requests and change options
// first.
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
    // Without accurate progress a request counts as one unit in both totals, whatever its real
    // size: the reply "ok" is two bytes, yet three requests give 3. That is why progress below
    // moves in thirds.
    EXPECT_EQ(queue->totalBytesToDownload(), 3u);
    EXPECT_EQ(queue->totalBytesToUpload(), 3u);
    // The condition is never true, so this pumps for the full 0.1 s and gives a request that
    // started too early time to reach the server.
    pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(server.connectionCount(), 0);
    queue->go();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }));
    // Pumps a little longer, so that a second "all done:" would be caught by the count below.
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
            // The stalled requests must not end through a timeout of their own, as that would add
            // to the "broke:" count.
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
            // Cancelled requests are reported through the failure selector too: one reset
            // connection and two cancelled requests make three.
            EXPECT_EQ(delegate->count("broke:"), 3);
            EXPECT_EQ(good[0]->error(), HRRequestCancelledError());
        } else {
            // Leaves time for a wrong cancellation to show before the count is checked.
            pumpUntil([] { return false; }, 0.1);
            EXPECT_EQ(delegate->count("broke:"), 1);
            EXPECT_FALSE(good[0]->complete());
            // The good requests are still stalled, so the queue would not finish by itself.
            // Cancelling them lets it end before the server goes out of scope, and "all done:"
            // must come in this case as well.
            queue->cancelAllOperations();
            ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }));
        }
    }
}

TEST(HRNetworkQueue, OnlyRequestsMayBeAdded)
{
    auto queue = HRNetworkQueue::queue();
    try {
        queue->addOperation(NSBlockOperation::make([] {}));
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "AttemptToAddInvalidRequest");
        EXPECT_EQ(
            e.reason(), "Attempted to add an object that was not an HRHTTPRequest to an HRNetworkQueue");
    }
    EXPECT_EQ(queue->requestsCount(), 0);
}

TEST(HRNetworkQueue, ResetKeepsTheRedirectSelectorAndRespondsFollowsTheDelegate)
{
    auto delegate = std::make_shared<QueueDelegate>();
    auto queue = makeQueue(delegate);
    queue->setRequestWillRedirectSelector("request:willRedirectToURL:");
    // Setting a selector on the queue is not enough for it to claim an answer; the delegate has to
    // answer as well. The same question turns true below once the delegate does.
    EXPECT_FALSE(queue->respondsToSelector("authenticationNeededForRequest:"));
    EXPECT_FALSE(queue->respondsToSelector("request:willRedirectToURL:")); // the delegate does not answer it
    delegate->answerAuthentication();
    EXPECT_TRUE(queue->respondsToSelector("authenticationNeededForRequest:"));
    // Reset clears the finish selector and the delegate and leaves the queue suspended, but the
    // redirect selector survives. A queue used again must therefore be given its delegate and
    // finish selector anew.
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
    // One request was added, but the HEAD made for it is an operation of its own, hence two.
    EXPECT_EQ(queue->operationCount(), 2u);
    queue->go();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(queue->totalBytesToDownload(), 1000u);
}

// A server of one 12-byte file that honours "Range: bytes=N-" as a file server does, HEAD included:
// the rest of the file as a 206, or a 416 with its page once nothing is left. Under "/unsized" its
// 206 does not name the file's size ("bytes 6-11/*"); under "/short" it names one smaller than the
// part it carries ("bytes 6-11/4"), which says nothing sound about the file.
ScriptedServer::Script servingTwelveBytes()
{
    return [](ScriptedConnection& c) {
        const std::string file = "0123456789AB";
        // The page is far longer than the 12-byte file, so counting it as downloaded data would
        // push the totals visibly past 12.
        const std::string page = "<html><head><title>416 Requested Range Not Satisfiable</title></head><body>"
            + std::string(120, ' ') + "</body></html>";
        while (auto request = c.readRequest()) {
            std::string head, body;
            std::string range = request->header("Range");
            // The prefix "bytes=" is six characters long, and stoul stops at the dash: "bytes=6-"
            // gives 6, which leaves "6789AB" to send. "bytes=12-" gives 12, so nothing is left and
            // the 416 branch answers.
            size_t from = range.starts_with("bytes=") ? std::stoul(range.substr(6)) : 0;
            if (range.empty()) {
                head = "HTTP/1.1 200 OK\r\n", body = file;
            } else if (from < file.size()) {
                head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-11/"
                    + (request->target == "/unsized"      ? "*"
                            : request->target == "/short" ? "4"
                                                          : "12")
                    + "\r\n";
                body = file.substr(from);
            } else {
                head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */12\r\nContent-Type: "
                       "text/html\r\n";
                body = page;
            }
            // The length is that of the body even for a HEAD, which gets the head alone. A HEAD
            // from byte 6 thus announces 6, not the file's 12.
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            if (!c.send(request->method == "HEAD" ? head : head + body))
                return;
        }
    };
}

// With accurate progress the queue learns each download's size from a HEAD ahead of it. For a
// resumed download that HEAD asks for the same rest of the file, and the size the queue counts is
// still the whole file's (the download reports the partial file too): it ends at exactly 1.
TEST(HRNetworkQueue, AccurateProgressOfAResumedDownloadEndsAtTheFilesSize)
{
    struct Case {
        const char* name;
        // With nullopt no partial file is created. Otherwise its length decides where the download
        // resumes: 6 bytes ask for the second half, 12 for nothing more.
        std::optional<std::string> partial;
        int status;
        const char* path;
    } cases[] = {
        { "no partial file", std::nullopt, 200, "/file" },
        { "half the file", "012345", 206, "/file" },
        { "half the file, its size not named", "012345", 206, "/unsized" },
        { "half the file, a size below its part", "012345", 206, "/short" },
        { "the whole file", "0123456789AB", 416, "/file" },
    };
    ScriptedServer server(servingTwelveBytes());
    auto fm = NSFileManager::defaultManager();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string temporary
            = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".part");
        std::string destination = temporary + ".bin";
        if (k.partial) {
            ASSERT_TRUE(fm->createFileAtPath(temporary, Data::fromString(*k.partial)).ok());
        }
        auto delegate = std::make_shared<QueueDelegate>();
        auto queue = makeQueue(delegate);
        queue->setShowAccurateProgress(true);
        auto progress = std::make_shared<Progress>();
        queue->setDownloadProgressDelegate(progress);
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url(k.path)));
        request->setAllowResumeForFileDownloads(true);
        request->setTemporaryFileDownloadPath(temporary);
        request->setDownloadDestinationPath(destination);
        // The server and its record are shared by all the rows, so this marks where the current
        // row's requests begin.
        size_t before = server.requests().size();
        queue->addOperation(request);
        queue->go();
        ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }, hangGuardSeconds));
        // Progress values hop to the main thread ahead of the finish; let any still queued land.
        bool drained = false;
        NSThread::performBlockOnMainThread([&] { drained = true; });
        ASSERT_TRUE(pumpUntil([&] { return drained; }, hangGuardSeconds));

        ASSERT_EQ(request->error(), nullptr) << request->error()->description();
        // A 416 for a file that is already whole counts as success: no error is set, and the file
        // still reaches its destination.
        EXPECT_EQ(request->responseStatusCode(), k.status);
        auto file = fm->contentsAtPath(destination);
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(file->toString(), "0123456789AB");
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].method, "HEAD");
        std::string range = k.partial ? "bytes=" + std::to_string(k.partial->size()) + "-" : "";
        EXPECT_EQ(requests[before].header("Range"), range);
        EXPECT_EQ(requests[before + 1].header("Range"), range);

        // The total is the part on disk plus what is left, 6 + 6 for the half files and 12 + 0 for
        // the whole one. The size 4 named under "/short" must not be taken, nor the length of the
        // 416 page.
        EXPECT_EQ(queue->totalBytesToDownload(), 12u);
        EXPECT_EQ(queue->bytesDownloadedSoFar(), 12u);
        std::lock_guard lock(progress->mutex);
        ASSERT_FALSE(progress->values.empty());
        // Compared exactly, since a finished download must report 1 itself and not a value just
        // beside it.
        EXPECT_EQ(progress->values.back(), 1.0f);
        for (float v : progress->values)
            EXPECT_LE(v, 1.0f);
        (void)fm->removeItemAtPath(destination);
        (void)fm->removeItemAtPath(temporary);
    }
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
    // All adders must be done before the count is read. The queue has not been started, so no
    // request can finish and lower it: 4 threads with 5 requests each give 20, and a lost update
    // would give less.
    for (auto& t : adders)
        t.join();
    EXPECT_EQ(queue->requestsCount(), 20);
    queue->go();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("all done:") == 1; }, hangGuardSeconds));
    EXPECT_EQ(delegate->count("done:"), 20);
}

} // namespace
