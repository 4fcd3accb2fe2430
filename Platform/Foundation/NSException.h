// NSException: a programming fault with a name, a reason and user info. Thrown, not returned:
// failures the caller must handle travel as Error instead.
#pragma once

#include "Platform/Foundation/Value.h"

#include <exception>
#include <string>

inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSRangeException = "NSRangeException";
inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* NSMallocException = "NSMallocException";
inline constexpr const char* NSGenericException = "NSGenericException";

class NSException : public std::exception {
public:
    NSException(std::string name, std::string reason, Value userInfo = Value())
        : _name(std::move(name)), _reason(std::move(reason)), _userInfo(std::move(userInfo))
        , _what(_name + ": " + _reason) { }

    const std::string& name() const { return _name; }
    const std::string& reason() const { return _reason; }
    const Value& userInfo() const { return _userInfo; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _name;
    std::string _reason;
    Value _userInfo;
    std::string _what;
};
