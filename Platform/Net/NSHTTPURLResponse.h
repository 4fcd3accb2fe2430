// NSHTTPURLResponse: the final response of a transfer (after redirects), as a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class NSHTTPURLResponse {
public:
    NSHTTPURLResponse() = default;
    NSHTTPURLResponse(
        std::string url, long statusCode, std::vector<std::pair<std::string, std::string>> headers)
        : _URL(std::move(url))
        , _statusCode(statusCode)
        , _headers(std::move(headers))
    {
    }

    const std::string& URL() const { return _URL; }
    long statusCode() const { return _statusCode; }
    // Header fields in arrival order; a name that came twice appears twice.
    const std::vector<std::pair<std::string, std::string>>& allHeaderFields() const { return _headers; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
    // -1 when the reply gave no length.
    long long expectedContentLength() const;

private:
    std::string _URL;
    long _statusCode { 0 };
    std::vector<std::pair<std::string, std::string>> _headers;
};
