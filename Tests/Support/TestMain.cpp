// The test programs' main. With the leak checker linked in, leaks are looked for right after the
// last test, while the program's worker threads are parked: at exit some of them are ending
// while static objects go away, and the checker could wait for ever on a thread that is half gone.
#include <gtest/gtest.h>

extern "C" __attribute__((weak)) void __lsan_do_leak_check();

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    return result;
}
