// NSURLRequest: what a task sends. A value: tasks copy it when they are made, so later changes
// of the caller's request do not reach a running task. The platform's mutable variant is the
// same type here (NSMutableURLRequest).
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/NSStream.h"

#include <memory>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum NSURLRequestCachePolicy : unsigned {
    NSURLRequestUseProtocolCachePolicy = 0,
    NSURLRequestReloadIgnoringLocalCacheData = 1,
    NSURLRequestReloadIgnoringLocalAndRemoteCacheData = 4,
};

class NSURLRequest {
public:
    NSURLRequest() = default;
    explicit NSURLRequest(std::string url)
        : _URL(std::move(url))
    {
    }

    // The URL text; empty means the request has no URL (a task for it fails as unsupported).
    const std::string& URL() const { return _URL; }
    void setURL(std::string url) { _URL = std::move(url); }

    // "GET" unless set, as the platform does.
    const std::string& HTTPMethod() const { return _HTTPMethod; }
    void setHTTPMethod(std::string method) { _HTTPMethod = std::move(method); }

    // Header fields keep the order in which they were first set; names compare without case,
    // and setting a name again replaces its value. A name or value holding a carriage return or
    // line feed is refused and the header stays as it was: sent as given it would write header
    // lines of the caller's choosing. Answers whether the set was made.
    const std::vector<std::pair<std::string, std::string>>& allHTTPHeaderFields() const { return _headers; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
    bool setValueForHTTPHeaderField(std::string value, std::string_view name);
    void removeValueForHTTPHeaderField(std::string_view name);

    // No body at all is told apart from an empty one.
    const std::optional<Data>& HTTPBody() const { return _HTTPBody; }
    void setHTTPBody(std::optional<Data> body) { _HTTPBody = std::move(body); }

    // Seconds without a byte either way before the request fails. One the caller set holds in any
    // session; a request that kept the default (60) takes its session's request timeout.
    double timeoutInterval() const { return _timeoutInterval; }
    void setTimeoutInterval(double seconds)
    {
        _timeoutInterval = seconds;
        _timeoutIntervalSet = true;
    }
    bool hasOwnTimeoutInterval() const { return _timeoutIntervalSet; }
    NSURLRequestCachePolicy cachePolicy() const { return _cachePolicy; }
    void setCachePolicy(NSURLRequestCachePolicy policy) { _cachePolicy = policy; }
    // Kept for callers that set it; the loading layer has no cookie store, so it only ever
    // sends the Cookie header a request carries itself.
    bool HTTPShouldHandleCookies() const { return _HTTPShouldHandleCookies; }
    void setHTTPShouldHandleCookies(bool handle) { _HTTPShouldHandleCookies = handle; }

    // A body read from a stream as the transfer needs it (instead of HTTPBody). The stream is
    // shared, not copied: a request whose body must go again needs a fresh stream.
    const std::shared_ptr<NSInputStream>& HTTPBodyStream() const { return _HTTPBodyStream; }
    void setHTTPBodyStream(std::shared_ptr<NSInputStream> stream) { _HTTPBodyStream = std::move(stream); }

    // Carried for callers that set them; the loading layer has no cellular radio, no
    // pipelining and no service classes.
    bool allowsCellularAccess() const { return _allowsCellularAccess; }
    void setAllowsCellularAccess(bool allows) { _allowsCellularAccess = allows; }
    bool HTTPShouldUsePipelining() const { return _HTTPShouldUsePipelining; }
    void setHTTPShouldUsePipelining(bool pipelining) { _HTTPShouldUsePipelining = pipelining; }
    unsigned long networkServiceType() const { return _networkServiceType; }
    void setNetworkServiceType(unsigned long type) { _networkServiceType = type; }

    bool operator==(const NSURLRequest&) const = default;

private:
    std::string _URL;
    std::string _HTTPMethod { "GET" };
    std::vector<std::pair<std::string, std::string>> _headers;
    std::optional<Data> _HTTPBody;
    double _timeoutInterval { 60 };
    bool _timeoutIntervalSet { false };
    NSURLRequestCachePolicy _cachePolicy { NSURLRequestUseProtocolCachePolicy };
    bool _HTTPShouldHandleCookies { true };
    std::shared_ptr<NSInputStream> _HTTPBodyStream;
    bool _allowsCellularAccess { true };
    bool _HTTPShouldUsePipelining { false };
    unsigned long _networkServiceType { 0 };
};

using NSMutableURLRequest = NSURLRequest;
