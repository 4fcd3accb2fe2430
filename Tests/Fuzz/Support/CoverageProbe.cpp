// A fuzz target that fails only on inputs starting "FUZZ" then "coverage-probe": from the seed
// "seed", random mutations alone would need some 2^32 tries for the first four bytes and never
// guess the word. Each right byte leads to a call no input made before, and the word's unequal
// compare is seen, which lead the driver there in seconds: a test sees the coverage feedback and
// the compare hooks work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char* volatile word = "coverage-probe";

void theWord(const uint8_t* bytes, size_t size)
{
    size_t length = std::strlen(word);
    if (size >= length && std::memcmp(bytes, word, length) == 0)
        std::abort();
}

// One function a byte, as a parser calls one a token.
void fromByte(const uint8_t* bytes, size_t size, size_t at)
{
    static constexpr char wanted[] = "FUZZ";
    if (at == 4) {
        theWord(bytes + 4, size - 4);
        return;
    }
    if (at < size && bytes[at] == wanted[at]) {
        switch (at) { // a call site of its own for each byte, as the coverage counts places called from
        case 0:
            return fromByte(bytes, size, 1);
        case 1:
            return fromByte(bytes, size, 2);
        case 2:
            return fromByte(bytes, size, 3);
        default:
            return fromByte(bytes, size, 4);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    fromByte(bytes, size, 0);
    return 0;
}
