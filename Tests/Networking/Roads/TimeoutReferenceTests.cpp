// Every road's idle timeout beside the rule it keeps: a request fails when no byte has come or
// gone for its own interval, measured from the last byte to the millisecond, and succeeds while no
// gap is that long. A loopback server plays seeded stall patterns (silence before the head, gaps
// in the body, slow drips) and notes when each byte left it; each road's failure must come its
// interval after the last byte, within the road's margin.
#include "Tests/Networking/Roads/Roads.h"
#include "Tests/Support/HangGuard.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// A TCP server on 127.0.0.1 that answers GET /s/<tag> by the tag's script, each connection on a
// thread of its own, and keeps the moments bytes left it (the first: the request's arrival).
class StallServer {
public:
    struct Step {
        double after; // seconds after the previous moment
        std::string bytes;
    };
    struct Script {
        std::vector<Step> steps;
        bool holds { false }; // after the last step, silent until the client gives up
    };

    StallServer()
    {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_listener, 128);
        // Accepted connections stamp what they receive with its moment of arrival.
        int stamp = 1;
        ::setsockopt(_listener, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof stamp);
        socklen_t length = sizeof address;
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        // Threads made before any call: making one per connection, under the sanitizers, kept
        // the last of many waiting long enough to count against their timeouts.
        for (int i = 0; i < kThreads; ++i)
            _threads.emplace_back([this] {
                for (;;) {
                    int fd = ::accept(_listener, nullptr, nullptr);
                    if (fd < 0 || _stopping) {
                        if (fd >= 0)
                            ::close(fd);
                        return;
                    }
                    serve(fd);
                    ::close(fd);
                }
            });
    }
    ~StallServer()
    {
        _stopping = true;
        ::shutdown(_listener, SHUT_RDWR);
        for (auto& thread : _threads)
            thread.join();
        ::close(_listener);
    }
    void play(const std::string& tag, Script script)
    {
        std::lock_guard guard(_lock);
        _scripts[tag] = std::move(script);
    }
    std::string url(const std::string& tag) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + "/s/" + tag;
    }
    std::vector<Clock::time_point> moments(const std::string& tag)
    {
        std::lock_guard guard(_lock);
        return _moments[tag];
    }

private:
    // Waits until the moment; false when the client closed its end (or the server stops).
    bool waitUntil(int fd, Clock::time_point until)
    {
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return true;
            if (_stopping)
                return false;
            pollfd watch { fd, POLLIN, 0 };
            if (::poll(&watch, 1, int(std::min<long long>(left, 50))) > 0) {
                char byte;
                if (::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
                    return false;
            }
        }
    }
    void serve(int fd)
    {
        // A GET: its head is all the client sends. Its last byte's moment is the kernel's: this
        // thread may read it later, on a loaded machine.
        std::string head;
        Clock::time_point arrival = Clock::now();
        while (head.find("\r\n\r\n") == std::string::npos) {
            char chunk[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            iovec vector { chunk, sizeof chunk };
            msghdr message {};
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            ssize_t n = ::recvmsg(fd, &message, 0);
            if (n <= 0)
                return;
            head.append(chunk, size_t(n));
            arrival = Clock::now();
            for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
                if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_TIMESTAMPNS)
                    continue;
                timespec stamp, now;
                std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
                ::clock_gettime(CLOCK_REALTIME, &now);
                auto ago = std::chrono::seconds(now.tv_sec - stamp.tv_sec)
                    + std::chrono::nanoseconds(now.tv_nsec - stamp.tv_nsec);
                arrival -= std::chrono::duration_cast<Clock::duration>(ago);
            }
        }
        auto path = head.substr(0, head.find("\r\n"));
        auto begin = path.find("/s/");
        if (begin == std::string::npos)
            return;
        std::string tag = path.substr(begin + 3, path.find(' ', begin) - begin - 3);
        Script script;
        {
            std::lock_guard guard(_lock);
            script = _scripts[tag];
            _moments[tag] = { arrival };
        }
        auto last = arrival;
        for (auto& step : script.steps) {
            if (!waitUntil(fd,
                    last
                        + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(step.after))))
                return;
            // The moment is taken before the last byte goes: the client cannot have it earlier,
            // while a moment taken after the send may come late on a loaded machine.
            size_t most = step.bytes.size() - 1;
            if (::send(fd, step.bytes.data(), most, MSG_NOSIGNAL) != ssize_t(most))
                return;
            last = Clock::now();
            if (::send(fd, step.bytes.data() + most, 1, MSG_NOSIGNAL) != 1)
                return;
            std::lock_guard guard(_lock);
            _moments[tag].push_back(last);
        }
        if (script.holds)
            waitUntil(fd, Clock::now() + std::chrono::seconds(20));
    }

    static constexpr int kThreads = 64; // the most connections open at once
    int _listener { -1 };
    int _port { 0 };
    std::atomic<bool> _stopping { false };
    std::vector<std::thread> _threads;
    std::mutex _lock;
    std::map<std::string, Script> _scripts;
    std::map<std::string, std::vector<Clock::time_point>> _moments;
};

// How late after its interval a road may give up: the libcurl roads watch the clock to the
// millisecond (under the sanitizers they ended within 40 ms, and 200 ms with six copies of this
// test at once); the request engine looks every quarter of a second.
double margin(const Road& road)
{
    return road.requestEngine ? 0.45 : 0.25;
}
// A road's clock starts when its request is about to go, a little before the server has it.
constexpr double kEarliest = -0.03;

struct Pattern {
    std::string name;
    double interval;
    StallServer::Script script;
    std::string body; // the whole body the head announces
    bool timesOut;
};

std::string headFor(size_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// Seeded patterns: kinds in turn, every other pair timing out; a gap that times out is silence to
// the end or one long enough that the next byte comes well after any road's margin.
std::vector<Pattern> patterns(unsigned seed, int count)
{
    std::mt19937 random(seed);
    auto uniform
        = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    auto bytes = [&](size_t length) {
        std::string out(length, '\0');
        for (auto& byte : out)
            byte = char('a' + random() % 26);
        return out;
    };
    std::vector<Pattern> out;
    for (int i = 0; i < count; ++i) {
        Pattern pattern;
        pattern.interval = std::round(uniform(0.2, 1.5) * 1000) / 1000;
        pattern.timesOut = (i / 3) % 2 == 1;
        double interval = pattern.interval;
        auto shortGap = [&] { return interval * uniform(0.05, 0.4); };
        auto longGap = [&] { return interval + uniform(0.6, 1.0); };
        // Where a pattern that times out goes silent: to the end, or for a long gap.
        bool holds = pattern.timesOut && random() % 2 == 0;
        std::vector<std::string> pieces;
        std::vector<double> gaps;
        switch (i % 3) {
        case 0: { // silence before the head
            pattern.name = "silence before the head";
            pieces = { bytes(1 + random() % 2000) };
            gaps = { pattern.timesOut ? longGap() : shortGap() };
            break;
        }
        case 1: { // gaps in the body, after a first burst of up to 120 KB
            pattern.name = "gaps in the body";
            size_t chunks = 2 + random() % 4;
            for (size_t k = 0; k < chunks; ++k) {
                pieces.push_back(bytes(k == 0 ? 20000 + random() % 100000 : 1 + random() % 30000));
                gaps.push_back(k == 0 ? 0 : shortGap());
            }
            if (pattern.timesOut)
                gaps[1 + random() % (chunks - 1)] = longGap();
            break;
        }
        default: { // slow drips: a byte at a time, for longer than the interval in all
            pattern.name = "slow drips";
            double drip = interval * uniform(0.2, 0.4);
            size_t drips = std::min<size_t>(40, size_t(std::ceil(1.5 * interval / drip)) + 1);
            pieces.push_back(bytes(1 + random() % 100));
            gaps.push_back(0);
            for (size_t k = 0; k < drips; ++k) {
                pieces.push_back(bytes(1));
                gaps.push_back(drip);
            }
            if (pattern.timesOut)
                gaps[1 + random() % drips] = longGap();
            break;
        }
        }
        if (holds) {
            // Silent from the long gap on: the body stops there.
            auto at = std::find_if(gaps.begin(), gaps.end(), [&](double gap) { return gap > interval; })
                - gaps.begin();
            pieces.resize(size_t(at));
            gaps.resize(size_t(at));
            pattern.script.holds = true;
        }
        for (auto& piece : pieces)
            pattern.body += piece;
        // The head tells the whole body; a pattern that holds never sends it all.
        size_t announced = pattern.body.size() + (holds ? 1 : 0);
        for (size_t k = 0; k < pieces.size(); ++k)
            pattern.script.steps.push_back({ gaps[k], (k == 0 ? headFor(announced) : "") + pieces[k] });
        if (pieces.empty())
            pattern.script.steps.clear(); // silent before the head, to the end
        out.push_back(std::move(pattern));
    }
    return out;
}

} // namespace

// Every road on the same seeded patterns, side by side: each times out exactly where a gap
// exceeds its interval, that interval after the last byte, and reads the whole body where none
// does. The patterns go three at a time (one of each kind on every road): sixty transfers started
// at once kept the loading thread from a first burst's last bytes for a quarter of a second, under
// the sanitizers on loaded cores.
TEST(RoadsTimeoutReference, EachRoadTimesOutItsIntervalAfterTheLastByte)
{
    constexpr unsigned kSeed = 20261216;
    constexpr size_t kTogether = 3;
    StallServer server;
    auto all = patterns(kSeed, 12);
    std::vector<std::pair<const Road*, Call>> calls;
    std::vector<std::pair<const Pattern*, std::string>> played;
    std::vector<Outcome> outcomes;
    int id = 0;
    for (size_t first = 0; first < all.size(); first += kTogether) {
        std::vector<std::pair<const Road*, Call>> wave;
        for (size_t p = first; p < std::min(all.size(), first + kTogether); ++p) {
            for (auto& road : roads()) {
                std::string tag = std::to_string(++id);
                server.play(tag, all[p].script);
                Call call;
                call.url = server.url(tag);
                call.interval = all[p].interval;
                wave.emplace_back(&road, call);
                played.emplace_back(&all[p], tag);
            }
        }
        for (auto& outcome : runCalls(wave))
            outcomes.push_back(std::move(outcome));
        calls.insert(calls.end(), wave.begin(), wave.end());
    }
    int timedOut = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Road& road = *calls[i].first;
        const Pattern& pattern = *played[i].first;
        const Outcome& outcome = outcomes[i];
        auto moments = server.moments(played[i].second);
        std::ostringstream what;
        what << road.name << ", " << pattern.name << " (seed " << kSeed << ", call " << played[i].second
             << "), interval " << pattern.interval << " s, gaps:";
        for (size_t k = 1; k < moments.size(); ++k)
            what << " " << seconds(moments[k] - moments[k - 1]);
        if (outcome.error.size())
            what << "; " << outcome.error;
        ASSERT_FALSE(moments.empty()) << what.str();
        if (!pattern.timesOut) {
            EXPECT_TRUE(outcome.answered) << what.str();
            EXPECT_EQ(outcome.status, 200) << what.str();
            EXPECT_TRUE(outcome.body == pattern.body)
                << what.str() << ": " << outcome.body.size() << " of " << pattern.body.size() << " bytes";
            continue;
        }
        EXPECT_TRUE(outcome.timedOut) << what.str();
        timedOut += outcome.timedOut;
        // The last byte that left the server before the road gave up.
        ASSERT_LE(moments.front(), outcome.at) << what.str();
        auto last = *std::prev(std::upper_bound(moments.begin(), moments.end(), outcome.at));
        double late = seconds(outcome.at - last) - pattern.interval;
        EXPECT_GE(late, kEarliest) << what.str() << ": failed " << late << " s after its interval";
        EXPECT_LE(late, margin(road)) << what.str() << ": failed " << late << " s after its interval";
    }
    EXPECT_GT(timedOut, 0);
}

// A request's own interval holds beyond the sixty seconds of the session a road shares between
// its requests: a reply after 60.5 s of silence arrives on a 62 s request.
TEST(RoadsTimeoutReference, ARequestsOwnIntervalOutlastsTheSharedSession)
{
    StallServer server;
    std::string body = "late but in time";
    std::vector<std::pair<const Road*, Call>> calls;
    for (auto& road : roads()) {
        // The service client's and the session manager's sessions are their callers' own, with
        // the timeout those give them.
        if (road.name != std::string("operation manager") && road.name != std::string("image connection"))
            continue;
        std::string tag = std::string("long-") + road.name;
        std::replace(tag.begin(), tag.end(), ' ', '-');
        server.play(tag, { { { 60.5, headFor(body.size()) + body } } });
        Call call;
        call.url = server.url(tag);
        call.interval = 62;
        calls.emplace_back(&road, call);
    }
    ASSERT_EQ(calls.size(), 2u);
    auto outcomes = runCalls(calls);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_TRUE(outcomes[i].answered) << calls[i].first->name << ": " << outcomes[i].error;
        EXPECT_EQ(outcomes[i].body, body) << calls[i].first->name;
    }
}

namespace {

// libcurl's own idle rule on the same server, as a peer: no byte for `interval` whole seconds
// (its low-speed check) fails the transfer. Whether it answered, and with what body.
std::pair<bool, std::string> fetchWithCurl(const std::string& url, long interval)
{
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, interval);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(hangGuardSeconds));
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* bytes, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(bytes, size * count);
            return size * count;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return { code == CURLE_OK, body };
}

} // namespace

// A request's own interval holds on every road whatever its session's: with the session a road
// makes at the other interval, a reply after 2 s of silence arrives on a 3 s request in a 1 s
// session, and a 1 s request in a 3 s session gives up. libcurl with the request's interval on the
// same server is the reference. The session roads took the shorter of the two, so the 3 s request
// failed there after a second.
TEST(RoadsTimeoutReference, ARequestsOwnIntervalHoldsWhateverItsSessions)
{
    struct Row {
        double interval;
        double sessionInterval;
    };
    const Row rows[] = { { 3, 1 }, { 1, 3 } };
    StallServer server;
    std::string body = "after two seconds";
    std::vector<const Road*> every;
    for (auto& road : roads())
        every.push_back(&road);
    every.push_back(&plainSessionRoad());
    std::vector<std::pair<const Road*, Call>> calls;
    std::vector<std::pair<bool, std::string>> expected;
    std::vector<std::thread> peers;
    std::mutex peerLock;
    expected.reserve(std::size(rows));
    int id = 0;
    for (auto& row : rows) {
        std::string peerTag = "own-curl-" + std::to_string(++id);
        server.play(peerTag, { { { 2.0, headFor(body.size()) + body } } });
        auto& answer = expected.emplace_back();
        peers.emplace_back([&, url = server.url(peerTag), interval = long(row.interval), slot = &answer] {
            auto fetched = fetchWithCurl(url, interval);
            std::lock_guard guard(peerLock);
            *slot = fetched;
        });
    }
    for (size_t r = 0; r < std::size(rows); ++r) {
        for (const Road* road : every) {
            std::string tag = "own-" + std::to_string(++id);
            server.play(tag, { { { 2.0, headFor(body.size()) + body } } });
            Call call;
            call.url = server.url(tag);
            call.interval = rows[r].interval;
            call.sessionInterval = rows[r].sessionInterval;
            calls.emplace_back(road, call);
        }
    }
    auto outcomes = runCalls(calls);
    for (auto& peer : peers)
        peer.join();
    for (size_t i = 0; i < calls.size(); ++i) {
        const Row& row = rows[i / every.size()];
        auto [answered, peerBody] = expected[i / every.size()];
        std::ostringstream what;
        what << calls[i].first->name << ": a " << row.interval << " s request in a " << row.sessionInterval
             << " s session, reply after 2 s; " << outcomes[i].error;
        EXPECT_EQ(outcomes[i].answered, answered) << what.str();
        EXPECT_EQ(outcomes[i].timedOut, !answered) << what.str();
        if (answered) {
            EXPECT_EQ(outcomes[i].body, peerBody) << what.str();
        }
    }
    // The reference itself tells the two rows apart.
    EXPECT_TRUE(expected[0].first);
    EXPECT_FALSE(expected[1].first);
}
