#include "Libraries/Logging/LKSystemLogSink.h"

#include <syslog.h>

LKSyslogSink::LKSyslogSink(std::string facility) : _facility(std::move(facility))
{
    // syslog knows facilities only by number; the facility text travels as the records' tag.
    openlog(_facility.c_str(), 0, LOG_USER);
}

void LKSyslogSink::sendRecord(int priority, const std::string& text)
{
    // The priorities share syslog's numbering (1 alert ... 5 notice); "%s" keeps a '%' in the text.
    syslog(LOG_USER | priority, "%s", text.c_str());
}
