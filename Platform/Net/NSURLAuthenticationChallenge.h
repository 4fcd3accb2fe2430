// Authentication challenges of URL sessions: server trust (the protection space carries the
// server's chain) and HTTP Basic and Digest (a 401 answer: host, port, protocol, realm, method).
// A delegate answers with a disposition and a credential.
#pragma once

#include "Platform/Net/NSHTTPURLResponse.h"
#include "Platform/Net/NSURLCredentialStorage.h"

#include <optional>
#include <string>

enum NSURLSessionAuthChallengeDisposition : long {
    NSURLSessionAuthChallengeUseCredential = 0,
    NSURLSessionAuthChallengePerformDefaultHandling = 1,
    NSURLSessionAuthChallengeCancelAuthenticationChallenge = 2,
    NSURLSessionAuthChallengeRejectProtectionSpace = 3,
};

struct NSURLAuthenticationChallenge {
    NSURLProtectionSpace protectionSpace;
    // How many credentials this task already sent for the space and saw refused.
    long previousFailureCount { 0 };
    // The 401 answer that asked (none for server trust).
    std::optional<NSHTTPURLResponse> failureResponse;
    // The credential the storage holds for the space, if any.
    std::optional<NSURLCredential> proposedCredential;
};
