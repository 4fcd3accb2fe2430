// The coverage hooks every program of the sanitizer test tree links (see FuzzCoverage.h). They run
// on every basic block of every test, so they stay out of the sanitizers' and their own
// instrumentation and return at once while no fuzz driver is feeding inputs.
#include "FuzzCoverage.h"

#include <sanitizer/common_interface_defs.h>

#include <cstring>

namespace FuzzCoverage {

uint8_t* volatile counters = nullptr;
CompareEntry* volatile compares = nullptr;

} // namespace FuzzCoverage

namespace {

#define TARVO_HOOK extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined")))

// The block before this one on the same thread, so the map counts edges, not blocks alone.
thread_local uint32_t previousBlock = 0;

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) inline uint64_t mix(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    return value;
}

// A compare's two sides, each in a slot chosen by where the compare is and what it held, so one
// compare site looking up many keywords keeps several of them.
__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void recordCompare(
    void* site, const void* first, size_t firstLength, const void* second, size_t secondLength)
{
    FuzzCoverage::CompareEntry* table = FuzzCoverage::compares;
    if (!table)
        return;
    const void* sides[] = { first, second };
    size_t lengths[] = { firstLength, secondLength };
    for (int side = 0; side < 2; ++side) {
        size_t length = lengths[side] < FuzzCoverage::compareLength ? lengths[side] : FuzzCoverage::compareLength;
        if (length == 0)
            continue;
        uint64_t head = 0;
        std::memcpy(&head, sides[side], length < 8 ? length : 8);
        auto& slot = table[mix(reinterpret_cast<uintptr_t>(site) ^ head ^ length) % FuzzCoverage::compareSlots];
        slot.length = static_cast<uint8_t>(length);
        std::memcpy(slot.bytes, sides[side], length);
    }
}

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) size_t boundedLength(const char* text)
{
    size_t length = 0;
    while (length < FuzzCoverage::compareLength && text[length])
        ++length;
    return length;
}

} // namespace

TARVO_HOOK void __sanitizer_cov_trace_pc()
{
    uint8_t* map = FuzzCoverage::counters;
    if (__builtin_expect(map == nullptr, 1))
        return;
    auto block = static_cast<uint32_t>(mix(reinterpret_cast<uintptr_t>(__builtin_return_address(0))));
    ++map[(block ^ previousBlock) & (FuzzCoverage::mapSize - 1)];
    previousBlock = block >> 1;
}

// The sanitizer's interceptors call these after each compare of the C library's (std::string and
// string_view compares end in memcmp); only unequal compares say what an input lacked.
TARVO_HOOK void __sanitizer_weak_hook_memcmp(void* site, const void* first, const void* second, size_t length, int result)
{
    if (result != 0)
        recordCompare(site, first, length, second, length);
}

TARVO_HOOK void __sanitizer_weak_hook_strncmp(void* site, const char* first, const char* second, size_t length, int result)
{
    if (result == 0 || !FuzzCoverage::compares)
        return;
    size_t firstLength = boundedLength(first), secondLength = boundedLength(second);
    recordCompare(site, first, firstLength < length ? firstLength : length, second,
        secondLength < length ? secondLength : length);
}

TARVO_HOOK void __sanitizer_weak_hook_strcmp(void* site, const char* first, const char* second, int result)
{
    if (result != 0 && FuzzCoverage::compares)
        recordCompare(site, first, boundedLength(first), second, boundedLength(second));
}

TARVO_HOOK void __sanitizer_weak_hook_strncasecmp(void* site, const char* first, const char* second, size_t length, int result)
{
    __sanitizer_weak_hook_strncmp(site, first, second, length, result);
}

TARVO_HOOK void __sanitizer_weak_hook_strcasecmp(void* site, const char* first, const char* second, int result)
{
    __sanitizer_weak_hook_strcmp(site, first, second, result);
}

// A search that found nothing: the needle is what the input lacked.
TARVO_HOOK void __sanitizer_weak_hook_strstr(void* site, const char* haystack, const char* needle, char* result)
{
    if (!result && FuzzCoverage::compares)
        recordCompare(site, needle, boundedLength(needle), haystack, 0);
}

TARVO_HOOK void __sanitizer_weak_hook_memmem(
    void* site, const void* haystack, size_t haystackLength, const void* needle, size_t needleLength, void* result)
{
    (void)haystack;
    (void)haystackLength;
    if (!result)
        recordCompare(site, needle, needleLength, haystack, 0);
}
