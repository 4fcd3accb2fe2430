// Every road of the roads' table on the inflating reference's seeded gzip answers (kept under a
// megabyte; one member or several one after the other; now and then cut inside a member or followed
// by bytes that start no member), beside libcurl on the same server: each road's body must be
// libcurl's reading of each member alone, one after the other, within the road's limit (a seeded
// one where the road takes it); past it, or cut, or with bytes after the last member, the road
// must end in failure. libcurl itself reads only the first member of a body of several.
// TARVO_GZIP_MEMBERS_CASES sets how many cases, TARVO_GZIP_MEMBERS_SEED which seeds.
#include "Tests/Networking/Roads/Roads.h"
#include "Tests/Support/CurlBody.h"
#include "Tests/Support/PythonServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>


TEST(GzipMembersReference, EveryRoadReadsEachMemberAsLibcurlReadsItWithinItsLimit)
{
    int count = referenceCaseCount("TARVO_GZIP_MEMBERS_CASES", 24);
    int seed = referenceCaseCount("TARVO_GZIP_MEMBERS_SEED", 1);
    PythonServer server("Tests/Libraries/HTTPRequest/InflateReferenceServer.py", { std::to_string(seed), "small" });
    ASSERT_NE(server.port(), 0) << "the reference server did not start";
    std::vector<RoadRow> rows = roadRows();
    int mismatches = 0, joined = 0, refused = 0;
    for (int number = 0; number < count; ++number) {
        auto params = libcurlBody(server.url("/params/" + std::to_string(number)), false);
        ASSERT_TRUE(params);
        std::istringstream lines(*params);
        std::string length, sent, description, members;
        std::getline(lines, length);
        std::getline(lines, sent);
        std::getline(lines, description);
        std::getline(lines, members);
        std::string what = "case " + std::to_string(number) + " (seed " + std::to_string(seed) + ") " + description;
        bool unreadable = length == "cut" || length == "trailing";
        std::optional<std::string> reference = std::string();
        if (!unreadable)
            for (int member = 0; member < std::stoi(members) && reference; ++member) {
                auto read = libcurlBody(
                    server.url("/member/" + std::to_string(number) + "/" + std::to_string(member)), true);
                reference = read ? std::optional(*reference + *read) : std::nullopt;
            }
        ASSERT_TRUE(reference) << what << ": libcurl failed a member";
        if (members != "1")
            ++joined;
        std::mt19937_64 rng(uint64_t(seed) * 104729 + uint64_t(number));
        std::vector<std::pair<const Road*, Call>> calls;
        std::vector<bool> mustFail;
        for (auto& row : rows) {
            Call call(server.url("/body/" + std::to_string(number) + "/road"));
            call.interval = hangGuardSeconds;
            call.inflatesAsItReads = row.inflatesAsItReads;
            uint64_t size = reference->size();
            if (row.road->takesLimit) {
                int64_t limits[] = { 0, int64_t(size), int64_t(size) + 1, int64_t(size / 2) + 1 };
                call.limit = limits[rng() % std::size(limits)];
            }
            // The engine holds a body kept compressed until its end against the limit as sent too.
            bool past = call.limit > 0
                && (uint64_t(call.limit) < size
                    || (row.road->requestEngine && !row.inflatesAsItReads && uint64_t(call.limit) < std::stoull(sent)));
            mustFail.push_back(unreadable || past);
            refused += past;
            calls.emplace_back(row.road, call);
        }
        auto outcomes = runCalls(calls);
        for (size_t i = 0; i < rows.size(); ++i) {
            const Outcome& outcome = outcomes[i];
            std::string road = std::string(rows[i].road->name) + (rows[i].inflatesAsItReads ? " inflating as it reads" : "")
                + ", limit " + std::to_string(calls[i].second.limit);
            if (mustFail[i]) {
                if (outcome.answered && ++mismatches <= 20)
                    ADD_FAILURE() << what << ", " << road << ": answered with " << outcome.body.size()
                                  << " bytes instead of failing";
            } else if ((!outcome.answered || outcome.body != *reference) && ++mismatches <= 20) {
                ADD_FAILURE() << what << ", " << road << ":\n  libcurl, member by member: " << reference->size()
                              << " bytes\n  the road: "
                              << (outcome.answered ? std::to_string(outcome.body.size()) + " bytes"
                                                   : "failed: " + outcome.error);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(joined, 0);
    EXPECT_GT(refused, 0);
}
