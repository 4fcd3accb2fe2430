// Every endpoint of the service client against hostile replies (HostileRun.h): each seed gives
// every endpoint its valid reply, then each change in turn. TARVO_HOSTILE_REPLY_SEEDS sets how
// many seeds (one by default). A call that fails is named with its endpoint, change and seed;
// the fuzz target takes the same three from its input, so a failure found by either is pinned as
// an input of the target's corpus (Tests/Fuzz/corpus/HostileRepliesFuzz/regressions/).
#include "Tests/Networking/Hostile/HostileRun.h"

#include <gtest/gtest.h>

DevServer& server()
{
    return hostile::HostileRun::standIn();
}

namespace {

using namespace hostile;

HostileRun& hostileRun()
{
    return HostileRun::shared("hostile-replies");
}

unsigned seedCount()
{
    const char* env = std::getenv("TARVO_HOSTILE_REPLY_SEEDS");
    return env ? unsigned(std::max(1, std::atoi(env))) : 1u;
}

TEST(HostileReplies, EveryEndpointHearsOneOutcomeAndStoresOnlyWhatIsValid)
{
    auto& run = hostileRun();
    // The stand-in answers every endpoint of its table with success.
    std::string unserved;
    for (size_t i = 0; i < run.endpoints().size(); ++i)
        if (std::find(run.served().begin(), run.served().end(), i) == run.served().end())
            unserved += " " + run.endpoints()[i].name;
    EXPECT_EQ(unserved, "");
    std::vector<std::optional<Mutation>> rounds { std::nullopt };
    rounds.insert(rounds.end(), std::begin(kMutations), std::end(kMutations));
    for (unsigned seed = 1; seed <= seedCount(); ++seed)
        for (auto& mutation : rounds) {
            std::vector<Call> calls;
            for (size_t endpoint : run.served())
                calls.push_back({ endpoint, mutation, seed });
            for (auto& finding : run.round(calls))
                ADD_FAILURE() << finding;
        }
}

} // namespace
