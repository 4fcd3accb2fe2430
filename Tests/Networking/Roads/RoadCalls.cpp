/*
 * Starts calls on several networking stacks side by side and brings their different callbacks down
 * to one Outcome each. A road's start function builds the request, launches it and returns an
 * owner of the objects involved; the road's listener or block passes its result through ended to
 * the Finished it was given. runCalls starts the whole list, runs the main run loop until the
 * calls have ended or the guard time is over, and then lets the owners go.
 */
#include "Tests/Networking/Roads/RoadCalls.h"

#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Libraries/URLLoading/ULURLResponseSerialization.h"
#include "Networking/TRURLDataRequest.h"
#include "Platform/Net/NSURLConnection.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

NSURLRequest requestFor(const Call& call)
{
    NSURLRequest request(call.url);
    request.setHTTPMethod(call.method);
    for (auto& [name, value] : call.headers)
        request.setValueForHTTPHeaderField(value, name);
    // Without a body the setter is not called at all, so a plain GET carries no body object
    // instead of an empty one.
    if (!call.body.empty())
        request.setHTTPBody(Data::fromString(call.body));
    request.setTimeoutInterval(call.interval);
    return request;
}

// An error outweighs a response, yet status and body are kept beside it. A 200 head followed by a
// timeout gives answered false, timedOut true and status 200, with whatever part of the body the
// caller passed in.
Outcome ended(
    const std::optional<NSHTTPURLResponse>& response, const std::optional<Error>& error, std::string body)
{
    Outcome outcome;
    outcome.at = std::chrono::steady_clock::now();
    outcome.answered = !error && response.has_value();
    outcome.timedOut = error && error->domain == NSURLErrorDomain && error->code == NSURLErrorTimedOut;
    outcome.status = response ? response->statusCode() : 0;
    outcome.body = std::move(body);
    outcome.error = error ? error->description() : "";
    return outcome;
}

// The service client's session: a data request of its own on the session manager's configuration.
class ServiceCallRequest final : public TRURLDataRequest {
public:
    // The task is prepared but not launched, which leaves the caller room to set the delegate
    // first.
    static std::shared_ptr<ServiceCallRequest> make(const NSURLRequest& request)
    {
        auto made = std::shared_ptr<ServiceCallRequest>(new ServiceCallRequest);
        made->makeSession();
        made->prepareTask(request);
        return made;
    }
};

struct ServiceCallListener final : TRURLDataRequestDelegate {
    Finished finished;
    void trDataRequestSucceedReceiveData(TRURLDataRequest& request, const Data& data) override
    {
        report(request, std::nullopt, data);
    }
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override
    {
        report(request, error, request.data());
        return true;
    }
    // Both endings come through here. The response is taken from the task and handed on before
    // finishSession, so nothing is read from the request after its session is finished.
    void report(TRURLDataRequest& request, const std::optional<Error>& error, const Data& data)
    {
        auto task = request.dataTask();
        finished(ended(task ? task->response() : std::nullopt, error, data.toString()));
        request.finishSession();
    }
};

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
        // The pieces received before the failure go along, so a caller can see how much had
        // arrived.
        finished(ended(response, error, body));
    }
};

std::shared_ptr<void> serviceCall(const Call& call, Finished finished)
{
    auto listener = std::make_shared<ServiceCallListener>();
    listener->finished = std::move(finished);
    auto request = ServiceCallRequest::make(requestFor(call));
    // The delegate has to be in place before launch, or an early ending could find nobody to
    // report to.
    request->setDelegate(listener);
    EXPECT_TRUE(request->launch()) << call.url;
    return std::make_shared<
        std::pair<std::shared_ptr<ServiceCallRequest>, std::shared_ptr<ServiceCallListener>>>(
        request, listener);
}

std::shared_ptr<void> connectionCall(const Call& call, Finished finished)
{
    auto listener = std::make_shared<ConnectionCall>();
    listener->finished = std::move(finished);
    return NSURLConnection::make(requestFor(call), listener);
}

std::shared_ptr<void> operationCall(const Call& call, Finished finished)
{
    auto manager = ULHTTPRequestOperationManager::manager();
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    // One function serves success and failure. The body comes from the operation's own data and
    // not from the serialized object, so it is reported after a failure too.
    auto end = [finished](const std::shared_ptr<ULHTTPRequestOperation>& operation,
                   const std::optional<Error>& error) {
        auto data = operation->responseData();
        finished(ended(operation->response(), error, data ? data->toString() : ""));
    };
    auto operation = manager->HTTPRequestOperationWithRequest(
        requestFor(call),
        [end](const auto& operation, const ULResponseObject&) { end(operation, std::nullopt); },
        [end](const auto& operation, const Error& error) { end(operation, error); });
    manager->operationQueue()->addOperation(operation);
    return manager;
}

std::shared_ptr<void> sessionManagerCall(const Call& call, Finished finished)
{
    auto manager = ULHTTPSessionManager::makeWithBaseURL(std::nullopt);
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    auto task = manager->dataTaskWithRequest(requestFor(call),
        [finished](const std::optional<NSHTTPURLResponse>& response, const ULResponseObject& object,
            const std::optional<Error>& error) {
            // Null when the object holds no data, as a failed call may leave it; the body is then
            // reported as empty.
            const Data* data = object.value.data();
            finished(ended(response, error, data ? data->toString() : ""));
        });
    task->resume();
    // The session lets go of its manager once invalidated.
    return std::shared_ptr<void>(
        manager.get(), [manager](void*) { manager->invalidateSessionCancelingTasks(true); });
}

} // namespace

const std::vector<CallRoad>& callRoads()
{
    // Built once on the first call and never changed, so pointers to its rows stay valid for the
    // lists given to runCalls.
    static const std::vector<CallRoad> all {
        { "service client", serviceCall },
        { "image connection", connectionCall },
        { "operation manager", operationCall },
        { "session manager", sessionManagerCall },
        { "request engine", startRequestEngineCall, true },
    };
    return all;
}

std::vector<Outcome> runCalls(const std::vector<std::pair<const CallRoad*, Call>>& calls)
{
    struct Shared {
        std::mutex lock;
        std::vector<Outcome> outcomes;
        std::vector<bool> ended;
        std::atomic<size_t> left { 0 };
    };
    // Shared with the callbacks, because a call that outlasts the guard time may still report
    // after this function has returned.
    auto shared = std::make_shared<Shared>();
    // Sized before the first start: a call may end on another thread while later ones are still
    // being started.
    shared->outcomes.resize(calls.size());
    shared->ended.resize(calls.size());
    shared->left = calls.size();
    std::vector<std::shared_ptr<void>> kept;
    for (size_t i = 0; i < calls.size(); ++i) {
        kept.push_back(calls[i].first->start(calls[i].second, [shared, i](Outcome outcome) {
            std::lock_guard guard(shared->lock);
            // A second ending must not lower the count again. With one call, left would go from 0
            // to the largest size_t, and the wait below could miss the zero it looks for.
            if (shared->ended[i])
                return;
            shared->ended[i] = true;
            shared->outcomes[i] = std::move(outcome);
            --shared->left;
        }));
    }
    // The main run loop has to turn while waiting, so that callbacks delivered there can run. A
    // call that never ends fails the test here and leaves its default Outcome in the result.
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return shared->left.load() == 0; }, hangGuardSeconds))
        << shared->left.load() << " calls did not end";
    // Done before the lock is taken: letting go of a road's objects can cancel a call, whose
    // callback would want the same lock.
    kept.clear();
    std::lock_guard guard(shared->lock);
    return shared->outcomes;
}
