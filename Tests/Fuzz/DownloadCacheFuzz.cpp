// The download cache's stored records: the input, cut at its first 0x00 byte, is written as the
// headers file and the body file of one URL's entry (the first byte picks the store and whether
// the body file exists). Look-ups, the freshness checks, the expiry update and a request served
// from the cache alone must cope with whatever the files hold: a served body is the file's bytes,
// and removing the entry leaves nothing behind.
#include "Libraries/HTTPRequest/HRDownloadCache.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
HRDownloadCache& cache()
{
    static HRDownloadCache* made = [] {
        auto* c = new HRDownloadCache;
        c->setStoragePath(stringByAppendingPathComponent(NSTemporaryDirectory(), "DownloadCacheFuzz-" + std::to_string(::getpid())));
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
}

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
    c.setShouldRespectCacheControlHeaders(flags & 4);
    (void)c.isCachedDataCurrentForRequest(request);
    auto asking = HRHTTPRequest::requestWithURL(url, &c, HRAskServerIfModifiedWhenStaleCachePolicy);
    (void)c.canUseCachedDataForRequest(asking);
    (void)c.expiryDateForRequest(request, 0);
    c.updateExpiryForRequest(request, flags & 8 ? 60 : 0);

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
