// A fuzz target that fails only on inputs starting "FUZZ" then "coverage-probe": from the seed
// "seed", random mutations alone would need some 2^32 tries for the first four bytes and never
// guess the word. The edges each right byte opens, and the word's unequal compare, lead the driver
// there in seconds, so a test sees the coverage feedback and the compare hooks work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
const char* volatile word = "coverage-probe";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 4 || bytes[0] != 'F')
        return 0;
    if (bytes[1] != 'U')
        return 0;
    if (bytes[2] != 'Z')
        return 0;
    if (bytes[3] != 'Z')
        return 0;
    size_t length = std::strlen(word);
    if (size - 4 >= length && std::memcmp(bytes + 4, word, length) == 0)
        std::abort();
    return 0;
}
