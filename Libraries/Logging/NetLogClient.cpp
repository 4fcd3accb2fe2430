/*
 * Holds the client registry, the settings, the message queue and the flush logic of the network
 * logger. A log call resolves its client, starts the worker if needed, takes a sequence number,
 * builds a message and pushes it into the ordered queue, then wakes the worker. The queue, its
 * generation count and the shared connected flag are guarded by queueMutex, while the discovery
 * and host settings have their own settingsMutex. A null client stands for the default one, which
 * is created on first use.
 */
#include "Libraries/Logging/NetLogClientPrivate.h"

#include "Libraries/Logging/LKLogPlatform.h"
#include "Libraries/Logging/NetLogConsole.h"
#include "Libraries/Logging/NetLogServiceBrowser.h"
#include "Platform/Foundation/NSBundle.h"

#include <cstdlib>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// The exit-time flush waits this long at most: a stalled viewer must not hang process exit.
constexpr double exitFlushSeconds = 3.0;

std::mutex clientsMutex;
// Held by pointer and never freed, so the list still exists when the exit handler reads it.
std::vector<NetLogClient*>* clients = nullptr;
// Separate from clientsMutex because NetLogClientDefault holds it while NetLogClientCreate locks
// the other; one shared mutex would deadlock.
std::mutex defaultMutex;
std::atomic<NetLogClient*> defaultClient { nullptr };

void flushAllAtExit()
{
    std::vector<NetLogClient*> all;
    {
        // The list is copied so that the waits below run without the lock. The time limit applies
        // to each client in turn, so two stalled clients can take 6 seconds.
        std::lock_guard lock(clientsMutex);
        if (clients)
            all = *clients;
    }
    for (auto* client : all)
        NetLogClientFlushWithTimeout(client, false, exitFlushSeconds);
}

NetLogClient* resolve(NetLogClient* client) { return client ? client : NetLogClientDefault(); }

// The bundle's name and version for the client information, read when the first client is made and
// kept for good: the exit flush may open a connection while exit destroys static objects, the
// bundle among them.
struct BundleNames {
    std::optional<std::string> version;
    std::string name;
};

const BundleNames& bundleNames()
{
    // Only a pointer is static, so exit does not destroy the strings behind it. A version that is
    // missing or not a string stays unset, while a missing name becomes an empty string.
    static const BundleNames* names = [] {
        auto* read = new BundleNames;
        auto bundle = NSBundle::mainBundle();
        if (auto version = bundle->objectForInfoDictionaryKey("CFBundleVersion"); version.isString())
            read->version = version.string()->str();
        if (auto name = bundle->objectForInfoDictionaryKey("CFBundleName"); name.isString())
            read->name = name.string()->str();
        return read;
    }();
    return *names;
}

} // namespace

// Constructor and destructor are defined here, where NetLogServiceBrowser.h is included, because
// the unique_ptr member needs the complete type to delete it.
NetLogClient::NetLogClient() { sendBuffer.resize(4096); }
NetLogClient::~NetLogClient() = default;

NetLogClient* NetLogClientCreate()
{
    (void)bundleNames();
    auto* client = new NetLogClient;
    std::lock_guard lock(clientsMutex);
    if (!clients) {
        clients = new std::vector<NetLogClient*>;
        // Registered together with the creation of the list, hence once, however many clients
        // follow.
        std::atexit(flushAllAtExit);
    }
    clients->push_back(client);
    NetLogClient* none = nullptr;
    // Succeeds only while the default is still null, so later clients leave the first one in
    // place.
    defaultClient.compare_exchange_strong(none, client);
    return client;
}

NetLogClient* NetLogClientDefault()
{
    if (auto* client = defaultClient.load())
        return client;
    std::lock_guard lock(defaultMutex);
    // Another thread may have created the default while this one waited for the lock; without the
    // second check there would be two clients.
    if (auto* client = defaultClient.load())
        return client;
    return NetLogClientCreate();
}

void NetLogClientSetOptions(NetLogClient* client, uint32_t options)
{
    client = resolve(client);
    // Console wins over capture: 0x3F is stored as 0x1F.
    if (options & NetLogOptionConsole)
        options &= ~uint32_t(NetLogOptionCaptureConsole);
    client->options.store(options);
}

uint32_t NetLogClientOptions(NetLogClient* client) { return resolve(client)->options.load(); }

void NetLogClientSetBonjourService(NetLogClient* client, std::optional<std::string> serviceType,
    std::optional<std::string> serviceName)
{
    client = resolve(client);
    std::lock_guard lock(client->settingsMutex);
    client->bonjourServiceType = std::move(serviceType);
    client->bonjourServiceName = std::move(serviceName);
}

void NetLogClientSetViewerHost(NetLogClient* client, std::optional<std::string> host, uint16_t port)
{
    client = resolve(client);
    std::lock_guard lock(client->settingsMutex);
    client->viewerHost = std::move(host);
    client->viewerPort = port;
}

NetLogClient* NetLogClientStart(NetLogClient* client)
{
    client = resolve(client);
    if (client->workerRunning.load())
        return client;
    // Threads that arrive together wait here until the first has finished, and the worker is not
    // launched again even if workerRunning later reads false.
    std::call_once(client->startOnce, [client] {
        // Set before the threads start, so that a log call made by the capture thread returns
        // early from NetLogClientStart.
        client->workerRunning.store(true);
        std::thread worker([client] { NetLogWorkerMain(client); });
        // The id must be read before detach, after which the thread object no longer has one.
        // flushWaiting compares against it.
        client->workerThreadID.store(worker.get_id());
        worker.detach();
        if (client->options.load() & NetLogOptionCaptureConsole)
            NetLogInstallConsoleCapture(client);
    });
    return client;
}

static bool flushWaiting(NetLogClient* client, bool waitForConnection, std::optional<double> timeoutSeconds)
{
    client = resolve(client);
    // The worker is the one that empties the queue, so waiting here would make it wait for itself.
    if (std::this_thread::get_id() == client->workerThreadID.load())
        return true;
    std::unique_lock lock(client->queueMutex);
    if (!client->connectedShared && !waitForConnection)
        return true;
    if (client->queue.empty())
        return true;
    // Waits for the next broadcast rather than for an empty queue. If the count is 7 and a
    // broadcast makes it 8, the waiter returns even when new messages were queued before it woke;
    // a spurious wake-up leaves 7 and the wait goes on.
    uint64_t generation = client->queueEmptyGeneration;
    auto changed = [&] { return client->queueEmptyGeneration != generation; };
    if (!timeoutSeconds) {
        client->queueEmpty.wait(lock, changed);
        return true;
    }
    return client->queueEmpty.wait_for(lock, std::chrono::duration<double>(*timeoutSeconds), changed);
}

void NetLogClientFlush(NetLogClient* client, bool waitForConnection)
{
    flushWaiting(client, waitForConnection, std::nullopt);
}

bool NetLogClientFlushWithTimeout(NetLogClient* client, bool waitForConnection, double timeoutSeconds)
{
    return flushWaiting(client, waitForConnection, timeoutSeconds);
}

void NetLogBroadcastQueueEmpty(NetLogClient* client)
{
    // This increase is what releases the waiters; a notification alone would send them back to
    // sleep.
    ++client->queueEmptyGeneration;
    client->queueEmpty.notify_all();
}

void NetLogPushMessage(NetLogClient* client, std::unique_ptr<NetLogMessage> message)
{
    std::unique_lock lock(client->queueMutex);
    int32_t sequence = message->sequenceNumber();
    auto& queue = client->queue;
    auto at = queue.end();
    // Sequence numbers are taken before the lock, so messages can arrive out of order. The search
    // runs from the back, where the place usually is: pushing 6 into 4, 5, 7 steps over 7 and
    // stops after 5. Equal numbers keep their order of arrival.
    while (at != queue.begin()) {
        auto before = std::prev(at);
        if ((*before)->sequenceNumber() <= sequence)
            break;
        // A head that is partly on the wire keeps its place.
        if (before == queue.begin() && client->firstMessagePartlySent)
            break;
        at = before;
    }
    queue.insert(at, std::move(message));

    int wake = client->wakeFd.load();
    if (wake >= 0) {
        // Unlocked first so that the woken worker need not wait for this thread to release the
        // queue.
        lock.unlock();
        NetLogWakeWorker(client);
        return;
    }
    // Without a worker the calling thread prints the whole queue itself, under the lock so that
    // lines keep their order. If the worker is running but has no wake descriptor yet, the message
    // simply stays queued.
    if (!client->workerRunning.load() && (client->options.load() & NetLogOptionConsole)) {
        while (!queue.empty()) {
            NetLogLogToConsole(queue.front().get());
            queue.pop_front();
        }
        NetLogBroadcastQueueEmpty(client);
    }
}

void NetLogClientLogWithArguments(NetLogClient* client, const char* fileName, int lineNumber, const char* functionName,
    const std::optional<std::string>& tag, int level, const std::optional<std::string>& text)
{
    client = NetLogClientStart(resolve(client));
    if (!client)
        return;
    // fetch_add returns the old value, so the first log message is number 1 and 0 is left for the
    // client information, which thus sorts ahead.
    int32_t sequence = client->sequence.fetch_add(1, std::memory_order_seq_cst) + 1;
    auto message = NetLogMessage::make(sequence);
    message->addInt32(NetLogPartKeyMessageType, NetLogMessageTypeLog);
    if (tag && !tag->empty())
        message->addString(NetLogPartKeyTag, *tag);
    if (level != 0)
        message->addInt32(NetLogPartKeyLevel, uint32_t(level));
    message->addCText(NetLogPartKeyFilename, fileName);
    if (lineNumber != 0)
        message->addInt32(NetLogPartKeyLineNumber, uint32_t(lineNumber));
    message->addCText(NetLogPartKeyFunctionName, functionName);
    if (text)
        message->addString(NetLogPartKeyMessage, *text);
    NetLogPushMessage(client, std::move(message));
}

std::unique_ptr<NetLogMessage> NetLogMakeClientInfoMessage()
{
    auto message = NetLogMessage::make(0);
    message->addInt32(NetLogPartKeyMessageType, NetLogMessageTypeClientInfo);
    auto& bundle = bundleNames();
    if (bundle.version)
        message->addString(NetLogPartKeyClientVersion, *bundle.version);
    message->addString(NetLogPartKeyClientName, bundle.name);
    struct utsname system {};
    // If uname fails, these four parts are left out and the message is still returned.
    if (uname(&system) == 0) {
        message->addString(NetLogPartKeyUniqueID, system.nodename);
        message->addString(NetLogPartKeyOSVersion, system.release);
        message->addString(NetLogPartKeyOSName, system.sysname);
        message->addString(NetLogPartKeyClientModel, system.machine);
    }
    return message;
}

bool NetLogClientIsConnected(NetLogClient* client)
{
    client = resolve(client);
    std::lock_guard lock(client->queueMutex);
    return client->connectedShared;
}

size_t NetLogClientQueuedMessageCount(NetLogClient* client)
{
    client = resolve(client);
    std::lock_guard lock(client->queueMutex);
    // Messages already moved to inSendBuffer are not counted, as each message has a single owner.
    return client->queue.size();
}
