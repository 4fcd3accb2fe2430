// What the sanitizer test tree's coverage hooks share with the fuzz driver (FuzzReplay.cpp). Every
// source of that tree is compiled with GCC's -fsanitize-coverage=trace-pc, so each basic block
// calls the hook; it records nothing until the driver hands it a map, so a test pays a call and a
// test of a null pointer per block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace FuzzCoverage {

// Hit counts of edges (the previous block's place and this one's, hashed), wrapping at 255.
inline constexpr size_t mapSize = 1 << 16;

// Byte strings a compare saw during an input (memcmp, strcmp, strstr...): both sides, since the
// hook cannot tell which is the input's. The driver splices them into later inputs, so a keyword
// or a magic number a parser looks for is found without guessing it byte by byte.
inline constexpr size_t compareSlots = 512;
inline constexpr size_t compareLength = 64;
struct CompareEntry {
    uint8_t length;
    uint8_t bytes[compareLength];
};

// Set by the driver before it feeds inputs; null in every other program.
extern uint8_t* volatile counters;
extern CompareEntry* volatile compares;

// Whether this program's code was compiled with the hooks (the ThreadSanitizer tree's is not).
bool instrumented();

} // namespace FuzzCoverage
