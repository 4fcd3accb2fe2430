// What the sanitizer test tree's coverage hooks share with the fuzz driver (FuzzReplay.cpp). Every
// source of that tree is compiled with GCC's -pg -mfentry -mnop-mcount: each function starts with
// one five-byte no-op, all a test pays. A fuzz driver turns them into calls of a hook
// (patchFunctionEntries) that counts each call, by the function and the place it was called from,
// in a map the driver clears and reads around each input. (A hook per basic block,
// -fsanitize-coverage=trace-pc, or per call, -finstrument-functions, would be called in every
// test too: they made the tests a third to a half slower.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace FuzzCoverage {

// Hit counts of calls (the place called from and the function called, hashed), wrapping at 255.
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

// Makes every function's first five bytes call the counting hook; returns how many. Called once,
// before the target runs on any thread (one running those bytes could see half a call). The
// functions are found in the program's own symbol table; a program built without the no-op (the
// ThreadSanitizer tree) has none: 0.
size_t patchFunctionEntries();

} // namespace FuzzCoverage
