/*
 * Starts one call on HRHTTPRequest through an operation queue and turns whichever end block runs
 * into an Outcome for the caller. The status, body and error are read from the request inside that
 * block, so the returned pair of request and queue must be held until the call has ended.
 */
#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Tests/Networking/Roads/RoadCalls.h"

std::shared_ptr<void> startRequestEngineCall(const Call& call, Finished finished)
{
    auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString(call.url));
    request->setRequestMethod(call.method);
    for (auto& [name, value] : call.headers)
        request->addRequestHeader(name, value);
    if (!call.body.empty())
        request->appendPostData(Data::fromString(call.body));
    request->setTimeOutSeconds(call.interval);
    request->setUseCookiePersistence(false);
    // The request keeps the block, so a strong pointer in it would be a cycle. If the request is
    // already gone, a default Outcome goes out, neither answered nor timed out.
    std::weak_ptr<HRHTTPRequest> weak = request;
    auto report = [weak, finished] {
        auto request = weak.lock();
        Outcome outcome;
        outcome.at = std::chrono::steady_clock::now();
        if (!request)
            return finished(outcome);
        auto error = request->error();
        outcome.answered = !error && request->responseStatusCode() > 0;
        outcome.timedOut = error && error->code == HRRequestTimedOutErrorType;
        outcome.status = request->responseStatusCode();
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
