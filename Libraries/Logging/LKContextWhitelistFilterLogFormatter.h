// LKContextWhitelistFilterLogFormatter: lets through only the listed contexts. It hands back the
// message's own text object for them and null (write nothing) for the others; any thread may
// change the list.
#pragma once

#include "Libraries/Logging/LKLoggingContextSet.h"
#include "Libraries/Logging/LKLogger.h"

class LKContextWhitelistFilterLogFormatter final : public Object, public LKLogFormatter {
    struct Private { };

public:
    static std::shared_ptr<LKContextWhitelistFilterLogFormatter> make()
    {
        return std::make_shared<LKContextWhitelistFilterLogFormatter>(Private {});
    }
    explicit LKContextWhitelistFilterLogFormatter(Private) : _contextSet(LKLoggingContextSet::make()) { }

    void addToWhitelist(int context) { _contextSet->addToSet(context); }
    void removeFromWhitelist(int context) { _contextSet->removeFromSet(context); }
    std::vector<int> whitelist() const { return _contextSet->currentSet(); }
    bool isOnWhitelist(int context) const { return _contextSet->isInSet(context); }
    LKLogText formatLogMessage(const LKLogMessage& message) override
    {
        return isOnWhitelist(message.logContext()) ? message.logMsg() : nullptr;
    }

private:
    std::shared_ptr<LKLoggingContextSet> _contextSet;
};
