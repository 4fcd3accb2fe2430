// How long a test waits for work it has started (a reply over loopback, a handshake, a decode, a
// screen's load, another thread's turn) before it calls that work hung. Only a guard: every wait
// ends as soon as the work does. Work that takes a second on an idle machine takes many times that
// under the sanitizers on two loaded cores, so a bound of a few seconds failed sound tests there.
// It stays under ctest's limit for one test (300 s), so that a hung wait fails with its own
// message rather than the test being killed.
#pragma once

#include <chrono>

inline constexpr double hangGuardSeconds = 120;
inline constexpr std::chrono::seconds hangGuard { 120 };
