// Asset URLs as the photo library reads them: whatever the text, the answer is a file directly
// inside the library folder, named by a canonical UUID and a short plain extension, or none.
#include "Platform/AssetsLibrary/ALAssetsLibrary.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = ALAssetsLibrary::libraryPath() + "/";
    std::string url(reinterpret_cast<const char*>(data), size);
    auto path = ALAssetsLibrary::pathForAssetURL(url);
    if (!path)
        return 0;
    if (path->compare(0, folder.size(), folder) != 0)
        __builtin_trap();
    std::string name = path->substr(folder.size());
    // "<8-4-4-4-12 hex>.<1 to 8 letters or digits>": no separator, no dot-dot, nothing else.
    if (name.size() < 38 || name.size() > 45 || name[36] != '.')
        __builtin_trap();
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (i < 36 && (dash ? c != '-' : !std::isxdigit(c)))
            __builtin_trap();
        if (i > 36 && !std::isalnum(c))
            __builtin_trap();
    }
    return 0;
}
