// The protocols of the request engine: the request delegate, the progress delegate and the
// cache. Selectors are names ("requestFinished:"); a request sends a selector only when its
// target answers it (respondsToSelector), so a delegate that does not implement an operation
// is told apart where the engine acts on that (a redirect question, received data, credentials).
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/CFHTTPMessage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

class HRHTTPRequest;
using SEL = std::string;

// The argument after the request, where a selector has one.
using HRSelectorArgument = std::variant<std::monostate, HTTPHeaders, NSURL, Data>;

class HRHTTPRequestDelegate {
public:
    virtual ~HRHTTPRequestDelegate() = default;

    // By default the start, headers, finish, failure and redirected operations are answered;
    // a delegate adds others (redirect question, data, credentials, its own selectors) with
    // answerSelector, or overrides this.
    virtual bool respondsToSelector(const SEL& selector) const { return _answered.contains(selector); }
    // Sends a selector; the default maps the protocol's names to the operations below. A
    // delegate with selectors of its own overrides this and passes the rest on.
    virtual void performSelector(const SEL& selector, const std::shared_ptr<HRHTTPRequest>& request,
        const HRSelectorArgument& argument);

    virtual void requestStarted(const std::shared_ptr<HRHTTPRequest>&) { }
    virtual void requestDidReceiveResponseHeaders(const std::shared_ptr<HRHTTPRequest>&, const HTTPHeaders&) { }
    virtual void requestWillRedirectToURL(const std::shared_ptr<HRHTTPRequest>&, const NSURL&) { }
    virtual void requestFinished(const std::shared_ptr<HRHTTPRequest>&) { }
    virtual void requestFailed(const std::shared_ptr<HRHTTPRequest>&) { }
    virtual void requestRedirected(const std::shared_ptr<HRHTTPRequest>&) { }
    virtual void requestDidReceiveData(const std::shared_ptr<HRHTTPRequest>&, const Data&) { }
    virtual void authenticationNeededForRequest(const std::shared_ptr<HRHTTPRequest>&) { }
    virtual void proxyAuthenticationNeededForRequest(const std::shared_ptr<HRHTTPRequest>&) { }

protected:
    void answerSelector(const SEL& selector) { _answered.insert(selector); }
    void stopAnsweringSelector(const SEL& selector) { _answered.erase(selector); }

private:
    std::set<SEL> _answered { "requestStarted:", "request:didReceiveResponseHeaders:", "requestFinished:",
        "requestFailed:", "requestRedirected:" };
};

class HRProgressDelegate {
public:
    virtual ~HRProgressDelegate() = default;
    virtual bool respondsToSelector(const SEL& selector) const { return !_ignored.contains(selector); }

    virtual void setProgress(float) { }
    virtual void requestDidReceiveBytes(const std::shared_ptr<HRHTTPRequest>&, int64_t) { }
    virtual void requestDidSendBytes(const std::shared_ptr<HRHTTPRequest>&, int64_t) { }
    virtual void requestIncrementDownloadSizeBy(const std::shared_ptr<HRHTTPRequest>&, int64_t) { }
    virtual void requestIncrementUploadSizeBy(const std::shared_ptr<HRHTTPRequest>&, int64_t) { }

protected:
    void ignoreSelector(const SEL& selector) { _ignored.insert(selector); }

private:
    std::set<SEL> _ignored;
};

// Cache policy bits.
enum HRCachePolicy : int {
    HRDoNotReadFromCacheCachePolicy = 1,
    HRDoNotWriteToCacheCachePolicy = 2,
    HRAskServerIfModifiedWhenStaleCachePolicy = 4,
    HRAskServerIfModifiedCachePolicy = 8,
    HROnlyLoadIfNotCachedCachePolicy = 16,
    HRDontLoadCachePolicy = 32,
    HRFallbackToCacheIfLoadFailsCachePolicy = 64,
};

class HRCacheDelegate {
public:
    virtual ~HRCacheDelegate() = default;
    virtual int defaultCachePolicy() const = 0;
    virtual std::optional<Date> expiryDateForRequest(const std::shared_ptr<HRHTTPRequest>& request, double maxAge) = 0;
    virtual void updateExpiryForRequest(const std::shared_ptr<HRHTTPRequest>& request, double maxAge) = 0;
    virtual bool canUseCachedDataForRequest(const std::shared_ptr<HRHTTPRequest>& request) = 0;
    virtual void removeCachedDataForRequest(const std::shared_ptr<HRHTTPRequest>& request) = 0;
    virtual bool isCachedDataCurrentForRequest(const std::shared_ptr<HRHTTPRequest>& request) = 0;
    virtual void storeResponseForRequest(const std::shared_ptr<HRHTTPRequest>& request, double maxAge) = 0;
    virtual void removeCachedDataForURL(const NSURL& url) = 0;
    virtual std::optional<HTTPHeaders> cachedResponseHeadersForURL(const NSURL& url) = 0;
    virtual std::optional<Data> cachedResponseDataForURL(const NSURL& url) = 0;
    virtual std::optional<std::string> pathToCachedResponseDataForURL(const NSURL& url) = 0;
    virtual std::optional<std::string> pathToCachedResponseHeadersForURL(const NSURL& url) = 0;
    virtual std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(const std::shared_ptr<HRHTTPRequest>& request) = 0;
    virtual std::optional<std::string> pathToStoreCachedResponseDataForRequest(const std::shared_ptr<HRHTTPRequest>& request) = 0;
    virtual void clearCachedResponsesForStoragePolicy(int storagePolicy) = 0;
};
