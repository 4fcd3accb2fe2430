// Keyed-archive bytes -> Value; what was read archives again and reads back equal.
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Data data(bytes, size);
    auto value = NSKeyedUnarchiver::unarchiveObjectWithData(data);
    if (!value.ok())
        return 0;
    auto archived = NSKeyedArchiver::archivedDataWithRootObject(*value);
    if (!archived.ok())
        return 0;
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*archived);
    if (!back.ok() || !(*back == *value))
        std::abort();
    return 0;
}
