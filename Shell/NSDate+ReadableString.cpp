#include "Shell/NSDate+ReadableString.h"

#include "Platform/Foundation/NSDateFormatter.h"

std::string readableStringWithFormat(Date date, const std::string& format)
{
    auto formatter = NSDateFormatter::make();
    formatter->setLocale("zh_CN");
    formatter->setDateFormat(format);
    return formatter->stringFromDate(date);
}
