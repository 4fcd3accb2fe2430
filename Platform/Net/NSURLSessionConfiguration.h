// NSURLSessionConfiguration: the settings a session is made with. A session takes a copy, so
// changing a configuration later does not change sessions already made from it.
#pragma once

#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSURLCache.h"
#include "Platform/Net/NSURLCredentialStorage.h"
#include "Platform/Net/NSURLRequest.h"

#include <cstdint>
#include <memory>
#include <string>

// Archived (NSCoding, keyed): the identifier, the cache policy and both timeouts; the cache and
// credential storage come back as a default configuration has them.
class NSURLSessionConfiguration final : public Object, public NSCoding {
public:
    static std::shared_ptr<NSURLSessionConfiguration> make() { return defaultSessionConfiguration(); }
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    static std::shared_ptr<NSURLSessionConfiguration> defaultSessionConfiguration();
    static std::shared_ptr<NSURLSessionConfiguration> ephemeralSessionConfiguration();
    static std::shared_ptr<NSURLSessionConfiguration> backgroundSessionConfiguration(std::string identifier);
    std::shared_ptr<NSURLSessionConfiguration> copy() const;

    const std::string& identifier() const { return _identifier; }
    std::shared_ptr<NSURLCache> URLCache() const { return _URLCache; }
    void setURLCache(std::shared_ptr<NSURLCache> cache) { _URLCache = std::move(cache); }
    NSURLRequestCachePolicy requestCachePolicy() const { return _requestCachePolicy; }
    void setRequestCachePolicy(NSURLRequestCachePolicy policy) { _requestCachePolicy = policy; }
    // Where default handling of a 401 challenge looks for a credential, and where a credential
    // used with session or permanent persistence is kept once it worked. The shared storage by
    // default; none for an ephemeral configuration.
    std::shared_ptr<NSURLCredentialStorage> URLCredentialStorage() const { return _URLCredentialStorage; }
    void setURLCredentialStorage(std::shared_ptr<NSURLCredentialStorage> storage) { _URLCredentialStorage = std::move(storage); }
    // How long a transfer may stay idle (no bytes either way) before it fails as timed out.
    double timeoutIntervalForRequest() const { return _timeoutIntervalForRequest; }
    void setTimeoutIntervalForRequest(double seconds) { _timeoutIntervalForRequest = seconds; }
    // How long a whole transfer may take.
    double timeoutIntervalForResource() const { return _timeoutIntervalForResource; }
    void setTimeoutIntervalForResource(double seconds) { _timeoutIntervalForResource = seconds; }
    // The most bytes of a reply's body, once decoded, that a task holds in memory: past it the
    // task fails with NSURLErrorDataLengthExceedsMaximum, so a small compressed reply cannot
    // inflate without bound. Far above any real reply; downloads to a file are not limited.
    static constexpr int64_t kDefaultMaximumBodyLength = int64_t(128) << 20;
    int64_t maximumBodyLength() const { return _maximumBodyLength; }
    void setMaximumBodyLength(int64_t bytes) { _maximumBodyLength = bytes; }

private:
    NSURLSessionConfiguration() = default;

    std::string _identifier;
    std::shared_ptr<NSURLCache> _URLCache;
    std::shared_ptr<NSURLCredentialStorage> _URLCredentialStorage;
    NSURLRequestCachePolicy _requestCachePolicy { NSURLRequestUseProtocolCachePolicy };
    double _timeoutIntervalForRequest { 60 };
    double _timeoutIntervalForResource { 7 * 24 * 3600 };
    int64_t _maximumBodyLength { kDefaultMaximumBodyLength };
};
