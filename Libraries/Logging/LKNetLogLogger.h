// LKNetLogLogger: the logger that forwards every message to a network log client: the text (the
// formatter's when it has one), the message's file, line and function, its file name as the tag,
// and a level from the flag (error 0, warning 1, info 2, anything else 3).
#pragma once

#include "Libraries/Logging/LKAbstractLogger.h"

struct NetLogClient;

class LKNetLogLogger final : public LKAbstractLogger {
    struct Private { };

public:
    // The one process-wide adapter, with a client that browses the local domain for a viewer and
    // keeps messages until one is found.
    static std::shared_ptr<LKNetLogLogger> sharedInstance();
    // Null: there is only ever the shared one.
    static std::shared_ptr<LKNetLogLogger> make();
    // An adapter on a client of the caller's (tests and tools).
    static std::shared_ptr<LKNetLogLogger> makeWithClient(NetLogClient* client);
    LKNetLogLogger(Private, NetLogClient* client);

    // Accept only the viewer advertised under this name.
    void setupWithBonjourServiceName(const std::string& name);

    static int levelForFlag(int flag);
    void logMessage(const std::shared_ptr<LKLogMessage>& message) override;
    std::optional<std::string> loggerName() override { return "app.logging.NetLog"; }

private:
    NetLogClient* _client { nullptr };
};
