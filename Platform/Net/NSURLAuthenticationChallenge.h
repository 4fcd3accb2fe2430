// Authentication challenges of URL sessions, for server trust: the protection space (host,
// port, protocol, method and the server's chain), what a delegate answers (a disposition and a
// credential) and the credential made for a trust.
#pragma once

#include "Platform/Net/SecTrust.h"

#include <optional>
#include <string>

inline constexpr const char* NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

enum NSURLSessionAuthChallengeDisposition : long {
    NSURLSessionAuthChallengeUseCredential = 0,
    NSURLSessionAuthChallengePerformDefaultHandling = 1,
    NSURLSessionAuthChallengeCancelAuthenticationChallenge = 2,
    NSURLSessionAuthChallengeRejectProtectionSpace = 3,
};

struct NSURLProtectionSpace {
    std::string host;
    int port { 0 };
    std::string protocol;
    std::string realm;
    std::string authenticationMethod;
    std::optional<SecTrust> serverTrust;
};

struct NSURLCredential {
    std::string user;
    std::string password;
    std::optional<SecTrust> trust;

    static NSURLCredential credentialForTrust(const SecTrust& trust) { return { {}, {}, trust }; }
    static NSURLCredential credentialWithUser(std::string user, std::string password) { return { std::move(user), std::move(password), std::nullopt }; }
};

struct NSURLAuthenticationChallenge {
    NSURLProtectionSpace protectionSpace;
    long previousFailureCount { 0 };
};
