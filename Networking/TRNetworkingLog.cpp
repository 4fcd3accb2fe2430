/*
 * Forwards an error to LKLog, passing the message as an argument and not as the format.
 */
#include "Networking/TRNetworkingLog.h"

#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/LKLogFlags.h"

void TRNetworkingLogError(const char* file, const char* function, int line, const std::string& message)
{
    LKLog::log(false, 3, LogFlagError, 0, file, function, line, nullptr, "%@", message);
}
