// NSCachedURLResponse: a response with its body, as a cache would keep it, and where it may be
// kept. Sessions and connections propose one to their delegates after a body has loaded; the
// loading layer keeps no URL cache, so nothing proposed or answered is ever stored.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Net/NSHTTPURLResponse.h"

#include <utility>

enum NSURLCacheStoragePolicy : unsigned long {
    NSURLCacheStorageAllowed = 0,
    NSURLCacheStorageAllowedInMemoryOnly = 1,
    NSURLCacheStorageNotAllowed = 2,
};

class NSCachedURLResponse {
public:
    NSCachedURLResponse(NSHTTPURLResponse response, Data data, Value userInfo = Value(),
        NSURLCacheStoragePolicy storagePolicy = NSURLCacheStorageAllowed)
        : _response(std::move(response))
        , _data(std::move(data))
        , _userInfo(std::move(userInfo))
        , _storagePolicy(storagePolicy)
    {
    }

    const NSHTTPURLResponse& response() const { return _response; }
    const Data& data() const { return _data; }
    const Value& userInfo() const { return _userInfo; }
    NSURLCacheStoragePolicy storagePolicy() const { return _storagePolicy; }

private:
    NSHTTPURLResponse _response;
    Data _data;
    Value _userInfo;
    NSURLCacheStoragePolicy _storagePolicy;
};
