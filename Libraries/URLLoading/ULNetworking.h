// What every class of the URL loading framework shares: its error domain and keys, errors as
// values inside a userInfo, responses as values inside a userInfo, and the localised texts.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Net/NSHTTPURLResponse.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

inline constexpr const char* ULNetworkingErrorDomain = "ULNetworkingErrorDomain";
inline constexpr const char* ULNetworkingOperationFailingURLResponseErrorKey = "ULNetworkingOperationFailingURLResponseErrorKey";
inline constexpr const char* NSURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
inline constexpr const char* NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";

// An error as a userInfo value (domain, code, userInfo), and back.
Value ULErrorValue(const Error& error);
std::optional<Error> ULErrorFromValue(const Value& value);
// A response as a userInfo value (URL, status code, header fields).
Value ULResponseValue(const NSHTTPURLResponse& response);

// `error` with `underlying` under NSUnderlyingErrorKey, unless it already has one; either alone
// when the other is missing.
std::optional<Error> ULAttachUnderlyingError(const std::optional<Error>& error, const std::optional<Error>& underlying);
// Whether the error or one beneath it has the code.
bool ULErrorChainHasCode(const std::optional<Error>& error, long code);

// A text of the "ULNetworking" string table of the main bundle; the key itself when untranslated.
std::string ULLocalizedString(const std::string& key);

// The response's MIME type (the Content-Type without parameters, lower-cased) and its charset
// parameter, empty when none.
std::string ULMIMEType(const NSHTTPURLResponse& response);
std::string ULTextEncodingName(const NSHTTPURLResponse& response);
// The platform's lower-case phrase for a status code ("not found").
std::string ULLocalizedStringForStatusCode(long statusCode);

// The managers' and operations' settings and caller blocks are read and replaced under their
// owner's lock: a copy taken under it, or a new value stored under it.
template <typename Lock, typename Field>
Field ULLockedValue(Lock& lock, const Field& field)
{
    std::lock_guard guard(lock);
    return field;
}

template <typename Lock, typename Field, typename Value>
void ULSetLocked(Lock& lock, Field& field, Value&& value)
{
    std::lock_guard guard(lock);
    field = std::forward<Value>(value);
}
