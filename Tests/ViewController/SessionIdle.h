// Waiting for the session manager to fall idle: nothing queued, nothing in flight, every reply
// handed to its delegate and stored, and nothing left on the main queue. A request leaves the
// in-flight list before its delegate hears the reply on the session's queue, so the lists alone go
// empty before the delegate's hop to the main queue is even queued; the queue's own count covers
// that gap. A delegate that stores the reply on a background store hands it to that store's queue
// and returns: the request is over for the session while the reply is still being stored, and its
// screen (its HUD, its rows) hears of it only from the store's block; so blocks of the stores still
// under way count as busy too. The hop itself may send the next request (a detail's reply refreshes
// its comments), so the session counts as idle only once the main queue is empty too: then what the
// last reply led to has happened, or is in the lists again and waited for.
#pragma once

#include "Networking/TRSessionManager.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Tests/Support/HangGuard.h"

inline bool sessionIsIdle()
{
    auto manager = TRSessionManager::defaultManager();
    // In this order: a delegate hands a reply to a store before its operation ends, and a store's
    // block queues its hop to the main queue before it ends.
    return manager->launchingRequests().empty() && manager->sessionRequestsArray().empty()
        && manager->sessionOperationQueue()->operationCount() == 0
        && NSManagedObjectContext::blocksUnderWay() == 0;
}

inline bool waitUntilSessionIdle(UITestDriver& driver, double timeoutSeconds = hangGuardSeconds)
{
    // The lists and the counts first: a reply's hop is queued before its operation or block ends.
    bool idle = driver.pumpUntil(
        [] { return sessionIsIdle() && !DispatchQueue::mainQueueHasWork(); }, timeoutSeconds);
    driver.settle();
    return idle;
}
