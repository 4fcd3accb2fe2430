// The test programs' main. With the leak checker linked in, leaks are looked for right after the
// last test, while the program's worker threads are parked: at exit some of them are ending
// while static objects go away, and the checker could wait for ever on a thread that is half gone.
// The program then ends without running static destructors: worker threads (dispatch pools, the
// transfer thread, a store's writer) may still be finishing, and tearing shared objects down
// under them made passed tests abort at exit. Sanitizers stop at their first report, so the
// exit status still says everything.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((weak)) void __lsan_do_leak_check();

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    std::fflush(nullptr);
    std::_Exit(result);
}
