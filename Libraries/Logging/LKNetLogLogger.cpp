/*
 * Hands log messages to a NetLogClient. The shared adapter creates and starts its own client on
 * first use, and makeWithClient wraps one supplied by the caller. Each message then passes through
 * the optional formatter and goes to the client with its source position and a converted level.
 */
#include "Libraries/Logging/LKNetLogLogger.h"

#include "Libraries/Logging/NetLogClient.h"

std::shared_ptr<LKNetLogLogger> LKNetLogLogger::sharedInstance()
{
    // The static initialiser runs once even when several threads arrive together. The options are
    // set before the client starts.
    static const std::shared_ptr<LKNetLogLogger> shared = [] {
        NetLogClient* client = NetLogClientCreate();
        NetLogClientSetOptions(client,
            NetLogOptionBufferUntilConnection | NetLogOptionBrowseBonjour | NetLogOptionBrowseOnlyLocalDomain);
        NetLogClientStart(client);
        return std::make_shared<LKNetLogLogger>(Private {}, client);
    }();
    return shared;
}

std::shared_ptr<LKNetLogLogger> LKNetLogLogger::make()
{
    // Asking for a new logger still creates and starts the shared one.
    sharedInstance();
    return nullptr;
}

std::shared_ptr<LKNetLogLogger> LKNetLogLogger::makeWithClient(NetLogClient* client)
{
    return std::make_shared<LKNetLogLogger>(Private {}, client);
}

LKNetLogLogger::LKNetLogLogger(Private, NetLogClient* client) : LKAbstractLogger("app.logging.NetLog"), _client(client) { }

void LKNetLogLogger::setupWithBonjourServiceName(const std::string& name)
{
    NetLogClientSetBonjourService(_client, std::nullopt, name);
}

int LKNetLogLogger::levelForFlag(int flag)
{
    // Compares the whole value, so a combination such as error and warning together gives 3.
    switch (flag) {
    case LogFlagError: return 0;
    case LogFlagWarning: return 1;
    case LogFlagInfo: return 2;
    default: return 3;
    }
}

void LKNetLogLogger::logMessage(const std::shared_ptr<LKLogMessage>& message)
{
    LKLogText text = _formatter ? _formatter->formatLogMessage(*message) : message->logMsg();
    if (!text)
        return;
    // The file name is only a view, so the tag takes its own copy. The message's own tag is not
    // sent.
    std::optional<std::string> tag;
    if (auto fileName = message->fileName())
        tag = std::string(*fileName);
    NetLogClientLogWithArguments(_client, message->file(), message->lineNumber(), message->function(), tag,
        levelForFlag(message->logFlag()), *text);
}
