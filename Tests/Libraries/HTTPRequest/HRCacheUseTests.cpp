/*
 * Sends requests through a cache whose answers the test chooses, against a scripted server, and
 * checks whether each reply came from the cache or the network, or ended in an error. The fake
 * cache keeps response headers in a map keyed by absolute URL and each body in a temporary file,
 * so a test can delete a body while its entry stays. A test sets the policy and fills the cache
 * before it starts the request. Afterwards it reads the request's result, the server's record and
 * the URLs the cache was asked to store or renew.
 */
#include "HTTPRequestTestSupport.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"

namespace {

// A cache scripted by the test: one entry per URL, its body in a file, its answers chosen.
class ScriptedCache : public HRCacheDelegate {
public:
    struct Entry {
        HTTPHeaders headers;
        std::string dataPath;
    };
    int policy { HRAskServerIfModifiedWhenStaleCachePolicy };
    // When set, every entry counts as current. Otherwise an entry is current only for a request
    // that has already received a 304.
    bool current { false };
    std::map<std::string, Entry> entries;
    // Only the URLs are noted. A stored response does not become an entry, so it cannot be served
    // later.
    std::vector<std::string> stored, renewed;

    void put(const NSURL& url, HTTPHeaders headers, const std::string& body)
    {
        // A new UUID for each body keeps entries from sharing a file, since the destructor deletes
        // them one by one.
        auto path = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString());
        (void)NSFileManager::defaultManager()->createFileAtPath(path, Data::fromString(body));
        entries[url.absoluteString()] = { std::move(headers), path };
    }
    ~ScriptedCache() override
    {
        // The result is ignored because a test may already have deleted the file itself.
        for (auto& [url, entry] : entries)
            (void)NSFileManager::defaultManager()->removeItemAtPath(entry.dataPath);
    }

    int defaultCachePolicy() const override { return policy; }
    std::optional<Date> expiryDateForRequest(const std::shared_ptr<HRHTTPRequest>&, double) override { return std::nullopt; }
    void updateExpiryForRequest(const std::shared_ptr<HRHTTPRequest>& request, double) override { renewed.push_back(request->url()->absoluteString()); }
    bool canUseCachedDataForRequest(const std::shared_ptr<HRHTTPRequest>& request) override
    {
        // The order of the checks matters. The do-not-read bit beats the others, and the
        // don't-load bit answers yes even without an entry, while everything after that needs one.
        int bits = request->cachePolicy();
        if (bits & HRDoNotReadFromCacheCachePolicy)
            return false;
        if (bits & HRDontLoadCachePolicy)
            return true;
        if (!entries.count(request->url()->absoluteString()))
            return false;
        // Fallback counts only once the request is complete. Before that, a policy with just the
        // fallback bit drops through to false, which sends the request to the network first.
        if ((bits & HROnlyLoadIfNotCachedCachePolicy) || (request->complete() && (bits & HRFallbackToCacheIfLoadFailsCachePolicy)))
            return true;
        // With current false this says no before the load and yes after a 304, so one policy
        // covers both the conditional request and serving the entry afterwards.
        if (bits & (HRAskServerIfModifiedWhenStaleCachePolicy | HRAskServerIfModifiedCachePolicy))
            return isCachedDataCurrentForRequest(request);
        return false;
    }
    void removeCachedDataForRequest(const std::shared_ptr<HRHTTPRequest>&) override { }
    bool isCachedDataCurrentForRequest(const std::shared_ptr<HRHTTPRequest>& request) override
    {
        return current || request->responseStatusCode() == 304;
    }
    void storeResponseForRequest(const std::shared_ptr<HRHTTPRequest>& request, double) override
    {
        stored.push_back(request->url()->absoluteString());
    }
    void removeCachedDataForURL(const NSURL&) override { }
    std::optional<HTTPHeaders> cachedResponseHeadersForURL(const NSURL& url) override
    {
        auto it = entries.find(url.absoluteString());
        return it == entries.end() ? std::nullopt : std::optional<HTTPHeaders>(it->second.headers);
    }
    std::optional<Data> cachedResponseDataForURL(const NSURL& url) override
    {
        auto it = entries.find(url.absoluteString());
        if (it == entries.end())
            return std::nullopt;
        // The file is read on each call, so after its deletion this returns nullopt while the
        // headers and the path are still answered from the map.
        auto data = NSFileManager::defaultManager()->contentsAtPath(it->second.dataPath);
        return data.ok() ? std::optional<Data>(*data) : std::nullopt;
    }
    std::optional<std::string> pathToCachedResponseDataForURL(const NSURL& url) override
    {
        auto it = entries.find(url.absoluteString());
        return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second.dataPath);
    }
    std::optional<std::string> pathToCachedResponseHeadersForURL(const NSURL&) override { return std::nullopt; }
    std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(const std::shared_ptr<HRHTTPRequest>&) override { return std::nullopt; }
    std::optional<std::string> pathToStoreCachedResponseDataForRequest(const std::shared_ptr<HRHTTPRequest>&) override { return std::nullopt; }
    void clearCachedResponsesForStoragePolicy(int) override { }
};

HTTPHeaders cachedHeaders()
{
    // The stored status 203 differs from the 200 and 304 the servers send, so a test can tell
    // whose status it sees. The length 6 fits the body "cached".
    return { { "Etag", "\"v1\"" }, { "Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT" }, { "Content-Length", "6" },
        { "X-HRHTTPRequest-Response-Status-Code", "203" } };
}

TEST(HRCacheUse, ACurrentEntryIsServedWithoutTheNetwork)
{
    ScriptedServer server(replyingWith(200, "fresh"));
    ScriptedCache cache;
    // Makes the cache say yes before any load, which is why the server should see no connection at
    // all.
    cache.current = true;
    auto url = *makeURL(server.url("/c"));
    cache.put(url, cachedHeaders(), "cached");
    auto request = HRHTTPRequest::requestWithURL(url, &cache);
    request->startSynchronous();
    EXPECT_EQ(request->error(), nullptr);
    EXPECT_TRUE(request->didUseCachedResponse());
    EXPECT_EQ(request->responseString(), "cached");
    EXPECT_EQ(request->responseStatusCode(), 203);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(HRCacheUse, AStaleEntryAsksConditionallyAndA304ServesItAndRenewsItsExpiry)
{
    ScriptedServer server([](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            // The 304 goes out only when the stored Etag comes back. A request without it would
            // get "fresh", and the body check below would fail.
            bool ok = request->header("If-None-Match") == "\"v1\"" ? c.send("HTTP/1.1 304 Not Modified\r\n\r\n") : c.reply(200, "fresh");
            if (!ok)
                return;
        }
    });
    ScriptedCache cache;
    auto url = *makeURL(server.url("/c"));
    cache.put(url, cachedHeaders(), "cached");
    auto request = HRHTTPRequest::requestWithURL(url, &cache);
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    auto recorded = server.requests();
    // A single request shows that the validators travelled on the first one, not on a repeat after
    // a plain load.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_TRUE(request->didUseCachedResponse());
    EXPECT_EQ(request->responseString(), "cached");
    EXPECT_EQ(request->responseStatusCode(), 203); // the stored status, not 304
    EXPECT_EQ(cache.renewed.size(), 1u);
    EXPECT_TRUE(cache.stored.empty());
}

TEST(HRCacheUse, ALoadedAnswerIsStored)
{
    ScriptedServer server(replyingWith(200, "fresh"));
    ScriptedCache cache;
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/new")), &cache);
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseString(), "fresh");
    EXPECT_EQ(cache.stored.size(), 1u);
}

TEST(HRCacheUse, FallbackAfterAFailedLoadAndVanishedFiles)
{
    ScriptedServer server([](ScriptedConnection& c) {
        // Reading the request before the reset makes the load fail after the server has accepted
        // it, not while connecting.
        c.readRequest();
        c.reset();
    });
    auto url = *makeURL(server.url("/f"));
    {
        ScriptedCache cache;
        cache.policy = HRFallbackToCacheIfLoadFailsCachePolicy;
        cache.put(url, cachedHeaders(), "from cache");
        auto request = HRHTTPRequest::requestWithURL(url, &cache);
        request->startSynchronous();
        EXPECT_EQ(request->error(), nullptr);
        EXPECT_EQ(request->responseString(), "from cache");
    }
    {
        // The files went between the check and the read: the original failure is reported.
        ScriptedCache cache;
        cache.policy = HRFallbackToCacheIfLoadFailsCachePolicy;
        // Only the body file is deleted next. The map entry stays, so the cache still says it can
        // be used and the missing data shows up only at the read.
        cache.put(url, cachedHeaders(), "gone");
        (void)NSFileManager::defaultManager()->removeItemAtPath(cache.entries.begin()->second.dataPath);
        auto request = HRHTTPRequest::requestWithURL(url, &cache);
        request->startSynchronous();
        ASSERT_NE(request->error(), nullptr);
        EXPECT_EQ(request->error()->code, HRConnectionFailureErrorType);
    }
    {
        // An entry that cannot be read is not cached: the request loads.
        ScriptedServer fresh(replyingWith(200, "loaded"));
        auto freshURL = *makeURL(fresh.url("/v"));
        ScriptedCache cache;
        // The cache vouches for an entry whose file is gone. Unlike the fallback case there is no
        // earlier failure to report, so the request has to go to the server.
        cache.current = true;
        cache.put(freshURL, cachedHeaders(), "gone");
        (void)NSFileManager::defaultManager()->removeItemAtPath(cache.entries.begin()->second.dataPath);
        auto request = HRHTTPRequest::requestWithURL(freshURL, &cache);
        request->startSynchronous();
        EXPECT_EQ(request->error(), nullptr);
        EXPECT_EQ(request->responseString(), "loaded");
    }
}

} // namespace
