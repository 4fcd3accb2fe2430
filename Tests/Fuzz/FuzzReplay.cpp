// Runs a fuzz target without libFuzzer. Every file of the folders given on the command line (the
// seed corpus and the inputs that once failed) goes through the target once: built into the
// sanitizer test build and run by CTest, so a mended finding cannot come back unseen. A crash or a
// sanitizer report ends the run; the file being fed is printed first.
//
// With -max_total_time=N it then feeds the target mutations of those files for N seconds (seeded
// by -seed=S, printed so a run can be repeated): `make fuzz`, on the test build's own objects. The
// test tree is compiled so that its functions can count their calls (Support/FuzzCoverage.h): an
// input that makes a call (a function from a place), or reaches a call's count, that no input did
// before joins the inputs mutated, and is written to the first folder given, so later runs start
// from it. Byte strings the target compared unequal are spliced into inputs. A program built
// without the counting mutates its seeds blindly. The options are libFuzzer's, so scripts/run-fuzz
// drives both alike: an input that crashes, fails a sanitizer check or runs past -timeout=N
// seconds is written to <-artifact_prefix>crash-<hash> or timeout-<hash> and the run fails.
#include "Support/FuzzCoverage.h"

#include <sanitizer/common_interface_defs.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Leaks are looked for right after the last input, while the worker threads are parked, as the
// test programs do: at exit a thread that is ending can make the leak checker wait for ever.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

namespace {

using Bytes = std::vector<uint8_t>;

// What the signal handlers and the sanitizers' death callback save: set before each mutated input.
const uint8_t* currentInput = nullptr;
size_t currentSize = 0;
char artifactPrefix[1024] = "./";

uint64_t contentHash(const uint8_t* bytes, size_t size)
{
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// Writes the input being fed to <prefix><kind>-<hash>, with async-signal-safe calls only.
void saveCurrentInput(const char* kind)
{
    if (!currentInput)
        return;
    uint64_t hash = contentHash(currentInput, currentSize);
    char path[1200];
    size_t length = 0;
    auto append = [&](const char* text) {
        while (*text && length + 1 < sizeof path)
            path[length++] = *text++;
    };
    append(artifactPrefix);
    append(kind);
    append("-");
    char hex[17];
    for (int i = 15; i >= 0; --i, hash >>= 4)
        hex[i] = "0123456789abcdef"[hash & 15];
    hex[16] = 0;
    append(hex);
    path[length] = 0;
    int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0)
        return;
    for (size_t done = 0; done < currentSize;) {
        ssize_t wrote = ::write(file, currentInput + done, currentSize - done);
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    ::close(file);
    const char note[] = "\n== the input that failed is saved as ";
    [[maybe_unused]] auto ignored = ::write(2, note, sizeof note - 1);
    ignored = ::write(2, path, length);
    ignored = ::write(2, "\n", 1);
}

void onDeath()
{
    saveCurrentInput("crash");
}

void onFatalSignal(int signal)
{
    saveCurrentInput("crash");
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void onTimeout(int)
{
    const char note[] = "\n== an input ran past the per-input timeout\n";
    [[maybe_unused]] auto ignored = ::write(2, note, sizeof note - 1);
    saveCurrentInput("timeout");
    ::_exit(70);
}

// The calls the inputs so far made, each with the counts seen for it in classes (1, 2, 3, 4-7,
// 8-15, 16-31, 32-127, 128 and more), as the hooks count them for one input at a time.
class Guide {
public:
    Guide()
        : m_counters(FuzzCoverage::mapSize)
        , m_seen(FuzzCoverage::mapSize)
        , m_compares(FuzzCoverage::compareSlots)
    {
        FuzzCoverage::compares = m_compares.data();
        FuzzCoverage::counters = m_counters.data();
    }

    void beforeInput() { std::memset(m_counters.data(), 0, m_counters.size()); }

    // How many (call, count class) pairs the last input reached first; they count as reached now.
    size_t newFeaturesOfLastInput()
    {
        size_t found = 0;
        for (size_t i = 0; i < m_counters.size(); i += 8) {
            uint64_t word;
            std::memcpy(&word, &m_counters[i], 8);
            if (!word)
                continue;
            for (size_t j = i; j < i + 8; ++j) {
                uint8_t count = m_counters[j];
                if (!count)
                    continue;
                uint8_t countClass = count >= 128 ? 128
                    : count >= 32                 ? 64
                    : count >= 16                 ? 32
                    : count >= 8                  ? 16
                    : count >= 4                  ? 8
                    : count == 3                  ? 4
                                                  : count;
                if (!(m_seen[j] & countClass)) {
                    m_seen[j] |= countClass;
                    ++found;
                    m_calls += m_seen[j] == countClass;
                }
            }
        }
        return found;
    }

    size_t calls() const { return m_calls; }
    const std::vector<FuzzCoverage::CompareEntry>& compares() const { return m_compares; }

private:
    std::vector<uint8_t> m_counters;
    std::vector<uint8_t> m_seen;
    std::vector<FuzzCoverage::CompareEntry> m_compares;
    size_t m_calls = 0;
};

// Seeded mutations of the corpus, a few stacked on each input as libFuzzer stacks them: bytes
// flipped, set, inserted, erased and repeated, numbers of text made boundary values, and pieces
// of other inputs spliced in (where the structure a parser needs is found), and byte strings the
// target compared.
class Mutator {
public:
    Mutator(const std::vector<Bytes>& corpus, const std::vector<FuzzCoverage::CompareEntry>* compares,
        uint64_t seed, size_t maxLength)
        : m_corpus(corpus)
        , m_compares(compares)
        , m_random(seed)
        , m_maxLength(maxLength)
    {
    }

    Bytes next()
    {
        // Half the time one of the latest inputs: those that just reached something new are where
        // the next step lies, as a parser is learnt a token at a time.
        size_t latest = std::min<size_t>(m_corpus.size(), 8);
        Bytes input = below(2) ? m_corpus[m_corpus.size() - 1 - below(latest)] : m_corpus[below(m_corpus.size())];
        for (size_t depth = 1 + below(5); depth > 0; --depth)
            mutate(input);
        if (input.size() > m_maxLength)
            input.resize(m_maxLength);
        return input;
    }

private:
    size_t below(size_t bound)
    {
        return bound ? std::uniform_int_distribution<size_t>(0, bound - 1)(m_random) : 0;
    }

    uint8_t interestingByte()
    {
        static constexpr uint8_t bytes[]
            = { 0, 1, 0x7F, 0x80, 0xFF, '"', '\\', '{', '}', '[', ']', '<', '>', '/', ':', ',', '&', ';', '=',
                  '%', '\n', '\r', ' ', '-', '.', 'e', '0', '9', 0xC0, 0xE0, 0xF0, 0xED };
        return bytes[below(sizeof bytes)];
    }

    void mutate(Bytes& input)
    {
        switch (below(10)) {
        case 0: // flip a bit
            if (!input.empty())
                input[below(input.size())] ^= static_cast<uint8_t>(1u << below(8));
            break;
        case 1: // set a byte, random or one parsers care about
            if (!input.empty())
                input[below(input.size())] = below(2) ? static_cast<uint8_t>(below(256)) : interestingByte();
            break;
        case 2: { // insert a few bytes
            size_t at = below(input.size() + 1), count = 1 + below(4);
            for (size_t i = 0; i < count; ++i)
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), interestingByte());
            break;
        }
        case 3: { // erase a range
            if (input.empty())
                break;
            size_t at = below(input.size()), count = 1 + below(std::min<size_t>(input.size() - at, 16));
            input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                input.begin() + static_cast<std::ptrdiff_t>(at + count));
            break;
        }
        case 4: { // repeat a range where it stands (deep nesting, long runs)
            if (input.empty())
                break;
            size_t at = below(input.size()), count = 1 + below(std::min<size_t>(input.size() - at, 64));
            Bytes piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                input.begin() + static_cast<std::ptrdiff_t>(at + count));
            for (size_t times = 1 + below(8); times > 0 && input.size() < m_maxLength; --times)
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
            break;
        }
        case 5:
        case 6: { // splice in a piece of another input, inserted or over the same length
            const Bytes& other = m_corpus[below(m_corpus.size())];
            if (other.empty())
                break;
            size_t from = below(other.size()), count = 1 + below(std::min<size_t>(other.size() - from, 128));
            size_t at = below(input.size() + 1);
            auto begin = other.begin() + static_cast<std::ptrdiff_t>(from);
            if (below(2) || at + count > input.size())
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), begin,
                    begin + static_cast<std::ptrdiff_t>(count));
            else
                std::copy(begin, begin + static_cast<std::ptrdiff_t>(count),
                    input.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        case 7: { // a run of digits becomes a boundary number
            static constexpr std::string_view numbers[]
                = { "0", "-1", "2147483647", "2147483648", "-2147483649", "4294967296", "9223372036854775807",
                      "9223372036854775808", "18446744073709551616", "1e308", "1e309", "-0",
                      "0.0000000000000000000001", "99999999999999999999999999999" };
            size_t at = below(input.size() + 1);
            while (at < input.size() && !(input[at] >= '0' && input[at] <= '9'))
                ++at;
            size_t end = at;
            while (end < input.size() && input[end] >= '0' && input[end] <= '9')
                ++end;
            auto number = numbers[below(std::size(numbers))];
            input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                input.begin() + static_cast<std::ptrdiff_t>(end));
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), number.begin(), number.end());
            break;
        }
        case 8: { // a byte string the target compared, inserted or over the same length
            if (!m_compares)
                break;
            const auto& entry = (*m_compares)[below(m_compares->size())];
            if (!entry.length)
                break;
            size_t at = below(input.size() + 1);
            if (below(2) || at + entry.length > input.size())
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), entry.bytes, entry.bytes + entry.length);
            else
                std::copy(entry.bytes, entry.bytes + entry.length, input.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        default: // cut the end off
            if (!input.empty())
                input.resize(below(input.size()));
            break;
        }
    }

    const std::vector<Bytes>& m_corpus;
    const std::vector<FuzzCoverage::CompareEntry>* m_compares;
    std::mt19937_64 m_random;
    size_t m_maxLength;
};

// "-name=value" as libFuzzer writes its options; nullptr when the argument is not that option.
const char* optionValue(const char* argument, std::string_view name)
{
    std::string_view text(argument);
    if (text.size() > name.size() + 1 && text[0] == '-' && text.substr(1, name.size()) == name
        && text[name.size() + 1] == '=')
        return argument + name.size() + 2;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // The functions' first bytes become calls of the counting hook before the target's code runs on
    // any thread; a replay under CTest leaves them as the tests run them.
    bool fuzzing = false;
    for (int i = 1; i < argc; ++i)
        if (auto value = optionValue(argv[i], "max_total_time"))
            fuzzing = std::atol(value) > 0; // the last one holds, as below
    size_t functions = fuzzing ? FuzzCoverage::patchFunctionEntries() : 0;
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    long seconds = 0, timeout = 0;
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::vector<std::filesystem::path> files;
    // As libFuzzer does: inputs that reach something new go to the first folder named.
    std::filesystem::path outputFolder;
    bool firstFolder = true;
    for (int i = 1; i < argc; ++i) {
        if (auto value = optionValue(argv[i], "max_total_time")) {
            seconds = std::atol(value);
            continue;
        }
        if (auto value = optionValue(argv[i], "timeout")) {
            timeout = std::atol(value);
            continue;
        }
        if (auto value = optionValue(argv[i], "seed")) {
            seed = std::strtoull(value, nullptr, 10);
            continue;
        }
        if (auto value = optionValue(argv[i], "artifact_prefix")) {
            std::snprintf(artifactPrefix, sizeof artifactPrefix, "%s", value);
            continue;
        }
        if (argv[i][0] == '-')
            continue; // libFuzzer's other options (-rss_limit_mb=...) mean nothing here
        std::error_code error;
        if (std::filesystem::is_regular_file(argv[i], error)) {
            files.emplace_back(argv[i]);
            firstFolder = false;
            continue;
        }
        if (!std::filesystem::is_directory(argv[i], error))
            continue; // an empty regressions folder may not exist in a checkout
        if (firstFolder)
            outputFolder = argv[i];
        firstFolder = false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], error))
            if (entry.is_regular_file() && entry.path().filename() != ".gitkeep")
                files.push_back(entry.path());
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs found: the corpus folder is missing or empty\n");
        return 1;
    }
    std::sort(files.begin(), files.end());
    // Only a fuzz run turns the hooks on: a replay under CTest stays as the test programs run.
    std::unique_ptr<Guide> guide;
    if (seconds > 0)
        guide = std::make_unique<Guide>();
    std::vector<Bytes> corpus;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        corpus.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Bytes& bytes = corpus.back();
        std::fprintf(stderr, "%s (%zu bytes)\n", file.c_str(), bytes.size());
        // libFuzzer never passes a null pointer, even for an empty input.
        uint8_t none = 0;
        if (guide)
            guide->beforeInput();
        LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
        if (guide)
            guide->newFeaturesOfLastInput();
    }
    std::printf("%zu inputs replayed\n", files.size());
    if (seconds > 0) {
        __sanitizer_set_death_callback(onDeath);
        // Where the sanitizer handles a signal itself (a bad address), its report ends in the death
        // callback; the others (abort) get a handler here.
        for (int signal : { SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV }) {
            struct sigaction current { };
            if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
                && current.sa_handler == SIG_DFL)
                ::signal(signal, onFatalSignal);
        }
        if (timeout > 0)
            ::signal(SIGALRM, onTimeout);
        size_t largest = 0;
        for (const auto& bytes : corpus)
            largest = std::max(largest, bytes.size());
        // No function to count (the program was built without the no-op bytes): blind mutation.
        bool guided = functions > 0 && guide->calls() > 0;
        Mutator mutator(corpus, guided ? &guide->compares() : nullptr, seed, std::max<size_t>(4096, largest * 2));
        std::printf("mutating for %ld s, -seed=%llu, %s (%zu functions)\n", seconds,
            static_cast<unsigned long long>(seed),
            guided ? "guided by coverage" : "without coverage (a program built without the hooks)", functions);
        std::fflush(stdout);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        size_t runs = 0, added = 0, callsBefore = guide->calls();
        while (std::chrono::steady_clock::now() < end) {
            Bytes input = mutator.next();
            uint8_t none = 0;
            currentInput = input.empty() ? &none : input.data();
            currentSize = input.size();
            if (timeout > 0)
                ::alarm(static_cast<unsigned>(timeout));
            guide->beforeInput();
            LLVMFuzzerTestOneInput(currentInput, currentSize);
            if (timeout > 0)
                ::alarm(0);
            currentInput = nullptr;
            ++runs;
            if (guided && guide->newFeaturesOfLastInput() > 0) {
                ++added;
                if (!outputFolder.empty()) {
                    char name[17];
                    std::snprintf(name, sizeof name, "%016llx",
                        static_cast<unsigned long long>(contentHash(input.data(), input.size())));
                    std::ofstream out(outputFolder / name, std::ios::binary);
                    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
                }
                corpus.push_back(std::move(input));
            }
        }
        std::printf("%zu mutated inputs in %ld s; %zu reached something new and joined the inputs; calls %zu, "
                    "%zu of them new\n",
            runs, seconds, added, guide->calls(), guide->calls() - callsBefore);
        // The hooks write no more: the leak check and the exit below run without them.
        FuzzCoverage::counters = nullptr;
        FuzzCoverage::compares = nullptr;
    }
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    // As the test programs do: no static destructors under threads that may still be finishing.
    std::fflush(nullptr);
    std::_Exit(0);
}
