// The request engine against libcurl and zlib, in the same run, on one raw loopback server that
// answers every request with 1 KiB in a single write and offers to keep the connection (so both
// sides may reuse it, and neither waits on a delayed acknowledgement between head and body):
//  - http.request.one: one synchronous GET on a new connection, against curl_easy_perform on a
//    fresh handle.
//  - http.request.keepalive100: 100 synchronous GETs on one kept connection record, against 100
//    performs on one reused easy handle, in interleaved rounds (fifteen of each side), each timed
//    round right after an untimed round of the same side, so neither starts in the state the
//    other left.
//  - http.request.async (printed without a goal): one GET through the shared queue, the network
//    thread and the main-thread callbacks.
//  - http.gzip.inflate: 64 MiB of text and of zeros, each arriving in 16 KiB chunks, inflated by
//    the decompressor into one growing body in memory as a request keeps a compressed answer
//    inflated as it arrives, against zlib inflating the same bytes in one call into a buffer
//    of the right size (allocated once, outside the timing). Rounds of text then zeros,
//    interleaved with the peer's, after a warm-up round each.
// HTTP_BENCH_ONLY=keepalive (or =peer) runs one side's kept-connection rounds alone, for tracing.
#include "Bench/LoopbackPeers.h"
#include "Bench/MedianReporter.h"
#include "Libraries/HTTPRequest/HRDataCompressor.h"
#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string url;
std::string body(1024, 'b');

loopback::KeepAliveServer server;

using loopback::discardBody;

void OursOne(benchmark::State& state)
{
    for (auto _ : state) {
        auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString(url));
        request->setShouldAttemptPersistentConnection(false);
        request->startSynchronous();
        if (request->error() || request->rawResponseData().length() != 1024)
            state.SkipWithError("request failed");
    }
}

void PeerOne(benchmark::State& state)
{
    for (auto _ : state) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
        if (curl_easy_perform(easy) != CURLE_OK)
            state.SkipWithError("curl failed");
        curl_easy_cleanup(easy);
    }
}

// One round of 100 requests on the kept connection, timed; both sides open at most one connection
// per round, or the round is void (0 seconds, left out of the ratios).
double oursKeepAlive100()
{
    long before = server.connections();
    bool ok = true;
    double seconds = secondsOf([&] {
        for (int i = 0; i < 100; ++i) {
            auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString(url));
            request->startSynchronous();
            ok = !request->error() && request->rawResponseData().length() == 1024 && ok;
        }
    });
    return ok && server.connections() - before <= 1 ? seconds : 0;
}

CURL* keptHandle;

double peerKeepAlive100() { return loopback::hundredOnKeptHandle(keptHandle, server); }

void OursAsync(benchmark::State& state)
{
    for (auto _ : state) {
        auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString(url));
        bool done = false;
        request->setCompletionBlock([&] { done = true; });
        request->setFailedBlock([&] { done = true; });
        request->startAsynchronous();
        NSRunLoop::main()->runUntil([&] { return done; }, 30);
    }
}

Data compressedText, compressedZeros;
size_t plainLength = 64u << 20;

// Each answers the inflated length.
size_t inflateOurs(const Data& compressed)
{
    auto decompressor = HRDataDecompressor::decompressor();
    Data body;
    for (size_t at = 0; at < compressed.length(); at += 16384) {
        size_t length = std::min<size_t>(16384, compressed.length() - at);
        if (!decompressor->inflateBytes(compressed.bytes() + at, length, body, compressed.length(), nullptr))
            return 0;
    }
    return decompressor->reachedStreamEnd() ? body.length() : 0;
}

std::vector<uint8_t> peerOut;

size_t inflatePeer(const Data& compressed)
{
    z_stream stream {};
    inflateInit2(&stream, 47);
    stream.next_in = const_cast<Bytef*>(compressed.bytes());
    stream.avail_in = static_cast<uInt>(compressed.length());
    stream.next_out = peerOut.data();
    stream.avail_out = static_cast<uInt>(peerOut.size());
    bool ended = inflate(&stream, Z_FINISH) == Z_STREAM_END;
    inflateEnd(&stream);
    return ended ? stream.total_out : 0;
}

bool inflatedWrong = false;

double inflateRound(size_t (*inflate)(const Data&))
{
    return secondsOf([inflate] {
        for (const Data* compressed : { &compressedText, &compressedZeros })
            if (inflate(*compressed) != plainLength)
                inflatedWrong = true;
    });
}

void printRatio(const char* name, double ours, double peer, const char* goal)
{
    if (peer > 0)
        std::printf("ratio %s %.2f goal %s\n", name, ours / peer, goal);
}

} // namespace

// Sides interleaved, so a slow moment of the machine falls on both.
BENCHMARK(PeerOne)->Iterations(200);
BENCHMARK(OursOne)->Iterations(200);
BENCHMARK(OursAsync)->Iterations(200);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int port = server.start(body);
    url = "http://127.0.0.1:" + std::to_string(port) + "/one";
    if (const char* only = std::getenv("HTTP_BENCH_ONLY")) {
        // One side's kept-connection rounds alone, for tracing ("keepalive" ours, else the peer's).
        bool ours = std::string(only) == "keepalive";
        keptHandle = curl_easy_init();
        curl_easy_setopt(keptHandle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(keptHandle, CURLOPT_PROXY, "");
        curl_easy_setopt(keptHandle, CURLOPT_WRITEFUNCTION, discardBody);
        curl_easy_setopt(keptHandle, CURLOPT_TCP_NODELAY, 1L);
        for (int i = 0; i < 50; ++i)
            std::printf("%s, 100 requests: %.5f s\n", ours ? "ours" : "peer", ours ? oursKeepAlive100() : peerKeepAlive100());
        curl_easy_cleanup(keptHandle);
        server.stop();
        return 0;
    }

    std::string text;
    for (int i = 0; text.size() < plainLength; ++i)
        text += "member " + std::to_string(i) + " joined the association's spring activity\n";
    text.resize(plainLength);
    compressedText = *HRDataCompressor::compressData(Data::fromString(text), nullptr);
    compressedZeros = *HRDataCompressor::compressData(Data(std::vector<uint8_t>(plainLength, 0)), nullptr);

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio("http.request.one", reporter.median("OursOne"), reporter.median("PeerOne"), "1.2");
    keptHandle = curl_easy_init();
    curl_easy_setopt(keptHandle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(keptHandle, CURLOPT_PROXY, "");
    curl_easy_setopt(keptHandle, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(keptHandle, CURLOPT_TCP_NODELAY, 1L);
    printInterleavedRatio("http.request.keepalive100", interleavedRatio(15, afterAnUntimedRound(oursKeepAlive100), afterAnUntimedRound(peerKeepAlive100)), "1.2");
    curl_easy_cleanup(keptHandle);
    std::printf("http.request.async %.1f us per request (no goal)\n", reporter.median("OursAsync") / 1e3);
    peerOut.resize(plainLength);
    inflateRound(inflateOurs);
    inflateRound(inflatePeer);
    auto inflateRatio = interleavedRatio(7, [] { return inflateRound(inflateOurs); }, [] { return inflateRound(inflatePeer); });
    if (inflatedWrong)
        std::printf("http.gzip.inflate: a side inflated the wrong length, no ratio\n");
    else
        printInterleavedRatio("http.gzip.inflate", inflateRatio, "1.1");
    server.stop();
    curl_global_cleanup();
    return 0;
}
