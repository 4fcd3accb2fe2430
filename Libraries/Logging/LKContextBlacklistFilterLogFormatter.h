// LKContextBlacklistFilterLogFormatter: drops the listed contexts (null: write nothing) and hands
// back the message's own text object for the others; any thread may change the list.
#pragma once

#include "Libraries/Logging/LKLoggingContextSet.h"
#include "Libraries/Logging/LKLogger.h"

class LKContextBlacklistFilterLogFormatter final : public Object, public LKLogFormatter {
    struct Private { };

public:
    static std::shared_ptr<LKContextBlacklistFilterLogFormatter> make()
    {
        return std::make_shared<LKContextBlacklistFilterLogFormatter>(Private {});
    }
    explicit LKContextBlacklistFilterLogFormatter(Private) : _contextSet(LKLoggingContextSet::make()) { }

    void addToBlacklist(int context) { _contextSet->addToSet(context); }
    void removeFromBlacklist(int context) { _contextSet->removeFromSet(context); }
    std::vector<int> blacklist() const { return _contextSet->currentSet(); }
    bool isOnBlacklist(int context) const { return _contextSet->isInSet(context); }
    LKLogText formatLogMessage(const LKLogMessage& message) override
    {
        return isOnBlacklist(message.logContext()) ? nullptr : message.logMsg();
    }

private:
    std::shared_ptr<LKLoggingContextSet> _contextSet;
};
