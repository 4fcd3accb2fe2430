// The JSON reader against Python's json module (JSONPythonReference.py) on seeded generated
// documents, integers beyond 64 bits and byte-order marks included, compared in one canonical form.
#include "Tests/Platform/Foundation/JSONDocumentGenerator.h"
#include "Tests/Support/PythonReference.h"

#include "Platform/Foundation/NSJSONSerialization.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Ours in the script's form (see JSONPythonReference.py).
void canonical(const Value& value, std::string& out)
{
    // Only the root finds the text empty, so each later value gets one space before it, at
    // whatever depth.
    if (!out.empty())
        out += ' ';
    switch (value.kind()) {
    case Value::Kind::Null:
        out += 'n';
        return;
    case Value::Kind::Boolean:
        out += *value.boolean() ? 't' : 'f';
        return;
    case Value::Kind::Integer:
        out += 'i' + std::to_string(*value.integer());
        return;
    case Value::Kind::Real: {
        double real = *value.real();
        uint64_t bits;
        // The raw bits are compared, not a decimal form, so a zero keeps its sign: 1.0 gives
        // r3ff0000000000000 and -0.0 gives r8000000000000000.
        std::memcpy(&bits, &real, sizeof bits);
        char text[24];
        std::snprintf(text, sizeof text, "r%016" PRIx64, bits);
        out += text;
        return;
    }
    case Value::Kind::String:
        // Hex keeps a space or line break inside a string from being taken for a separator or the
        // end of an answer line.
        out += 's' + hexBytes(*value.string());
        return;
    case Value::Kind::Array:
        // The count comes first, so nesting needs no closing mark: [[1],2] gives "a2 a1 i1 i2".
        out += 'a' + std::to_string(value.array()->size());
        for (const auto& item : *value.array())
            canonical(item, out);
        return;
    case Value::Kind::Dictionary:
        out += 'd' + std::to_string(value.dictionary()->size());
        // Members go out in the dictionary's own order, which the script has to match. A key
        // brings its own space: {"a":1} gives "d1 s61 i1".
        for (const auto& [key, item] : *value.dictionary()) {
            out += " s" + hexBytes(key);
            canonical(item, out);
        }
        return;
    default:
        out += "?kind" + std::to_string(int(value.kind()));
    }
}

TEST(NSJSONSerialization, ReadsGeneratedDocumentsAsPythonsJSONDoes)
{
    std::vector<std::string> documents;
    // Document i comes from seed 500001 + i up to index 1499; the texts named below follow from
    // 1500.
    for (uint64_t seed = 500001; seed <= 501500; ++seed)
        documents.push_back(JSONDocumentGenerator(seed).document());
    // The edges named on their own, whatever the generator met.
    for (const char* text : { "{\"id\": 18446744073709551616}", "[-9223372036854775809, 9223372036854775808]",
             "\xEF\xBB\xBF{\"a\":[1,2.5,\"\xC3\xA9\"]}", "\xEF\xBB\xBF\xEF\xBB\xBF[]", "\xEF\xBB\xBF",
             "[1e400]", "[123456789012345678901234567890123456789]", "[\"\\udc00\"]" })
        documents.push_back(text);
    // One run answers for the whole batch, one line per document in the order sent.
    PythonRun run = runPythonReference("Tests/Platform/Foundation/JSONPythonReference.py", lengthFramed(documents));
    ASSERT_TRUE(run.ran) << run.output.substr(0, 2000);
    std::istringstream lines(run.output);
    size_t failures = 0, refused = 0, wide = 0, marks = 0;
    for (size_t i = 0; i < documents.size() && failures < 5; ++i) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected))
            << "the script answered " << i << " of " << documents.size();
        auto ours = NSJSONSerialization::JSONObjectWithString(documents[i], NSJSONReadingAllowFragments);
        std::string read;
        if (ours.ok())
            canonical(*ours, read);
        // A leading '!' is the script's refusal.
        bool theyRefuse = expected.starts_with('!');
        refused += theyRefuse;
        // 2^64, the first integer past the unsigned range, looked for in the raw text.
        wide += !theyRefuse && documents[i].find("18446744073709551616") != std::string::npos;
        marks += !theyRefuse && documents[i].starts_with("\xEF\xBB\xBF");
        // The first test holds when just one side refuses; when both do, the reasons are not
        // compared.
        if (theyRefuse == ours.ok() || (!theyRefuse && read != expected)) {
            ++failures;
            ADD_FAILURE() << "document " << i << ": Python reads " << expected.substr(0, 300)
                          << "\nours reads "
                          << (ours.ok() ? read.substr(0, 300) : "nothing: " + ours.error().description())
                          << "\n"
                          << documents[i].substr(0, 1000);
        }
    }
    // Each road was taken: refusals, integers beyond 64 bits, byte-order marks.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(wide, 0u);
    // Only three of the texts named above start with a mark, so the generator has to supply the
    // others.
    EXPECT_GT(marks, 10u);
}

} // namespace
