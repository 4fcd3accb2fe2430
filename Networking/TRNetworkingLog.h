// The service client's error lines, with the source file, function and line of the caller.
#pragma once

#include <string>

void TRNetworkingLogError(const char* file, const char* function, int line, const std::string& message);

#define TR_NETWORKING_LOG_ERROR(message) TRNetworkingLogError(__FILE__, __func__, __LINE__, (message))
