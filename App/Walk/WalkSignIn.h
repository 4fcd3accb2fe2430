// The sign-in road as the sign-in screen takes it, through the request classes: passcode by SMS
// from the stand-in, sign-in, credentials, working folder, session id, then the own record into
// the member's store (not a contact, not specially followed) and saved. The walk uses it until
// the sign-in screen exists, and so do the tests of what comes after sign-in. Main thread; every
// reply is awaited by pumping the main run loop for at most `replyTimeoutSeconds`.
#pragma once

#include "Platform/Foundation/Error.h"

#include <string>

class DevServer;

struct WalkSignedIn {
    std::string name;
    std::string phone;
    std::string userID;
    std::string sessionID;
};

Result<WalkSignedIn> walkSignIn(DevServer& server, double replyTimeoutSeconds = 20);
