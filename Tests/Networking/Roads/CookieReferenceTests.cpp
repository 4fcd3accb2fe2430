// Our cookie store against libcurl's cookie engine (which asks libpsl about public suffixes) on
// the same seeded random Set-Cookie lines and request URLs. libcurl takes each line from a
// loopback server as the answer to a request for the URL that sets it (every host is routed to
// the server), and the Cookie header it then sends for each query URL is read off the wire;
// our store takes the same lines for the same URL and answers the same queries.
// TARVO_COOKIE_SEEDS sets how many seeds (each a fresh store and engine).
#include "Platform/Net/NSHTTPCookie.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/ListenBacklog.h"
#include "Tests/Support/TestCertificates.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

// A plain and a TLS server on 127.0.0.1: each answers with the lines it is given and keeps the
// Cookie header of the last request.
class CookieServers {
public:
    CookieServers(const std::string& chain, const std::string& key)
        : _secure(chain.c_str(), key.c_str())
    {
        for (httplib::Server* server : { &_plain, static_cast<httplib::Server*>(&_secure) }) {
            server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard guard(_lock);
                _cookie = request.has_header("Cookie") ? std::optional(request.get_header_value("Cookie"))
                                                       : std::nullopt;
                for (auto& line : _lines)
                    response.headers.emplace("Set-Cookie", line);
                response.set_content("ok", "text/plain");
            });
        }
        _plainPort = _plain.bind_to_any_port("127.0.0.1");
        _securePort = _secure.bind_to_any_port("127.0.0.1");
        widenListenBacklog(_plain);
        widenListenBacklog(_secure);
        _threads.emplace_back([this] { _plain.listen_after_bind(); });
        _threads.emplace_back([this] { _secure.listen_after_bind(); });
        while (!_plain.is_running() || !_secure.is_running())
            std::this_thread::yield();
    }
    ~CookieServers()
    {
        _plain.stop();
        _secure.stop();
        for (auto& thread : _threads)
            thread.join();
    }
    void answerWith(std::vector<std::string> lines)
    {
        std::lock_guard guard(_lock);
        _lines = std::move(lines);
    }
    std::optional<std::string> lastCookie()
    {
        std::lock_guard guard(_lock);
        return _cookie;
    }
    int port(bool secure) const { return secure ? _securePort : _plainPort; }

private:
    std::mutex _lock;
    std::vector<std::string> _lines;
    std::optional<std::string> _cookie;
    httplib::Server _plain;
    httplib::SSLServer _secure;
    int _plainPort { 0 }, _securePort { 0 };
    std::vector<std::thread> _threads;
};

// libcurl's cookie engine: one easy handle with the engine on, every URL sent to the servers.
class CurlCookieEngine {
public:
    explicit CurlCookieEngine(CookieServers& servers)
        : _servers(servers)
        , _easy(curl_easy_init())
    {
        curl_easy_setopt(_easy, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(_easy, CURLOPT_PROXY, "");
        curl_easy_setopt(_easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(_easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(_easy, CURLOPT_TIMEOUT, long(hangGuardSeconds));
        curl_easy_setopt(
            _easy, CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t count, void*) { return size * count; });
    }
    ~CurlCookieEngine() { curl_easy_cleanup(_easy); }
    // Fetches the URL (its host reached at the server for its scheme); the Cookie header sent.
    std::optional<std::string> fetch(const std::string& url, bool secure)
    {
        std::string route = "::127.0.0.1:" + std::to_string(_servers.port(secure));
        curl_slist* connectTo = curl_slist_append(nullptr, route.c_str());
        curl_easy_setopt(_easy, CURLOPT_CONNECT_TO, connectTo);
        curl_easy_setopt(_easy, CURLOPT_URL, url.c_str());
        CURLcode code = curl_easy_perform(_easy);
        curl_easy_setopt(_easy, CURLOPT_CONNECT_TO, nullptr);
        curl_slist_free_all(connectTo);
        EXPECT_EQ(code, CURLE_OK) << url << ": " << curl_easy_strerror(code);
        return _servers.lastCookie();
    }

private:
    CookieServers& _servers;
    CURL* _easy;
};

// The pairs of a Cookie header, in no particular order.
std::multiset<std::string> pairsOf(const std::string& header)
{
    std::multiset<std::string> pairs;
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find("; ", at);
        pairs.insert(header.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return pairs;
}

std::string joined(const std::multiset<std::string>& pairs)
{
    std::string text;
    for (auto& pair : pairs)
        text += (text.empty() ? "" : "; ") + pair;
    return text;
}

// Hosts: addresses, names under public suffixes (ICANN and private), their parents and the
// suffixes themselves. Public suffixes never set cookies (a suffix naming itself is host-only
// here and a domain cookie in libcurl, a difference the standard settles our way).
const std::vector<std::string> kSettingHosts = { "127.0.0.1", "10.0.0.1", "1.2.3.4", "x.co.uk", "bank.co.uk",
    "www.example.co.uk", "example.co.uk", "a.github.io", "b.github.io", "www.example.com", "api.example.com",
    "example.com", "a.b.example.com", "shop.example.org" };
const std::vector<std::string> kQueryHosts = { "127.0.0.1", "10.0.0.1", "1.2.3.4", "0.0.1", "x.co.uk",
    "bank.co.uk", "www.example.co.uk", "example.co.uk", "co.uk", "a.github.io", "b.github.io", "github.io",
    "www.example.com", "api.example.com", "example.com", "a.b.example.com", "b.example.com", "com",
    "shop.example.org", "example.org" };
const std::vector<std::string> kPaths = { "/", "/a", "/a/b", "/a/b/c", "/ab", "/b/x" };

// A domain as a line may spell it: with a leading dot or in capitals at times.
std::string spelledEitherWay(std::mt19937& random, std::string domain)
{
    if (random() % 4 == 0)
        domain = "." + domain;
    if (random() % 5 == 0)
        std::transform(domain.begin(), domain.end(), domain.begin(),
            [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
    return domain;
}

// Domain attributes worth trying for a host: itself, each parent (down to the top label), an
// address's trailing parts, another site, spelled with a leading dot or in capitals.
std::string randomDomain(std::mt19937& random, const std::string& host)
{
    std::vector<std::string> candidates { host, "example.com", "co.uk", "github.io", "0.0.1", "other.test" };
    for (size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1))
        candidates.push_back(host.substr(dot + 1));
    return spelledEitherWay(random, candidates[random() % candidates.size()]);
}

// The host itself or one of its parents (an address only itself), spelled either way.
std::string domainHolding(std::mt19937& random, const std::string& host)
{
    std::vector<std::string> candidates { host };
    bool address = host.find_first_not_of("0123456789.") == std::string::npos;
    for (size_t dot = host.find('.'); !address && dot != std::string::npos; dot = host.find('.', dot + 1))
        candidates.push_back(host.substr(dot + 1));
    return spelledEitherWay(random, candidates[random() % candidates.size()]);
}

struct Line {
    std::string name, text;
};

Line randomLine(std::mt19937& random, const std::string& host, int serial)
{
    // Each line its own name, so no line replaces another by a rule the two engines word
    // differently (libcurl keeps a host-only and a domain cookie of one name and domain apart).
    std::string name = "c" + std::to_string(serial);
    std::string text = name + "=v" + std::to_string(random() % 1000);
    // A name given twice counts by its last value. An earlier Domain that does not hold the host
    // makes libcurl drop the line, where the standard has only the last count: earlier ones here
    // hold the host (a top-level domain among them), so that both rules give the same cookie.
    if (random() % 4 == 0) {
        text += "; Domain=" + domainHolding(random, host);
        if (random() % 2)
            text += "; Path=" + kPaths[random() % kPaths.size()];
    }
    if (random() % 2)
        text += "; Domain=" + randomDomain(random, host);
    if (random() % 2)
        text += "; Path=" + kPaths[random() % kPaths.size()];
    if (random() % 3 == 0)
        text += "; Secure";
    if (random() % 4 == 0)
        text += "; HttpOnly";
    switch (random() % 6) {
    case 0:
        text += "; Max-Age=3600";
        break;
    case 1:
        text += "; Expires=Wed, 09 Jun 2021 10:18:14 GMT";
        break;
    case 2:
        text += "; Expires=Fri, 01 Jan 2038 00:00:00 GMT";
        break;
    default:
        break;
    }
    return { name, text };
}

// A line that removes an earlier cookie: the same name, Domains and Paths, with an expiry past.
std::string removal(const std::string& line)
{
    std::string kept = line.substr(0, line.find('=')) + "=gone";
    for (size_t at = line.find("; "); at != std::string::npos; at = line.find("; ", at + 2)) {
        std::string attribute = line.substr(at, line.find(';', at + 2) - at);
        if (attribute.starts_with("; Domain=") || attribute.starts_with("; Path="))
            kept += attribute;
    }
    return kept + "; Max-Age=0";
}

int seedCount()
{
    const char* text = std::getenv("TARVO_COOKIE_SEEDS");
    int seeds = text ? std::atoi(text) : 0;
    return seeds > 0 ? seeds : 4;
}

} // namespace

TEST(CookieReference, RandomLinesAndURLsAgreeWithLibcurlsCookieEngine)
{
    TestCertificates ca;
    CookieServers servers(ca.leafChainPath, ca.leafKeyPath);
    auto storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    int compared = 0, sent = 0;
    for (int seed = 1; seed <= seedCount(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random { unsigned(seed) };
        storage->removeAllCookies();
        CurlCookieEngine curl(servers);
        std::vector<std::pair<std::string, std::string>> setLines; // host, line
        std::string history;
        for (int step = 0; step < 60; ++step) {
            if (step < 8 || random() % 3 == 0) {
                // Over http as well: neither engine lets a plain answer set a Secure cookie or
                // replace one.
                const std::string& host = kSettingHosts[random() % kSettingHosts.size()];
                bool secureSet = random() % 3 != 0;
                std::string url = std::string(secureSet ? "https://" : "http://") + host
                    + kPaths[random() % kPaths.size()];
                std::vector<std::string> lines;
                int count = 1 + int(random() % 3);
                for (int i = 0; i < count; ++i) {
                    if (!setLines.empty() && random() % 6 == 0) {
                        auto& [earlierHost, earlier] = setLines[random() % setLines.size()];
                        if (earlierHost == host) {
                            lines.push_back(removal(earlier));
                            continue;
                        }
                    }
                    auto line = randomLine(random, host, step * 10 + i);
                    setLines.emplace_back(host, line.text);
                    lines.push_back(line.text);
                }
                for (auto& line : lines)
                    history += url + " <- " + line + "\n";
                servers.answerWith(lines);
                curl.fetch(url, secureSet);
                storage->setCookies(
                    NSHTTPCookie::cookiesWithResponseHeaderLines(lines, *NSURL::URLWithString(url)),
                    NSURL::URLWithString(url));
                continue;
            }
            const std::string& host = kQueryHosts[random() % kQueryHosts.size()];
            // libcurl counts 127.0.0.1 as a secure origin whatever the scheme: asked over https only.
            bool secure = random() % 2 || host == "127.0.0.1";
            std::string url
                = std::string(secure ? "https://" : "http://") + host + kPaths[random() % kPaths.size()];
            servers.answerWith({});
            auto theirs = pairsOf(curl.fetch(url, secure).value_or(""));
            std::multiset<std::string> ours;
            for (auto& cookie : storage->cookiesForURL(*NSURL::URLWithString(url)))
                ours.insert(cookie->name() + "=" + cookie->value());
            ++compared;
            sent += int(theirs.size());
            EXPECT_EQ(joined(ours), joined(theirs)) << "query " << url << " after\n" << history;
            if (joined(ours) != joined(theirs))
                break; // the history so far tells the case; later steps only repeat it
        }
    }
    storage->removeAllCookies();
    ca.removeFiles();
    // The inputs reach past the empty answer.
    EXPECT_GT(sent, compared / 4) << compared << " queries";
}
