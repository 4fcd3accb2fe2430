// Error: a failure as the platform reports it (domain, code, userInfo), and Result<T>,
// the return type of every call that can fail.
#pragma once

#include "Platform/Foundation/Value.h"

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// The userInfo keys the platform's errors use.
inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* NSUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* NSFilePathErrorKey = "NSFilePath";
inline constexpr const char* NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";

struct Error {
    std::string domain;
    long code { 0 };
    Value userInfo;

    Error() = default;
    Error(std::string domain, long code, Value userInfo = Value())
        : domain(std::move(domain))
        , code(code)
        , userInfo(std::move(userInfo))
    {
    }

    // An error carrying only a description, the common case.
    static Error make(std::string domain, long code, std::string description);
    // An errno value in the POSIX domain, with the failing path when there is one.
    static Error posix(int errnum, const std::string& path = {});

    std::string localizedDescription() const;
    std::string description() const;
    bool operator==(const Error&) const = default;
};

// Result<T>: either a value or the Error that stopped it.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value)
        : _storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : _storage(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return _storage.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() &
    {
        assert(ok());
        return std::get<0>(_storage);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(_storage);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(_storage));
    }
    T valueOr(T fallback) const { return ok() ? std::get<0>(_storage) : std::move(fallback); }
    const Error& error() const
    {
        assert(!ok());
        return std::get<1>(_storage);
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

private:
    std::variant<T, Error> _storage;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : _error(std::move(error))
    {
    }
    static Result success() { return {}; }

    bool ok() const { return !_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const
    {
        assert(!ok());
        return *_error;
    }

private:
    std::optional<Error> _error;
};
