// The service client against doing the same by hand, in the same run:
//  - service.latency: one call of the own-record endpoint, from the launch step to the
//    delegate's call (the manager's launch step driven directly, so its 0.1-second tick is not
//    measured; the clock is read inside the call), against one libcurl transfer of the same URL
//    with the same Cookie. Also printed: the same rounds up to the bench thread's seeing the reply.
//  - service.throughput3: 60 calls, always three in flight (made, queued, launched, decoded and
//    delivered), against libcurl's multi interface keeping three transfers of the same URL going;
//    each side's timed round comes right after an untimed round of its own.
//  - envelope.decode1mb: decoding a 1 MB reply envelope of member records into values, against
//    a raw parse of the same bytes into one Value tree: what the envelope adds (the UTF-8 check,
//    reading "code", "msg" and handing out "body") must stay small. The parse itself is measured
//    against simdjson in Bench/JSONParse.
// Both sides talk to the stand-in service on loopback; the calls carry the signed-in session.
#include "Bench/MedianReporter.h"
#include "Networking/TRGetUserInfoRequest.h"
#include "Networking/TRReplyEnvelope.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchWatch.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Tools/DevServer/DevServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kThroughputCalls = 60;
constexpr double kWaitSeconds = 30;

std::unique_ptr<DevServer> server;
std::string selfURL;
std::string cookieHeader;

size_t appendText(char* bytes, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(bytes, size * count);
    return size * count;
}

// One plain libcurl call, for signing in before the measurements.
std::string fetch(const std::string& url, const std::string& postJSON = {})
{
    std::string reply;
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendText);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    if (!postJSON.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postJSON.c_str());
    }
    curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return reply;
}

bool signIn()
{
    std::string base = server->baseURL();
    // The stand-in only takes plain ASCII in the query as libcurl sends it: escape the name.
    CURL* easy = curl_easy_init();
    char* name = curl_easy_escape(easy, DevServer::kDemoName, 0);
    fetch(base + "/app/sys/sms?name=" + name + "&phone=" + DevServer::kDemoPhone);
    curl_free(name);
    curl_easy_cleanup(easy);
    auto passcode = server->passcodeFor(DevServer::kDemoPhone);
    if (!passcode)
        return false;
    auto reply = fetch(base + "/app/account/applogin",
        std::string(R"({"name":")") + DevServer::kDemoName + R"(","password":")" + *passcode + R"(","phone":")"
            + DevServer::kDemoPhone + R"("})");
    auto envelope = NSJSONSerialization::JSONObjectWithString(reply);
    if (!envelope.ok())
        return false;
    auto session = envelope.value()["body"]["sessionId"].string();
    if (!session)
        return false;
    TRSessionManager::defaultManager()->setSessionID(*session);
    selfURL = base + "/app/user/self?";
    cookieHeader = "Cookie: u=" + *session;
    return true;
}

// Counts the own-record replies; the bench thread waits on it. It watches for the count instead
// of sleeping on a condition: the peer's thread issues its next transfer the moment the last one
// returns, and a sleeping bench thread would add its own wake-up before each next call (and let
// the stand-in's threads go idle in between), which is the bench's cost, not the client's.
class Counter final : public TRGetUserInfoRequestDelegate {
public:
    void trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest&, const Value& record) override
    {
        auto now = std::chrono::steady_clock::now();
        std::lock_guard guard(_lock);
        _lastReply = now;
        if (record.isDictionary())
            ++_received;
        else
            ++_failed;
    }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override
    {
        ++_failed;
        return true;
    }
    // Waits until `total` replies have arrived (or one failed); false on a failure or timeout.
    bool waitFor(int total)
    {
        watchUntil([&] { return _received >= total || _failed > 0; });
        return _received >= total && _failed == 0;
    }
    // Waits for any reply after `seen`; returns the count now.
    int waitBeyond(int seen)
    {
        watchUntil([&] { return _received > seen || _failed > 0; });
        return _failed ? -1 : _received.load();
    }
    void reset()
    {
        _received = 0;
        _failed = 0;
    }
    // When the delegate's last reply call came (read once waitFor has returned).
    std::chrono::steady_clock::time_point lastReply()
    {
        std::lock_guard guard(_lock);
        return _lastReply;
    }

private:
    // Looks at the condition (the counts, without the lock the delegate's calls take) until it
    // holds or `kWaitSeconds` pass.
    template <typename Condition>
    void watchUntil(Condition done)
    {
        auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kWaitSeconds));
        dispatchWatchUntil(std::chrono::steady_clock::now() + wait, done);
    }

    std::chrono::steady_clock::time_point _lastReply;
    std::mutex _lock; // for _lastReply; the counts are atomic
    std::atomic<int> _received { 0 };
    std::atomic<int> _failed { 0 };
};

constexpr int kLatencyCalls = 40;

// Seconds of the last latency round up to the bench thread's return from its wait: the delegate's
// call plus the bench thread's seeing it, which belongs to the bench, not the client.
double latencyToWaiterSeconds = 0;

// One round: `kLatencyCalls` calls one after the other, each timed from the launch step to the
// delegate's call (the clock is read in the call, as the peer's is when its transfer returns);
// answers their total.
double latencyOurs()
{
    static auto manager = TRSessionManager::makeWithoutNetworkThread();
    static auto counter = std::make_shared<Counter>();
    double total = 0, toWaiter = 0;
    for (int i = 0; i < kLatencyCalls; ++i) {
        counter->reset();
        auto request = TRGetUserInfoRequest::make();
        request->setDelegate(counter);
        manager->addURLRequest(request);
        auto start = std::chrono::steady_clock::now();
        manager->lanuchRequest();
        if (!counter->waitFor(1)) {
            std::fprintf(stderr, "the call failed\n");
            std::exit(1);
        }
        toWaiter += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += std::chrono::duration<double>(counter->lastReply() - start).count();
    }
    latencyToWaiterSeconds = toWaiter;
    return total;
}

double latencyPeer()
{
    static CURL* easy = [] {
        static curl_slist* headers = curl_slist_append(nullptr, cookieHeader.c_str());
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, selfURL.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendText);
        return easy;
    }();
    std::string reply;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    double total = 0;
    for (int i = 0; i < kLatencyCalls; ++i) {
        reply.clear();
        auto start = std::chrono::steady_clock::now();
        CURLcode result = curl_easy_perform(easy);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (result != CURLE_OK || status != 200 || reply.empty()) {
            std::fprintf(stderr, "the transfer failed\n");
            std::exit(1);
        }
    }
    return total;
}

// One round: `kThroughputCalls` calls, always three in flight.
double throughputOurs()
{
    static auto manager = TRSessionManager::makeWithoutNetworkThread();
    static auto counter = std::make_shared<Counter>();
    return secondsOf([] {
        counter->reset();
        for (int i = 0; i < kThroughputCalls; ++i) {
            auto request = TRGetUserInfoRequest::make();
            request->setDelegate(counter);
            manager->addURLRequest(request);
        }
        int done = 0;
        while (done < kThroughputCalls) {
            // The launch step takes one waiting request while fewer than three are in flight.
            for (size_t waiting = manager->sessionRequestsArray().size(); waiting > 0;) {
                manager->lanuchRequest();
                size_t now = manager->sessionRequestsArray().size();
                if (now == waiting)
                    break;
                waiting = now;
            }
            done = counter->waitBeyond(done);
            if (done < 0)
                break;
        }
        if (done != kThroughputCalls) {
            std::fprintf(stderr, "a call failed\n");
            std::exit(1);
        }
    });
}

double throughputPeer()
{
    CURLM* multi = curl_multi_init();
    curl_slist* headers = curl_slist_append(nullptr, cookieHeader.c_str());
    struct Slot {
        CURL* easy;
        std::string reply;
    } slots[3];
    for (auto& slot : slots) {
        slot.easy = curl_easy_init();
        curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
        curl_easy_setopt(slot.easy, CURLOPT_URL, selfURL.c_str());
        curl_easy_setopt(slot.easy, CURLOPT_PROXY, "");
        curl_easy_setopt(slot.easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, appendText);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &slot.reply);
    }
    double seconds = secondsOf([&] {
        int started = 0, done = 0;
        bool failed = false;
        for (auto& slot : slots) {
            slot.reply.clear();
            curl_multi_add_handle(multi, slot.easy);
            ++started;
        }
        while (done < kThroughputCalls && !failed) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                Slot* slot = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
                long status = 0;
                curl_easy_getinfo(slot->easy, CURLINFO_RESPONSE_CODE, &status);
                failed |= message->data.result != CURLE_OK || status != 200 || slot->reply.empty();
                curl_multi_remove_handle(multi, slot->easy);
                ++done;
                if (started < kThroughputCalls) {
                    slot->reply.clear();
                    curl_multi_add_handle(multi, slot->easy);
                    ++started;
                }
            }
            if (done < kThroughputCalls)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        if (failed) {
            std::fprintf(stderr, "a transfer failed\n");
            std::exit(1);
        }
    });
    for (auto& slot : slots) {
        curl_multi_remove_handle(multi, slot.easy);
        curl_easy_cleanup(slot.easy);
    }
    curl_slist_free_all(headers);
    curl_multi_cleanup(multi);
    return seconds;
}

// About 1 MB of contact records in an envelope, as the directory call answers.
const Data& megabyteReply()
{
    static const Data bytes = [] {
        const char* surnames[] = { "张", "王", "李", "赵", "陈", "刘", "杨", "黄", "周", "吴" };
        const char* given[] = { "伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军" };
        const char* industries[] = { "金融", "制造业", "互联网", "教育", "医疗", "房地产" };
        std::mt19937 random(7);
        std::string text = R"({"code":200,"msg":"","body":[)";
        char buffer[512];
        for (int i = 0; text.size() < 1024 * 1024; ++i) {
            std::snprintf(buffer, sizeof buffer,
                R"(%s{"_id":"u%06d","name":"%s%s","phone":"138%08u","sex":%u,"score":%u,"birthday":%llu,)"
                R"("enterpriseName":"%s氏集团有限公司","enterpriseIndustry":"%s","group":"第%u组",)"
                R"("userFace":"http:\/\/127.0.0.1:8080\/app\/files\/avatar-u%06d.png","interests":["足球","读书"],)"
                R"("special":%s,"identity":"会员"})",
                i ? "," : "", i, surnames[random() % 10], given[random() % 10], unsigned(random() % 100000000),
                unsigned(random() % 2), unsigned(random() % 100), 300000000000ULL + random() % 1000000000000ULL,
                surnames[random() % 10], industries[random() % 6], unsigned(1 + random() % 8), i,
                random() % 2 ? "true" : "false");
            text += buffer;
        }
        text += "]}";
        return Data::fromString(text);
    }();
    return bytes;
}

double decodeOurs()
{
    const Data& bytes = megabyteReply();
    return secondsOf([&] {
        for (int i = 0; i < 5; ++i) {
            auto envelope = TRReplyEnvelope::decode(bytes);
            if (!envelope.succeeded() || !envelope.body.isArray())
                std::fprintf(stderr, "decode failed\n");
            benchmark::DoNotOptimize(envelope);
        }
    });
}

double decodePeer()
{
    const Data& bytes = megabyteReply();
    return secondsOf([&] {
        for (int i = 0; i < 5; ++i) {
            auto reply = NSJSONSerialization::JSONObjectWithData(bytes, NSJSONReadingAllowFragments);
            if (!reply.ok())
                std::fprintf(stderr, "parse failed\n");
            benchmark::DoNotOptimize(reply);
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto made = DevServer::make({ ":memory:", true });
    if (!made.ok()) {
        std::fprintf(stderr, "stand-in service: %s\n", made.error().localizedDescription().c_str());
        return 1;
    }
    server = std::move(made.value());
    if (!server->start().ok()) {
        std::fprintf(stderr, "stand-in service: cannot listen\n");
        return 1;
    }
    // Read once, at the first request: set before any is made.
    ::setenv("TARVO_BASE_HOST", server->baseURL().c_str(), 1);
    if (!signIn()) {
        std::fprintf(stderr, "cannot sign in to the stand-in service\n");
        return 1;
    }
    // For profiling one side: SERVICE_BENCH_ONLY=latency runs twenty rounds of ours alone.
    if (const char* only = std::getenv("SERVICE_BENCH_ONLY"); only && std::string(only) == "latency") {
        for (int i = 0; i < 20; ++i)
            std::printf("ours, %d calls: %.4f s\n", kLatencyCalls, latencyOurs());
        server->stop();
        return 0;
    }
    // Untimed warm-up rounds (connections, caches), then interleaved rounds of both sides.
    latencyOurs();
    latencyPeer();
    std::vector<double> toWaiter;
    auto latency = interleavedRatio(9, [&] {
        double seconds = latencyOurs();
        toWaiter.push_back(latencyToWaiterSeconds);
        return seconds;
    }, latencyPeer);
    printInterleavedRatio("service.latency", latency, "1.3");
    // The same rounds up to the bench thread's seeing the call, against the peer's rounds.
    std::vector<double> toWaiterRatios;
    for (size_t i = 0; i < toWaiter.size() && i < latency.peers.size(); ++i)
        toWaiterRatios.push_back(toWaiter[i] / latency.peers[i]);
    std::sort(toWaiterRatios.begin(), toWaiterRatios.end());
    if (!toWaiterRatios.empty())
        std::printf("service.latency up to the bench thread's seeing it: median ratio %.2f, spread %.2f-%.2f\n",
            toWaiterRatios[toWaiterRatios.size() / 2], toWaiterRatios.front(), toWaiterRatios.back());
    // Each timed round follows an untimed one of the same side, so that neither side starts in the
    // state the other left. Timed straight after each other, a peer round began while our loading
    // thread and workers still watched for work, and ran faster for it than after its own round
    // or a pause; our round began after the peer's, with them asleep. The order alone moved the
    // median ratio by about a tenth, in the peer's favour.
    // Rounds of a few milliseconds each, with a wide spread: more of them steady the median.
    printInterleavedRatio("service.throughput3", interleavedRatio(15, afterAnUntimedRound(throughputOurs), afterAnUntimedRound(throughputPeer)), "1.3");
    printInterleavedRatio("envelope.decode1mb", interleavedRatio(5, decodeOurs, decodePeer), "1.5");
    benchmark::Shutdown();
    server->stop();
    return 0;
}
