// NSException: a programming fault with a name, a reason and user info. Thrown, not returned:
// failures the caller must handle travel as Error instead. Each exception keeps the call stack of
// the place it was made (return addresses only; symbols are looked up when asked for), so the
// process entry can log where a fault came from rather than where it was caught.
#pragma once

#include "Platform/Foundation/Value.h"

#include <exception>
#include <string>
#include <vector>

inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSRangeException = "NSRangeException";
inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* NSMallocException = "NSMallocException";
inline constexpr const char* NSGenericException = "NSGenericException";

class NSException : public std::exception {
public:
    NSException(std::string name, std::string reason, Value userInfo = Value());

    const std::string& name() const { return _name; }
    const std::string& reason() const { return _reason; }
    const Value& userInfo() const { return _userInfo; }
    const char* what() const noexcept override { return _what.c_str(); }
    // What "%@" prints for an exception, as on the platform: its reason.
    const std::string& description() const { return _reason; }

    // The frames above the constructor, innermost first.
    const std::vector<void*>& callStackReturnAddresses() const { return _frames; }
    // One line per frame: index, module, address, and the demangled function name with the
    // offset into it when the symbol is exported (link with -rdynamic to see the program's own).
    std::vector<std::string> callStackSymbols() const;

private:
    std::string _name;
    std::string _reason;
    Value _userInfo;
    std::string _what;
    std::vector<void*> _frames;
};

// The calling thread's stack in the same form (the caller's frame first).
std::vector<std::string> NSThreadCallStackSymbols();
// Symbols for return addresses, as callStackSymbols gives them.
std::vector<std::string> NSCallStackSymbolsForAddresses(const std::vector<void*>& addresses);
