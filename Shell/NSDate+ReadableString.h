// NSDate(ReadableString): a date as text in the "zh_CN" locale and the device's time zone.
#pragma once

#include "Platform/Foundation/Date.h"

#include <string>

std::string readableStringWithFormat(Date date, const std::string& format);
