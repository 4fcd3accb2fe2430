// LKLogFileFormatterDefault: "yyyy/MM/dd HH:mm:ss:SSS  text" in local time, the file logger's
// formatter until someone sets another. Used by one logger at a time.
#pragma once

#include "Libraries/Logging/LKDateFormatter.h"
#include "Libraries/Logging/LKLogger.h"

class LKLogFileFormatterDefault final : public Object, public LKLogFormatter {
    struct Private { };

public:
    // A null date formatter: "yyyy/MM/dd HH:mm:ss:SSS" in the default time zone.
    static std::shared_ptr<LKLogFileFormatterDefault> make(std::unique_ptr<LKDateFormatter> dateFormatter = nullptr)
    {
        return std::make_shared<LKLogFileFormatterDefault>(Private {}, std::move(dateFormatter));
    }
    LKLogFileFormatterDefault(Private, std::unique_ptr<LKDateFormatter> dateFormatter)
        : _dateFormatter(dateFormatter ? std::move(dateFormatter)
                                       : std::make_unique<LKDateFormatter>("yyyy/MM/dd HH:mm:ss:SSS"))
    {
    }

    LKLogText formatLogMessage(const LKLogMessage& message) override
    {
        std::string line = _dateFormatter->stringFromDate(message.timestamp());
        line += "  ";
        if (message.logMsg())
            line += *message.logMsg();
        return LKMakeLogText(std::move(line));
    }

private:
    std::unique_ptr<LKDateFormatter> _dateFormatter;
};
