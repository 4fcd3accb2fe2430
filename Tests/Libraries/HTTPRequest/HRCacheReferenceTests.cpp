// The download cache against a plain model of the entry it must hold, with libcurl as the model's
// client on the same loopback server: each seeded case is one URL fetched a few times, with seeded
// cache policies, while the Python server answers each step with a seeded kind of reply (the same
// version again, a changed version, the whole document whatever was asked, a reply cut short, a
// 404) and seeded freshness headers. The model asks the server through libcurl with the validators
// of the entry it holds and follows plain rules: a fresh entry is served without asking when the
// policy allows; a 304, or the head of a 200 naming the fresh version held, serves the entry and
// renews its freshness when the reply gives one (max-age, 0 included, before Expires); any other
// storable 200 replaces the entry; a cut reply or a 404 leaves it (a cut one is served from it
// with the fallback policy). After every step the cache's folder is read
// directly (the body file's bytes, the headers file parsed by libplist) and compared with the
// model, and at the end the requests the server received from both (the validators sent, the
// statuses answered) must be the same. TARVO_CACHE_REFERENCE_CASES sets how many cases (a long
// run), TARVO_CACHE_REFERENCE_SEED which seeds.
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRDownloadCache.h"
#include "Tests/Support/MD5Hex.h"
#include "Tests/Support/PythonServer.h"

#include <curl/curl.h>
#include <plist/plist.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <strings.h>
#include <variant>

namespace {

size_t appendBytes(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The headers of the last response libcurl read (a new status line starts them again).
size_t collectHeader(char* data, size_t size, size_t count, void* out)
{
    auto* headers = static_cast<HTTPHeaders*>(out);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0)
        headers->clear();
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        (*headers)[line.substr(0, colon)] = value;
    }
    return size * count;
}

std::optional<std::string> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<std::string> headerOf(const HTTPHeaders& headers, const std::string& name)
{
    auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional(it->second);
}

// What a reply says of freshness: max-age (0 is stale), else Expires; nothing when it says neither.
std::optional<bool> freshnessOf(const HTTPHeaders& headers)
{
    if (auto control = headerOf(headers, "Cache-Control"); control && control->rfind("max-age=", 0) == 0)
        return std::atoi(control->c_str() + 8) > 0;
    if (auto expires = headerOf(headers, "Expires"))
        return expires->find("2100") != std::string::npos;
    return std::nullopt;
}

bool storable(const HTTPHeaders& headers)
{
    auto control = headerOf(headers, "Cache-Control");
    return control != "no-store" && control != "no-cache";
}

struct Entry {
    std::string body;
    std::optional<std::string> etag, lastModified;
    bool fresh { false };
    bool operator==(const Entry&) const = default;
};

std::string describe(const std::optional<Entry>& entry)
{
    if (!entry)
        return "no entry";
    return std::to_string(entry->body.size()) + " bytes, etag " + entry->etag.value_or("-") + ", modified "
        + entry->lastModified.value_or("-") + (entry->fresh ? ", fresh" : ", stale");
}

struct Outcome {
    bool ok { false };
    int status { 0 };
    std::string body;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& outcome)
{
    return outcome.ok
        ? std::to_string(outcome.status) + " with " + std::to_string(outcome.body.size()) + " bytes"
        : "failure";
}

// The entry as the cache's folder holds it, read without the cache: exactly a body file and a
// headers file named by the URL's digest in the store the case uses, nothing in the other store
// (no temporary file left either). A describable fault instead when the folder is not like that.
std::variant<std::optional<Entry>, std::string> entryOnDisk(
    const std::filesystem::path& root, const std::string& store, const std::string& url)
{
    std::string key = md5Hex(url, true);
    std::vector<std::string> names;
    for (const char* folder : { "SessionStore", "PermanentStore" })
        for (const auto& item : std::filesystem::directory_iterator(root / folder))
            names.push_back(std::string(folder) + "/" + item.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names.empty())
        return std::optional<Entry>();
    std::vector<std::string> expected { store + "/" + key + ".cachedheaders", store + "/" + key + ".html" };
    if (names != expected) {
        std::string listed;
        for (const auto& name : names)
            listed += " " + name;
        return "the folder holds" + listed;
    }
    Entry entry;
    entry.body = *fileBytes(root / expected[1]);
    auto headersFile = *fileBytes(root / expected[0]);
    plist_t plist = nullptr;
    plist_from_memory(headersFile.data(), uint32_t(headersFile.size()), &plist);
    if (!plist || plist_get_node_type(plist) != PLIST_DICT) {
        if (plist)
            plist_free(plist);
        return std::string("the headers file is no dictionary");
    }
    std::string fault;
    bool sawStatus = false;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(plist, &it);
    for (;;) {
        char* name = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(plist, it, &name, &value);
        if (!name)
            break;
        std::string key = name;
        std::free(name);
        std::string text;
        if (plist_get_node_type(value) == PLIST_STRING) {
            char* s = nullptr;
            plist_get_string_val(value, &s);
            text = s ? s : "";
            std::free(s);
        }
        if (::strcasecmp(key.c_str(), "ETag") == 0)
            entry.etag = text;
        else if (::strcasecmp(key.c_str(), "Last-Modified") == 0)
            entry.lastModified = text;
        else if (key == "X-HRHTTPRequest-Response-Status-Code") {
            uint64_t status = 0;
            if (plist_get_node_type(value) == PLIST_UINT)
                plist_get_uint_val(value, &status);
            sawStatus = status == 200;
        } else if (key == "X-HRHTTPRequest-Expires") {
            double seconds = 0;
            if (plist_get_node_type(value) == PLIST_REAL)
                plist_get_real_val(value, &seconds);
            entry.fresh = seconds > Date::now().timeIntervalSince1970;
        }
    }
    std::free(it);
    plist_free(plist);
    if (!sawStatus)
        return std::string("the headers file holds no status 200");
    return std::optional(entry);
}

class CacheReference {
public:
    CacheReference(PythonServer& server, CURL* easy)
        : _server(server)
        , _easy(easy)
    {
    }

    // One step of the model: the outcome, with the entry updated.
    Outcome modelStep(const std::string& url, int step, int policy, std::optional<Entry>& entry)
    {
        if (entry && (policy & HRAskServerIfModifiedWhenStaleCachePolicy) && entry->fresh)
            return { true, 200, entry->body };
        std::string body;
        HTTPHeaders headers;
        curl_slist* asked = curl_slist_append(nullptr, ("X-Step: " + std::to_string(step)).c_str());
        if (entry && entry->etag)
            asked = curl_slist_append(asked, ("If-None-Match: " + *entry->etag).c_str());
        if (entry && entry->lastModified)
            asked = curl_slist_append(asked, ("If-Modified-Since: " + *entry->lastModified).c_str());
        curl_easy_reset(_easy);
        curl_easy_setopt(_easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(_easy, CURLOPT_HTTPHEADER, asked);
        curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, appendBytes);
        curl_easy_setopt(_easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(_easy, CURLOPT_HEADERFUNCTION, collectHeader);
        curl_easy_setopt(_easy, CURLOPT_HEADERDATA, &headers);
        curl_easy_setopt(_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(_easy, CURLOPT_TIMEOUT, long(hangGuardSeconds));
        CURLcode result = curl_easy_perform(_easy);
        long status = 0;
        curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(asked);
        // A head naming the version held while it is fresh confirms it: the body is not waited for.
        bool confirmsHeldVersion = entry && entry->fresh && status == 200 && entry->etag
            && entry->lastModified && headerOf(headers, "ETag") == entry->etag
            && headerOf(headers, "Last-Modified") == entry->lastModified;
        if ((status == 304 && entry) || confirmsHeldVersion) {
            if (auto fresh = freshnessOf(headers))
                entry->fresh = *fresh;
            return { true, 200, entry->body };
        }
        if (result != CURLE_OK) {
            if (entry && (policy & HRFallbackToCacheIfLoadFailsCachePolicy))
                return { true, 200, entry->body };
            return {};
        }
        if (status == 200 && storable(headers))
            entry = Entry { body, headerOf(headers, "ETag"), headerOf(headers, "Last-Modified"),
                freshnessOf(headers).value_or(false) };
        return { true, int(status), body };
    }

    std::string log(int number, const std::string& client)
    {
        std::string body;
        curl_easy_reset(_easy);
        curl_easy_setopt(
            _easy, CURLOPT_URL, _server.url("/log/" + std::to_string(number) + "/" + client).c_str());
        curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, appendBytes);
        curl_easy_setopt(_easy, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(_easy);
        return body;
    }

private:
    PythonServer& _server;
    CURL* _easy;
};

} // namespace

TEST(CacheReference, StoredEntriesFollowThePlainModelDrivenByLibcurl)
{
    int count = referenceCaseCount("TARVO_CACHE_REFERENCE_CASES", 60);
    int seed = referenceCaseCount("TARVO_CACHE_REFERENCE_SEED", 1);
    PythonServer server("Tests/Libraries/HTTPRequest/CacheReferenceServer.py", { std::to_string(seed) });
    ASSERT_NE(server.port(), 0) << "the reference server did not start";
    auto root = std::filesystem::temp_directory_path() / ("cache-reference-" + std::to_string(::getpid()));
    CURL* easy = curl_easy_init();
    CacheReference reference(server, easy);
    int mismatches = 0, revalidated = 0, servedFresh = 0;
    for (int number = 0; number < count && mismatches < 20; ++number) {
        std::mt19937 random(unsigned(seed * 1000003 + number));
        std::filesystem::remove_all(root);
        HRDownloadCache cache;
        cache.setStoragePath(root.string());
        int storage = int(random() % 2);
        std::string store = storage == 0 ? "SessionStore" : "PermanentStore";
        std::string ours = server.url("/c/" + std::to_string(number) + "/ours");
        std::string curl = server.url("/c/" + std::to_string(number) + "/curl");
        std::optional<Entry> entry;
        std::string history;
        int steps = 2 + int(random() % 6);
        for (int step = 0; step < steps; ++step) {
            int policy = (random() % 2 ? HRAskServerIfModifiedWhenStaleCachePolicy
                                       : HRAskServerIfModifiedCachePolicy)
                | (random() % 3 == 0 ? HRFallbackToCacheIfLoadFailsCachePolicy : 0);
            bool wasFresh = entry && entry->fresh;
            Outcome expected = reference.modelStep(curl, step, policy, entry);

            auto request = HRHTTPRequest::requestWithURL(makeURL(ours), &cache, policy);
            request->setCacheStoragePolicy(storage);
            request->addRequestHeader("X-Step", std::to_string(step));
            request->setNumberOfTimesToRetryOnTimeout(0);
            request->setTimeOutSeconds(hangGuardSeconds);
            request->startSynchronous();
            Outcome got;
            if (!request->error())
                got = { true, request->responseStatusCode(), request->rawResponseData().toString() };
            if (request->didUseCachedResponse())
                ++(wasFresh ? servedFresh : revalidated);
            auto disk = entryOnDisk(root, store, ours);
            history += "\n  step " + std::to_string(step) + " policy " + std::to_string(policy) + ": model "
                + describe(expected) + ", " + describe(entry) + "; ours " + describe(got) + ", "
                + (std::holds_alternative<std::string>(disk)
                        ? std::get<std::string>(disk)
                        : describe(std::get<std::optional<Entry>>(disk)));
            bool agrees = got == expected && std::holds_alternative<std::optional<Entry>>(disk)
                && std::get<std::optional<Entry>>(disk) == entry;
            if (!agrees) {
                if (++mismatches <= 20)
                    ADD_FAILURE() << "case " << number << " (seed " << seed << ")" << history;
                break;
            }
        }
        if (mismatches == 0) {
            std::string oursLog = reference.log(number, "ours"), curlLog = reference.log(number, "curl");
            if (oursLog != curlLog && ++mismatches <= 20)
                ADD_FAILURE() << "case " << number
                              << ": the server received other requests (step, If-None-Match, "
                              << "If-Modified-Since, status sent)\n  ours:\n"
                              << oursLog << "  libcurl:\n"
                              << curlLog << history;
        }
    }
    curl_easy_cleanup(easy);
    std::filesystem::remove_all(root);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(revalidated, count / 10);
    EXPECT_GT(servedFresh, count / 20);
}
