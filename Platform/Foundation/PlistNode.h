// PlistNode: libplist's node trees owned by a unique_ptr, and reading/writing them as bytes.
// Shared by property-list serialization and keyed archives; not for use outside Foundation.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include <plist/plist.h>

#include <memory>
#include <string>
#include <unordered_map>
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

// What libplist's nodes cannot hold, kept beside a tree. libplist gives dates out only as 32-bit
// seconds, so a date node holds an index into `dates` (its seconds since 2001); it keeps strings as
// C strings, so a string node whose text holds a NUL has its whole text in `texts`.
// Our readers and the archiver keep an array's items here too, an empty array node standing in:
// libplist grows an array by a fixed step at each append, which takes time quadratic in its length
// wherever growing copies the items (under the sanitizers, always). The items are owned here.
struct PlistExtras {
    std::vector<double> dates;
    std::unordered_map<plist_t, std::string> texts;
    std::unordered_map<plist_t, std::vector<PlistNode>> arrays;
};

// An array node of `items`, which `extras` keeps.
plist_t newPlistArray(std::vector<PlistNode> items, PlistExtras& extras);
// An array node's length and items, kept in `extras` or in the node itself.
size_t plistArraySize(plist_t node, const PlistExtras& extras);
plist_t plistArrayItem(plist_t node, size_t index, const PlistExtras& extras);

// A string node's whole text.
std::string plistText(plist_t node, const PlistExtras& extras);
// A string node for any UTF-8 text, a NUL inside included.
plist_t newPlistString(std::string_view text, PlistExtras& extras);
// Integers from 2^63 up: libplist tells them from negative ones by a width it keeps inside the
// node (its XML writer prints them unsigned), which these make and read.
plist_t newUnsignedPlistInteger(uint64_t value);
bool isUnsignedPlistInteger(plist_t node);

// Parses XML or binary bytes; `format` tells which one it was. Dates and texts that libplist
// cannot hold go into `extras`. A binary list is read by our own reader, which reads an object the
// same wherever it is referenced and keeps every string whole.
Result<PlistNode> parsePlistNode(
    const Data& data, PlistExtras& extras, NSPropertyListFormat* format = nullptr);
// Writes a tree made with `extras`. The binary writer is our own: libplist's merges reals that
// compare equal (0.0 and -0.0) and cannot write integers from 2^63 up or strings holding a NUL.
// XML cannot hold a NUL or most other control characters: a string or key with one is a write
// error; a carriage return is written as a character reference, so that readers keep it.
Result<Data> serializePlistNode(plist_t node, NSPropertyListFormat format, const PlistExtras& extras);

// Reading and writing binary lists (PlistBinary.cpp).
Result<PlistNode> readBinaryPlist(const uint8_t* bytes, size_t length, PlistExtras& extras);
Result<Data> writeBinaryPlist(plist_t root, const PlistExtras& extras);

// Valid UTF-8 (a NUL inside is allowed: the property-list layer keeps a string's length).
bool isPlistWritableString(std::string_view text);
// Valid UTF-8 with no NUL: what libplist can take as a dictionary key.
bool isPlistWritableKey(std::string_view text);
