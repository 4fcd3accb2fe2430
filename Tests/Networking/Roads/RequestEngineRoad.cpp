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
    bool refused = request->error() && request->error()->code == HRConnectionFailureErrorType;
    return { !refused && request->responseStatusCode() > 0, long(request->responseStatusCode()) };
}
