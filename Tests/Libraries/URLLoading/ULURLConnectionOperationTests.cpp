/*
 * Runs URL-loading operations against local test servers and checks what they report. Most tests
 * build an operation, let its completion blocks fill a Finished record held by the test, start it,
 * and wait with waitFor before looking at the result. The blocks, observers and server handlers
 * capture locals by reference, so those locals have to outlive the operation's last callback. The
 * pause tests fix the number of received bytes first, because the Range header and the
 * continuation of the body both follow from it. File-stream tests write under /tmp with the
 * process id in the name, so that test processes running together don't share a file.
 */
#include "Tests/Support/HangGuard.h"
#include "URLLoadingTestSupport.h"
#include "Tests/Support/ScriptedServer.h"

#include "Libraries/URLLoading/ULHTTPRequestOperation.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/UIKit/UIApplication.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// What an operation's completion blocks reported. Tests wait on done and only then read the rest.
// Each block replaces the whole record, so a success leaves no error and a failure leaves an empty
// object, whatever stood there before.
struct Finished {
    bool done { false };
    std::optional<Error> error;
    ULResponseObject object;
};

std::string contentsOf(const std::string& path)
{
    // A file that can't be opened yields an empty string, so missing output shows up as a body
    // mismatch in the caller's comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The returned operation is not started, so callers can still change its serializer, stream or
// modes. It keeps a reference to `finished`, which must stay alive until one of the two blocks has
// run.
std::shared_ptr<ULHTTPRequestOperation> operation(const std::string& url, Finished& finished)
{
    auto op = ULHTTPRequestOperation::make(NSURLRequest(url));
    op->setCompletionBlockWithSuccess([&finished](const auto&, const ULResponseObject& object) { finished = { true, std::nullopt, object }; },
        [&finished](const auto&, const Error& error) { finished = { true, error, {} }; });
    return op;
}

// Its body as raw data, in memory or (given a path) in that file.
std::shared_ptr<ULHTTPRequestOperation> dataOperation(const std::string& url, Finished& finished, const std::string& file)
{
    auto op = operation(url, finished);
    // Replaces the default serializer, so that the tests can read the received bytes through
    // object.value.data() and compare them exactly.
    op->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    // With an empty path the operation keeps the output stream it already has, which is how
    // callers ask for the memory case.
    if (!file.empty())
        op->setOutputStream(NSOutputStream::outputStreamToFileAtPath(file, false));
    return op;
}

TEST(ULURLConnectionOperation, StateChangesFollowTheTable)
{
    // The operation is never started here, so nothing needs to listen on this port.
    NSURLRequest request("http://127.0.0.1:1/");
    auto op = ULURLConnectionOperation::make(request);
    EXPECT_EQ(op->state(), ULOperationReadyState);
    op->pause();
    EXPECT_TRUE(op->isPaused());
    // From paused only "ready" is allowed: a restored finished state is refused.
    auto archived = op->archive();
    // The archive is taken while the operation is paused, yet it records the ready state: a
    // restored operation can be started again.
    EXPECT_EQ(archived["state"].intValue(), ULOperationReadyState);
    // The archive is edited to claim a finished operation. Restoring it must still give a ready
    // one, since an operation that began as finished would never run or report.
    Value finished = archived;
    finished.set("state", Value(long(ULOperationFinishedState)));
    EXPECT_EQ(ULURLConnectionOperation::unarchive(finished)->state(), ULOperationReadyState);
    EXPECT_EQ(ULKeyPathFromOperationState(ULOperationPausedState), "isPaused");
    // A number that has no key path of its own falls back to the plain "state" key.
    EXPECT_EQ(ULKeyPathFromOperationState(7), "state");
}

TEST(ULURLConnectionOperation, CancelBeforeStartFinishesWithCancelledAndConnectsNothing)
{
    TestHTTPServer server;
    Finished finished;
    auto op = operation(server.url("/json"), finished);
    bool started = false;
    // The notification is filtered to this operation, so starts of other operations can't set the
    // flag.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(ULNetworkingOperationDidStartNotification, op, nullptr,
        [&](const NSNotification&) { started = true; });
    // The order matters: start() meets an operation that is already cancelled, and must still run
    // the failure block and reach finished rather than leave its caller waiting.
    op->cancel();
    op->start();
    ASSERT_TRUE(waitFor([&] { return finished.done; }));
    // The observer writes to the local `started`, so it is removed before that variable goes out
    // of scope.
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    ASSERT_TRUE(finished.error);
    EXPECT_EQ(finished.error->code, NSURLErrorCancelled);
    // The failing URL travels in the error's userInfo, even though no connection was made for it.
    EXPECT_EQ(finished.error->userInfo["NSErrorFailingURLKey"].stringValue(), server.url("/json"));
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(started); // cancelled before start: no start step ran on the network thread
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(ULURLConnectionOperation, StartWithUnmetDependenciesDoesNothing)
{
    auto op = ULURLConnectionOperation::make(NSURLRequest("http://127.0.0.1:1/"));
    auto blocker = NSBlockOperation::make([] { });
    // The blocker is never run, so the dependency stays unmet for the whole test. start() is
    // called directly, without a queue, which means the operation itself has to check its
    // dependencies.
    op->addDependency(blocker);
    op->start();
    EXPECT_EQ(op->state(), ULOperationReadyState);
}

TEST(ULURLConnectionOperation, PausedDownloadResumesWithRangeAndIfRangeAndPostsFinish)
{
    // Declared before the server, so it is destroyed after the server it was installed on.
    HeldBody held;
    TestHTTPServer server;
    held.install(server.server());
    Finished finished;
    auto op = operation(server.url("/held"), finished);
    op->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    int finishes = 0;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(ULNetworkingOperationDidFinishNotification, op, nullptr,
        [&](const NSNotification&) { ++finishes; });
    op->start();
    // Waiting for the first 1000 bytes before pausing fixes the offset that the header checks
    // below expect.
    ASSERT_TRUE(waitFor([&] { return op->totalBytesRead() >= 1000; }));
    op->pause();
    EXPECT_TRUE(op->isPaused());
    // Pausing rewrites the operation's request for the next connection. The 1000 bytes received
    // are offsets 0 to 999, so the range begins at 1000.
    EXPECT_EQ(op->request().valueForHTTPHeaderField("Range"), "bytes=1000-");
    // If-Range carries the entity tag of the first answer, quotes included, so that the server
    // continues the body only if the resource is still the same.
    EXPECT_EQ(op->request().valueForHTTPHeaderField("If-Range"), "\"v1\"");
    // Pausing posts the did-finish notification although the operation isn't finished, as the next
    // check shows. Observers can't take that notification to mean that the result is there.
    ASSERT_TRUE(waitFor([&] { return finishes == 1; }));
    EXPECT_FALSE(op->isFinished());
    // The rest of the body is released before resume(), so the resumed request isn't held up in
    // turn.
    held.letGo();
    op->resume();
    ASSERT_TRUE(waitFor([&] { return finished.done; }));
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    ASSERT_FALSE(finished.error) << finished.error->description();
    ASSERT_TRUE(finished.object.value.isData());
    std::string body = finished.object.value.data()->toString();
    ASSERT_EQ(body.size(), 2000u);
    // The pattern exposes a bad join. Byte 999 is 'l' (999 % 26 = 11) and byte 1000 is 'm' (1000 %
    // 26 = 12), so a byte lost or repeated there shifts the letters after it.
    for (size_t i = 0; i < body.size(); ++i)
        ASSERT_EQ(body[i], char('a' + i % 26)) << i;
}

// A server that ignores the range answers 200 with the whole body: appended after the part
// already received it would be corrupt data reported as success.
TEST(ULURLConnectionOperation, AWholeBodyAfterAPauseStartsTheStreamAfresh)
{
    std::string whole(2000, 'x');
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = char('a' + i % 26);
    // A raw server: it ignores Range and answers 200 with the whole body.
    ScriptedServer server([&](ScriptedConnection& connection) {
        // The loop answers further requests on the same connection, in case the client reuses it.
        while (connection.readRequest())
            connection.reply(200, whole, "Content-Type: application/octet-stream\r\n");
    });
    for (bool fileStream : { false, true }) {
        SCOPED_TRACE(fileStream ? "file stream" : "memory stream");
        Finished finished;
        std::string path = "/tmp/ULResume-" + std::to_string(::getpid()) + ".bin";
        auto op = dataOperation(server.url("/ignores-range"), finished, fileStream ? path : "");
        // The stream is opened and filled by hand, which puts the operation in the state of having
        // received 700 bytes without needing a first connection.
        op->outputStream()->open();
        std::string part(700, 'z');
        op->outputStream()->write(reinterpret_cast<const uint8_t*>(part.data()), part.size());
        op->pause();
        // The offset comes from what the output stream holds: 700 bytes were written, so the next
        // one wanted is number 700.
        EXPECT_EQ(op->request().valueForHTTPHeaderField("Range"), "bytes=700-");
        // resume() alone sets the operation going; start() was never called on it.
        op->resume();
        ASSERT_TRUE(waitFor([&] { return finished.done; }));
        ASSERT_FALSE(finished.error) << finished.error->description();
        // The 'z' bytes must be gone. Had the answer been appended, the body would hold 700 + 2000
        // = 2700 bytes instead of 2000.
        std::string body = fileStream ? contentsOf(path) : finished.object.value.data()->toString();
        EXPECT_EQ(body, whole);
        // Also runs in the memory pass, where there is no such file; remove() then just returns
        // false.
        std::filesystem::remove(path);
    }
}

// Pausing a running operation and resuming it: the resumed connection's answer is the
// operation's response, and only a 206 from the received length continues the body.
TEST(ULURLConnectionOperation, TheResumedAnswerDecidesWhatBecomesOfTheBody)
{
    std::string whole(2000, 'x');
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = char('a' + i % 26);
    // Differs from `whole` in both length and letter, so a mixture is easy to see: appended to the
    // first half it would give 2500 bytes.
    const std::string changed(1500, 'N');
    struct Case {
        const char* name;
        std::string reply;     // to the request with a Range
        long status;           // the operation's response afterwards
        long errorCode;        // 0: success
        std::string body;      // with success
    };
    // Builds a raw answer whose Content-Length is taken from the body given. `head` must end each
    // of its lines with CR LF, since the blank line that closes the headers follows it directly.
    auto answer = [](int status, const std::string& head, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + head + "\r\n" + body;
    };
    // The operation holds 1000 bytes when each of these arrives. The first adds offsets 1000 to
    // 1999 and completes the 2000. The second replaces what was held. The last two fail: an error
    // page is no part of the body, and a 206 that starts at 0 doesn't fit after byte 999.
    const Case cases[] = {
        { "206 from the offset", answer(206, "Content-Range: bytes 1000-1999/2000\r\n", whole.substr(1000)), 206, 0, whole },
        { "200: the resource changed", answer(200, "ETag: \"v2\"\r\n", changed), 200, 0, changed },
        { "404 page", answer(404, "Content-Type: text/html\r\n", "<p>gone</p>"), 404, NSURLErrorBadServerResponse, "" },
        { "206 from elsewhere", answer(206, "Content-Range: bytes 0-1999/2000\r\n", whole), 206, NSURLErrorBadServerResponse, "" },
    };
    for (auto& c : cases) {
        // The first request gets the first half and then waits for the client to go away.
        ScriptedServer server([&](ScriptedConnection& connection) {
            auto request = connection.readRequest();
            if (!request)
                return;
            // A Range header marks the resumed request; the first request of an operation has
            // none.
            if (!request->has("Range")) {
                // The headers promise 2000 bytes and 1000 follow, so the client is left in the
                // middle of the body when the test pauses it.
                connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nETag: \"v1\"\r\n\r\n" + whole.substr(0, 1000));
                connection.waitForClose();
                return;
            }
            connection.send(c.reply);
        });
        for (bool fileStream : { false, true }) {
            std::string label = std::string(c.name) + (fileStream ? ", file stream" : ", memory stream");
            Finished finished;
            std::string path = "/tmp/ULResumed-" + std::to_string(::getpid()) + ".bin";
            auto op = dataOperation(server.url("/doc"), finished, fileStream ? path : "");
            op->start();
            ASSERT_TRUE(waitFor([&] { return op->totalBytesRead() >= 1000; })) << label;
            op->pause();
            EXPECT_EQ(op->request().valueForHTTPHeaderField("Range"), "bytes=1000-") << label;
            op->resume();
            ASSERT_TRUE(waitFor([&] { return finished.done; })) << label;
            // The response has to be the resumed one. In the 206 and 404 cases a kept first
            // response would show here as status 200.
            ASSERT_TRUE(op->response()) << label;
            EXPECT_EQ(op->response()->statusCode(), c.status) << label;
            if (c.errorCode == 0) {
                ASSERT_FALSE(finished.error) << label << ": " << finished.error->description();
                // The file is read back from disk, while the memory case takes the body from the
                // completion block. Both must hold the same bytes.
                EXPECT_EQ(fileStream ? contentsOf(path) : finished.object.value.data()->toString(), c.body) << label;
            } else {
                ASSERT_TRUE(finished.error) << label;
                EXPECT_EQ(finished.error->code, c.errorCode) << label;
            }
            std::filesystem::remove(path);
        }
    }
}

// An operation can hold a background task: once, until the time runs out (handler, then cancel)
// or the operation goes away.
TEST(ULURLConnectionOperation, BackgroundTaskIsHeldUntilItExpiresOrTheOperationGoes)
{
    HeldBody held;
    TestHTTPServer server;
    held.install(server.server());
    auto application = UIApplication::sharedApplication();
    // The application object is shared with other tests in the process, so the counts are compared
    // with this starting value and not with zero.
    size_t before = application->backgroundTaskCount();
    Finished finished;
    auto op = operation(server.url("/held"), finished);
    EXPECT_EQ(op->backgroundTaskIdentifier(), UIBackgroundTaskInvalid);
    int expired = 0;
    op->setShouldExecuteAsBackgroundTaskWithExpirationHandler([&] { ++expired; });
    auto identifier = op->backgroundTaskIdentifier();
    EXPECT_NE(identifier, UIBackgroundTaskInvalid);
    // The second call must replace neither the task nor its handler. The identifier stays the
    // same, and the count of `expired` below shows that the first handler is still the one that
    // runs.
    op->setShouldExecuteAsBackgroundTaskWithExpirationHandler(nullptr); // one is held already
    EXPECT_EQ(op->backgroundTaskIdentifier(), identifier);
    EXPECT_EQ(application->backgroundTaskCount(), before + 1);
    op->start();
    ASSERT_TRUE(waitFor([&] { return op->totalBytesRead() >= 1000; }));

    // The handler runs and the task is given up before this call returns, so the next checks need
    // no wait. The cancellation reaches the completion block later and is waited for.
    application->expireBackgroundTasks();
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(op->backgroundTaskIdentifier(), UIBackgroundTaskInvalid);
    EXPECT_EQ(application->backgroundTaskCount(), before);
    ASSERT_TRUE(waitFor([&] { return finished.done; }));
    ASSERT_TRUE(finished.error);
    EXPECT_EQ(finished.error->code, NSURLErrorCancelled);
    // Lets the server's held answer go, now that the operation no longer wants it.
    held.letGo();

    // The second way to end a task: this operation is never started, and dropping its last
    // reference must end the task.
    auto gone = ULURLConnectionOperation::make(NSURLRequest(server.url("/json")));
    gone->setShouldExecuteAsBackgroundTaskWithExpirationHandler(nullptr);
    EXPECT_EQ(application->backgroundTaskCount(), before + 1);
    // Works only if the background task holds no strong reference to the operation. With one, the
    // operation would live on and the count would stay at before + 1.
    gone.reset();
    EXPECT_EQ(application->backgroundTaskCount(), before);
}

// Work goes to the network thread in the operation's run-loop modes (common unless set).
// Whatever modes an operation names, its start and its cancel reach the network thread: a mode
// that thread never runs holds back neither.
TEST(ULURLConnectionOperation, RunLoopModesCarryTheWorkToTheNetworkThread)
{
    TestHTTPServer server;
    EXPECT_EQ(ULHTTPRequestOperation::make(NSURLRequest(server.url("/json")))->runLoopModes(), std::set<std::string> { NSRunLoopCommonModes });
    struct Case {
        const char* name;
        std::set<std::string> modes;
        bool cancel;
    } cases[] = {
        { "default mode", { NSDefaultRunLoopMode }, false },
        { "a custom mode only", { "ULTestCustomMode" }, false },
        { "a custom mode only, cancelled while executing", { "ULTestCustomMode" }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Finished finished;
        auto op = operation(server.url("/json"), finished);
        op->setRunLoopModes(c.modes);
        op->start();
        if (c.cancel) {
            // start() marks the operation as executing before it returns, so the cancel that
            // follows hits a running operation and not a waiting one.
            EXPECT_TRUE(op->isExecuting());
            op->cancel();
        }
        // Work scheduled in a mode that the network thread never runs would show here as a
        // timeout.
        ASSERT_TRUE(waitFor([&] { return finished.done; }, hangGuardSeconds));
        EXPECT_TRUE(op->isFinished());
        // A missing error counts as code 0, so one comparison covers both the successful and the
        // cancelled cases.
        EXPECT_EQ(finished.error ? finished.error->code : 0L, c.cancel ? long(NSURLErrorCancelled) : 0L);
    }
}

// A multipart body goes out as a stream whose size the transfer does not know, but the request
// states it: upload progress counts towards that length.
TEST(ULURLConnectionOperation, AMultipartUploadsProgressExpectsTheRequestsLength)
{
    TestHTTPServer server;
    auto request = ULHTTPRequestSerializer::serializer()->multipartFormRequestWithMethod("POST", server.url("/upload"),
        Value::makeDictionary({ { "title", Value("photos") } }), [](ULMultipartFormData& form) {
            // The Content-Length covers the boundaries, part headers and title as well as these
            // 300000 bytes, so the checks below compare with the header and not with the size of
            // the photo.
            form.appendPartWithFileData(Data::fromString(std::string(300000, 'p')), "photo", "photo.jpg", "image/jpeg");
        });
    auto length = request.valueForHTTPHeaderField("Content-Length");
    ASSERT_TRUE(length);
    Finished finished;
    auto op = ULHTTPRequestOperation::make(request);
    // Set by hand because operation() takes a URL, while this test needs the prepared multipart
    // request.
    op->setCompletionBlockWithSuccess([&finished](const auto&, const ULResponseObject& object) { finished = { true, std::nullopt, object }; },
        [&finished](const auto&, const Error& error) { finished = { true, error, {} }; });
    std::vector<long long> expected;
    long long sent = 0;
    op->setUploadProgressBlock([&](long long, long long total, long long totalExpected) {
        expected.push_back(totalExpected);
        sent = total;
    });
    op->start();
    ASSERT_TRUE(waitFor([&] { return finished.done; }));
    ASSERT_FALSE(finished.error);
    // Without this check the loop below would pass when no progress was reported at all.
    ASSERT_FALSE(expected.empty());
    for (long long e : expected)
        EXPECT_EQ(e, std::stoll(*length));
    // `sent` keeps the total of the last report, so the final call must have counted the whole
    // body.
    EXPECT_EQ(sent, std::stoll(*length));
}

// An output stream that refuses bytes must fail the operation, not lose them or spin.
TEST(ULURLConnectionOperation, AStreamThatWritesNothingFailsTheOperation)
{
    // Opens and closes normally, but answers each write with the same fixed number, whatever it is
    // given.
    class StuckStream final : public NSOutputStream {
    public:
        explicit StuckStream(long answer) : _answer(answer) { }
        void open() override { _status = NSStreamStatusOpen; }
        void close() override { _status = NSStreamStatusClosed; }
        long write(const uint8_t*, size_t) override { return _answer; }

    private:
        long _answer;
    };
    TestHTTPServer server;
    // Zero means that no byte was taken, which a loop writing the remainder could repeat forever.
    // Minus one is a failed write, which must not be added to a byte count. Both have to end in
    // the same error.
    for (long answer : { 0L, -1L }) {
        Finished finished;
        auto op = operation(server.url("/bytes?n=5000"), finished);
        op->setOutputStream(std::make_shared<StuckStream>(answer));
        op->start();
        ASSERT_TRUE(waitFor([&] { return finished.done; }));
        ASSERT_TRUE(finished.error) << answer;
        EXPECT_EQ(finished.error->code, NSURLErrorCannotWriteToFile);
    }
}

TEST(ULURLConnectionOperation, FileOutputLeavesNoResponseDataAndUnknownCharsetReadsAsUTF8)
{
    TestHTTPServer server;
    // The two bytes of "é" in UTF-8 tell the fallback apart: read in a single-byte encoding they
    // would come out as two characters.
    server.server().Get("/odd-charset", [](const httplib::Request&, httplib::Response& r) { r.set_content("héllo", "text/plain; charset=no-such-set"); });
    Finished finished;
    auto op = operation(server.url("/odd-charset"), finished);
    op->start();
    // Only the end of the operation is awaited. Whether the default serializer accepts plain text
    // makes no difference to the decoded string.
    ASSERT_TRUE(waitFor([&] { return finished.done; }));
    EXPECT_EQ(op->responseStringEncoding(), NSUTF8StringEncodingValue);
    EXPECT_EQ(op->responseString(), "héllo");

    std::string path = "/tmp/ULOutput-" + std::to_string(::getpid()) + ".bin";
    Finished toFile;
    auto fileOp = operation(server.url("/bytes?n=300"), toFile);
    fileOp->setOutputStream(NSOutputStream::outputStreamToFileAtPath(path, false));
    fileOp->start();
    ASSERT_TRUE(waitFor([&] { return toFile.done; }));
    // The bytes went to the caller's file stream, so there is no body in memory to hand out, and
    // the file holds the 300 that were asked for.
    EXPECT_FALSE(fileOp->responseData());
    EXPECT_EQ(std::filesystem::file_size(path), 300u);
    std::filesystem::remove(path);
}

TEST(ULURLConnectionOperation, BatchesReportProgressAndCompleteAfterAll)
{
    TestHTTPServer server;
    // An empty batch must complete too, although no operation in it can trigger the completion.
    for (size_t count : { size_t(0), size_t(3) }) {
        std::vector<std::shared_ptr<ULURLConnectionOperation>> operations;
        std::vector<int> order;
        for (size_t i = 0; i < count; ++i) {
            auto op = ULHTTPRequestOperation::make(NSURLRequest(server.url("/json")));
            op->setCompletionBlock([&order, i] { order.push_back(int(i)); });
            operations.push_back(op);
        }
        std::vector<std::pair<size_t, size_t>> progress;
        bool completed = false;
        // A starting value that neither count equals, so it can't pass for a reported size.
        size_t reported = 99;
        auto batch = ULURLConnectionOperation::batchOfRequestOperations(operations,
            [&](size_t finished, size_t total) { progress.emplace_back(finished, total); },
            [&](const std::vector<std::shared_ptr<ULURLConnectionOperation>>& all) {
                completed = true;
                reported = all.size();
            });
        // One operation more than was passed in: it carries the completion, so callers must queue
        // the whole returned list, as done below.
        EXPECT_EQ(batch.size(), count + 1);
        auto queue = NSOperationQueue::make();
        for (auto& op : batch)
            queue->addOperation(op);
        ASSERT_TRUE(waitFor([&] { return completed; }));
        EXPECT_EQ(reported, count);
        EXPECT_EQ(progress.size(), count);
        // The operations' own completion blocks have run by the time the batch completes;
        // otherwise fewer entries would be here.
        EXPECT_EQ(order.size(), count);
        // With no operations there is no progress entry, and back() on an empty vector is
        // undefined.
        if (count) {
            EXPECT_EQ(progress.back(), std::make_pair(count, count));
        }
    }
}

TEST(ULURLConnectionOperation, CallersCanWaitOnTheCompletionGroup)
{
    TestHTTPServer server;
    auto group = DispatchGroup::make();
    std::atomic<int> ran { 0 };
    std::vector<std::shared_ptr<ULHTTPRequestOperation>> operations;
    auto queue = NSOperationQueue::make();
    for (int i = 0; i < 3; ++i) {
        auto op = ULHTTPRequestOperation::make(NSURLRequest(server.url("/json")));
        op->setCompletionGroup(group);
        // The blocks may run at the same time on the global queue, which is why the counter is
        // atomic.
        op->setCompletionQueue(DispatchQueue::global());
        // Both blocks count, so the test is about the group and not about how the requests end.
        op->setCompletionBlockWithSuccess([&](const auto&, const ULResponseObject&) { ++ran; }, [&](const auto&, const Error&) { ++ran; });
        operations.push_back(op);
        queue->addOperation(op);
    }
    ASSERT_TRUE(waitFor([&] { return std::all_of(operations.begin(), operations.end(), [](auto& op) { return op->isFinished(); }); }));
    // An operation's completion block enters the group only once it runs, which may be just
    // after the operation reads as finished: a wait that comes first finds the group empty.
    EXPECT_TRUE(waitFor([&] { return group->wait(1) && ran.load() == 3; }));
}

TEST(ULURLConnectionOperation, CopiesAndArchives)
{
    auto op = ULHTTPRequestOperation::make(NSURLRequest("http://h.test/x"));
    op->setResponseSerializer(ULJSONResponseSerializer::serializerWithReadingOptions(4));
    auto queue = DispatchQueue::make("copy-test");
    op->setCompletionQueue(queue);
    op->setCompletionBlockWithSuccess([](const auto&, const ULResponseObject&) { }, nullptr);
    // copy() returns the base type; the cast also proves that the copy is still an HTTP request
    // operation.
    auto copy = std::dynamic_pointer_cast<ULHTTPRequestOperation>(op->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->request().URL(), "http://h.test/x");
    EXPECT_EQ(copy->completionQueue(), queue);
    // The completion block is left behind, so running the copy doesn't report to the original's
    // caller a second time.
    EXPECT_FALSE(copy->completionBlock());
    // The copy has a serializer of its own, with the same settings: changing one operation's
    // serializer leaves the other's alone.
    EXPECT_NE(copy->responseSerializer(), op->responseSerializer());
    EXPECT_EQ(std::dynamic_pointer_cast<ULJSONResponseSerializer>(copy->responseSerializer())->readingOptions(), 4u);

    auto archived = op->archive();
    EXPECT_TRUE(op->isPaused()); // archiving pauses
    auto restored = ULHTTPRequestOperation::unarchive(archived);
    EXPECT_EQ(restored->request().URL(), "http://h.test/x");
    EXPECT_EQ(restored->state(), ULOperationReadyState);
    // The archive keeps the serializer's concrete type, so a restored operation still reads JSON.
    EXPECT_TRUE(std::dynamic_pointer_cast<ULJSONResponseSerializer>(restored->responseSerializer()));
}

} // namespace
