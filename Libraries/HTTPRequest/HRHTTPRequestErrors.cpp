/*
 * Builds error objects in the engine's own domain and hands out one shared, immutable instance for
 * each fixed failure, such as a timeout or a cancellation.
 */
#include "Libraries/HTTPRequest/HRHTTPRequestErrors.h"

#include <map>
#include <mutex>

Value HRErrorValue(const Error& error)
{
    return Value::makeDictionary({ { "domain", Value(error.domain) }, { "code", Value(error.code) }, { "userInfo", error.userInfo } });
}

HRError HRMakeError(long code, const std::string& description, const Value& underlying)
{
    Value info = Value::makeDictionary({ { NSLocalizedDescriptionKey, Value(description) } });
    // With no underlying error the key is left out altogether, not stored with a missing value.
    if (!underlying.isMissing())
        info.set(NSUnderlyingErrorKey, underlying);
    return std::make_shared<const Error>(HRHTTPRequestErrorDomain, code, std::move(info));
}

namespace {
const HRError& shared(long code, const char* text)
{
    // Made once per code, never destroyed: requests on other threads may still hold them at exit.
    static auto* errors = new std::map<long, HRError>;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // A new code gets an empty slot here. Map nodes stay put when others are inserted, so the
    // returned reference remains valid after the lock is released.
    auto& slot = (*errors)[code];
    // Only the first call for a code uses the text; a second accessor reusing that code would get
    // the first one's description.
    if (!slot)
        slot = HRMakeError(code, text);
    return slot;
}
}

const HRError& HRRequestTimedOutError() { return shared(HRRequestTimedOutErrorType, "The request timed out"); }
const HRError& HRAuthenticationError() { return shared(HRAuthenticationErrorType, "Authentication needed"); }
const HRError& HRRequestCancelledError() { return shared(HRRequestCancelledErrorType, "The request was cancelled"); }
const HRError& HRUnableToCreateRequestError() { return shared(HRUnableToCreateRequestErrorType, "Unable to create request (bad url?)"); }
const HRError& HRTooMuchRedirectionError()
{
    return shared(HRTooMuchRedirectionErrorType, "The request failed because it redirected too many times");
}
