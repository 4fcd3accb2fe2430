// NetLogClient: streams binary log messages to a log viewer on the local network, found through
// service discovery ("_netlog._tcp", or "_netlog-ssl._tcp" with TLS) or given as host and port.
// Log calls (any thread) build a message and queue it in sequence order; the client's worker
// thread connects, sends the client information first and then the queue through a 4096-byte
// send buffer, and reconnects when the network or the viewer comes and goes. Without a viewer the
// queue is kept (option 0x02), shown in console form (0x01) or dropped.
// Clients live until the process ends; at exit each is flushed, waiting a few seconds at most.
#pragma once

#include "Libraries/Logging/LKLog.h"
#include "Platform/Foundation/NSString.h"

#include <cstdint>
#include <optional>
#include <string>

struct NetLogClient;

enum NetLogClientOption : uint32_t {
    NetLogOptionConsole = 0x01,
    NetLogOptionBufferUntilConnection = 0x02,
    NetLogOptionBrowseBonjour = 0x04,
    NetLogOptionBrowseOnlyLocalDomain = 0x08,
    NetLogOptionUseSSL = 0x10,
    NetLogOptionCaptureConsole = 0x20,
};

// A new client (options 0x3E); the first one made becomes the default client.
NetLogClient* NetLogClientCreate();
NetLogClient* NetLogClientDefault();
// Setting the console option clears console capture. Takes effect where the options are next read.
void NetLogClientSetOptions(NetLogClient* client, uint32_t options);
uint32_t NetLogClientOptions(NetLogClient* client);
// A service type of its own, and the one viewer name to accept (ignoring case and diacritics).
void NetLogClientSetBonjourService(NetLogClient* client, std::optional<std::string> serviceType,
    std::optional<std::string> serviceName);
// A viewer to connect to directly (set before the client starts).
void NetLogClientSetViewerHost(NetLogClient* client, std::optional<std::string> host, uint16_t port);
// Starts the worker once (and the console capture with option 0x20); returns the client.
NetLogClient* NetLogClientStart(NetLogClient* client);
// Waits once for the queue to empty (or the connection to drop), unless called on the worker, or
// the client is not connected and the caller does not ask to wait for a connection.
void NetLogClientFlush(NetLogClient* client, bool waitForConnection);
// As NetLogClientFlush, waiting at most `timeoutSeconds`; false when the time ran out.
bool NetLogClientFlushWithTimeout(NetLogClient* client, bool waitForConnection, double timeoutSeconds);

// Builds one log message: sequence number, type, tag, level, file, line, function and text, each
// only when given (a level or line of 0 and empty texts are left out). A null client: the default.
void NetLogClientLogWithArguments(NetLogClient* client, const char* fileName, int lineNumber, const char* functionName,
    const std::optional<std::string>& tag, int level, const std::optional<std::string>& text);

template <typename... Args>
void NetLogClientLogFrom(const char* fileName, int lineNumber, const char* functionName,
    const std::optional<std::string>& tag, int level, const char* format, const Args&... args)
{
    std::optional<std::string> text;
    if (format)
        text = LKLogStringWithFormat(format, args...);
    NetLogClientLogWithArguments(nullptr, fileName, lineNumber, functionName, tag, level, text);
}

template <typename... Args>
void NetLogClientLogTagged(NetLogClient* client, const std::optional<std::string>& tag, int level,
    const char* format, const Args&... args)
{
    std::optional<std::string> text;
    if (format)
        text = LKLogStringWithFormat(format, args...);
    NetLogClientLogWithArguments(client, nullptr, 0, nullptr, tag, level, text);
}

// State the tests look at.
bool NetLogClientIsConnected(NetLogClient* client);
size_t NetLogClientQueuedMessageCount(NetLogClient* client);
