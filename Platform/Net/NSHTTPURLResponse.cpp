/*
 * Looks up response header fields without regard to case, the first match winning, and reads the
 * body length from them.
 */
#include "Platform/Net/NSHTTPURLResponse.h"

#include <cstdlib>
#include <strings.h>

std::optional<std::string> NSHTTPURLResponse::valueForHTTPHeaderField(std::string_view name) const
{
    for (auto& [key, value] : _headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    }
    return std::nullopt;
}

long long NSHTTPURLResponse::expectedContentLength() const
{
    auto length = valueForHTTPHeaderField("Content-Length");
    if (!length || length->empty())
        return -1;
    char* end = nullptr;
    long long n = std::strtoll(length->c_str(), &end, 10);
    // The whole text must be a number: "12, 12" stops at the comma and gives -1.
    return (end && *end == '\0' && n >= 0) ? n : -1;
}
