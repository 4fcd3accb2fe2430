// The request engine's road for the main loop's sleep test (MainLoopSleepTests.cpp).
#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/Foundation/NSURL.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// Starts a request for the URL; gives back whether it has ended.
std::function<bool()> startRequestEngineRequest(const std::string& url)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString(url));
    request->setCompletionBlock([done] { *done = true; });
    request->setFailedBlock([done] { *done = true; });
    request->startAsynchronous();
    return [request, done] { return done->load(); };
}
