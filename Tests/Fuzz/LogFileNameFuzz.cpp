// Log file names as the log file manager reads them from a directory listing.
#include "Libraries/Logging/LKLogFileInfo.h"
#include "Libraries/Logging/LKLogFileManagerDefault.h"
#include "Libraries/Logging/LKLogMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto manager = LKLogFileManagerDefault::make("/nonexistent/logs");
    std::string name(reinterpret_cast<const char*>(data), size);
    (void)manager->isLogFile(name);
    (void)manager->isLogFile(manager->applicationName() + name);
    (void)LKLogFileInfo::dateInFileName(name);
    std::string text = name;
    (void)FileNameWithoutExtension(text.c_str());
    return 0;
}
