// PlistNode: libplist's node trees owned by a unique_ptr, and reading/writing them as bytes.
// Shared by property-list serialization and keyed archives; not for use outside Foundation.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include <plist/plist.h>

#include <memory>
#include <vector>

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

inline constexpr long NSPropertyListReadCorruptError = 3840;
inline constexpr long NSPropertyListWriteInvalidError = 3852;

// The platform's error for unreadable property-list bytes, with a reason for the debugger.
Error plistReadError(const std::string& reason);
Error plistWriteError(const std::string& reason);

// Parses XML or binary bytes; `format` tells which one it was. With `dates`, every date of the
// list is read as a stand-in (the i-th date is i seconds after 2001) and `dates` receives the real
// seconds since 2001 of each, as libplist cannot give out dates beyond 32 bits of seconds.
Result<PlistNode> parsePlistNode(
    const Data& data, NSPropertyListFormat* format = nullptr, std::vector<double>* dates = nullptr);
Result<Data> serializePlistNode(plist_t node, NSPropertyListFormat format);

// libplist takes strings as C strings in UTF-8: a NUL inside would cut the text short and
// malformed UTF-8 makes an unreadable binary list, so such strings are refused.
bool isPlistWritableString(std::string_view text);
