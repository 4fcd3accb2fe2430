// Hostile service replies through every endpoint of the service client, as the seeded test runs
// them (Tests/Networking/Hostile/HostileRun.h): the input's first byte picks the endpoint, the
// second the change of its valid reply (0 none, then the changes in the order of kMutations),
// and the rest seeds the change's draws (as the test's seed number when it is eight bytes or less). The
// request runs through a loopback server in front of the stand-in and the list screens' store
// steps; a request that does not end, ends twice or both ways, a broken body taken as a success,
// or a stored row the reply model refuses (or one lost) ends the run, named.
#include "Tests/Networking/Hostile/HostileRun.h"

#include <cstdio>
#include <cstdlib>

DevServer& server()
{
    return hostile::HostileRun::standIn();
}

namespace {

hostile::HostileRun& hostileRun()
{
    return hostile::HostileRun::shared("hostile-replies-fuzz");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)hostileRun();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    auto& run = hostileRun();
    size_t endpoint = run.served()[bytes[0] % run.served().size()];
    size_t pick = bytes[1] % (std::size(hostile::kMutations) + 1);
    std::optional<hostile::Mutation> mutation;
    if (pick > 0)
        mutation = hostile::kMutations[pick - 1];
    // Up to eight bytes are the seed itself (little-endian), as the seeded test numbers its seeds;
    // a longer rest is hashed.
    uint64_t seed = 0;
    if (size <= 10) {
        for (size_t i = 2; i < size; ++i)
            seed |= uint64_t(bytes[i]) << (8 * (i - 2));
    } else {
        seed = 14695981039346656037u;
        for (size_t i = 2; i < size; ++i)
            seed = (seed ^ bytes[i]) * 1099511628211u;
    }
    for (auto& finding : run.round({ { endpoint, mutation, seed } })) {
        std::fprintf(stderr, "%s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
