// The store against the plain model of StoreModel.h, over several seeds in every run.
// TARVO_STORE_MODEL_ROUNDS sets the number of rounds of each seed (seconds in all by default; a
// longer run on request), TARVO_STORE_MODEL_SEED runs that one seed instead.
#include "StoreModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

size_t fromEnvironment(const char* name, size_t fallback)
{
    auto text = std::getenv(name);
    return text && *text ? size_t(std::strtoull(text, nullptr, 10)) : fallback;
}

} // namespace

TEST(StoreModelTests, EveryContextAndTheFileAgreeWithThePlainModel)
{
    size_t rounds = fromEnvironment("TARVO_STORE_MODEL_ROUNDS", 60);
    std::vector<size_t> seeds { 20261214, 1, 2, 3, 4, 5, 6, 7 };
    if (size_t seed = fromEnvironment("TARVO_STORE_MODEL_SEED", 0))
        seeds = { seed };
    auto directory
        = std::filesystem::temp_directory_path() / ("coredata-model-" + std::to_string(::getpid()));
    for (size_t seed : seeds) {
        storemodel::SeededChoices choices { unsigned(seed) };
        storemodel::Run run(directory, choices);
        for (size_t n = 0; n < rounds && !run.failed(); ++n)
            run.round(int(n));
        if (!run.failed())
            run.finish();
        EXPECT_FALSE(run.failed()) << "seed " << seed << ", " << run.failure();
    }
}
