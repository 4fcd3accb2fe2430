// The URL loading framework against libcurl in the same run, on loopback:
//  - url.session.one: one GET through the HTTP session manager (plain HTTP response serializer),
//    resumed and waited for to completion on the main run loop, against curl_easy_perform on a
//    fresh handle; the server answers 1 KiB in one write.
//  - url.session.keepalive100: 100 such GETs on a kept connection, against 100 performs on one
//    reused easy handle. Each side's timed round comes right after an untimed round of its own,
//    so neither starts in the state the other left (our threads still watching for work through
//    the peer's round, or asleep at the start of ours); fifteen timed rounds of each.
//  - url.operation.one (printed without a goal): one GET through the operation manager.
//  - url.multipart50mb: a multipart POST of two fields and a 50 MB file part (in the page cache)
//    through the HTTP session manager, against libcurl's MIME API, into a sink that discards the
//    body; memory: the peak resident size (VmHWM) above the start of each run, reset before it
//    through /proc/self/clear_refs.
// Rounds of ours and the peer's alternate (20 single GETs, 100 kept-connection GETs, one upload);
// each ratio line gives the median of the round ratios and their spread.
#include "Bench/LoopbackPeers.h"
#include "Bench/MedianReporter.h"
#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string url, uploadURL, filePath;
std::string body(1024, 'b');
const size_t fileSize = 50u * 1000 * 1000;

loopback::KeepAliveServer server;

std::shared_ptr<ULHTTPSessionManager> manager;
std::shared_ptr<ULHTTPRequestOperationManager> operations;
double worstOursMiB = 0, worstPeerMiB = 0;

using loopback::discardBody;
using loopback::resetPeak;
using loopback::statusKiB;

bool getOnce()
{
    bool done = false, ok = false;
    manager->GET(url, Value(),
        [&](const auto&, const ULResponseObject& object) {
            ok = object.value.isData() && object.value.data()->length() == 1024;
            done = true;
        },
        [&](const auto&, const Error&) { done = true; });
    NSRunLoop::main()->runUntil([&] { return done; }, 30);
    return ok;
}

// One round of each side, timed; interleaved by main() so a slow moment of the machine falls on
// both. A failed request voids the round (0 seconds, left out of the ratios).
double oursOne()
{
    bool ok = true;
    double seconds = secondsOf([&] {
        for (int i = 0; i < 20; ++i)
            ok = getOnce() && ok;
    });
    return ok ? seconds : 0;
}

double peerOne()
{
    bool ok = true;
    double seconds = secondsOf([&] {
        for (int i = 0; i < 20; ++i) {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
            ok = curl_easy_perform(easy) == CURLE_OK && ok;
            curl_easy_cleanup(easy);
        }
    });
    return ok ? seconds : 0;
}

// Both kept-connection sides open at most one connection per 100 requests, or the round is void.
double oursKeepAlive100()
{
    long before = server.connections();
    bool ok = true;
    double seconds = secondsOf([&] {
        for (int i = 0; i < 100; ++i)
            ok = getOnce() && ok;
    });
    return ok && server.connections() - before <= 1 ? seconds : 0;
}

CURL* keptHandle;

double peerKeepAlive100() { return loopback::hundredOnKeptHandle(keptHandle, server); }

double oursOperation()
{
    return secondsOf([&] {
        bool done = false;
        operations->GET(url, Value(), [&](const auto&, const ULResponseObject&) { done = true; }, [&](const auto&, const Error&) { done = true; });
        NSRunLoop::main()->runUntil([&] { return done; }, 30);
    });
}

double oursMultipart()
{
    resetPeak();
    long start = statusKiB("VmRSS:");
    bool done = false, ok = false;
    double seconds = secondsOf([&] {
        manager->POST(uploadURL, Value::makeDictionary({ { "title", Value("spring outing") }, { "member", Value("42") } }),
            [&](ULMultipartFormData& form) {
                (void)form.appendPartWithFileURL(NSURL::fileURLWithPath(filePath).absoluteString(), "attachment", "photos.bin", "application/octet-stream");
            },
            [&](const auto&, const ULResponseObject&) { done = ok = true; }, [&](const auto&, const Error&) { done = true; });
        NSRunLoop::main()->runUntil([&] { return done; }, 120);
    });
    worstOursMiB = std::max(worstOursMiB, (statusKiB("VmHWM:") - start) / 1024.0);
    return ok ? seconds : 0;
}

double peerMultipart()
{
    resetPeak();
    long start = statusKiB("VmRSS:");
    bool ok = false;
    double seconds = secondsOf([&] {
        ok = loopback::curlPostForm(uploadURL, filePath);
    });
    worstPeerMiB = std::max(worstPeerMiB, (statusKiB("VmHWM:") - start) / 1024.0);
    return ok ? seconds : 0;
}

} // namespace

int main()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    url = "http://127.0.0.1:" + std::to_string(server.start(body)) + "/one";
    loopback::DiscardingSink sink;
    uploadURL = "http://127.0.0.1:" + std::to_string(sink.start()) + "/upload";
    filePath = stringByAppendingPathComponent(NSTemporaryDirectory(), "URLLoadingBench-50MB.bin");
    loopback::writeCachedFile(filePath, fileSize);
    manager = ULHTTPSessionManager::manager();
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    operations = ULHTTPRequestOperationManager::manager();
    operations->setResponseSerializer(ULHTTPResponseSerializer::serializer());

    keptHandle = curl_easy_init();
    curl_easy_setopt(keptHandle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(keptHandle, CURLOPT_PROXY, "");
    curl_easy_setopt(keptHandle, CURLOPT_WRITEFUNCTION, discardBody);

    if (const char* only = std::getenv("URL_BENCH_ONLY")) {
        bool ours = std::string(only) == "keepalive";
        for (int i = 0; i < 50; ++i)
            std::printf("%s, 100 requests: %.5f s\n", ours ? "ours" : "peer", ours ? oursKeepAlive100() : peerKeepAlive100());
        curl_easy_cleanup(keptHandle);
        server.stop();
        sink.stop();
        std::remove(filePath.c_str());
        return 0;
    }
    // One untimed round of each side first: threads, connections and heaps are made on both ends.
    oursOne();
    peerOne();
    oursKeepAlive100();
    peerKeepAlive100();
    printInterleavedRatio("url.session.one", interleavedRatio(9, oursOne, peerOne), "1.2");
    printInterleavedRatio("url.session.keepalive100", interleavedRatio(15, afterAnUntimedRound(oursKeepAlive100), afterAnUntimedRound(peerKeepAlive100)), "1.2");
    std::vector<double> operation;
    for (int i = 0; i < 201; ++i)
        operation.push_back(oursOperation());
    std::sort(operation.begin(), operation.end());
    std::printf("url.operation.one %.1f us per request, median of %zu (no goal)\n", operation[operation.size() / 2] * 1e6, operation.size());
    printInterleavedRatio("url.multipart50mb", interleavedRatio(5, oursMultipart, peerMultipart), "1.2");
    std::printf("memory url.multipart50mb %.1f bound 8\n", worstOursMiB);
    std::printf("url.multipart50mb peer memory %.1f MiB (no bound)\n", worstPeerMiB);
    curl_easy_cleanup(keptHandle);
    bool invalid = false;
    manager->setSessionDidBecomeInvalidBlock([&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
    manager->invalidateSessionCancelingTasks(true);
    NSRunLoop::main()->runUntil([&] { return invalid; }, 10);
    server.stop();
    sink.stop();
    std::remove(filePath.c_str());
    curl_global_cleanup();
    return 0;
}
