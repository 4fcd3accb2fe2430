// NSNotification: what a notification centre delivers. A value: the poster's object is kept
// alive for as long as a copy of the notification exists (a queued block observer holds one).
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"

#include <memory>
#include <string>

struct NSNotification {
    std::string name;
    std::shared_ptr<Object> object;
    Value userInfo;

    // The platform's accessors, for code that reads like the system's own.
    const std::string& notificationName() const { return name; }
};
