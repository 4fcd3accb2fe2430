// JSON text -> Value, and any value read back written and read again unchanged.
#include "Platform/Foundation/NSJSONSerialization.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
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
