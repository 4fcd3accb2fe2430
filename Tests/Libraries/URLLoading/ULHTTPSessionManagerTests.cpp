/*
 * Drives ULHTTPSessionManager through real requests to local HTTP servers and checks what its
 * callbacks, notifications and progress report. The usual path is to build a manager, start a
 * task, let waitFor run the main loop until flags set by the callbacks turn true, and only then
 * check the results. Callbacks write straight into the test's locals by reference, so a test has
 * to wait for them before those locals go away. Values written off the main thread are atomics or
 * sit behind a mutex. The last test replaces hand-picked cases with seeded random requests and
 * compares each reply with what the server recorded.
 */
#include "URLLoadingTestSupport.h"
#include "Tests/Support/ScriptedServer.h"

#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What one request's callback left behind. Until done is true the other fields mean nothing;
// afterwards object is filled only on success and error only on failure.
struct Outcome {
    bool done { false };
    bool succeeded { false };
    bool onMainThread { false };
    ULResponseObject object;
    std::optional<Error> error;
};

// The returned block keeps a reference, so the Outcome must outlive the task. It assigns the whole
// struct at once, which also wipes anything an earlier callback left there.
ULHTTPSessionManager::Success succeed(Outcome& outcome)
{
    return [&outcome](const std::shared_ptr<NSURLSessionDataTask>&, const ULResponseObject& object) {
        outcome = { true, true, dispatchIsMainThread(), object, std::nullopt };
    };
}

// Counterpart of succeed(). The thread is sampled inside the block because that is the only moment
// at which it tells where the callback was delivered.
ULHTTPSessionManager::Failure fail(Outcome& outcome)
{
    return [&outcome](const std::shared_ptr<NSURLSessionDataTask>&, const Error& error) {
        outcome = { true, false, dispatchIsMainThread(), {}, error };
    };
}

// Finds a port that refuses connections: sin_port stays zero, so bind lets the system pick a free
// one, getsockname reads the choice back, and the socket is closed without ever having listened.
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads this as the size of the buffer and overwrites it with the size used, so it
    // has to be set before the call.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order. Port 8080 is 0x1F90; read unconverted on a
    // little-endian machine it would come out as 0x901F, which is 36895.
    return ntohs(address.sin_port);
}

// GET starts its task itself, so there is no resume() here, unlike the tests that build a task
// with dataTaskWithRequest.
TEST(ULHTTPSessionManager, GetsJSONOnTheMainQueue)
{
    TestHTTPServer server;
    Managed manager(server.url("/"));
    Outcome outcome;
    auto task = manager->GET("json", Value(), succeed(outcome), fail(outcome));
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    // The streamed message is evaluated only when the assertion fails, which is when error holds a
    // value; dereferencing it on success would be undefined.
    ASSERT_TRUE(outcome.succeeded) << outcome.error->description();
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.object.value["count"].intValue(), 3);
}

TEST(ULHTTPSessionManager, PostsAFormBodyAndKeepsTheSerializerOfCreation)
{
    TestHTTPServer server;
    Managed manager(server.url("/"));
    Outcome outcome;
    manager->POST("echo", Value::makeDictionary({ { "name", Value("张三") } }), succeed(outcome), fail(outcome));
    // Changed after the task was made: that task still decodes JSON.
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.succeeded);
    // Each character is three UTF-8 bytes, percent-encoded one by one: 张 gives E5 BC A0 and 三
    // gives E4 B8 89. Looking up "body" by key works only on decoded JSON, so this line also
    // proves that the later serializer did not reach the running task.
    EXPECT_EQ(outcome.object.value["body"].stringValue(), "name=%E5%BC%A0%E4%B8%89");
}

TEST(ULHTTPSessionManager, TransportErrorReachesFailureAndTheNotification)
{
    // There is no base URL, so the request below has to carry an absolute one.
    Managed manager(std::nullopt);
    std::optional<NSHTTPURLResponse> response;
    ULResponseObject object;
    std::optional<Error> error;
    bool done = false;
    Value userInfo;
    bool posted = false;
    NSURLRequest request("http://127.0.0.1:" + std::to_string(closedPort()) + "/");
    // Declared ahead of the observer so that its block can compare against the task, which is
    // assigned only afterwards. Completions of other tasks posted to the shared default center are
    // filtered out by that comparison.
    std::shared_ptr<NSURLSessionDataTask> task;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(ULNetworkingTaskDidCompleteNotification, nullptr, nullptr,
        [&](const NSNotification& notification) {
            if (notification.object != task)
                return;
            userInfo = notification.userInfo;
            posted = true;
        });
    task = manager->dataTaskWithRequest(request, [&](const std::optional<NSHTTPURLResponse>& r, const ULResponseObject& o, const std::optional<Error>& e) {
        response = r;
        object = o;
        error = e;
        done = true;
    });
    task->resume();
    // The completion and the notification are two separate events, so both flags are awaited
    // before either result is read.
    ASSERT_TRUE(waitFor([&] { return done && posted; }));
    // The observer's block refers to this test's locals, so it must be gone from the process-wide
    // center before they are destroyed.
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    EXPECT_FALSE(response);
    EXPECT_TRUE(object.isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, NSURLErrorCannotConnectToHost);
    // In the notification the error travels as a dictionary, so its code is read by key instead of
    // through the Error type.
    EXPECT_EQ(userInfo[ULNetworkingTaskDidCompleteErrorKey]["code"].intValue(), NSURLErrorCannotConnectToHost);
    // The data entry is present even though the connection failed and no response ever arrived.
    EXPECT_TRUE(userInfo[ULNetworkingTaskDidCompleteResponseDataKey].isData());
}

TEST(ULHTTPSessionManager, StreamsAMultipartFormWithAFileWhileProgressMoves)
{
    TestHTTPServer server;
    TemporaryDirectory directory;
    std::string file = directory.path("photo.jpg");
    {
        // The enclosing block closes the stream, which flushes it. All 300000 bytes must be on
        // disk before the form opens the file.
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 300000; ++i)
            out.put(char(i % 251));
    }
    Managed manager(server.url("/"));
    std::vector<int64_t> completed;
    std::shared_ptr<NSProgress> progress;
    Outcome outcome;
    // The block fills in the form's parts while the request is being built; the title parameter
    // becomes a part of its own, as the echoed reply shows.
    auto task = manager->POST("upload", Value::makeDictionary({ { "title", Value("年会") } }),
        [&](ULMultipartFormData& form) {
            auto appended = form.appendPartWithFileURL(NSURL::fileURLWithPath(file).absoluteString(), "photo", "photo.jpg", "image/jpeg");
            // A fatal assertion returns only from this block, not from the test, so the task is
            // checked again once POST has returned.
            ASSERT_TRUE(appended.ok());
        },
        succeed(outcome), fail(outcome), &progress);
    ASSERT_TRUE(task);
    ASSERT_TRUE(progress);
    // The length is fixed before the body is streamed, so the header, the progress total and the
    // size the server saw can all be compared with this one number.
    int64_t contentLength = std::stoll(*task->originalRequest().valueForHTTPHeaderField("Content-Length"));
    EXPECT_EQ(progress->totalUnitCount(), contentLength);
    auto observer = NSProgress::progressWithTotalUnitCount(0); // any object will do as the observer
    // Observing begins only after POST has returned, so the number of updates is not predictable.
    // The checks below ask just for a non-empty, non-decreasing series that ends at the full
    // length.
    progress->addObserver(observer, "completedUnitCount", NSKeyValueObservingOptionNew, [&](const std::string&, Object&, const KeyValueChange& change) {
        completed.push_back(change.newValue.intValue());
    });
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.succeeded) << outcome.error->description();
    const Value& echo = outcome.object.value;
    EXPECT_EQ(echo["declared"].stringValue(), std::to_string(contentLength));
    EXPECT_EQ(echo["parts"]["photo"]["size"].intValue(), 300000);
    EXPECT_EQ(echo["parts"]["photo"]["filename"].stringValue(), "photo.jpg");
    // The title is two characters of three UTF-8 bytes each, so the part holds 6 bytes.
    EXPECT_EQ(echo["parts"]["title"]["size"].intValue(), 6);
    ASSERT_FALSE(completed.empty());
    EXPECT_EQ(completed.back(), contentLength);
    EXPECT_TRUE(std::is_sorted(completed.begin(), completed.end()));
}

TEST(ULHTTPSessionManager, DownloadIsMovedToTheDestinationAndItsURLIsTheObject)
{
    TestHTTPServer server;
    TemporaryDirectory directory;
    Managed manager(std::nullopt);
    std::string destination = NSURL::fileURLWithPath(directory.path("saved.bin")).absoluteString();
    bool done = false;
    ULResponseObject object;
    std::optional<Error> error;
    // The destination block answers with a file URL string, and the task does not start until
    // resume() is called below.
    auto task = manager->downloadTaskWithRequest(NSURLRequest(server.url("/bytes?n=100000")), nullptr,
        [&](const std::string&, const std::optional<NSHTTPURLResponse>&) -> std::optional<std::string> { return destination; },
        [&](const std::optional<NSHTTPURLResponse>&, const ULResponseObject& o, const std::optional<Error>& e) {
            object = o;
            error = e;
            done = true;
        });
    task->resume();
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(error);
    // For a download the response object is the URL of the saved file, not its content, so the
    // size is checked on disk separately.
    EXPECT_EQ(object.value.stringValue(), destination);
    EXPECT_EQ(std::filesystem::file_size(directory.path("saved.bin")), 100000u);
}

// Without a destination the file stays where the session put it (no move onto itself); a status
// the serializer refuses keeps its own error whatever became of the file.
TEST(ULHTTPSessionManager, DownloadWithoutADestinationAndStatusErrors)
{
    TestHTTPServer server;
    Managed manager(std::nullopt);
    struct Case {
        const char* name;
        const char* path;
        // An empty value leaves the std::function below unset, which is different from a block
        // that is set and returns nothing.
        std::optional<std::string> destination; // none: no destination block
        long errorCode;                         // 0: success
        bool moveFails;
    };
    // The third row fails twice over, by status and by move. It expects the status code in the
    // error and the move failure in the notification, so neither hides the other.
    const Case cases[] = {
        { "no destination", "/bytes?n=10", std::nullopt, 0, false },
        { "no destination, 404", "/missing", std::nullopt, NSURLErrorBadServerResponse, false },
        { "unusable destination, 404", "/missing", std::string("file:///nonexistent-dir/x/y.bin"), NSURLErrorBadServerResponse, true },
    };
    for (auto& c : cases) {
        bool done = false;
        std::atomic<bool> moveFailed { false }; // posted on the session's delegate queue
        ULResponseObject object;
        std::optional<Error> error;
        auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
            ULURLSessionDownloadTaskDidFailToMoveFileNotification, nullptr, nullptr, [&](const NSNotification&) { moveFailed = true; });
        // Stays empty unless the row names a destination; the manager receives the empty function
        // as its sign that no move is wanted.
        ULURLSessionManager::Destination destination;
        if (c.destination)
            destination = [&](const std::string&, const std::optional<NSHTTPURLResponse>&) { return c.destination; };
        auto task = manager->downloadTaskWithRequest(NSURLRequest(server.url(c.path)), nullptr, destination,
            [&](const std::optional<NSHTTPURLResponse>&, const ULResponseObject& o, const std::optional<Error>& e) {
                object = o;
                error = e;
                done = true;
            });
        task->resume();
        ASSERT_TRUE(waitFor([&] { return done; })) << c.name;
        NSNotificationCenter::defaultCenter()->removeObserver(token.get());
        // Read as soon as the completion has run, with no wait of its own, so the test counts on
        // the move being attempted before the completion is delivered.
        EXPECT_EQ(moveFailed, c.moveFails) << c.name;
        if (c.errorCode == 0) {
            EXPECT_FALSE(error) << c.name << ": " << error->description();
            EXPECT_EQ(object.value.stringValue().rfind("file://", 0), 0u) << c.name;
        } else {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->domain, ULNetworkingErrorDomain) << c.name;
            EXPECT_EQ(error->code, c.errorCode) << c.name;
        }
    }
}

// A download whose file cannot be moved must not look like one that was: the completion gets
// the move's error beside the destination, and the notification still goes out.
TEST(ULHTTPSessionManager, FailedMoveIsReportedToTheCompletion)
{
    TestHTTPServer server;
    Managed manager(std::nullopt);
    bool done = false;
    std::atomic<bool> notified { false }; // posted on the session's delegate queue
    std::optional<Error> error;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        ULURLSessionDownloadTaskDidFailToMoveFileNotification, nullptr, nullptr, [&](const NSNotification&) { notified = true; });
    // The reply itself succeeds, so no status error competes here and the only error that can
    // reach the completion is the one from the move.
    auto task = manager->downloadTaskWithRequest(NSURLRequest(server.url("/bytes?n=10")), nullptr,
        [&](const std::string&, const std::optional<NSHTTPURLResponse>&) -> std::optional<std::string> { return std::string("file:///nonexistent-dir/x/y.bin"); },
        [&](const std::optional<NSHTTPURLResponse>&, const ULResponseObject&, const std::optional<Error>& e) {
            error = e;
            done = true;
        });
    task->resume();
    ASSERT_TRUE(waitFor([&] { return done; }));
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    EXPECT_TRUE(notified);
    EXPECT_TRUE(error);
}

TEST(ULHTTPSessionManager, ResumeAndSuspendOfARegisteredTaskAreAnnounced)
{
    TestHTTPServer server;
    Managed manager(std::nullopt);
    std::vector<std::string> names;
    auto center = NSNotificationCenter::defaultCenter();
    // One block records both notifications into one list, which is what preserves their order
    // relative to each other.
    auto record = [&](const NSNotification& n) { names.push_back(n.name); };
    auto a = center->addObserverForName(ULNetworkingTaskDidResumeNotification, nullptr, nullptr, record);
    auto b = center->addObserverForName(ULNetworkingTaskDidSuspendNotification, nullptr, nullptr, record);
    bool done = false;
    auto task = manager->dataTaskWithRequest(NSURLRequest(server.url("/json")),
        [&](const std::optional<NSHTTPURLResponse>&, const ULResponseObject&, const std::optional<Error>&) { done = true; });
    task->resume();
    task->suspend();
    // The task was left suspended by the line above, so without this second resume it would not
    // finish and the wait would time out.
    task->resume();
    // Waits for three names as well as the completion, since the completion alone does not show
    // that all the announcements have arrived.
    ASSERT_TRUE(waitFor([&] { return done && names.size() == 3; }));
    center->removeObserver(a.get());
    center->removeObserver(b.get());
    EXPECT_EQ(names, (std::vector<std::string> { ULNetworkingTaskDidResumeNotification, ULNetworkingTaskDidSuspendNotification, ULNetworkingTaskDidResumeNotification }));
}

// While a task whose completion is due on the main queue waits on a silent server, the main loop
// sleeps between its looks rather than spinning before each (once a fifth of a core), and the
// completion still wakes it when the answer comes.
TEST(ULHTTPSessionManager, TheMainLoopSleepsWhileATasksServerIsSilent)
{
    std::atomic<bool> release { false };
    ScriptedServer server([&](ScriptedConnection& c) {
        if (!c.readRequest())
            return;
        // Holds the reply back until the test sets the flag. From the client's side the request
        // has been taken and nothing comes back.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.reply(200, R"({"count":3})", "Content-Type: application/json\r\n");
    });
    // Sets the flag on every way out of the test, including a failed assertion's early return.
    // Locals are destroyed in reverse order, so this runs before the server goes away; otherwise
    // its handler could loop forever.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } releaseAtEnd { release };
    // This clock counts only CPU time used by the calling thread, so time asleep and the server's
    // own threads add nothing. Seconds and nanoseconds are joined: 2 s and 500000000 ns give 2.5.
    auto threadSeconds = [] {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    // The predicate is never true, so waitFor runs for its full 1.5 seconds. Its result is ignored
    // because timing out is the point.
    auto mainThreadSecondsWaiting = [&] {
        double before = threadSeconds();
        waitFor([] { return false; }, 1.5);
        return threadSeconds() - before;
    };
    Managed manager(std::nullopt);
    // What the loop's looks at the predicate cost with nothing to wait for (more under sanitizers).
    double idle = mainThreadSecondsWaiting();
    std::atomic<bool> done { false };
    auto task = manager->dataTaskWithRequest(NSURLRequest(server.url("/json")),
        [&](const std::optional<NSHTTPURLResponse>&, const ULResponseObject&, const std::optional<Error>&) { done = true; });
    task->resume();
    // Measuring starts only once the server has the request, which keeps the cost of connecting
    // and sending out of the figure.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    // The same measurement as the idle one, now with a task pending, so subtracting leaves the
    // cost of the task alone. The limit of 0.12 s is 8 percent of the 1.5 s window and less than
    // half of what spinning would add.
    double waiting = mainThreadSecondsWaiting();
    // Spinning a millisecond before each 5 ms sleep would add about 0.3 s.
    EXPECT_LT(waiting - idle, 0.12) << "main thread CPU over 1.5 s: " << waiting << " s waiting on the task, " << idle << " s idle";
    // Lets the handler answer; the wait that follows shows that the sleeping loop still notices
    // the completion.
    release = true;
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
}

TEST(ULHTTPSessionManager, TaskListsCanBeAskedFromADelegateCall)
{
    TestHTTPServer server;
    Managed manager(std::nullopt);
    std::atomic<size_t> seen { 0 };
    // Asks for the list from inside a delegate call. If dataTasks() had to wait for that call to
    // return, neither could finish and done would stay false until the wait gave up.
    manager->setDataTaskDidReceiveDataBlock([&](NSURLSession&, NSURLSessionDataTask&, const Data&) { seen = manager->dataTasks().size(); });
    bool done = false;
    auto task = manager->dataTaskWithRequest(NSURLRequest(server.url("/json")),
        [&](const std::optional<NSHTTPURLResponse>&, const ULResponseObject&, const std::optional<Error>&) { done = true; });
    task->resume();
    ASSERT_TRUE(waitFor([&] { return done; }));
    // The task still counts as running while its data is being delivered.
    EXPECT_EQ(seen.load(), 1u);
    // The session lets go of a finished task on its own thread, which may come after the completion.
    EXPECT_TRUE(waitFor([&] { return manager->tasks().empty(); }));
}

TEST(ULHTTPSessionManager, InvalidationPostsAndForgetsTaskDelegates)
{
    auto manager = ULHTTPSessionManager::makeWithBaseURL(std::nullopt);
    // The task is never resumed, so nothing is contacted at this address. It is created without a
    // completion block, and the manager is still expected to register a delegate for it.
    auto task = manager->dataTaskWithRequest(NSURLRequest("http://127.0.0.1:1/"), nullptr);
    EXPECT_TRUE(manager->delegateForTask(*task));
    std::atomic<bool> posted { false }; // posted on the session's delegate queue
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        ULURLSessionDidInvalidateNotification, nullptr, nullptr, [&](const NSNotification&) { posted = true; });
    manager->invalidateSessionCancelingTasks(false);
    ASSERT_TRUE(waitFor([&] { return posted.load(); }));
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    // The test still holds the task, so the missing delegate comes from the invalidation and not
    // from the task having gone away.
    EXPECT_FALSE(manager->delegateForTask(*task));
}

TEST(ULHTTPSessionManager, UnbuildableRequestCallsFailureAndGivesNoTask)
{
    Managed manager(std::nullopt);
    Outcome outcome;
    // The space makes the host invalid, so no URL can be formed. The caller learns of it twice: by
    // the null task and by the failure block.
    auto task = manager->GET("http://bad host/", Value(), succeed(outcome), fail(outcome));
    EXPECT_FALSE(task);
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, NSURLErrorBadURL);
    EXPECT_TRUE(outcome.onMainThread);
}

} // namespace

// Seeded replies through the session manager against a plain model of where each step runs: the
// completion once on the completion queue (the main queue or the caller's), with the bytes the
// server recorded sending; a serializer of the caller's own class on the processing queue; the
// completion notification on main after the completion; the completion group empty only after
// every completion. Plain serializers (whose replies skip the processing queue), the caller's
// own and JSON ones are mixed on one session, several requests in flight at once.
// TARVO_UL_SESSION_SEEDS sets how many seeds (a long run).
namespace {

// Must match the label that the session manager gives its processing queue; the seeded test
// compares recorded labels with it.
constexpr const char* kProcessingQueueLabel = "com.quorvanet.networking.session.manager.processing";

// Notes the queue it is called on, then leaves the decoding to the base class, so its results
// equal those of the plain serializer and only the place of execution is new information.
class QueueRecordingSerializer final : public ULHTTPResponseSerializer {
public:
    ULResponseObject responseObjectForResponse(
        const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const override
    {
        std::lock_guard guard(lock);
        labels.push_back(DispatchQueue::currentLabel());
        return ULHTTPResponseSerializer::responseObjectForResponse(response, data, error);
    }
    // Both members are mutable because the overridden method is const yet has to record. Readers
    // outside the class take the same lock.
    mutable std::mutex lock;
    mutable std::vector<std::string> labels;
};

// The seeded test casts random() % 3 to this type, so the values must stay contiguous from zero
// and that 3 must follow any added kind.
enum class SerializerKind { Plain, Recording, JSON };

// One planned request. For Plain and Recording, length is the size of the body; for JSON it is
// only the size of the padding inside it.
struct SeededRequest {
    int id { 0 };
    int status { 200 };
    size_t length { 0 };
    SerializerKind kind { SerializerKind::Plain };
};

// What was observed for one request, filled in two steps: the completion writes the first fields,
// then the notification writes posted and the rest. Both steps hold outcomeLock.
struct SeededOutcome {
    int completions { 0 };
    bool onCompletionQueue { false };
    bool succeeded { false };
    ULResponseObject object;
    bool posted { false };
    bool postedAfterCompletion { false };
    Value userInfo;
};

} // namespace

// Each seed picks a completion queue, makes a fresh group and runs four batches. A batch starts
// its requests together, waits for their notifications, waits for the group to empty, and then
// checks every request against its plan.
TEST(ULHTTPSessionManager, SeededRepliesFollowTheModelOfQueuesBytesAndGroup)
{
    TestHTTPServer server;
    std::mutex sentLock;
    std::map<int, std::string> sent; // what the server wrote, by request id
    server.server().Get("/seeded", [&](const httplib::Request& request, httplib::Response& response) {
        int id = std::stoi(request.get_param_value("id"));
        size_t length = std::stoul(request.get_param_value("length"));
        bool json = request.get_param_value("json") == "1";
        std::string body;
        if (json) {
            // The padding may be empty but the body never is: id 5 with length 3 gives
            // {"id":5,"pad":"ppp"}, and length 0 still parses.
            body = "{\"id\":" + std::to_string(id) + ",\"pad\":\"" + std::string(length, 'p') + "\"}";
        } else {
            // Letters cycle from a start that depends on the id, so a body delivered to the wrong
            // request shows up. Id 3 starts at 3 * 7 % 26 = 21, the letter v, while id 4 starts at
            // 28 % 26 = 2, the letter c.
            for (size_t i = 0; i < length; ++i)
                body.push_back(char('a' + (id * 7 + int(i)) % 26));
        }
        response.status = std::stoi(request.get_param_value("status"));
        response.set_content(body, json ? "application/json" : "application/octet-stream");
        // Stored before the handler returns, and the server library sends the response only after
        // that, so the record exists by the time a client sees the reply.
        std::lock_guard guard(sentLock);
        sent[id] = body;
    });
    Managed manager(server.url("/"));
    auto serialQueue = DispatchQueue::make("seeded.completion");
    auto plain = ULHTTPResponseSerializer::serializer();
    auto recording = std::make_shared<QueueRecordingSerializer>();
    auto json = ULJSONResponseSerializer::serializer();

    const char* seedText = std::getenv("TARVO_UL_SESSION_SEEDS");
    // Unset, non-numeric, zero or negative text falls back to 12 seeds, because atoi yields 0 for
    // text that is not a number.
    int seeds = seedText && std::atoi(seedText) > 0 ? std::atoi(seedText) : 12;
    // Runs on across seeds, so ids never repeat and entries in the sent map are not overwritten.
    int nextId = 1;
    // Stops at the first seed with a failure, so the output points at that seed instead of burying
    // it under later ones.
    for (int seed = 1; seed <= seeds && !HasFailure(); ++seed) {
        // Choices are taken directly from the generator with %, and its sequence is fixed by the
        // C++ standard, so a failing seed number replays the same plan.
        std::mt19937 random { unsigned(seed) };
        bool onMain = random() % 2 == 0;
        manager->setCompletionQueue(onMain ? nullptr : serialQueue);
        auto group = DispatchGroup::make();
        manager->setCompletionGroup(group);
        std::mutex outcomeLock;
        std::map<int, SeededOutcome> outcomes;
        // The keys hold the tasks strongly, so a finished task's address cannot be reused by a
        // later one while this map lives.
        std::map<std::shared_ptr<NSURLSessionDataTask>, int> ids;
        auto token = NSNotificationCenter::defaultCenter()->addObserverForName(ULNetworkingTaskDidCompleteNotification, nullptr, nullptr,
            [&](const NSNotification& notification) {
                // An object of another type casts to null, which is never a key here, so foreign
                // notifications fall through to the return below.
                auto task = std::dynamic_pointer_cast<NSURLSessionDataTask>(notification.object);
                auto it = ids.find(task);
                if (it == ids.end())
                    return;
                std::lock_guard guard(outcomeLock);
                auto& outcome = outcomes[it->second];
                outcome.posted = true;
                // True only if the completion has already run exactly once, which checks order and
                // count together.
                outcome.postedAfterCompletion = outcome.completions == 1;
                outcome.userInfo = notification.userInfo;
            });
        for (int batch = 0; batch < 4; ++batch) {
            std::vector<SeededRequest> requests(1 + random() % 4);
            for (auto& request : requests) {
                request.id = nextId++;
                int roll = int(random() % 10);
                // Rolls 0 to 6 give 200, 7 and 8 give 404, and 9 gives 500, so about seven in ten
                // requests succeed.
                request.status = roll < 7 ? 200 : roll < 9 ? 404 : 500;
                // About a third of the bodies are empty on purpose; the others range from 0 to
                // 2999.
                request.length = random() % 3 == 0 ? 0 : random() % 3000;
                request.kind = SerializerKind(random() % 3);
            }
            {
                // The previous batch has fully finished by now, so clearing leaves only this
                // batch's labels to be counted.
                std::lock_guard guard(recording->lock);
                recording->labels.clear();
            }
            for (auto& request : requests) {
                // Switched before each request while earlier ones are still in flight. This works
                // only because a task keeps the serializer that was set when it was created.
                manager->setResponseSerializer(request.kind == SerializerKind::Plain ? plain
                        : request.kind == SerializerKind::Recording                 ? std::shared_ptr<ULHTTPResponseSerializer>(recording)
                                                                                     : std::shared_ptr<ULHTTPResponseSerializer>(json));
                int id = request.id;
                // The id, onMain and group are copied, since the id ends with this loop pass. The
                // group is polled with a zero timeout, so the check does not block the queue it
                // runs on.
                auto record = [&, id, onMain, group](bool succeeded, const ULResponseObject& object) {
                    // The completion runs inside the group: it is not empty while this block runs.
                    bool right = (onMain ? dispatchIsMainThread() : DispatchQueue::currentLabel() == "seeded.completion") && !group->wait(0);
                    std::lock_guard guard(outcomeLock);
                    auto& outcome = outcomes[id];
                    // Counted instead of set to true, so that a completion delivered twice is
                    // caught.
                    ++outcome.completions;
                    outcome.onCompletionQueue = right;
                    outcome.succeeded = succeeded;
                    outcome.object = object;
                };
                std::string query = "seeded?id=" + std::to_string(id) + "&status=" + std::to_string(request.status)
                    + "&length=" + std::to_string(request.length) + "&json=" + (request.kind == SerializerKind::JSON ? "1" : "0");
                auto task = manager->GET(query, Value(),
                    [record](const auto&, const ULResponseObject& object) { record(true, object); },
                    [record](const auto&, const Error&) { record(false, {}); });
                ASSERT_TRUE(task);
                // Filled in after the task has started, without a lock: notifications are handled
                // on the main thread, which is busy in this loop and reaches them only inside
                // waitFor.
                ids[task] = id;
            }
            // Waits for the notifications because they are the last event expected per request; a
            // missing completion then shows up as a wrong count below.
            ASSERT_TRUE(waitFor([&] {
                std::lock_guard guard(outcomeLock);
                for (auto& request : requests)
                    if (!outcomes[request.id].posted)
                        return false;
                return true;
            })) << "seed " << seed;
            // Every completion has run: the group empties (each stage that entered it left).
            bool emptied = false;
            // Queues a block for the moment the group becomes empty. A stage that entered without
            // leaving would keep it from running, and the wait would give up after 10 seconds.
            group->notify(DispatchQueue::main(), [&] { emptied = true; });
            EXPECT_TRUE(waitFor([&] { return emptied; }, 10)) << "seed " << seed << ": the group stayed entered";
            size_t recorded = 0;
            for (auto& request : requests) {
                std::string body;
                {
                    std::lock_guard guard(sentLock);
                    body = sent[request.id];
                }
                std::lock_guard guard(outcomeLock);
                auto& outcome = outcomes[request.id];
                std::string what = "seed " + std::to_string(seed) + ", request " + std::to_string(request.id);
                bool accepted = request.status >= 200 && request.status < 300;
                EXPECT_EQ(outcome.completions, 1) << what;
                EXPECT_TRUE(outcome.onCompletionQueue) << what << ": the completion ran off its queue or outside the group";
                EXPECT_EQ(outcome.succeeded, accepted) << what << " (status " << request.status << ")";
                EXPECT_TRUE(outcome.postedAfterCompletion) << what << ": the notification came before the completion";
                // The raw bytes are expected for refused statuses and for empty bodies too, as
                // data of length zero and not as a missing entry.
                ASSERT_TRUE(outcome.userInfo[ULNetworkingTaskDidCompleteResponseDataKey].isData()) << what;
                EXPECT_EQ(outcome.userInfo[ULNetworkingTaskDidCompleteResponseDataKey].data()->toString(), body) << what;
                // The error entry has to be absent exactly when the status was accepted, so a
                // stray error on success fails as well as a lost one.
                EXPECT_EQ(outcome.userInfo[ULNetworkingTaskDidCompleteErrorKey].isMissing(), accepted) << what;
                if (accepted && request.kind == SerializerKind::JSON) {
                    EXPECT_EQ(outcome.object.value["id"].intValue(), request.id) << what;
                } else if (accepted) {
                    ASSERT_TRUE(outcome.object.value.isData()) << what;
                    EXPECT_EQ(outcome.object.value.data()->toString(), body) << what;
                }
                // Adds one per Recording request whatever its status, because the serializer is
                // called for refused replies too.
                recorded += request.kind == SerializerKind::Recording;
            }
            // Labels carry no request id, so they are checked as a set: the right number of calls,
            // all with the same queue label.
            std::lock_guard guard(recording->lock);
            EXPECT_EQ(recording->labels.size(), recorded) << "seed " << seed;
            for (auto& label : recording->labels)
                EXPECT_EQ(label, kProcessingQueueLabel) << "seed " << seed << ": the caller's serializer ran off the processing queue";
        }
        // The observer's block refers to this seed's ids and outcomes, which are destroyed at the
        // end of the loop pass.
        NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    }
    manager->setCompletionQueue(nullptr);
    manager->setCompletionGroup(nullptr);
}
