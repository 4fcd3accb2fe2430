#include "Shell/NSDate+ReadableString.h"

#include "Platform/Foundation/NSDateFormatter.h"

#include <unordered_map>

std::string readableStringWithFormat(Date date, const std::string& format)
{
    // Opening a formatter costs far more than formatting (cells ask for every row they show), so
    // each thread keeps one per format. They have no zone of their own: each follows the default
    // zone as it changes.
    thread_local std::unordered_map<std::string, std::shared_ptr<NSDateFormatter>> formatters;
    auto& formatter = formatters[format];
    if (!formatter) {
        if (formatters.size() > 32) { // formats are the callers' few constants; bound any others
            formatters.clear();
            return readableStringWithFormat(date, format);
        }
        formatter = NSDateFormatter::make();
        formatter->setLocale("zh_CN");
        formatter->setDateFormat(format);
    }
    return formatter->stringFromDate(date);
}
