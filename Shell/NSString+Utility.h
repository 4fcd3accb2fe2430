// NSString(Utility) and NSObject(Utility): JSON text in both directions. The MD5 text of a
// string is Foundation's md5String (Digest.h).
#pragma once

#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/Value.h"

#include <optional>
#include <string>

// The text parsed as JSON (a bare number, text or literal too); the text itself when it is
// not JSON.
Value JSONValue(const std::string& text);
// The value as compact JSON text; nullopt when it cannot be written (a date, data).
std::optional<std::string> JSONString(const Value& value);
