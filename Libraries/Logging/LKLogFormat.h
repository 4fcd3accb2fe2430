// LKFormatLogText: the text of a log call from its printf-style format and arguments.
// "%@" prints a string, a Value or an object's description; the other conversions follow printf.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// One argument, detached from its C++ type. Texts are owned copies, so they outlive the caller's;
// a pointer is kept only as an address.
struct LKFormatArgument {
    std::variant<long long, unsigned long long, double, const void*, std::string> value;
    bool isText { false }; // a C text ("%s") or an object / string description ("%@")
};

// The branch is picked at compile time and the first match wins, so order matters. A literal "abc"
// deduces T as char[4] and is caught as an array. A raw pointer to an object ends up as an
// address, while a smart pointer gives its object's description, or "(null)" when empty. A type
// that fits no branch stops the build.
template <typename T>
LKFormatArgument LKMakeFormatArgument(const T& argument)
{
    using U = std::decay_t<T>;
    // bool counts as an unsigned integral type, so without this test it would be stored as
    // unsigned long long.
    if constexpr (std::is_same_v<U, bool>)
        return { (long long)argument, false };
    else if constexpr (std::is_enum_v<U>)
        return { (long long)argument, false };
    else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>)
        return { (long long)argument, false };
    else if constexpr (std::is_integral_v<U>)
        return { (unsigned long long)argument, false };
    else if constexpr (std::is_floating_point_v<U>)
        return { double(argument), false };
    else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>)
        return { std::string(argument), true };
    else if constexpr (std::is_array_v<T>)
        return { std::string(argument), true };
    else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>)
        return { argument ? std::string(argument) : std::string("(null)"), true };
    else if constexpr (std::is_same_v<U, Value>)
        return { argument.isString() ? *argument.string() : argument.description(), true };
    else if constexpr (std::is_base_of_v<Object, U>)
        return { argument.description(), true };
    else if constexpr (requires { argument.get(); argument->description(); })
        return { argument ? argument->description() : std::string("(null)"), true };
    else if constexpr (requires { argument.description(); })
        return { argument.description(), true };
    else if constexpr (std::is_pointer_v<U>)
        return { static_cast<const void*>(argument), false };
    else
        static_assert(sizeof(T) == 0, "no format conversion for this argument");
}

std::string LKFormatWithArguments(std::string_view format, const std::vector<LKFormatArgument>& arguments);

// Every argument is converted, left to right, before the format is read, so descriptions are
// computed even for arguments no conversion uses. With no arguments the format is still parsed:
// "%%" prints "%" and "%d" prints nothing.
template <typename... Args>
std::string LKFormatLogText(std::string_view format, const Args&... args)
{
    return LKFormatWithArguments(format, { LKMakeFormatArgument(args)... });
}
