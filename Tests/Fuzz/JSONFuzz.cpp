// JSON text -> Value against a reference reading (Tests/Platform/Foundation/JSONReference.h): a
// text the reference reads, ours reads to the same value; a text it refuses, ours refuses (where
// the two part on purpose is listed there). And any value read back writes and reads again.
// An input that starts with 0xFF (never JSON) also steers a generated document byte by byte
// (JSONDocumentGenerator.h), compared the same way: objects of shapes met before, while their
// values meet new ones, are far from what mutated bytes reach by themselves.
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Tests/Platform/Foundation/JSONDocumentGenerator.h"
#include "Tests/Platform/Foundation/JSONReference.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (auto difference = JSONReference::check(text)) {
        std::fprintf(stderr, "the JSON reader and the reference differ: %s\n", difference->c_str());
        std::abort();
    }
    if (size && bytes[0] == 0xFF) {
        std::string generated = JSONDocumentGenerator(text.substr(1)).document();
        if (auto difference = JSONReference::check(generated)) {
            std::fprintf(stderr, "the JSON reader and the reference differ on %s: %s\n", generated.c_str(),
                difference->c_str());
            std::abort();
        }
    }
    Data data(bytes, size);
    auto parsed = NSJSONSerialization::JSONObjectWithData(data, NSJSONReadingAllowFragments);
    if (!parsed.ok() || !(parsed->isArray() || parsed->isDictionary()))
        return 0;
    auto written = NSJSONSerialization::dataWithJSONObject(*parsed);
    if (!written.ok())
        std::abort(); // whatever was read can be written
    auto again = NSJSONSerialization::JSONObjectWithData(*written);
    if (!again.ok())
        std::abort();
    return 0;
}
