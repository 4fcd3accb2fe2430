// Runs on the process allocator with the app's options (cmake/ProcessAllocator.cpp) and reports,
// as one number on stdout, what the test asks:
//   held MB   - megabytes the process still holds after freeing what it took (MB of 4 MiB blocks)
//   threads N - how many of N threads start (with their default stacks)
#include <mimalloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

long residentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = -1;
        std::fclose(file);
    }
    return resident * 4096 / (1 << 20);
}

long held(size_t megabytes)
{
    constexpr size_t block = size_t(4) << 20;
    std::vector<char*> blocks;
    for (size_t taken = 0; taken < megabytes << 20; taken += block) {
        auto* bytes = static_cast<char*>(std::malloc(block));
        for (size_t page = 0; page < block; page += 4096)
            bytes[page] = 1; // every page in use
        blocks.push_back(bytes);
    }
    for (auto* bytes : blocks)
        std::free(bytes);
    // Past the delay before freed memory goes back, then the allocator's next round of work.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    mi_collect(false);
    return residentMegabytes();
}

std::atomic<bool> g_release { false };

long threads(int count)
{
    std::vector<pthread_t> started;
    for (int i = 0; i < count; ++i) {
        pthread_t thread;
        if (pthread_create(
                &thread, nullptr,
                [](void*) -> void* {
                    while (!g_release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return nullptr;
                },
                nullptr)
            == 0)
            started.push_back(thread);
    }
    g_release = true;
    for (auto thread : started)
        pthread_join(thread, nullptr);
    return long(started.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::string what = argv[1];
    long answer = what == "held" ? held(std::strtoul(argv[2], nullptr, 10))
        : what == "threads"      ? threads(std::atoi(argv[2]))
                                 : -1;
    std::printf("%ld\n", answer);
    return answer < 0 ? 1 : 0;
}
