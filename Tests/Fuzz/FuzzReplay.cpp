// Replays a fuzz target's inputs without libFuzzer: every file of the folders given on the
// command line (the seed corpus and the inputs that once failed) goes through the target once.
// Built into the sanitizer test build and run by CTest, so a mended finding cannot come back
// unseen. A crash or a sanitizer report ends the run; the file being fed is printed first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Leaks are looked for right after the last input, while the worker threads are parked, as the
// test programs do: at exit a thread that is ending can make the leak checker wait for ever.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (std::filesystem::is_regular_file(argv[i], error)) {
            files.emplace_back(argv[i]);
            continue;
        }
        if (!std::filesystem::is_directory(argv[i], error))
            continue; // an empty regressions folder may not exist in a checkout
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], error))
            if (entry.is_regular_file() && entry.path().filename() != ".gitkeep")
                files.push_back(entry.path());
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs found: the corpus folder is missing or empty\n");
        return 1;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s (%zu bytes)\n", file.c_str(), bytes.size());
        // libFuzzer never passes a null pointer, even for an empty input.
        uint8_t none = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    // As the test programs do: no static destructors under threads that may still be finishing.
    std::fflush(nullptr);
    std::_Exit(0);
}
