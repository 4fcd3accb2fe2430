// The store's error reports: the logging framework's synchronous error call with the caller's
// file, function and line.
#pragma once

#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/LKLogFlags.h"

#define TRLogError(...) LKLog::log(false, 3, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, __VA_ARGS__)
