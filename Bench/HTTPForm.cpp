// A form with two values and a 50 MB file (in the page cache) posted by HRFormDataRequest,
// against libcurl's MIME API with the same parts, both to a raw sink on loopback that reads
// Content-Length bytes, discards them and answers 200 (a sink that kept the body would spoil
// the memory figure). Memory: the peak resident size (VmHWM) above the start of each run, reset
// before it through /proc/self/clear_refs; the body must never be in memory.
#include "Bench/LoopbackPeers.h"
#include "Bench/MedianReporter.h"
#include "Libraries/HTTPRequest/HRFormDataRequest.h"
#include "Platform/Foundation/NSPathUtilities.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string url, filePath;
const size_t fileSize = 50u * 1000 * 1000;

using loopback::resetPeak;

long peakKiB() { return loopback::statusKiB("VmHWM:"); }
long residentKiB() { return loopback::statusKiB("VmRSS:"); }

double worstOursMiB = 0, worstPeerMiB = 0;

void Ours(benchmark::State& state)
{
    for (auto _ : state) {
        resetPeak();
        long start = residentKiB();
        auto request = HRFormDataRequest::requestWithURL(NSURL::URLWithString(url));
        request->addPostValue("spring outing", "title");
        request->addPostValue("42", "member");
        request->addFile(filePath, "photos.bin", "application/octet-stream", "attachment");
        request->setTimeOutSeconds(60);
        request->startSynchronous();
        if (request->error() || request->responseStatusCode() != 200)
            state.SkipWithError("request failed");
        worstOursMiB = std::max(worstOursMiB, (peakKiB() - start) / 1024.0);
    }
}

void Peer(benchmark::State& state)
{
    for (auto _ : state) {
        resetPeak();
        long start = residentKiB();
        if (!loopback::curlPostForm(url, filePath))
            state.SkipWithError("curl failed");
        worstPeerMiB = std::max(worstPeerMiB, (peakKiB() - start) / 1024.0);
    }
}

} // namespace

BENCHMARK(Peer)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    loopback::DiscardingSink sink;
    url = "http://127.0.0.1:" + std::to_string(sink.start()) + "/upload";
    filePath = stringByAppendingPathComponent(NSTemporaryDirectory(), "HTTPFormBench-50MB.bin");
    loopback::writeCachedFile(filePath, fileSize);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.median("Ours"), peer = reporter.median("Peer");
    if (peer > 0)
        std::printf("ratio http.form.multipart50mb %.2f goal 1.2\n", ours / peer);
    std::printf("memory http.form.multipart50mb %.1f bound 8\n", worstOursMiB);
    std::printf("http.form.multipart50mb peer memory %.1f MiB (no bound)\n", worstPeerMiB);
    sink.stop();
    std::remove(filePath.c_str());
    curl_global_cleanup();
    return 0;
}
