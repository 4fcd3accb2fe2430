// The keyed-archive reader as the store's entities use it: bytes from a stored archived
// attribute (which a damaged or foreign file may hold) read as any value, a dictionary or an
// array, then edited and archived again the way the membership and album edits do.
#include "DataModel/TRManagedObject.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Value stored(Data(bytes, size));
    auto any = TRUnarchivedValue(stored);
    auto array = TRUnarchivedArray(stored);
    auto dictionary = TRUnarchivedDictionary(stored);
    if (!dictionary.isNull() && !dictionary.isDictionary())
        __builtin_trap();
    if (!array.isNull() && !array.isArray())
        __builtin_trap();
    if (dictionary.isDictionary()) {
        dictionary.set("member", "all");
        auto photos = dictionary["member-photos"];
        if (!photos.isArray())
            photos = Value::makeArray();
        photos.append("http://127.0.0.1/p.png");
        dictionary.set("member-photos", photos);
        (void)TRUnarchivedDictionary(TRArchivedData(dictionary));
    }
    if (array.isArray())
        (void)TRUnarchivedArray(TRArchivedData(array));
    (void)any.description();
    return 0;
}
