// Keyed archives against a plain model and a reference nobody here wrote. Seeded object graphs
// (shared and long runs of equal strings, equal containers, NUL and every control character,
// integers over the whole signed and unsigned 64-bit ranges, negative zeros, dates to the last bit)
// are archived by ours and read back: the graph itself is the model. The archive's property list is
// read by Python's plistlib and a reader of the keyed-archive layout written from its description
// (KeyedArchivePythonReference.py), which must find the same graph; that script also writes each
// graph in the platform's layout (shared objects, the per-item layout of sets), which ours must read.
// TARVO_ARCHIVE_SEEDS=<graphs> runs more.
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Tests/Support/PythonReference.h"
#include "Tests/Support/ValueDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Where two descriptions part, with some of each around it.
std::string firstDifference(const std::string& a, const std::string& b)
{
    size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    size_t from = at > 80 ? at - 80 : 0;
    return "at " + std::to_string(at) + "\n  " + a.substr(from, 240) + "\n  " + b.substr(from, 240);
}

class GraphGenerator {
public:
    explicit GraphGenerator(uint64_t seed)
        : _random(seed)
    {
    }

    Value graph()
    {
        _texts.clear();
        _containers.clear();
        return container(0);
    }

private:
    size_t pick(size_t n) { return size_t(_random() % n); }

    std::string freshText(bool key)
    {
        static const char* pool[]
            = { "a", "Z", " ", "会员", "同", "é", "😀", "<&>", "$null", "NS.objects", "$class" };
        std::string out;
        for (size_t n = pick(5); n > 0; --n) {
            if (pick(6) == 0)
                out += char(key ? 1 + pick(0x1F) : pick(0x20)); // any control character, NUL too
            else
                out += pool[pick(std::size(pool))];
        }
        return out;
    }

    // Now and then a text met before: the archiver writes equal strings once.
    std::string text(bool key = false)
    {
        if (!_texts.empty() && pick(3) == 0)
            return _texts[pick(_texts.size())];
        _texts.push_back(freshText(key));
        return _texts.back();
    }

    Value scalar()
    {
        switch (pick(9)) {
        case 0:
            return Value(pick(2) == 0);
        case 1: {
            static const int64_t edges[] = { 0, 1, -1, 255, 256, 65536, INT32_MIN, INT64_MAX, INT64_MIN };
            return pick(2) ? Value(edges[pick(std::size(edges))]) : Value(int64_t(_random()));
        }
        case 2: {
            static const uint64_t edges[] = { uint64_t(1) << 63, UINT64_MAX, UINT64_MAX - 1 };
            return Value::unsignedInteger(pick(2) ? edges[pick(std::size(edges))] : _random());
        }
        case 3: {
            static const double plain[] = { 0.0, -0.0, 0.1, -1.5, 1e300, 4.9e-324, 3.4028234663852886e38 };
            if (pick(2))
                return Value(plain[pick(std::size(plain))]);
            double d;
            do {
                uint64_t bits = _random();
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            return Value(d);
        }
        case 4: {
            // Seconds since 1970 to the last bit: near either epoch, now, far out.
            static const double marks[] = { 0, Date::referenceDateOffset, 1.78e9, -2.2e9, 3e10 };
            double fraction = double(_random() % 1000000007) / 1000000007.0;
            return Value(Date { marks[pick(std::size(marks))] + (pick(2) ? fraction : -fraction * 1e6) });
        }
        case 5:
            return Value(Data::fromString(freshText(false)));
        case 6:
            return Value::null();
        default:
            return Value(text());
        }
    }

    Value container(int depth)
    {
        // A container met before, again (equal containers are each written whole).
        if (!_containers.empty() && pick(6) == 0)
            return _containers[pick(_containers.size())];
        Value made;
        if (pick(12) == 0) {
            // A long run of one string (a member's many equal tags).
            std::string tag = text();
            ValueArray items;
            for (size_t n = 500 + pick(5000); n > 0; --n)
                items.push_back(Value(tag));
            made = Value(std::move(items));
        } else if (pick(2)) {
            ValueArray items;
            for (size_t n = pick(7); n > 0; --n)
                items.push_back(depth < 4 && pick(3) == 0 ? container(depth + 1) : scalar());
            made = Value(std::move(items));
        } else {
            made = Value::makeDictionary();
            for (size_t n = pick(6); n > 0; --n)
                made.set(text(true), depth < 4 && pick(3) == 0 ? container(depth + 1) : scalar());
        }
        _containers.push_back(made);
        return made;
    }

    std::mt19937_64 _random;
    std::vector<std::string> _texts;
    std::vector<Value> _containers;
};

TEST(KeyedArchiveReference, SeededGraphsAgainstTheModelAndPlistlib)
{
    int count = 200;
    if (const char* seeds = std::getenv("TARVO_ARCHIVE_SEEDS"))
        count = std::atoi(seeds);
    std::vector<Value> graphs;
    std::string input;
    size_t failures = 0;
    for (int seed = 1; seed <= count; ++seed) {
        graphs.push_back(GraphGenerator(uint64_t(seed)).graph());
        auto data = NSKeyedArchiver::archivedDataWithRootObject(graphs.back());
        ASSERT_TRUE(data.ok()) << "graph " << seed << ": " << data.error().description();
        auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
        ASSERT_TRUE(back.ok()) << "graph " << seed << ": " << back.error().description();
        if (referenceDescription(*back) != referenceDescription(graphs.back()) && ++failures <= 3)
            ADD_FAILURE() << "graph " << seed << " read back differently (written, read) "
                          << firstDifference(referenceDescription(graphs.back()), referenceDescription(*back));
        input += hexBytes(data->stringView()) + "\n";
    }
    PythonRun run = runPythonReference("Tests/Platform/Foundation/KeyedArchivePythonReference.py", input);
    ASSERT_TRUE(run.ran) << run.output.substr(0, 2000);
    std::istringstream lines(run.output);
    for (size_t i = 0; i < graphs.size() && failures < 5; ++i) {
        std::string theirs, platform;
        ASSERT_TRUE(std::getline(lines, theirs) && std::getline(lines, platform))
            << "the script answered " << i;
        std::string expected = referenceDescription(graphs[i]);
        if (theirs != expected) {
            ++failures;
            ADD_FAILURE() << "plistlib and the layout reader read graph " << i + 1
                          << " differently (ours, theirs) " << firstDifference(expected, theirs);
            continue;
        }
        size_t space = platform.find(' ');
        ASSERT_NE(space, std::string::npos) << platform.substr(0, 200);
        auto read = NSKeyedUnarchiver::unarchiveObjectWithData(
            Data::fromString(bytesFromHex(platform.substr(space + 1))));
        if (!read.ok() || referenceDescription(*read) != platform.substr(0, space)) {
            ++failures;
            ADD_FAILURE() << "ours read the platform's archive of graph " << i + 1
                          << " differently (carried, read) "
                          << (read.ok() ? firstDifference(platform.substr(0, space), referenceDescription(*read))
                                        : read.error().description());
        }
    }
}

} // namespace
