// The store against its plain model (Tests/Platform/CoreData/StoreModel.h), every choice of the
// rounds (which contexts change, what, in which order they save, what is compared) taken from
// the input's bytes, one round after another until they are used up. A disagreement is printed
// and ends the process.
#include "Tests/Platform/CoreData/StoreModel.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // Enough rounds to reach conflicts and the other connection's changes, few enough that an
    // input stays well within the per-input time.
    constexpr int kMostRounds = 24;
    static const auto directory
        = std::filesystem::temp_directory_path() / ("coredata-model-fuzz-" + std::to_string(::getpid()));
    storemodel::ByteChoices choices(bytes, size);
    storemodel::Run run(directory, choices);
    for (int n = 0; n < kMostRounds && !choices.exhausted() && !run.failed(); ++n)
        run.round(n);
    if (!run.failed())
        run.finish();
    if (run.failed()) {
        std::fprintf(stderr, "The store disagrees with its model: %s\n", run.failure().c_str());
        std::abort();
    }
    return 0;
}
