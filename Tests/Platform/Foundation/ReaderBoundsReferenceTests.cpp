// Every reader of outside bytes here over one seeded corpus of inputs built to expand (binary and
// XML property lists both through the serializer), each read in a child process whose time and
// growth in memory are bounded; Python's own reader of the same kind says which inputs it reads,
// and ours may read only what it reads.
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSXMLParser.h"

#include "ExpandingInputs.h"
#include "Tests/Support/PythonReference.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace ex = expanding;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Freed blocks wait in the sanitizer's quarantine (256 MiB) before they are reused.
constexpr size_t kMemoryConstant = size_t(384) << 20;
#else
constexpr size_t kMemoryConstant = size_t(64) << 20;
#endif
// What a reader may make of each input byte: the readers' budget (a hundred times) and the
// nodes and blocks that hold it.
constexpr size_t kMemoryMultiple = 250;
constexpr unsigned kSeconds = 10; // a bound on a hang, generous under the sanitizers

struct Reader {
    const char* name;
    const char* pythonKind;
    std::function<bool(const std::string&)> read; // true when it read the input
};

bool readsXMLEvents(const std::string& bytes)
{
    auto parser = NSXMLParser::make(Data::fromString(bytes));
    return parser->parse();
}

const Reader kReaders[] = {
    { "JSON reader", "json",
        [](const std::string& b) { return NSJSONSerialization::JSONObjectWithString(b).ok(); } },
    { "XML parser class", "xml", readsXMLEvents },
    { "property list", "plist",
        [](const std::string& b) {
            return NSPropertyListSerialization::propertyListWithData(Data::fromString(b)).ok();
        } },
    { "keyed archive", "plist",
        [](const std::string& b) {
            return NSKeyedUnarchiver::unarchiveObjectWithData(Data::fromString(b)).ok();
        } },
};

struct Input {
    size_t reader;
    std::string bytes;
};

// What the child saw: whether it read the input, how far its resident memory grew, whether it
// ended by itself within the time.
struct ChildRun {
    bool finished { false };
    bool read { false };
    size_t growth { 0 };
};

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

ChildRun readInChild(const Reader& reader, const std::string& bytes)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(kSeconds);
        size_t start = residentBytes();
        bool read = reader.read(bytes);
        struct rusage usage { };
        ::getrusage(RUSAGE_SELF, &usage);
        size_t peak = size_t(usage.ru_maxrss) * 1024;
        std::string line
            = std::string(read ? "R " : "F ") + std::to_string(peak > start ? peak - start : 0) + "\n";
        (void)!::write(fds[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ChildRun run;
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && answer.size() > 2;
    run.read = answer.starts_with("R");
    if (run.finished)
        run.growth = std::stoull(answer.substr(2));
    return run;
}

// Inputs of every reader, half of them far past what the readers allow, half well within it.
std::vector<Input> corpus(unsigned seed)
{
    std::mt19937 random(seed);
    auto between
        = [&](size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); };
    std::vector<Input> inputs;
    for (int i = 0; i < 6; ++i) {
        bool large = i % 2 == 0;
        size_t length = large ? between(20000, 60000) : between(10, 200);
        size_t times = large ? between(3000, 6000) : between(10, 500);
        std::string json = "[";
        for (size_t k = 0; k < times; ++k)
            json += "\"" + std::string(length % 97, 'j') + "\",[" + std::to_string(k) + "],";
        json.back() = ']';
        inputs.push_back({ 0, json });
        inputs.push_back({ 1,
            i % 3 == 0 ? ex::entityText(length, times)
                       : ex::entityAttributes(length, between(1, 40), times / 20 + 1) });
        inputs.push_back({ 2,
            i % 3 == 1 ? ex::sharedStringDictionary(length, times) : ex::sharedStringList(length, times) });
        inputs.push_back({ 2, ex::sharedArrayList(length / 10 + 1, times / 4 + 1, times / 4 + 1) });
        inputs.push_back({ 3, ex::sharedStringArchive(length, times) });
        inputs.push_back({ 2, ex::entityPropertyList(length, times) });
        inputs.push_back({ 2, ex::plainPropertyList(length % 200, times) });
    }
    return inputs;
}

TEST(ReaderBounds, EveryReaderStaysWithinBoundsAndReadsOnlyWhatPythonReads)
{
    auto inputs = corpus(88);
    std::string request;
    for (const auto& input : inputs)
        request += std::string(kReaders[input.reader].pythonKind) + " " + hexBytes(input.bytes) + "\n";
    PythonRun python
        = runPythonReference("Tests/Platform/Foundation/ReaderBoundsPythonReference.py", request);
    ASSERT_TRUE(python.ran) << python.output.substr(0, 2000);
    std::istringstream verdicts(python.output);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto& input = inputs[i];
        const Reader& reader = kReaders[input.reader];
        std::string verdict;
        ASSERT_TRUE(std::getline(verdicts, verdict));
        ChildRun run = readInChild(reader, input.bytes);
        std::string what = std::string(reader.name) + ", input " + std::to_string(i) + " of "
            + std::to_string(input.bytes.size()) + " bytes";
        ASSERT_TRUE(run.finished) << what << ": did not end within " << kSeconds << " s";
        EXPECT_LE(run.growth, kMemoryMultiple * input.bytes.size() + kMemoryConstant) << what;
        if (run.read) {
            EXPECT_EQ(verdict, "read") << what << ": ours read what Python refuses";
        }
    }
}

} // namespace
