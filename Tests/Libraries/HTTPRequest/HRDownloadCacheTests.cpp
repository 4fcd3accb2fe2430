/*
 * Runs HTTP requests through a download cache against a scripted server and checks what is stored,
 * under which name, for how long, and when a stored answer replaces a new one. A fixture gives
 * each of its tests an empty cache directory, and its fetch helper blocks until the request ends,
 * so the entry can be inspected right afterwards. The server builds its reply from the requested
 * URL, and an optional shared version number lets a test change the content between fetches. Order
 * matters within a test, since later fetches are judged by what earlier ones left behind. The last
 * test uses one cache from several threads.
 */
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRDownloadCache.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Net/NSHTTPCookie.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

// A cache in a fresh directory, removed afterwards.
class DownloadCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The UUID keeps the directories of two tests apart, even when they run at the same time,
        // so no test finds entries another one stored.
        root = stringByAppendingPathComponent(NSTemporaryDirectory(), "cache-" + NSUUID().UUIDString());
        cache.setStoragePath(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Blocks until the request has ended and returns it whether or not it failed, so callers look
    // at its error themselves. Storage 0 puts the entry under SessionStore and 1 under
    // PermanentStore.
    std::shared_ptr<HRHTTPRequest> fetch(const std::string& url, int policy = 0, int storage = 0)
    {
        auto request = HRHTTPRequest::requestWithURL(makeURL(url), &cache, policy);
        request->setCacheStoragePolicy(storage);
        request->startSynchronous();
        return request;
    }
    // Takes the expiry from the header file on disk rather than from the cache object, so it shows
    // what was really written. The value is in seconds since 1970; 0 means no header file was
    // found or the value is no real number, and it compares as long expired.
    double storedExpiry(const std::string& url)
    {
        auto path = cache.pathToCachedResponseHeadersForURL(*makeURL(url));
        if (!path)
            return 0;
        auto plist = NSPropertyListSerialization::propertyListWithData(*NSFileManager::defaultManager()->contentsAtPath(*path));
        auto& expires = plist->dictionary()->at("X-HRHTTPRequest-Expires");
        return expires.real().value_or(0);
    }

    std::string root;
    HRDownloadCache cache;
};

// Replies by path: "/status/N" with status N; "/h?..." with the query's headers ("a:b!c:d").
ScriptedServer::Script headersServer(std::atomic<int>* version = nullptr)
{
    // The pointer is copied into the script, not the number behind it, so a test can raise the
    // version while the server runs. The atomic must therefore outlive the server; the tests
    // declare it first, which destroys it last.
    return [=](ScriptedConnection& c) {
        // One connection may carry several requests, so the loop goes on until no further request
        // can be read or a reply cannot be sent.
        while (auto request = c.readRequest()) {
            std::string target = request->target, headers;
            int status = 200;
            // stoi stops at the first character that is no digit, so "/status/301?Location:/x"
            // gives 301 without cutting off the query first.
            if (target.rfind("/status/", 0) == 0)
                status = std::stoi(target.substr(8));
            auto query = target.find('?');
            if (query != std::string::npos) {
                std::string list = target.substr(query + 1);
                // For "a:b!c:d" the first pass finds '!' at 3 and takes "a:b", the second starts
                // at 4 and takes "c:d". The bound is <= because a list ending in '!' leaves the
                // start equal to the size, which is still valid for substr and yields an empty
                // item.
                for (size_t at = 0; at <= list.size();) {
                    auto bar = list.find('!', at);
                    std::string item = list.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
                    // Only the first colon separates name from value, so the time in
                    // "Expires:Tue,+01+Jan+2030+00:00:00+GMT" keeps its own colons. An item
                    // without a colon adds no header.
                    auto colon = item.find(':');
                    if (colon != std::string::npos)
                        headers += item.substr(0, colon) + ": " + item.substr(colon + 1) + "\r\n";
                    if (bar == std::string::npos)
                        break;
                    at = bar + 1;
                }
                // A space cannot stand in a request target, so the tests write '+' for it:
                // "no-cache,+max-age=5" is sent as "no-cache, max-age=5".
                for (auto& ch : headers)
                    if (ch == '+')
                        ch = ' ';
            }
            std::string body = "body of " + target;
            if (version) {
                std::string etag = "\"v" + std::to_string(version->load()) + "\"";
                // A 304 needs both the current ETag from the client and "fresh304" in the target.
                // Other targets get a full 200 even when the ETag matches, which lets a test cover
                // that path as well.
                if (request->header("If-None-Match") == etag && target.find("fresh304") != std::string::npos) {
                    if (!c.send("HTTP/1.1 304 Not Modified\r\nCache-Control: max-age=600\r\nETag: " + etag + "\r\nContent-Length: 0\r\n\r\n"))
                        return;
                    continue;
                }
                // Last-Modified is the same for every version, so a change of content shows in the
                // ETag alone.
                headers += "ETag: " + etag + "\r\nLast-Modified: Tue, 01 Jan 2030 00:00:00 GMT\r\n";
                body = "version " + std::to_string(version->load());
            }
            if (!c.reply(status, body, headers, status == 200 ? "OK" : "Other"))
                return;
        }
    };
}

TEST(HRDownloadCacheNames, KeysAndExtensions)
{
    // A slash at the end of the URL does not count towards the key, so both spellings share one
    // entry.
    auto key = HRDownloadCache::keyForURL(*makeURL("http://example.com/a/"));
    EXPECT_EQ(key, HRDownloadCache::keyForURL(*makeURL("http://example.com/a")));
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{32}")));
    EXPECT_NE(key, HRDownloadCache::keyForURL(*makeURL("http://example.com/b")));

    HRDownloadCache cache;
    auto root = stringByAppendingPathComponent(NSTemporaryDirectory(), "cache-" + NSUUID().UUIDString());
    cache.setStoragePath(root);
    // The file name is the store's directory, the key and an extension from the URL's path. The
    // query is part of the keyed URL but not of the extension: "logo.png?x=1" ends in ".png".
    // Without a usable extension the name ends in ".html", as it does when decoding "%0A" or "%2F"
    // would put a newline or a slash into it, or when it is 250 characters long.
    struct Case {
        std::string url;
        int storage;
        std::string file;
    } cases[] = {
        { "http://example.com/page", 0,
            "SessionStore/" + HRDownloadCache::keyForURL(*makeURL("http://example.com/page")) + ".html" },
        { "http://example.com/logo.png?x=1", 1,
            "PermanentStore/" + HRDownloadCache::keyForURL(*makeURL("http://example.com/logo.png?x=1"))
                + ".png" },
        // An extension that could not be a file name's own is not taken from the URL.
        { "http://example.com/a.p%0Ang", 0,
            "SessionStore/" + HRDownloadCache::keyForURL(*makeURL("http://example.com/a.p%0Ang")) + ".html" },
        { "http://example.com/a.p%2F..%2Fx", 0,
            "SessionStore/" + HRDownloadCache::keyForURL(*makeURL("http://example.com/a.p%2F..%2Fx"))
                + ".html" },
        { "http://example.com/a." + std::string(250, 'e'), 0,
            "SessionStore/"
                + HRDownloadCache::keyForURL(*makeURL("http://example.com/a." + std::string(250, 'e')))
                + ".html" },
    };
    // These requests are never started: the path follows from the URL and the storage policy, with
    // no entry needed.
    for (const auto& k : cases) {
        auto request = HRHTTPRequest::requestWithURL(makeURL(k.url));
        request->setCacheStoragePolicy(k.storage);
        EXPECT_EQ(cache.pathToStoreCachedResponseDataForRequest(request), stringByAppendingPathComponent(root, k.file)) << k.url;
    }
    // Zero is not kept as a default policy; the cache reports 4 after being given it.
    cache.setDefaultCachePolicy(0);
    EXPECT_EQ(cache.defaultCachePolicy(), 4);
    // This test does not use the fixture, so it has to remove its directory itself.
    std::filesystem::remove_all(root);
}

TEST_F(DownloadCache, WhatIsStoredByStatusAndCacheHeaders)
{
    ScriptedServer server(headersServer());
    struct Case {
        std::string path;
        bool stored;
    } cases[] = {
        { "/status/200", true },
        { "/status/301?Location:/x", true },
        { "/status/307?Location:/x", true },
        { "/status/404", false },
        { "/status/500", false },
        { "/status/200?Cache-Control:no-cache", false },
        { "/status/200?Cache-Control:No-Store", false },
        { "/status/200?Cache-Control:NO-CACHE", false },
        { "/status/200?Pragma:no-cache", false },
        { "/status/200?Cache-Control:no-cache,+max-age=5", true },
    };
    for (const auto& k : cases) {
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url(k.path)), &cache, HRDoNotReadFromCacheCachePolicy);
        // Without this the request would go on to "/x", and the test would no longer be about the
        // redirect answer itself.
        request->setShouldRedirect(false);
        request->startSynchronous();
        EXPECT_EQ(cache.cachedResponseHeadersForURL(*makeURL(server.url(k.path))).has_value(), k.stored) << k.path;
    }
    // Not respecting the server's wishes stores what it forbids.
    cache.setShouldRespectCacheControlHeaders(false);
    auto forbidden = server.url("/status/200?Cache-Control:no-store&n=2");
    fetch(forbidden, HRDoNotReadFromCacheCachePolicy);
    EXPECT_TRUE(cache.cachedResponseHeadersForURL(*makeURL(forbidden)));
}

// A session's cookie stays out of the entry, which outlives the session; the entry itself is
// stored and served, also for a URL whose extension is long or holds a newline.
TEST_F(DownloadCache, StoredHeadersLeaveOutCookiesAndOddExtensionsStillStore)
{
    ScriptedServer server(headersServer());
    // The first two paths are wrapped in std::string because a braced list in a range-for needs
    // elements of one type. The third path has no query, so it sets no cookie and only tests the
    // long extension.
    for (std::string path : { std::string("/page?Set-Cookie:sid=S3CRET"),
             std::string("/a.p%0Ang?Set-Cookie:sid=S3CRET"), "/a." + std::string(250, 'e') }) {
        auto url = server.url(path);
        auto first = fetch(url, HRDoNotReadFromCacheCachePolicy);
        ASSERT_EQ(first->error(), nullptr) << path;
        auto headers = cache.cachedResponseHeadersForURL(*makeURL(url));
        ASSERT_TRUE(headers) << path;
        EXPECT_FALSE(headers->count("Set-Cookie")) << path;
        auto file = cache.pathToCachedResponseHeadersForURL(*makeURL(url));
        ASSERT_TRUE(file) << path;
        // The raw bytes are searched as well as the parsed headers, so a cookie value kept under
        // some other key would also be found.
        std::ifstream in(*file, std::ios::binary);
        std::string stored((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(stored.find("S3CRET"), std::string::npos) << path;
        // These answers carry no age or expiry, yet this policy serves them, since it asks only
        // whether an entry exists.
        auto again = fetch(url, HROnlyLoadIfNotCachedCachePolicy);
        EXPECT_TRUE(again->didUseCachedResponse()) << path;
        EXPECT_EQ(again->responseString(), "body of " + path) << path;
    }
    // The requests took the cookie into the shared storage, as they should; it goes with the test.
    NSHTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies();
    // Each name must match as a whole: 32 hex digits with an extension of 1 to 16 letters or
    // digits, or a directory ending in "Store". A newline or the 250-letter extension in a file
    // name would fail here.
    for (auto& entry : std::filesystem::recursive_directory_iterator(root))
        EXPECT_TRUE(std::regex_match(
            entry.path().filename().string(), std::regex("[0-9A-F]{32}\\.[A-Za-z0-9]{1,16}|\\w+Store")))
            << entry.path();
}

TEST_F(DownloadCache, ExpiryFromAGivenAgeThenMaxAgeThenExpires)
{
    ScriptedServer server(headersServer());
    // Taken once before the fetches, so stored expiries can lie slightly later than this plus the
    // age; the tolerance of 5 seconds further down covers the run time.
    double now = Date::now().timeIntervalSince1970;
    // An age of 0 means the request names none, so "/a" falls through to its max-age and expects
    // 60. In "/c" the request's 30 beats the server's 60, and in "/e" max-age 10 beats the date in
    // Expires. 1893456000 is 1 January 2030 in seconds since 1970. An empty expectation means no
    // expiry key may be written at all.
    struct Case {
        std::string path;
        double age;
        std::optional<double> expected; // seconds from now
    } cases[] = {
        { "/a?Cache-Control:max-age=60", 0, 60 },
        { "/b?Cache-Control:no-cache,+max-age=5", 0, 5 },
        { "/c?Cache-Control:max-age=60", 30, 30 },
        { "/d?Expires:Tue,+01+Jan+2030+00:00:00+GMT", 0, 1893456000 - now },
        { "/e?Expires:Tue,+01+Jan+2030+00:00:00+GMT!Cache-Control:max-age=10", 0, 10 },
        // max-age=0 is an age too (stale at once), not the absence of one.
        { "/g?Expires:Tue,+01+Jan+2030+00:00:00+GMT!Cache-Control:max-age=0", 0, 0 },
        { "/f", 0, std::nullopt },
    };
    for (const auto& k : cases) {
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url(k.path)), &cache, HRDoNotReadFromCacheCachePolicy);
        request->setSecondsToCache(k.age);
        request->startSynchronous();
        auto path = cache.pathToCachedResponseHeadersForURL(*makeURL(server.url(k.path)));
        ASSERT_TRUE(path) << k.path;
        auto plist = NSPropertyListSerialization::propertyListWithData(*NSFileManager::defaultManager()->contentsAtPath(*path));
        auto* headers = plist->dictionary();
        EXPECT_EQ(headers->at("X-HRHTTPRequest-Response-Status-Code").integer(), 200) << k.path;
        if (!k.expected) {
            EXPECT_FALSE(headers->contains("X-HRHTTPRequest-Expires")) << k.path;
        } else {
            ASSERT_TRUE(headers->contains("X-HRHTTPRequest-Expires")) << k.path;
            // The stored expiry is an absolute time, so the start time is taken off first: for
            // "/c" that leaves about 30.
            EXPECT_NEAR(headers->at("X-HRHTTPRequest-Expires").real().value_or(0) - now, *k.expected, 5) << k.path;
        }
    }
}

TEST_F(DownloadCache, TheSessionStoreHidesThePermanentOneAndClearingEmptiesOneStore)
{
    ScriptedServer server(headersServer());
    auto url = server.url("/both?Cache-Control:max-age=60");
    // The permanent copy has to be stored and looked up first, because once the session copy
    // exists, lookups for this URL no longer show it.
    fetch(url, HRDoNotReadFromCacheCachePolicy, 1);
    auto permanent = cache.pathToCachedResponseDataForURL(*makeURL(url));
    ASSERT_TRUE(permanent);
    EXPECT_NE(permanent->find("PermanentStore"), std::string::npos);
    fetch(url, HRDoNotReadFromCacheCachePolicy, 0);
    EXPECT_NE(cache.pathToCachedResponseDataForURL(*makeURL(url))->find("SessionStore"), std::string::npos);

    cache.clearCachedResponsesForStoragePolicy(0);
    // The same path as before shows that clearing the session store left the permanent file in
    // place and visible again.
    EXPECT_EQ(cache.pathToCachedResponseDataForURL(*makeURL(url)), permanent);
    cache.clearCachedResponsesForStoragePolicy(1);
    EXPECT_FALSE(cache.pathToCachedResponseDataForURL(*makeURL(url)));
    // Clearing removes the entries but keeps the store's directory, so later stores still have a
    // place to write to.
    EXPECT_TRUE(std::filesystem::is_directory(stringByAppendingPathComponent(root, "PermanentStore")));
}

TEST_F(DownloadCache, AFileWhereTheCacheWouldGoRaises)
{
    auto path = stringByAppendingPathComponent(NSTemporaryDirectory(), "cache-file-" + NSUUID().UUIDString());
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the cache is pointed at it.
    std::ofstream(path) << "in the way";
    HRDownloadCache other;
    try {
        other.setStoragePath(path);
        ADD_FAILURE() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "FileExistsAtCachePath");
        EXPECT_EQ(e.reason(), "Cannot create a directory for the cache at '" + path + "', because a file already exists");
    }
    // This file lies beside the fixture's directory, not in it, so TearDown would leave it behind.
    std::filesystem::remove(path);
}

TEST_F(DownloadCache, ACompressedAnswerIsStoredInflatedWithoutItsContentEncoding)
{
    std::string text(5000, 'z');
    auto gz = *HRDataCompressor::compressData(Data::fromString(text), nullptr);
    // The script refers to the compressed data by reference, so that data must be declared before
    // the server and outlive it.
    ScriptedServer server([&](ScriptedConnection& c) {
        while (c.readRequest())
            if (!c.reply(200, gz.toString(), "Content-Encoding: gzip\r\nCache-Control: max-age=60\r\n"))
                return;
    });
    auto request = fetch(server.url("/gz"));
    ASSERT_EQ(request->error(), nullptr);
    auto headers = cache.cachedResponseHeadersForURL(*makeURL(server.url("/gz")));
    ASSERT_TRUE(headers);
    // The stored body is already plain text; a kept gzip header would describe it wrongly to
    // whoever reads the entry.
    EXPECT_FALSE(headers->contains("Content-Encoding"));
    EXPECT_EQ(cache.cachedResponseDataForURL(*makeURL(server.url("/gz")))->toString(), text);
    auto again = fetch(server.url("/gz"));
    EXPECT_TRUE(again->didUseCachedResponse());
    EXPECT_EQ(again->responseString(), text);
    // The server saw one request in total, so the second fetch was answered within its 60 seconds
    // without asking.
    EXPECT_EQ(server.requests().size(), 1u);
}

// MARK: Through the engine

TEST_F(DownloadCache, AStaleEntryAnswered304IsServedWithItsStatusAndARenewedExpiry)
{
    std::atomic<int> version { 1 };
    ScriptedServer server(headersServer(&version));
    // The date in 2001 makes the entry stale as soon as it is stored, so the second fetch has to
    // ask the server, and "fresh304" in the path allows the short answer.
    auto url = server.url("/fresh304?Expires:Mon,+01+Jan+2001+00:00:00+GMT");
    auto first = fetch(url);
    ASSERT_EQ(first->error(), nullptr);
    EXPECT_FALSE(first->didUseCachedResponse());
    EXPECT_LT(storedExpiry(url), Date::now().timeIntervalSince1970);

    auto second = fetch(url);
    ASSERT_EQ(second->error(), nullptr);
    EXPECT_TRUE(second->didUseCachedResponse());
    // The 304 stays inside the engine: the caller sees the status and body stored with the first
    // answer.
    EXPECT_EQ(second->responseStatusCode(), 200);
    EXPECT_EQ(second->responseString(), "version 1");
    EXPECT_EQ(server.requests().back().header("If-None-Match"), "\"v1\"");
    // The 304 carried max-age=600, so the expiry moves from 2001 to about 600 seconds ahead.
    // Checking for 500 leaves room for a slow run.
    EXPECT_GT(storedExpiry(url), Date::now().timeIntervalSince1970 + 500);
}

// At the head of a 200 with another Etag the entry is stale, though it has not expired.
TEST_F(DownloadCache, AChangedEtagTakesTheNewBody)
{
    std::atomic<int> version { 1 };
    ScriptedServer server(headersServer(&version));
    auto url = server.url("/doc?Cache-Control:max-age=600");
    fetch(url);
    version = 2;
    // The entry still has most of its 600 seconds left, so a policy that asks only when stale
    // would serve version 1. This one asks regardless.
    auto second = fetch(url, HRAskServerIfModifiedCachePolicy);
    ASSERT_EQ(second->error(), nullptr);
    EXPECT_FALSE(second->didUseCachedResponse());
    EXPECT_EQ(second->responseString(), "version 2");
    EXPECT_EQ(cache.cachedResponseDataForURL(*makeURL(url))->toString(), "version 2");
    // The same version again is current and served.
    auto third = fetch(url, HRAskServerIfModifiedCachePolicy);
    // This path never gets a 304. The server answers 200 with ETag "v2", which equals the stored
    // one, and that match alone makes the cached body the answer.
    EXPECT_TRUE(third->didUseCachedResponse());
    EXPECT_EQ(third->responseString(), "version 2");
}

TEST_F(DownloadCache, FallbackToTheCacheWhenTheServerIsGoneAndFileDownloadsServedFromIt)
{
    // Held by pointer so the server can be shut down in the middle of the test. The URL is built
    // beforehand because it needs the server's address.
    auto server = std::make_unique<ScriptedServer>(headersServer());
    auto url = server->url("/report.txt?Expires:Mon,+01+Jan+2001+00:00:00+GMT");
    ASSERT_EQ(fetch(url)->error(), nullptr);
    server.reset();
    // The entry expired in 2001, so the request tries the dead server first; the added fallback
    // flag then turns that failure into a cached answer without an error. The next request leaves
    // the flag out and keeps the error.
    auto fallback = fetch(url, HRAskServerIfModifiedWhenStaleCachePolicy | HRFallbackToCacheIfLoadFailsCachePolicy);
    EXPECT_EQ(fallback->error(), nullptr);
    EXPECT_TRUE(fallback->didUseCachedResponse());
    EXPECT_EQ(fallback->responseString(), "body of /report.txt?Expires:Mon,+01+Jan+2001+00:00:00+GMT");
    auto failing = fetch(url, HRAskServerIfModifiedWhenStaleCachePolicy);
    EXPECT_NE(failing->error(), nullptr);

    auto file = HRHTTPRequest::requestWithURL(makeURL(url), &cache, HROnlyLoadIfNotCachedCachePolicy);
    file->setDownloadDestinationPath(stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".txt"));
    file->startSynchronous();
    ASSERT_EQ(file->error(), nullptr);
    EXPECT_TRUE(file->didUseCachedResponse());
    // The request ends up naming the cache's own data file instead of the destination it was
    // given. A caller that moves or deletes the file at this path would damage the entry.
    EXPECT_EQ(file->downloadDestinationPath(), cache.pathToCachedResponseDataForURL(*makeURL(url)));
}

// The body goes first: when it cannot be written, no entry is left (not new headers over old
// data), and a second store replaces the first one's body.
TEST_F(DownloadCache, AFailedBodyWriteLeavesNoEntryAndAStoreReplacesTheOldBody)
{
    std::atomic<int> version { 1 };
    ScriptedServer server(headersServer(&version));
    auto url = server.url("/entry?Cache-Control:max-age=600");
    fetch(url, HRDoNotReadFromCacheCachePolicy);
    version = 2;
    fetch(url, HRDoNotReadFromCacheCachePolicy);
    EXPECT_EQ(cache.cachedResponseDataForURL(*makeURL(url))->toString(), "version 2");

    auto blocked = server.url("/blocked?Cache-Control:max-age=600");
    // Serves only to learn where the body would be stored; it is never started.
    auto probe = HRHTTPRequest::requestWithURL(makeURL(blocked));
    auto dataPath = *cache.pathToStoreCachedResponseDataForRequest(probe);
    // A directory that is not empty now sits where the body file belongs, so no file can be
    // written there or renamed over it.
    std::filesystem::create_directories(dataPath + "/occupied");
    auto request = fetch(blocked, HRDoNotReadFromCacheCachePolicy);
    // Failing to store is not a failure of the request: the caller still has its answer, and only
    // the entry is missing.
    EXPECT_EQ(request->error(), nullptr);
    EXPECT_FALSE(cache.cachedResponseHeadersForURL(*makeURL(blocked)));
    EXPECT_FALSE(cache.canUseCachedDataForRequest(HRHTTPRequest::requestWithURL(makeURL(blocked), &cache, HROnlyLoadIfNotCachedCachePolicy)));
}

} // namespace

namespace {

// Requests store answers from the network thread while callers on other threads read, check and
// renew the same entries: every body read back whole is the one its URL was answered with.
TEST_F(DownloadCache, TheNetworkThreadAndCallersShareItAtOnce)
{
    // The body depends on the path alone, so any thread can work out what to expect. For "/0" the
    // piece is 11 characters, repeated 5958 times to 65538 bytes, long enough for a partly written
    // or mixed-up body to show.
    auto bodyFor = [](const std::string& path) {
        std::string body;
        while (body.size() < 64 * 1024)
            body += "body of " + path + ";";
        return body;
    };
    ScriptedServer server([&](ScriptedConnection& c) {
        while (auto request = c.readRequest())
            if (!c.reply(200, bodyFor(request->target), "Cache-Control: max-age=60\r\nContent-Type: text/plain\r\n"))
                return;
    });
    const int count = 8;
    std::vector<NSURL> urls;
    for (int i = 0; i < count; ++i)
        urls.push_back(*makeURL(server.url("/" + std::to_string(i))));

    std::atomic<bool> stop { false };
    // The threads only count mismatches; the check itself is made on the test's thread after they
    // have ended.
    std::atomic<int> wrongBodies { 0 }, reads { 0 };
    std::vector<std::thread> callers;
    // The readers start before the first request, so they also meet missing entries and entries
    // that are just being written.
    for (int t = 0; t < 3; ++t) {
        // The index is copied because the loop variable changes and ends while the thread runs.
        // Everything else is shared by reference, so the threads must be joined before these
        // locals go away.
        callers.emplace_back([&, t] {
            while (!stop) {
                for (const auto& url : urls) {
                    // Finding no data is normal until the first round has stored it, so it does
                    // not count as a wrong body.
                    if (auto data = cache.cachedResponseDataForURL(url)) {
                        ++reads;
                        if (data->toString() != bodyFor(url.path()))
                            ++wrongBodies;
                    }
                    (void)cache.cachedResponseHeadersForURL(url);
                    auto probe = HRHTTPRequest::requestWithURL(url, &cache, HRAskServerIfModifiedWhenStaleCachePolicy);
                    (void)cache.canUseCachedDataForRequest(probe);
                    (void)cache.isCachedDataCurrentForRequest(probe);
                    // One thread rewrites expiries while the others read them. Thirty seconds
                    // keeps the entries current, so the second round can still be served from the
                    // cache.
                    if (t == 0)
                        cache.updateExpiryForRequest(probe, 30);
                    // Sets the value already in force: the setter runs alongside the readers
                    // without changing what is stored.
                    cache.setShouldRespectCacheControlHeaders(true);
                }
            }
        });
    }
    std::vector<std::shared_ptr<HRHTTPRequest>> requests;
    for (int round = 0; round < 2; ++round) {
        for (const auto& url : urls) {
            auto request = HRHTTPRequest::requestWithURL(url, &cache, HRAskServerIfModifiedWhenStaleCachePolicy);
            request->startAsynchronous();
            requests.push_back(request);
        }
        // The second round may start only when the first has finished; otherwise its requests
        // could reach the server before there is an entry to serve.
        ASSERT_TRUE(pumpUntil(
            [&] {
                return std::all_of(requests.begin(), requests.end(), [](auto& r) { return r->isFinished(); });
            },
            hangGuardSeconds));
    }
    // Must come before the joins, since the callers loop until they see it; each one completes its
    // pass over the URLs first.
    stop = true;
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(wrongBodies.load(), 0);
    // Indexes 0 to 7 are the first round and 8 to 15 the second. Both must deliver the right body,
    // whether it came from the server or the cache.
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i]->error(), nullptr) << i;
        EXPECT_EQ(requests[i]->responseString(), bodyFor(requests[i]->url()->path())) << i;
    }
    // The second round was served from what the first stored.
    for (size_t i = count; i < requests.size(); ++i)
        EXPECT_TRUE(requests[i]->didUseCachedResponse()) << i;
}

} // namespace
