// Processor time of the calling thread, for bounds on a hang in work a test runs on its own
// thread: unlike the wall clock it does not grow while the thread waits for a core, so a loaded
// machine cannot fail a sound test, and a real runaway (an expansion, a quadratic walk) still does.
#pragma once

#include <ctime>

inline double threadProcessorSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
