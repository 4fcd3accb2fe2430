// A fuzz target that fails on every input but its one seed, "seed": any mutation the driver makes
// is a finding, so a test can see the driver save it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (std::string_view(reinterpret_cast<const char*>(bytes), size) != "seed")
        std::abort();
    return 0;
}
