// The download cache's stored records: the input, cut at its first 0x00 byte, is written as the
// headers file and the body file of one URL's entry (the first byte picks the store and whether
// the body file exists). Look-ups, the freshness checks, the expiry update and a request served
// from the cache alone must cope with whatever the files hold: a served body is the file's bytes,
// and removing the entry leaves nothing behind.
#include "Libraries/HTTPRequest/HRDownloadCache.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include <cmath>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
HRDownloadCache& cache()
{
    static HRDownloadCache* made = [] {
        auto* c = new HRDownloadCache;
        c->setStoragePath(stringByAppendingPathComponent(
            NSTemporaryDirectory(), "DownloadCacheFuzz-" + std::to_string(::getpid())));
        std::atexit([] { (void)NSFileManager::defaultManager()->removeItemAtPath(*cache().storagePath()); });
        return c;
    }();
    return *made;
}

void write(const std::optional<std::string>& path, const std::string& bytes)
{
    if (path)
        (void)NSFileManager::defaultManager()->createFileAtPath(*path, Data::fromString(bytes));
}

std::optional<std::string> contents(const std::optional<std::string>& path)
{
    if (!path)
        return std::nullopt;
    auto data = NSFileManager::defaultManager()->contentsAtPath(*path);
    return data.ok() ? std::optional(data->toString()) : std::nullopt;
}

constexpr const char* expiresKey = "X-HRHTTPRequest-Expires";

std::optional<Value> parsed(const std::string& bytes)
{
    auto plist = NSPropertyListSerialization::propertyListWithData(Data::fromString(bytes));
    if (!plist.ok() || !plist->isDictionary())
        return std::nullopt;
    return *plist;
}

// The stored expiry when it is a number.
std::optional<double> secondsOf(const Value& headers)
{
    auto found = headers.dictionary()->find(expiresKey);
    if (found == headers.dictionary()->end())
        return std::nullopt;
    if (auto real = found->second.real())
        return *real;
    if (auto integer = found->second.integer())
        return double(*integer);
    return std::nullopt;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t flags = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    auto cut = rest.find('\0');
    std::string headers = rest.substr(0, cut), body = cut == std::string::npos ? "" : rest.substr(cut + 1);
    bool withBody = !(flags & 1);

    auto& c = cache();
    auto url = *NSURL::URLWithString("http://127.0.0.1:1/page/photo.png");
    auto request = HRHTTPRequest::requestWithURL(url, &c, HRDontLoadCachePolicy);
    request->setCacheStoragePolicy(flags & 2 ? 1 : 0);
    request->setShouldRedirect(false);
    write(c.pathToStoreCachedResponseHeadersForRequest(request), headers);
    if (withBody)
        write(c.pathToStoreCachedResponseDataForRequest(request), body);

    auto stored = c.cachedResponseHeadersForURL(url);
    auto storedBody = c.cachedResponseDataForURL(url);
    if (withBody && (!storedBody || storedBody->toString() != body))
        std::abort();
    bool respect = flags & 4;
    c.setShouldRespectCacheControlHeaders(respect);

    // The plain model of a request that has no reply yet: the entry is current when its headers
    // are a dictionary, its body is there, and (when cache headers are respected) its expiry is a
    // number of seconds still ahead.
    auto dictionary = parsed(headers);
    double now = Date::now().timeIntervalSince1970;
    auto current = [&](const std::optional<Value>& d) {
        if (!d || !withBody)
            return false;
        if (!respect)
            return true;
        auto expiry = secondsOf(*d);
        return expiry && *expiry > now + 1;
    };
    bool stale = dictionary && withBody && respect && secondsOf(*dictionary)
        && std::abs(*secondsOf(*dictionary) - now) <= 1; // too close to now to tell
    if (!stale && c.isCachedDataCurrentForRequest(request) != current(dictionary))
        std::abort();
    auto asking = HRHTTPRequest::requestWithURL(url, &c, HRAskServerIfModifiedWhenStaleCachePolicy);
    if (!stale && c.canUseCachedDataForRequest(asking) != current(dictionary))
        std::abort();
    (void)c.expiryDateForRequest(request, 0);
    // Renewing the expiry by a given age rewrites only the expiry; without an age (and no reply to
    // take one from) the file stays as it was.
    bool renew = flags & 8;
    c.updateExpiryForRequest(request, renew ? 60 : 0);
    auto after = contents(c.pathToStoreCachedResponseHeadersForRequest(request));
    if (after != headers) {
        auto rewritten = after ? parsed(*after) : std::nullopt;
        if (!renew || !dictionary || !rewritten || !rewritten->isDictionary())
            std::abort();
        auto expiry = secondsOf(*rewritten);
        if (!expiry || *expiry < now + 50 || *expiry > now + 70)
            std::abort();
        auto kept = *rewritten->dictionary(), was = *dictionary->dictionary();
        kept.erase(expiresKey);
        was.erase(expiresKey);
        if (was == was && !(kept == was)) // (a NaN is not equal to itself)
            std::abort();
        if (c.isCachedDataCurrentForRequest(request) != withBody)
            std::abort();
    }

    // Served from the cache alone: never the network, and the body as stored.
    request->startSynchronous();
    if (stored && withBody && c.cachedResponseHeadersForURL(url)) {
        if (!request->didUseCachedResponse() || request->rawResponseData().toString() != body)
            std::abort();
    }
    c.removeCachedDataForURL(url);
    if (c.pathToCachedResponseHeadersForURL(url) || c.pathToCachedResponseDataForURL(url))
        std::abort();
    return 0;
}
