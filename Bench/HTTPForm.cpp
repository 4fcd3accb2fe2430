// A form with two values and a 50 MB file (in the page cache) posted by HRFormDataRequest,
// against libcurl's MIME API with the same parts, both to a raw sink on loopback that reads
// Content-Length bytes, discards them and answers 200 (a sink that kept the body would spoil
// the memory figure). Memory: the peak resident size (VmHWM) above the start of each run, reset
// before it through /proc/self/clear_refs; the body must never be in memory.
#include "Bench/MedianReporter.h"
#include "Libraries/HTTPRequest/HRFormDataRequest.h"
#include "Platform/Foundation/NSPathUtilities.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

// One thread per connection: reads each request head, discards the body by its length, answers.
class DiscardingSink {
public:
    int start()
    {
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(_listener, 16) != 0)
            return 0;
        socklen_t length = sizeof address;
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        std::thread([this] {
            for (;;) {
                int fd = accept(_listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::thread([fd] { serve(fd); }).detach();
            }
        }).detach();
        return ntohs(address.sin_port);
    }
    void stop() { shutdown(_listener, SHUT_RDWR); }

private:
    static void serve(int fd)
    {
        std::string head;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            size_t end;
            while ((end = head.find("\r\n\r\n")) == std::string::npos) {
                ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    close(fd);
                    return;
                }
                head.append(buffer.data(), static_cast<size_t>(got));
            }
            size_t length = 0;
            for (const char* name : { "\r\nContent-Length: ", "\r\ncontent-length: " })
                if (auto at = head.find(name); at != std::string::npos && at < end)
                    length = std::stoull(head.substr(at + std::strlen(name)));
            size_t have = head.size() - end - 4;
            head.clear();
            while (have < length) {
                ssize_t got = recv(fd, buffer.data(), std::min(buffer.size(), length - have), 0);
                if (got <= 0) {
                    close(fd);
                    return;
                }
                have += static_cast<size_t>(got);
            }
            const char* reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            send(fd, reply, std::strlen(reply), MSG_NOSIGNAL);
            close(fd);
            return;
        }
    }
    int _listener { -1 };
};

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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
        CURL* easy = curl_easy_init();
        curl_mime* mime = curl_mime_init(easy);
        auto* part = curl_mime_addpart(mime);
        curl_mime_name(part, "title");
        curl_mime_data(part, "spring outing", CURL_ZERO_TERMINATED);
        part = curl_mime_addpart(mime);
        curl_mime_name(part, "member");
        curl_mime_data(part, "42", CURL_ZERO_TERMINATED);
        part = curl_mime_addpart(mime);
        curl_mime_name(part, "attachment");
        curl_mime_filedata(part, filePath.c_str());
        curl_mime_filename(part, "photos.bin");
        curl_mime_type(part, "application/octet-stream");
        struct curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        if (curl_easy_perform(easy) != CURLE_OK)
            state.SkipWithError("curl failed");
        curl_slist_free_all(headers);
        curl_mime_free(mime);
        curl_easy_cleanup(easy);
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
    DiscardingSink sink;
    url = "http://127.0.0.1:" + std::to_string(sink.start()) + "/upload";
    filePath = stringByAppendingPathComponent(NSTemporaryDirectory(), "HTTPFormBench-50MB.bin");
    {
        std::ofstream out(filePath, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (size_t written = 0; written < fileSize; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), fileSize - written)));
    }
    // Read once, so both sides find it in the page cache.
    {
        std::ifstream in(filePath, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) { }
    }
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
