/*
 * Runs the request engine on the calling thread, once to learn whether a URL was answered and with
 * what status, once to learn how a reply under a body limit ended. Both functions read the
 * finished request after startSynchronous returns.
 */
#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Tests/Networking/Roads/Roads.h"
#include "Tests/Support/HangGuard.h"

Answer requestEngineRoad(const std::string& url, const Headers& headers)
{
    auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString(url));
    for (auto& [name, value] : headers)
        request->addRequestHeader(name, value);
    request->setTimeOutSeconds(hangGuardSeconds);
    request->setUseCookiePersistence(false);
    request->startSynchronous();
    // Other errors do not count as a refusal: a reply with status 302 and a different error still
    // gives true and 302.
    bool refused = request->error() && request->error()->code == HRConnectionFailureErrorType;
    return { !refused && request->responseStatusCode() > 0, long(request->responseStatusCode()) };
}

Refusal requestEngineRefusal(const std::string& url, uint64_t limit, bool inflatesAsItReads)
{
    auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString(url));
    request->setTimeOutSeconds(hangGuardSeconds);
    request->setUseCookiePersistence(false);
    request->setMaximumResponseBodyLength(limit);
    request->setShouldWaitToInflateCompressedResponses(!inflatesAsItReads);
    Refusal refusal;
    // Both blocks raise one count, so a request that ends in both ways shows 2.
    request->setCompletionBlock([&] { ++refusal.endings; });
    request->setFailedBlock([&] { ++refusal.endings; });
    request->startSynchronous();
    refusal.failed = request->error() != nullptr;
    refusal.code = request->error() ? request->error()->code : 0;
    // What the engine's own readers (the listings, the text) take the body from.
    refusal.bodyLeft = request->responseData().value_or(Data()).length();
    return refusal;
}
