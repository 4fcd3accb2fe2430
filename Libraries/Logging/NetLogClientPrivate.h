// The record of one network log client, shared by the client's files (queue, transport,
// discovery, capture). Not part of the interface.
#pragma once

#include "Libraries/Logging/NetLogClient.h"
#include "Libraries/Logging/NetLogMessage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;
class NetLogServiceBrowser;

struct NetLogFoundService {
    std::string name;
    std::string host;
    uint16_t port { 0 };
};

struct NetLogClient {
    // Direct viewer address.
    std::optional<std::string> viewerHost;
    uint16_t viewerPort { 0 };

    // The queue, ordered by sequence number; shared with the log callers.
    std::mutex queueMutex;
    std::condition_variable queueEmpty;
    uint64_t queueEmptyGeneration { 0 }; // goes up on every broadcast
    std::deque<std::unique_ptr<NetLogMessage>> queue;
    bool firstMessagePartlySent { false };
    size_t headSentBytes { 0 }; // of a partly sent head message
    bool connectedShared { false }; // `connected` as callers may read it

    std::once_flag startOnce;
    std::atomic<bool> workerRunning { false };
    std::atomic<std::thread::id> workerThreadID {};
    std::atomic<int> wakeFd { -1 }; // the message-pushed event

    std::atomic<int32_t> sequence { 0 };
    std::atomic<uint32_t> options { 0x3E };

    std::mutex settingsMutex;
    std::optional<std::string> bonjourServiceType;
    std::optional<std::string> bonjourServiceName;

    // Worker-only state.
    int socket { -1 };
    // Goes up with every stream opened: what poll said of an earlier one (whose descriptor number a
    // new stream may have taken meanwhile) is not applied to the new one.
    uint64_t streamNumber { 0 };
    bool connecting { false };      // TCP connect in progress
    bool handshaking { false };     // TLS handshake in progress
    bool wantWrite { false };       // the stream has refused bytes: wait until it takes them
    ssl_ctx_st* sslContext { nullptr };
    ssl_st* ssl { nullptr };
    bool reachable { false };
    uint32_t reachabilityFlags { 0 };
    // Where the reachability flags of the viewer host (empty: any address) come from when set;
    // the network status of the machine otherwise. Set before the client starts.
    std::function<uint32_t(const std::string& host)> reachabilityProbe;
    bool reachabilityWatching { false };
    bool connected { false };
    bool quit { false };
    std::optional<std::chrono::steady_clock::time_point> reconnectAt;
    std::vector<uint8_t> sendBuffer;
    size_t sendBufferUsed { 0 };
    size_t sendOffset { 0 };
    // The whole messages copied into the send buffer, with where each ends in it.
    std::vector<std::pair<std::unique_ptr<NetLogMessage>, size_t>> inSendBuffer;

    // Discovery (its callbacks run on the browser's own thread and hand results over here).
    std::unique_ptr<NetLogServiceBrowser> browser;
    std::mutex foundMutex;
    std::deque<NetLogFoundService> foundServices;
    bool servicesChanged { false };

    NetLogClient();
    ~NetLogClient();
};

// Transport (NetLogTransport.cpp), on the worker thread.
void NetLogWorkerMain(NetLogClient* client);
void NetLogWakeWorker(NetLogClient* client);
// Queue (NetLogClient.cpp).
void NetLogPushMessage(NetLogClient* client, std::unique_ptr<NetLogMessage> message);
void NetLogBroadcastQueueEmpty(NetLogClient* client); // with queueMutex held
std::unique_ptr<NetLogMessage> NetLogMakeClientInfoMessage();
// Capture (NetLogCapture.cpp).
void NetLogInstallConsoleCapture(NetLogClient* client);
