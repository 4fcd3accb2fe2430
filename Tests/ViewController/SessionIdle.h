// Waiting for the session manager to fall idle: nothing queued, nothing in flight, and every reply
// handed to its delegate. A request leaves the in-flight list before its delegate hears the reply
// on the session's queue, so the lists alone go empty before the delegate's hop to the main queue
// is even queued; the queue's own count covers that gap. The main queue is run once more after,
// so what the last reply queued there has happened when this returns.
#pragma once

#include "Networking/TRSessionManager.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Tests/Support/HangGuard.h"

inline bool sessionIsIdle()
{
    auto manager = TRSessionManager::defaultManager();
    return manager->launchingRequests().empty() && manager->sessionRequestsArray().empty()
        && manager->sessionOperationQueue()->operationCount() == 0;
}

inline bool waitUntilSessionIdle(UITestDriver& driver, double timeoutSeconds = hangGuardSeconds)
{
    bool idle = driver.pumpUntil(sessionIsIdle, timeoutSeconds);
    driver.settle();
    return idle;
}
