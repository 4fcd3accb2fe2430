// What the list-screen benchmarks (HelpList, NewsPage) share: a home of the process's own, the
// stand-in service on loopback with the demo member signed in through a session of its store,
// the app's side set up as the screen tests set it up (interface files, network probe saying
// "reachable"), and for the raw peers a reused libcurl handle carrying the same Cookie, a
// simdjson parser and a Pango layout on a 320x568 @2x Cairo surface; and the run's frame: its
// home, waits that end the run when a reply never comes, and the warmed, interleaved rounds.
#pragma once

#include "Bench/MedianReporter.h"
#include "Bench/RawCanvas.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"

#include <curl/curl.h>
#include <pango/pangocairo.h>
#include <simdjson.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace listbench {

inline constexpr const char* kSession = "list-bench-session";

// The run's home: "<name>-<pid>" under the temporary folder.
inline std::filesystem::path homeFor(const std::string& name)
{
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

// Starts the stand-in and points the app at it; exits on failure. Call before anything reads the
// base host or the home folder.
inline std::unique_ptr<DevServer> startStandIn(const std::filesystem::path& home)
{
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ::setenv("TARVO_HOME", home.c_str(), 1);
    auto made = DevServer::make({ ":memory:", true });
    if (!made.ok() || !made.value()->start(0).ok()) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        std::exit(1);
    }
    auto server = std::move(made).value();
    ::setenv("TARVO_BASE_HOST", server->baseURL().c_str(), 1);
    NSUserDefaults::resetStandardUserDefaults();
    registerInterfaceFiles();
    SCNetworkReachability::setFlagsProviderForTesting(
        [](const SCNetworkReachability::Target&) -> std::optional<uint32_t> { return kSCNetworkReachabilityFlagsReachable; });
    server->store().put("session", kSession, Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
    TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
    TRUtility::updateSessionID(kSession);
    TRSessionManager::defaultManager()->setSessionID(kSession);
    return server;
}

// Pumps the run loop until `done` (30 seconds at most); a reply that never came ends the run.
inline void waitOrExit(UITestDriver& driver, const std::function<bool()>& done, const char* what)
{
    if (!driver.pumpUntil(done, 30)) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }
}

// The shown screen a second on and settled, and the 320x568 @2x context each round draws into.
inline std::shared_ptr<CGContext> settleAndMakeContext(UITestDriver& driver)
{
    driver.advance(1);
    driver.settle();
    return CGContext::makeImageContext({ 320, 568 }, true, 2);
}

// One untimed round of each first (connections, caches and heaps warm on both ends), then the
// interleaved rounds and the ratio line; the screen is taken down after.
inline void compareRounds(const char* name, UITestDriver& driver, const std::function<double()>& ours, const std::function<double()>& raw)
{
    ours();
    raw();
    printInterleavedRatio(name, interleavedRatio(15, ours, raw), "3");
    driver.setRootViewController(nullptr);
    driver.settle();
}

inline size_t appendBytes(char* bytes, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(bytes, size * count);
    return size * count;
}

// One easy handle kept for every call (the connection stays open), with the member's Cookie.
class RawClient {
public:
    RawClient()
    {
        _headers = curl_slist_append(nullptr, (std::string("Cookie: u=") + kSession).c_str());
        _easy = curl_easy_init();
        curl_easy_setopt(_easy, CURLOPT_PROXY, "");
        curl_easy_setopt(_easy, CURLOPT_HTTPHEADER, _headers);
        curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, appendBytes);
    }
    ~RawClient()
    {
        curl_easy_cleanup(_easy);
        curl_slist_free_all(_headers);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // The body of a GET; exits on a transport error or a status other than 200.
    std::string get(const std::string& url)
    {
        std::string reply;
        curl_easy_setopt(_easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(_easy, CURLOPT_WRITEDATA, &reply);
        CURLcode result = curl_easy_perform(_easy);
        long status = 0;
        curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &status);
        if (result != CURLE_OK || status != 200) {
            std::fprintf(stderr, "GET %s failed (%d, HTTP %ld)\n", url.c_str(), int(result), status);
            std::exit(1);
        }
        return reply;
    }

private:
    CURL* _easy { nullptr };
    curl_slist* _headers { nullptr };
};

inline void checkSQL(int status, sqlite3* db)
{
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The peer's store file, journalled as the app's store is: WAL, synced at checkpoints.
inline sqlite3* openPeerStore(const std::filesystem::path& path)
{
    sqlite3* db = nullptr;
    checkSQL(sqlite3_open(path.c_str(), &db), db);
    checkSQL(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), db);
    return db;
}

// Seconds since 1970 as local time, formatted by strftime.
inline std::string localTime(double seconds, const char* format)
{
    std::time_t time = std::time_t(seconds);
    std::tm local {};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

inline sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    checkSQL(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    return statement;
}

inline std::string_view textOf(simdjson::dom::element element)
{
    std::string_view text;
    return element.get(text) == simdjson::SUCCESS ? text : std::string_view();
}

inline int64_t integerOf(simdjson::dom::element element)
{
    int64_t number = 0;
    if (element.get(number) == simdjson::SUCCESS)
        return number;
    double real = 0;
    return element.get(real) == simdjson::SUCCESS ? int64_t(real) : 0;
}

using ::RawCanvas;

} // namespace listbench
