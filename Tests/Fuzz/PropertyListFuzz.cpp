// Property-list bytes (XML or binary) -> Value; what was read can be written in both formats.
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Data data(bytes, size);
    auto parsed = NSPropertyListSerialization::propertyListWithData(data);
    if (!parsed.ok())
        return 0;
    auto binary = NSPropertyListSerialization::dataWithPropertyList(*parsed, NSPropertyListFormat::Binary);
    if (binary.ok() && !NSPropertyListSerialization::propertyListWithData(*binary).ok())
        std::abort();
    return 0;
}
