/*
 * Works out the base host on first use and keeps it until the process ends.
 */
#include "Networking/TRURLConstants.h"

#include <cstdlib>

const std::string& TRBaseHost()
{
    static const std::string host = [] {
        const char* fromEnvironment = std::getenv("TARVO_BASE_HOST");
        std::string value = fromEnvironment && *fromEnvironment ? fromEnvironment : TARVO_BASE_HOST_DEFAULT;
        while (!value.empty() && value.back() == '/')
            value.pop_back();
        return value;
    }();
    return host;
}
