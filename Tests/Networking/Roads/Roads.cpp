/*
 * Holds the table of roads by which a reply's body reaches memory, and runs calls on them so that
 * a test can see what became of the body. Each road starts its call, applies the limits and
 * timeouts of the Call that it supports, and reports an Outcome: the URL error code, the body
 * left, the bytes handed to readers and the number of endings. The objects a start returns keep
 * the call alive and, when released, undo what it set or cancel its session. runCalls gathers the
 * outcomes under one lock while the main run loop turns.
 */
#include "Tests/Networking/Roads/Roads.h"

#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Libraries/URLLoading/ULURLResponseSerialization.h"
#include "Networking/TRSessionManager.h"
#include "Networking/TRURLJSONRequest.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Net/CFHTTPReadStream.h"
#include "Platform/Net/NSURLConnection.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/Net/NSURLSessionConfiguration.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// The limit, the session's timeout and the choice of inflating are no part of the request; the
// roads that support them read them from the Call themselves.
NSURLRequest requestFor(const Call& call)
{
    NSURLRequest request(call.url);
    request.setHTTPMethod(call.method);
    for (auto& [name, value] : call.headers)
        request.setValueForHTTPHeaderField(value, name);
    if (!call.body.empty())
        request.setHTTPBody(Data::fromString(call.body));
    request.setTimeoutInterval(call.interval);
    return request;
}

// The URL loading code of an error or of one beneath it; -1 for an error of none (but a reader's
// refusal of a status, which is no failure of the transfer).
long urlErrorCode(const std::optional<Error>& failure)
{
    // Goes down the chain of underlying errors to the first one of a URL loading domain. A
    // serializer's error wrapped around NSURLErrorTimedOut thus gives the timeout's code. The walk
    // stops where the user info is no dictionary or holds no further error.
    for (auto error = failure; error;) {
        if (error->domain == NSURLErrorDomain || error->domain == kCFErrorDomainCFNetwork)
            return error->code;
        error = error->userInfo.isDictionary() ? ULErrorFromValue(error->userInfo[NSUnderlyingErrorKey])
                                               : std::nullopt;
    }
    // Reached when the chain held no URL loading error; no failure at all gives 0 as well.
    return failure && failure->domain != ULNetworkingErrorDomain ? -1 : 0;
}

// Here answered hangs on the code and not on the error. A 404 that the serializer refuses has code
// 0, so it counts as answered with status 404, and the error's text is still reported. An error of
// an unrelated domain has code -1 and makes the call unanswered.
Outcome ended(const std::optional<NSHTTPURLResponse>& response, const std::optional<Error>& error,
    std::string body, size_t readBytes = 0)
{
    Outcome outcome;
    outcome.at = std::chrono::steady_clock::now();
    outcome.code = urlErrorCode(error);
    outcome.answered = response.has_value() && outcome.code == 0;
    outcome.timedOut = outcome.code == NSURLErrorTimedOut;
    outcome.status = response ? response->statusCode() : 0;
    outcome.body = std::move(body);
    outcome.readBytes = readBytes;
    outcome.endings = 1;
    outcome.error = error ? error->description() : "";
    return outcome;
}

// Sets a process-wide limit for as long as the result lives.
std::shared_ptr<void> limiting(int64_t limit, std::function<int64_t()> get, std::function<void(int64_t)> set)
{
    // Zero or less means the caller asked for no limit: the setting stays untouched and there is
    // nothing to restore.
    if (limit <= 0)
        return nullptr;
    int64_t before = get();
    set(limit);
    // A shared_ptr made with a deleter runs it even for a null pointer, once the last owner goes.
    // The result compares equal to null, so its value does not tell whether a limit was set.
    return std::shared_ptr<void>(nullptr, [before, set](void*) { set(before); });
}

// The bytes of a value a reader could take a reply's body from.
size_t bytesIn(const Value& value)
{
    if (value.isNil() || value.isMissing())
        return 0;
    if (auto data = value.data())
        return data->length();
    if (auto text = value.string())
        return text->size();
    // A parsed dictionary or array is measured by its description. The number shows that something
    // was there to read; it is not the length of the body that was received.
    return value.description().size();
}

// MARK: The service client's session

// A call of the service's own kind, a JSON request on the session manager's configuration,
// whose hook counts the replies it is handed.
class ServiceCall final : public TRURLJSONRequest {
public:
    static std::shared_ptr<ServiceCall> make(const NSURLRequest& request)
    {
        auto made = std::shared_ptr<ServiceCall>(new ServiceCall);
        // Stored before setUp, so that the request() hook already returns it when the base class
        // asks.
        made->_request = request;
        made->setUp(Form::Argument);
        return made;
    }
    // The extra 1 makes the call itself show: a hook run with a nil reply still adds 1, so zero
    // means it was not run at all.
    void didReceiveJSONObject(const Value& body) override { hooked += 1 + bytesIn(body); }
    std::atomic<size_t> hooked { 0 };

protected:
    NSURLRequest request() override { return _request; }

private:
    ServiceCall() = default;
    NSURLRequest _request;
};

// The transfer's ending is the data request's report; the parsed reply follows it at once, and
// the outcome goes with it. A JSON layer's own failure after that (a body that is no envelope)
// is no ending of the transfer.
struct ServiceListener final : TRURLJSONRequestDelegate {
    Finished finished;
    std::optional<Error> error;
    int endings { 0 };
    // Neither report finishes the call; they count, and the outcome goes out with the parsed reply
    // below.
    void trDataRequestSucceedReceiveData(TRURLDataRequest&, const Data&) override { ++endings; }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>& failure) override
    {
        ++endings;
        error = failure;
        return true;
    }
    void trJSONRequestDidReceiveJSONObject(TRURLJSONRequest& request, const Value& reply) override
    {
        auto task = request.dataTask();
        auto& call = static_cast<ServiceCall&>(request);
        // readBytes joins two readers, the reply handed to this delegate and what the hook has
        // counted so far. It is 0 when the reply is nil and the hook did not run.
        Outcome outcome = ended(task ? task->response() : std::nullopt, error, request.data().toString(),
            bytesIn(reply) + call.hooked);
        // Replaces the 1 that ended fills in: a success report followed by a failure gives 2, and
        // a reply with no report before it gives 0.
        outcome.endings = endings;
        finished(std::move(outcome));
        request.finishSession();
    }
};

std::shared_ptr<void> serviceCall(const Call& call, Finished finished)
{
    auto configuration = TRSessionManager::defaultManager()->defaultConfiguration();
    // The configuration belongs to the default session manager and outlives this call, so its
    // limit is lent and later put back. It has to be set before the request is made and launched.
    auto limit = limiting(
        call.limit, [configuration] { return configuration->maximumBodyLength(); },
        [configuration](int64_t bytes) { configuration->setMaximumBodyLength(bytes); });
    auto listener = std::make_shared<ServiceListener>();
    listener->finished = std::move(finished);
    auto request = ServiceCall::make(requestFor(call));
    request->setDelegate(listener);
    EXPECT_TRUE(request->launch()) << call.url;
    // The limit's holder travels with the request and its listener, so the former limit returns
    // when the caller lets go of the result and not when this function ends.
    return std::make_shared<
        std::tuple<std::shared_ptr<ServiceCall>, std::shared_ptr<ServiceListener>, std::shared_ptr<void>>>(
        request, listener, limit);
}

// MARK: The connection both image loaders start

// They decode only once it finished loading: a failed connection leaves them no body.
struct ConnectionCall final : NSURLConnectionDelegate {
    Finished finished;
    std::optional<NSHTTPURLResponse> response;
    std::string body;
    void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& given) override
    {
        response = given;
    }
    void connectionDidReceiveData(NSURLConnection&, const Data& data) override { body += data.stringView(); }
    void connectionDidFinishLoading(NSURLConnection&) override
    {
        finished(ended(response, std::nullopt, body));
    }
    void connectionDidFailWithError(NSURLConnection&, const Error& error) override
    {
        finished(ended(response, error, ""));
    }
};

std::shared_ptr<void> connectionCall(const Call& call, Finished finished)
{
    // This limit is static, shared by the connections of the process, so it is set before the
    // connection is made and goes back when the returned tuple is released.
    auto limit
        = limiting(call.limit, NSURLConnection::maximumBodyLength, NSURLConnection::setMaximumBodyLength);
    auto listener = std::make_shared<ConnectionCall>();
    listener->finished = std::move(finished);
    return std::make_shared<std::tuple<std::shared_ptr<NSURLConnection>, std::shared_ptr<void>>>(
        NSURLConnection::make(requestFor(call), listener), limit);
}

// MARK: The URL loading managers

// The HTTP serializer, counting the bytes it is asked to read.
class CountingSerializer final : public ULHTTPResponseSerializer {
public:
    ULResponseObject responseObjectForResponse(const std::optional<NSHTTPURLResponse>& response,
        const Data& data, std::optional<Error>& error) const override
    {
        // Counted before the base class looks at the response, so bytes handed over for a reply it
        // then refuses count as read.
        read += data.length();
        return ULHTTPResponseSerializer::responseObjectForResponse(response, data, error);
    }
    // Mutable because the overridden method is const, and atomic because the count may be raised
    // on one thread and read on another.
    mutable std::atomic<size_t> read { 0 };
};

// One session of the default configuration carries every operation: a call's limit is not its.
std::shared_ptr<void> operationCall(const Call& call, Finished finished)
{
    auto manager = ULHTTPRequestOperationManager::manager();
    auto serializer = std::make_shared<CountingSerializer>();
    manager->setResponseSerializer(serializer);
    // Holds the serializer so that its count can be read when the operation ends. The body is the
    // operation's own data, so bytes still kept after a failure show in the outcome.
    auto end = [finished, serializer](const std::shared_ptr<ULHTTPRequestOperation>& operation,
                   const std::optional<Error>& error) {
        auto data = operation->responseData();
        finished(ended(operation->response(), error, data ? data->toString() : "", serializer->read));
    };
    auto operation = manager->HTTPRequestOperationWithRequest(
        requestFor(call),
        [end](const auto& operation, const ULResponseObject&) { end(operation, std::nullopt); },
        [end](const auto& operation, const Error& error) { end(operation, error); });
    manager->operationQueue()->addOperation(operation);
    return manager;
}

// The plain serializer, as the system's callers use it: its answer is handed on unchanged. The
// outcome waits for the task's completion notification, which carries the body too.
std::shared_ptr<void> sessionManagerCall(const Call& call, Finished finished)
{
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    // Zero or less leaves the configuration's own limit in force.
    if (call.limit > 0)
        configuration->setMaximumBodyLength(call.limit);
    if (call.sessionInterval > 0)
        configuration->setTimeoutIntervalForRequest(call.sessionInterval);
    auto manager = ULHTTPSessionManager::makeWithBaseURL(std::nullopt, configuration);
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    // The completion handler and the notification may come in either order and on different
    // threads. Both write here under the lock, and the later of the two sends the outcome.
    struct State {
        std::mutex lock;
        std::optional<Outcome> outcome;
        std::optional<size_t> posted;
        std::shared_ptr<NSURLSessionDataTask> task;
        Finished finished;
        // Call it with the lock held. If the handler comes first, posted is still empty and
        // nothing is sent; a notification carrying 40 bytes then adds 40 to readBytes and sends
        // the outcome.
        void reportOnceBoth()
        {
            if (!outcome || !posted)
                return;
            outcome->readBytes += *posted;
            finished(*outcome);
        }
    };
    auto state = std::make_shared<State>();
    state->finished = std::move(finished);
    auto token
        = NSNotificationCenter::defaultCenter()->addObserverForName(ULNetworkingTaskDidCompleteNotification,
            nullptr, nullptr, [state](const NSNotification& notification) {
                std::lock_guard guard(state->lock);
                // The observer is registered for no particular sender, so it also hears of tasks
                // of other calls running at the same time, which must not count here.
                if (!state->task || notification.object != state->task)
                    return;
                // A notification without a dictionary still sets posted, to 0; left empty, it
                // would hold the outcome back for good.
                state->posted = notification.userInfo.isDictionary()
                    ? bytesIn(notification.userInfo[ULNetworkingTaskDidCompleteResponseDataKey])
                        + bytesIn(notification.userInfo[ULNetworkingTaskDidCompleteSerializedResponseKey])
                    : 0;
                state->reportOnceBoth();
            });
    auto task = manager->dataTaskWithRequest(requestFor(call),
        [state](const std::optional<NSHTTPURLResponse>& response, const ULResponseObject& object,
            const std::optional<Error>& error) {
            std::lock_guard guard(state->lock);
            // A repeated completion goes straight to finished without waiting for a notification.
            // runCalls keeps the first outcome it gets and adds one ending for each further one.
            if (state->outcome)
                return state->finished(*state->outcome);
            const Data* data = object.value.data();
            // The same object gives both the body and the first share of readBytes; the
            // notification adds its own share later.
            state->outcome = ended(response, error, data ? data->toString() : "", bytesIn(object.value));
            state->reportOnceBoth();
        });
    {
        // The task must be known before it is resumed, since the observer passes over
        // notifications until then.
        std::lock_guard guard(state->lock);
        state->task = task;
    }
    task->resume();
    // The session lets go of its manager once invalidated.
    return std::shared_ptr<void>(manager.get(), [manager, token](void*) {
        // The observer goes first, so the cancelling that follows posts nothing to this call. Its
        // block also holds the state, and with it the task.
        NSNotificationCenter::defaultCenter()->removeObserver(token.get());
        manager->invalidateSessionCancelingTasks(true);
    });
}

// MARK: A plain session

struct PlainSessionCall final : NSURLSessionDataDelegate {
    Finished finished;
    std::string body;
    void URLSessionDataTaskDidReceiveData(NSURLSession&, NSURLSessionDataTask&, const Data& data) override
    {
        body += data.stringView();
    }
    void URLSessionTaskDidCompleteWithError(
        NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override
    {
        // After an error the outcome carries an empty body, whatever pieces had been gathered
        // before it.
        finished(ended(task.response(), error, error ? "" : body));
    }
};

std::shared_ptr<void> plainSessionCall(const Call& call, Finished finished)
{
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    if (call.limit > 0)
        configuration->setMaximumBodyLength(call.limit);
    // This is the session's timeout, set apart from the interval that requestFor puts on the
    // request itself, so a test can give the two different values.
    if (call.sessionInterval > 0)
        configuration->setTimeoutIntervalForRequest(call.sessionInterval);
    auto delegate = std::make_shared<PlainSessionCall>();
    delegate->finished = std::move(finished);
    auto session = NSURLSession::sessionWithConfiguration(configuration, delegate);
    session->dataTaskWithRequest(requestFor(call))->resume();
    // The session holds its delegate until it is invalidated.
    return std::shared_ptr<void>(session.get(), [session](void*) { session->invalidateAndCancel(); });
}

// MARK: The request engine

std::shared_ptr<void> requestEngineCall(const Call& call, Finished finished)
{
    auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString(call.url));
    request->setRequestMethod(call.method);
    for (auto& [name, value] : call.headers)
        request->addRequestHeader(name, value);
    if (!call.body.empty())
        request->appendPostData(Data::fromString(call.body));
    request->setTimeOutSeconds(call.interval);
    request->setUseCookiePersistence(false);
    // The limit belongs to this one request, so nothing has to be restored afterwards.
    if (call.limit > 0)
        request->setMaximumResponseBodyLength(uint64_t(call.limit));
    // The engine's switch has the opposite sense: true waits for the whole compressed body, so
    // reading and inflating together needs false.
    request->setShouldWaitToInflateCompressedResponses(!call.inflatesAsItReads);
    // The request keeps the block, and a strong pointer in it would keep the request alive in
    // turn. If it has gone by the time the block runs, a bare outcome with one ending is sent.
    std::weak_ptr<HRHTTPRequest> weak = request;
    auto report = [weak, finished] {
        auto request = weak.lock();
        Outcome outcome;
        outcome.at = std::chrono::steady_clock::now();
        outcome.endings = 1;
        if (!request)
            return finished(outcome);
        std::optional<Error> error;
        if (request->error())
            error = *request->error();
        outcome.code = urlErrorCode(error);
        // Stricter than ended: any error makes the call unanswered, even one that leaves code at
        // 0.
        outcome.answered = !error && request->responseStatusCode() > 0;
        // A timeout is told by the engine's own error code, since code above holds a URL loading
        // error's number or -1.
        outcome.timedOut = error && error->code == HRRequestTimedOutErrorType;
        outcome.status = request->responseStatusCode();
        // What the engine's own readers (the listings, the text) take the body from.
        if (auto body = request->responseData())
            outcome.body = body->toString();
        if (error)
            outcome.error = error->description();
        finished(outcome);
    };
    request->setCompletionBlock(report);
    request->setFailedBlock(report);
    // A queue of its own: the shared one runs four at a time, and these calls run together.
    auto queue = NSOperationQueue::make();
    queue->setMaxConcurrentOperationCount(64);
    queue->addOperation(request);
    return std::make_shared<std::pair<std::shared_ptr<HRHTTPRequest>, std::shared_ptr<NSOperationQueue>>>(
        request, queue);
}

} // namespace

const std::vector<Road>& roads()
{
    // Lives as long as the process and is never changed, so the row pointers handed out by
    // roadRows stay valid.
    static const std::vector<Road> all {
        { "service client", serviceCall },
        { "image connection", connectionCall },
        { "operation manager", operationCall, false, false },
        { "session manager", sessionManagerCall },
        { "request engine", requestEngineCall, true },
    };
    return all;
}

const Road& plainSessionRoad()
{
    // Kept out of the table, so roadRows does not list it; a test that wants it has to ask for it
    // by name.
    static const Road road { "plain session", plainSessionCall };
    return road;
}

std::vector<RoadRow> roadRows()
{
    std::vector<RoadRow> rows;
    for (auto& road : roads()) {
        // A request engine road gets two rows, inflating after and during the read. With five
        // roads, one of them the engine, this gives six rows.
        rows.push_back({ &road, false });
        if (road.requestEngine)
            rows.push_back({ &road, true });
    }
    return rows;
}

std::vector<Outcome> runCalls(const std::vector<std::pair<const Road*, Call>>& calls)
{
    struct Shared {
        std::mutex lock;
        std::vector<Outcome> outcomes;
        std::vector<bool> ended;
        std::atomic<size_t> left { 0 };
    };
    // The callbacks own it too, so one that arrives after the guard time has run out still writes
    // to live memory.
    auto shared = std::make_shared<Shared>();
    // The slots exist before any call starts, as a callback may fill its own while the loop is
    // still starting others.
    shared->outcomes.resize(calls.size());
    shared->ended.resize(calls.size());
    shared->left = calls.size();
    std::vector<std::shared_ptr<void>> kept;
    for (size_t i = 0; i < calls.size(); ++i) {
        kept.push_back(calls[i].first->start(calls[i].second, [shared, i](Outcome outcome) {
            std::lock_guard guard(shared->lock);
            // A road that ends twice: the first outcome stands, the ending counts.
            if (shared->ended[i]) {
                ++shared->outcomes[i].endings;
                return;
            }
            shared->ended[i] = true;
            shared->outcomes[i] = std::move(outcome);
            // Lowered at a call's first ending only, so left reaches 0 exactly when all calls have
            // ended once.
            --shared->left;
        }));
    }
    // Turning the main run loop lets callbacks meant for the main thread arrive. A call still
    // running after the guard time fails the test and keeps its default Outcome.
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return shared->left.load() == 0; }, hangGuardSeconds))
        << shared->left.load() << " calls did not end";
    // Releasing the objects can cancel sessions and bring further callbacks. The lock is not yet
    // held, so they can get in, and an ending they report before the copy below is counted.
    kept.clear();
    std::lock_guard guard(shared->lock);
    return shared->outcomes;
}

// Puts all the calls on one road. The road is kept by pointer and must outlive the run; the calls
// are copied.
std::vector<Outcome> runCalls(const Road& road, const std::vector<Call>& calls)
{
    std::vector<std::pair<const Road*, Call>> all;
    for (auto& call : calls)
        all.emplace_back(&road, call);
    return runCalls(all);
}
