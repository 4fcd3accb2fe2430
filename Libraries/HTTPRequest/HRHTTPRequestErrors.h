// The engine's error domain and codes, and the shared error objects.
#pragma once

#include "Platform/Foundation/Error.h"

#include <memory>
#include <string>

inline constexpr const char* HRHTTPRequestErrorDomain = "HRHTTPRequestErrorDomain";

enum HRNetworkErrorType : long {
    HRConnectionFailureErrorType = 1,
    HRRequestTimedOutErrorType = 2,
    HRAuthenticationErrorType = 3,
    HRRequestCancelledErrorType = 4,
    HRUnableToCreateRequestErrorType = 5,
    HRInternalErrorWhileBuildingRequestType = 6,
    HRInternalErrorWhileApplyingCredentialsType = 7,
    HRFileManagementError = 8,
    HRTooMuchRedirectionErrorType = 9,
    HRUnhandledExceptionError = 10,
    HRCompressionError = 11,
};

using HRError = std::shared_ptr<const Error>;

// An error as a userInfo value (under NSUnderlyingErrorKey): domain, code and its userInfo.
Value HRErrorValue(const Error& error);
HRError HRMakeError(long code, const std::string& description, const Value& underlying = Value());

// The five shared errors: every failure of one kind reports the same object.
const HRError& HRRequestTimedOutError();
const HRError& HRAuthenticationError();
const HRError& HRRequestCancelledError();
const HRError& HRUnableToCreateRequestError();
const HRError& HRTooMuchRedirectionError();
