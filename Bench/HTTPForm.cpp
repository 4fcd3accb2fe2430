// A form with two values and a 50 MB file (in the page cache) posted by HRFormDataRequest,
// against libcurl's MIME API with the same parts, both to a raw sink on loopback that reads
// Content-Length bytes, discards them and answers 200 (a sink that kept the body would spoil
// the memory figure). Each side builds its form and sends it whole in the timed round; rounds
// of three posts interleaved (ours, peer, ours, peer...) after an untimed warm-up post each.
// Memory: the peak resident size (VmHWM) above the start of each post, reset before it through
// /proc/self/clear_refs; the body must never be in memory.
#include "Bench/LoopbackPeers.h"
#include "Bench/MedianReporter.h"
#include "Libraries/HTTPRequest/HRFormDataRequest.h"
#include "Platform/Foundation/NSPathUtilities.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string url, filePath;
const size_t fileSize = 50u * 1000 * 1000;
const int postsPerRound = 3;

using loopback::resetPeak;

long peakKiB() { return loopback::statusKiB("VmHWM:"); }
long residentKiB() { return loopback::statusKiB("VmRSS:"); }

double worstOursMiB = 0, worstPeerMiB = 0;
bool failed = false;

void postOurs()
{
    resetPeak();
    long start = residentKiB();
    auto request = HRFormDataRequest::requestWithURL(NSURL::URLWithString(url));
    request->addPostValue("spring outing", "title");
    request->addPostValue("42", "member");
    request->addFile(filePath, "photos.bin", "application/octet-stream", "attachment");
    request->setTimeOutSeconds(60);
    request->startSynchronous();
    if (request->error() || request->responseStatusCode() != 200)
        failed = true;
    worstOursMiB = std::max(worstOursMiB, (peakKiB() - start) / 1024.0);
}

void postPeer()
{
    resetPeak();
    long start = residentKiB();
    if (!loopback::curlPostForm(url, filePath))
        failed = true;
    worstPeerMiB = std::max(worstPeerMiB, (peakKiB() - start) / 1024.0);
}

double round(void (*post)())
{
    return secondsOf([post] {
        for (int i = 0; i < postsPerRound; ++i)
            post();
    });
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv); // accepts the runner's usual flags
    curl_global_init(CURL_GLOBAL_DEFAULT);
    loopback::DiscardingSink sink;
    url = "http://127.0.0.1:" + std::to_string(sink.start()) + "/upload";
    filePath = stringByAppendingPathComponent(NSTemporaryDirectory(), "HTTPFormBench-50MB.bin");
    loopback::writeCachedFile(filePath, fileSize);
    postOurs();
    postPeer();
    auto ratio = interleavedRatio(9, [] { return round(postOurs); }, [] { return round(postPeer); });
    if (failed)
        std::printf("http.form.multipart50mb: a post failed, no ratio\n");
    else
        printInterleavedRatio("http.form.multipart50mb", ratio, "1.2");
    std::printf("memory http.form.multipart50mb %.1f bound 8\n", worstOursMiB);
    std::printf("http.form.multipart50mb peer memory %.1f MiB (no bound)\n", worstPeerMiB);
    sink.stop();
    std::remove(filePath.c_str());
    curl_global_cleanup();
    benchmark::Shutdown();
    return 0;
}
