/*
 * Looks up, sets and removes a request's header fields by walking a vector in order, with one
 * shared name comparison that ignores case.
 */
#include "Platform/Net/NSURLRequest.h"

#include <strings.h>

static bool sameHeaderName(std::string_view a, std::string_view b)
{
    // The lengths must match first: a string_view has no terminator, and strncasecmp alone would
    // accept a mere prefix.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> NSURLRequest::valueForHTTPHeaderField(std::string_view name) const
{
    for (auto& [key, value] : _headers) {
        if (sameHeaderName(key, name))
            return value;
    }
    return std::nullopt;
}

bool NSURLRequest::setValueForHTTPHeaderField(std::string value, std::string_view name)
{
    if (name.find_first_of("\r\n") != std::string_view::npos || value.find_first_of("\r\n") != std::string::npos)
        return false;
    for (auto& [key, old] : _headers) {
        if (sameHeaderName(key, name)) {
            // Only the value changes; the field keeps its place and its first spelling.
            old = std::move(value);
            return true;
        }
    }
    _headers.emplace_back(std::string(name), std::move(value));
    return true;
}

void NSURLRequest::removeValueForHTTPHeaderField(std::string_view name)
{
    std::erase_if(_headers, [&](auto& field) { return sameHeaderName(field.first, name); });
}
