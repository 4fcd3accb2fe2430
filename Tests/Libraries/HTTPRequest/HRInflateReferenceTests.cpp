// Compressed answers against libcurl on seeded cases: a Python server gzips each case's body
// (noise, text, runs of zeros, mixtures; empty to tens of megabytes; any level), as one gzip member or
// several one after the other, and writes it in pieces of seeded sizes, framed by a length or chunked, now
// and then cut short or followed by bytes that start no member. libcurl inflates each member alone (its own
// decoder over zlib; it refuses a body of several, keeping only the first) and the request engine inflates
// the whole body as it arrives or at the end, under a seeded limit on the decoded size or none: the engine's
// body must be libcurl's members one after the other, byte for byte, a body past the limit must fail with
// the compression error holding no more than the limit (one kept compressed until the end also fails as a
// connection error when its compressed length is past it), and a cut stream or one with bytes after its
// last member must fail, as libcurl fails it.
// TARVO_INFLATE_REFERENCE_CASES sets how many cases (a long run), TARVO_INFLATE_REFERENCE_SEED which seeds.
#include "HTTPRequestTestSupport.h"

#include "Tests/Support/CurlBody.h"
#include "Tests/Support/PythonServer.h"

#include <random>
#include <sstream>

namespace {

struct Outcome {
    bool failed { false };
    long code { 0 };
    std::string body;
    size_t held { 0 };
};

Outcome engineOutcome(const std::string& url, bool waitToInflate, uint64_t limit)
{
    auto request = HRHTTPRequest::requestWithURL(makeURL(url));
    request->setShouldWaitToInflateCompressedResponses(waitToInflate);
    request->setMaximumResponseBodyLength(limit);
    request->setUseSessionPersistence(false);
    request->setNumberOfTimesToRetryOnTimeout(0);
    request->setTimeOutSeconds(hangGuardSeconds);
    request->startSynchronous();
    Outcome out;
    out.held = request->rawResponseData().length();
    if (request->error()) {
        out.failed = true;
        out.code = request->error()->code;
        return out;
    }
    if (auto data = request->responseData())
        out.body = data->toString();
    return out;
}

} // namespace

TEST(InflateReference, TheEngineInflatesEveryMemberAsLibcurlInflatesItWithinItsLimit)
{
    int count = referenceCaseCount("TARVO_INFLATE_REFERENCE_CASES", 40);
    int seed = referenceCaseCount("TARVO_INFLATE_REFERENCE_SEED", 1);
    PythonServer server("Tests/Libraries/HTTPRequest/InflateReferenceServer.py", { std::to_string(seed) });
    ASSERT_NE(server.port(), 0) << "the reference server did not start";
    CURL* easy = curl_easy_init();
    int mismatches = 0, limited = 0, cut = 0, joined = 0;
    for (int number = 0; number < count; ++number) {
        auto params = libcurlBody(easy, server.url("/params/" + std::to_string(number)), false);
        ASSERT_TRUE(params);
        std::istringstream lines(*params);
        std::string length, sent, description, members;
        std::getline(lines, length);
        std::getline(lines, sent);
        std::getline(lines, description);
        std::getline(lines, members);
        std::string path = "/body/" + std::to_string(number) + "/";
        std::mt19937_64 rng(uint64_t(seed) * 7919 + uint64_t(number));
        bool wait = rng() % 3 == 0;
        std::string what = "case " + std::to_string(number) + " (seed " + std::to_string(seed) + ") "
            + description + (wait ? ", inflated at the end" : ", inflated as it arrives");
        Outcome ours;
        if (length == "cut" || length == "trailing") {
            ++cut;
            if (length == "trailing") {
                EXPECT_FALSE(libcurlBody(easy, server.url(path + "curl"), true))
                    << what << ": libcurl took bytes after the last member";
            }
            ours = engineOutcome(server.url(path + "engine"), wait, 0);
            if (!ours.failed && ++mismatches <= 20)
                ADD_FAILURE() << what << ": a cut stream was taken as whole (" << ours.body.size()
                              << " bytes)";
            continue;
        }
        // libcurl's reading of each member alone, one after the other.
        std::optional<std::string> reference = std::string();
        for (int member = 0; member < std::stoi(members) && reference; ++member) {
            auto read = libcurlBody(easy,
                server.url("/member/" + std::to_string(number) + "/" + std::to_string(member)), true);
            reference = read ? std::optional(*reference + *read) : std::nullopt;
        }
        ASSERT_TRUE(reference) << what << ": libcurl failed";
        if (members != "1")
            ++joined;
        ASSERT_EQ(std::to_string(reference->size()), length) << what << ": libcurl inflated another length";
        // No limit, one at the length or just around it, or somewhere below it.
        uint64_t size = reference->size();
        uint64_t limits[] = { 0, size, size + 1, size ? size - 1 : 0, size / 2 + 1, 1 };
        uint64_t limit = limits[rng() % std::size(limits)];
        ours = engineOutcome(server.url(path + "engine"), wait, limit);
        what += ", limit " + std::to_string(limit);
        // A body kept compressed until the end is held as it came, so its limit holds for that
        // length as well (the connection's error), then for the inflated one.
        long refusal = 0;
        if (wait && limit && std::stoull(sent) > limit)
            refusal = HRConnectionFailureErrorType;
        else if (limit && size > limit)
            refusal = HRCompressionError;
        if (refusal) {
            ++limited;
            if ((!ours.failed || ours.code != refusal || ours.held > limit) && ++mismatches <= 20)
                ADD_FAILURE() << what << ": past the limit the engine "
                              << (ours.failed ? "failed with code " + std::to_string(ours.code)
                                              : std::string("succeeded"))
                              << " holding " << ours.held << " bytes, not with code " << refusal;
        } else if ((ours.failed || ours.body != *reference) && ++mismatches <= 20) {
            size_t at = 0;
            while (at < ours.body.size() && at < reference->size() && ours.body[at] == (*reference)[at])
                ++at;
            ADD_FAILURE() << what << "\n  libcurl: " << reference->size() << " bytes\n  request engine: "
                          << (ours.failed ? "failed with code " + std::to_string(ours.code)
                                          : std::to_string(ours.body.size()) + " bytes, first difference at "
                                         + std::to_string(at));
        }
    }
    curl_easy_cleanup(easy);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(limited, 0);
    EXPECT_GT(cut, 0);
    EXPECT_GT(joined, 0);
}
