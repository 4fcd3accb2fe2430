#include "Networking/TRNetworkingLog.h"

#include <cstdio>

void TRNetworkingLogError(const char* file, const char* function, int line, const std::string& message)
{
    std::fprintf(stderr, "[Error] %s (%s: %d) - %s\n", function, file, line, message.c_str());
}
