// The worker thread of a network log client: one poll() loop over its wake-up event and the
// viewer's socket, with the reconnect timer and the reachability check as poll time limits.
#include "Libraries/Logging/NetLogClientPrivate.h"

#include "Libraries/Logging/LKLogPlatform.h"
#include "Libraries/Logging/NetLogConsole.h"
#include "Libraries/Logging/NetLogServiceBrowser.h"
#include "Platform/Net/NetworkStatus.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// The wait after an attempt that failed. A connection that had been open and dropped is tried
// again at once, as disconnect shows.
constexpr auto reconnectInterval = std::chrono::seconds(5);
// Also bounds how long the worker sleeps in poll, because the next check is one of its deadlines.
constexpr auto reachabilityInterval = std::chrono::seconds(1);

// Copies host and port under one lock, so that the pair belongs together even when the settings
// change meanwhile. The port is written even when there is no host.
std::optional<std::string> viewerHost(NetLogClient* c, uint16_t* port)
{
    std::lock_guard lock(c->settingsMutex);
    *port = c->viewerPort;
    return c->viewerHost;
}

bool option(NetLogClient* c, uint32_t bit) { return (c->options.load() & bit) != 0; }

// The state is kept twice: `connected` is used by the worker without a lock, `connectedShared` is
// the copy guarded by queueMutex. This takes that mutex itself, so callers must not hold it.
void setConnected(NetLogClient* c, bool connected)
{
    c->connected = connected;
    std::lock_guard lock(c->queueMutex);
    c->connectedShared = connected;
}

void stopBrowsing(NetLogClient* c)
{
    // The browser must go before the lock is taken. Its destructor waits for the discovery thread,
    // whose handlers lock foundMutex too, so holding it here could block both for good. Afterwards
    // no handler is left to refill the list.
    c->browser.reset();
    std::lock_guard lock(c->foundMutex);
    c->foundServices.clear();
    c->servicesChanged = false;
}

void stopReconnectTimer(NetLogClient* c) { c->reconnectAt.reset(); }

void closeStream(NetLogClient* c)
{
    // SSL_free does not close a descriptor given with SSL_set_fd, so the socket is closed
    // separately below. Running this on an already closed stream does nothing harmful, since both
    // handles are reset.
    if (c->ssl) {
        SSL_free(c->ssl);
        c->ssl = nullptr;
    }
    if (c->socket >= 0) {
        ::close(c->socket);
        c->socket = -1;
    }
    c->connecting = false;
    c->handshaking = false;
    c->wantWrite = false;
}

// >0: bytes written; 0: the stream takes nothing now; -1: the stream failed. When it takes less
// than offered, `wantWrite` holds the sending back until poll finds room again.
ssize_t streamWrite(NetLogClient* c, const uint8_t* bytes, size_t length)
{
    if (length == 0)
        return 0;
    if (c->ssl) {
        // SSL_get_error also looks at this thread's error queue, so an old entry could make a mere
        // "try later" look like a failure.
        ERR_clear_error();
        // SSL_write takes its length as an int, so a larger size is cut to 1 GiB and the caller
        // sends the rest later.
        size_t offered = std::min(length, size_t(1) << 30);
        int written = SSL_write(c->ssl, bytes, int(offered));
        if (written > 0) {
            // Took part of it: the stream is full, and poll says when it takes more.
            if (size_t(written) < offered)
                c->wantWrite = true;
            return written;
        }
        int error = SSL_get_error(c->ssl, written);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            c->wantWrite = true;
            return 0;
        }
        return -1;
    }
    for (;;) {
        ssize_t written = ::send(c->socket, bytes, length, MSG_NOSIGNAL);
        if (written >= 0) {
            // Took part of it: the socket is full, and poll says when it takes more.
            if (size_t(written) < length)
                c->wantWrite = true;
            return written;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            c->wantWrite = true;
            return 0;
        }
        return -1;
    }
}

void tryConnect(NetLogClient* c);
void sendRoutine(NetLogClient* c);

// Whole messages still in the send buffer go back to the head of the queue, the one that was
// on the wire when the connection dropped included: a new connection must begin with whole
// messages, and nothing that was logged is lost. Client information is made anew per connection.
void requeueUnsent(NetLogClient* c)
{
    std::lock_guard lock(c->queueMutex);
    // A message too large for the buffer is still at the head of the queue, so setting its offset
    // back to 0 is enough to send it whole again.
    if (c->firstMessagePartlySent) {
        c->firstMessagePartlySent = false;
        c->headSentBytes = 0;
    }
    std::vector<std::unique_ptr<NetLogMessage>> unsent;
    // `end` is where a message stops in the send buffer. With ends at 100 and 250 and a sendOffset
    // of 120, the first has been handed over entirely and is dropped, and the second goes back
    // whole.
    for (auto& [message, end] : c->inSendBuffer)
        if (end > c->sendOffset && message->sequenceNumber() != 0)
            unsent.push_back(std::move(message));
    // Walking backwards keeps the order, as each push goes in front of the last: for 5 and 6,
    // first 6, then 5.
    for (auto it = unsent.rbegin(); it != unsent.rend(); ++it)
        c->queue.push_front(std::move(*it));
    // A client-information message left at the head belongs to the old connection.
    while (!c->queue.empty() && c->queue.front()->sequenceNumber() == 0)
        c->queue.pop_front();
    c->inSendBuffer.clear();
    c->sendBufferUsed = 0;
    c->sendOffset = 0;
}

// Closes the stream, saves its unsent messages and plans the next attempt. closeStream has to come
// before tryConnect, which does nothing while a socket is set, and requeueUnsent before it too, so
// the new stream finds the saved messages. The caller must expect `c->socket` to be a different
// stream afterwards.
void disconnect(NetLogClient* c, bool retry = true)
{
    bool wasOpen = c->connected;
    setConnected(c, false);
    closeStream(c);
    requeueUnsent(c);
    {
        std::lock_guard lock(c->queueMutex);
        // Sent although requeueUnsent may just have refilled the queue, and with queueMutex held,
        // as at the other broadcasts here.
        NetLogBroadcastQueueEmpty(c);
    }
    uint16_t port = 0;
    bool hasHost = viewerHost(c, &port).has_value();
    if (!retry)
        return;
    if (c->reachable && (hasHost || option(c, NetLogOptionBrowseBonjour))) {
        if (wasOpen)
            tryConnect(c);
        else if (!c->reconnectAt)
            c->reconnectAt = Clock::now() + reconnectInterval; // a failed attempt waits for the timer
    }
}

// Made at the first TLS connection and reused by later ones. Null when creation fails, which
// connectionEstablished handles as a failed connection.
SSL_CTX* sslContext(NetLogClient* c)
{
    if (!c->sslContext) {
        c->sslContext = SSL_CTX_new(TLS_client_method());
        if (c->sslContext) {
            SSL_CTX_set_min_proto_version(c->sslContext, TLS1_2_VERSION);
            // Viewers live on the local network with certificates of their own making.
            SSL_CTX_set_verify(c->sslContext, SSL_VERIFY_NONE, nullptr);
            // Partial writes let SSL_write report less than was offered. The moving buffer is
            // needed because a retry may come from another address: sendConnected copies the rest
            // of a large message into a new vector each time.
            SSL_CTX_set_mode(c->sslContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        }
    }
    return c->sslContext;
}

// Reached when a stream is ready for messages, after the TCP connect or, with TLS, after the
// handshake. The search and the timer are no longer needed then and are stopped before sending
// begins.
void openCompleted(NetLogClient* c)
{
    setConnected(c, true);
    stopBrowsing(c);
    stopReconnectTimer(c);
    auto info = NetLogMakeClientInfoMessage();
    {
        std::lock_guard lock(c->queueMutex);
        auto at = c->queue.begin();
        // A message that is partly on the wire has to stay at the head, so the client information
        // goes behind it; otherwise it goes in front of all that is queued.
        if (c->firstMessagePartlySent && at != c->queue.end())
            ++at;
        c->queue.insert(at, std::move(info));
    }
    sendRoutine(c);
}

// One step of a handshake on a non-blocking socket. The poll loop calls it again whenever the
// socket is ready, until SSL_connect reports success or a real error.
void continueHandshake(NetLogClient* c)
{
    ERR_clear_error();
    int result = SSL_connect(c->ssl);
    if (result == 1) {
        c->handshaking = false;
        // A leftover true from the last step would make sendConnected return without sending.
        c->wantWrite = false;
        openCompleted(c);
        return;
    }
    int error = SSL_get_error(c->ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Room is polled for only when TLS asks for it. While it waits for the viewer's data the
        // socket is usually writable, and polling for that would make the loop spin.
        c->wantWrite = error == SSL_ERROR_WANT_WRITE;
        return;
    }
    disconnect(c);
}

void connectionEstablished(NetLogClient* c)
{
    c->connecting = false;
    if (option(c, NetLogOptionUseSSL)) {
        SSL_CTX* context = sslContext(c);
        c->ssl = context ? SSL_new(context) : nullptr;
        if (!c->ssl || SSL_set_fd(c->ssl, c->socket) != 1) {
            disconnect(c);
            return;
        }
        c->handshaking = true;
        continueHandshake(c);
        return;
    }
    openCompleted(c);
}

// Opens a stream to host:port; false when it could not even start.
bool openStream(NetLogClient* c, const std::string& host, uint16_t port)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* results = nullptr;
    std::string service = std::to_string(port);
    // This lookup blocks the worker until it is answered; messages logged meanwhile wait in the
    // queue.
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &results) != 0 || !results)
        return false;
    bool started = false;
    for (addrinfo* entry = results; entry && !started; entry = entry->ai_next) {
        int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd < 0)
            continue;
        // Turns off Nagle's algorithm, so small log messages are not held back to be joined with
        // later ones.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int result = ::connect(fd, entry->ai_addr, entry->ai_addrlen);
        // A non-blocking connect normally ends in EINPROGRESS, and the real outcome is read later
        // in the worker loop. Only an address that fails right here leads on to the next one.
        if (result == 0 || errno == EINPROGRESS) {
            c->socket = fd;
            // Tells streams apart even when the system gives a new socket the same descriptor
            // number as the old one; the worker loop compares it after each step that may
            // reconnect.
            ++c->streamNumber;
            c->connecting = result != 0;
            started = true;
            if (result == 0)
                connectionEstablished(c);
        } else {
            ::close(fd);
        }
    }
    freeaddrinfo(results);
    return started;
}

void startBrowsing(NetLogClient* c)
{
    if (!c->reachable || c->browser || !option(c, NetLogOptionBrowseBonjour))
        return;
    std::string type;
    std::optional<std::string> name;
    {
        std::lock_guard lock(c->settingsMutex);
        if (c->bonjourServiceType)
            type = *c->bonjourServiceType;
        name = c->bonjourServiceName;
    }
    // A type that is unset or empty falls back to a default that depends on whether TLS is wanted.
    if (type.empty())
        type = option(c, NetLogOptionUseSSL) ? "_netlog-ssl._tcp" : "_netlog._tcp";
    // The handlers run on the discovery thread, so they change nothing but the found list, under
    // its mutex, and leave connecting to the worker. They keep the raw client pointer, so the
    // client must outlive the browser.
    c->browser = NetLogServiceBrowser::start(type, option(c, NetLogOptionBrowseOnlyLocalDomain), name,
        [c](const NetLogServiceBrowser::Service& service) {
            {
                std::lock_guard lock(c->foundMutex);
                c->foundServices.push_back({ service.name, service.host, service.port });
                c->servicesChanged = true;
            }
            NetLogWakeWorker(c);
        },
        [c](const std::string& name) {
            std::lock_guard lock(c->foundMutex);
            std::erase_if(c->foundServices, [&](auto& s) { return s.name == name; });
        });
    uint16_t port = 0;
    // With neither a search nor a fixed host there is no way to reach a viewer, so messages go to
    // the console instead.
    if (!c->browser && !viewerHost(c, &port))
        c->options.fetch_or(NetLogOptionConsole);
}

// Tries the services found so far, then the configured host, and starts a search when neither gave
// a stream. It does nothing while a socket exists, so it may be called at any time from the
// worker.
void tryConnect(NetLogClient* c)
{
    if (c->socket >= 0 || !c->reachable)
        return;
    for (;;) {
        NetLogFoundService service;
        {
            std::lock_guard lock(c->foundMutex);
            // Cleared under the same lock that guards the list: a service added after this sets
            // the flag again and is not missed.
            c->servicesChanged = false;
            if (c->foundServices.empty())
                break;
            service = c->foundServices.front();
            // Taken off before it is tried, so a service that cannot be opened is not picked again
            // and the loop ends.
            c->foundServices.pop_front();
        }
        if (openStream(c, service.host, service.port))
            return;
    }
    uint16_t port = 0;
    if (auto host = viewerHost(c, &port)) {
        if (openStream(c, *host, port))
            return;
        if (!c->reconnectAt)
            c->reconnectAt = Clock::now() + reconnectInterval;
    }
    if (option(c, NetLogOptionBrowseBonjour) && !c->browser)
        startBrowsing(c);
}

void reachabilityChanged(NetLogClient* c, uint32_t flags)
{
    bool changed = flags != c->reachabilityFlags;
    c->reachabilityFlags = flags;
    if (flags & NetworkStatusReachable) {
        c->reachable = true;
        // New flags may mean another network, so an open stream is dropped; disconnect then
        // reconnects or sets the timer, because `reachable` is already true.
        if (changed && c->socket >= 0)
            disconnect(c);
        else
            tryConnect(c);
        return;
    }
    if (!c->connected && c->socket < 0)
        return;
    c->reachable = false;
    // No retry while the network is gone. A later check that finds it reachable calls tryConnect.
    if (changed && c->socket >= 0)
        disconnect(c, false);
    stopBrowsing(c);
    stopReconnectTimer(c);
}

uint32_t currentReachability(NetLogClient* c)
{
    uint16_t port = 0;
    // With no host set, the question is asked with an empty name. An installed probe replaces the
    // system's answer.
    auto host = viewerHost(c, &port);
    if (c->reachabilityProbe)
        return c->reachabilityProbe(host.value_or(std::string()));
    return NetworkStatus::flagsForHost(host.value_or(std::string()));
}

// Moves messages from the queue to the stream until the queue is empty, the stream is full or it
// fails. Whole messages are gathered in sendBuffer, and the next batch is loaded only after the
// last one is completely out. A message that does not fit even into an empty buffer takes the
// second path.
void sendConnected(NetLogClient* c)
{
    // The stream refused bytes earlier; the worker loop clears this flag once poll reports room.
    if (c->wantWrite)
        return;
    for (;;) {
        if (c->sendBufferUsed == 0) {
            std::lock_guard lock(c->queueMutex);
            if (!c->firstMessagePartlySent) {
                while (!c->queue.empty()) {
                    auto& head = c->queue.front();
                    // Messages are not split between batches. With a buffer of 1000 bytes and 900
                    // used, one of 150 waits for the next batch, while one of 1200 stays queued
                    // even when nothing is used.
                    if (c->sendBufferUsed + head->size() > c->sendBuffer.size())
                        break;
                    std::memcpy(c->sendBuffer.data() + c->sendBufferUsed, head->bytes().data(), head->size());
                    c->sendBufferUsed += head->size();
                    if (option(c, NetLogOptionConsole))
                        NetLogLogToConsole(head.get());
                    // The message is kept with its end offset until the batch is out, so that
                    // requeueUnsent can put it back. Moving it leaves an empty pointer for
                    // pop_front to drop.
                    c->inSendBuffer.emplace_back(std::move(head), c->sendBufferUsed);
                    c->queue.pop_front();
                }
            }
        }
        if (c->sendBufferUsed == 0) {
            std::unique_lock lock(c->queueMutex);
            if (c->queue.empty()) {
                NetLogBroadcastQueueEmpty(c);
                return;
            }
            // A message larger than the buffer goes straight from its own bytes.
            c->firstMessagePartlySent = true;
            auto& head = *c->queue.front();
            size_t offset = c->headSentBytes;
            // The unsent bytes are copied so that queueMutex can be released during the write and
            // logging threads are not held up by the network.
            std::vector<uint8_t> rest(head.bytes().begin() + long(offset), head.bytes().end());
            lock.unlock();
            ssize_t written = streamWrite(c, rest.data(), rest.size());
            if (written < 0) {
                disconnect(c);
                return;
            }
            lock.lock();
            if (size_t(written) < rest.size()) {
                // The next call goes on from here: if 2000 of 5000 bytes went out, it copies and
                // offers the last 3000.
                c->headSentBytes += size_t(written);
                return;
            }
            c->queue.pop_front();
            c->headSentBytes = 0;
            c->firstMessagePartlySent = false;
            continue;
        }
        ssize_t written = streamWrite(c, c->sendBuffer.data() + c->sendOffset, c->sendBufferUsed - c->sendOffset);
        if (written < 0) {
            disconnect(c);
            return;
        }
        // A write of 0 leaves the offset as it was, and the check below then returns to wait for
        // poll.
        c->sendOffset += size_t(written);
        if (c->sendOffset < c->sendBufferUsed)
            return;
        c->sendBufferUsed = 0;
        c->sendOffset = 0;
        c->inSendBuffer.clear();
    }
}

// Without a connection, queued messages are printed when the console option is set, kept when
// buffering is asked for, and otherwise thrown away.
void sendRoutine(NetLogClient* c)
{
    if (c->connected) {
        sendConnected(c);
        return;
    }
    std::lock_guard lock(c->queueMutex);
    if (option(c, NetLogOptionConsole)) {
        while (!c->queue.empty()) {
            NetLogLogToConsole(c->queue.front().get());
            c->queue.pop_front();
        }
    } else if (!option(c, NetLogOptionBufferUntilConnection)) {
        c->queue.clear();
    }
    NetLogBroadcastQueueEmpty(c);
}

// What the viewer sends is not read; an end or an error of the stream is what matters.
void readAndDiscard(NetLogClient* c)
{
    uint8_t scratch[1024];
    // Reads until nothing is left. With TLS this matters because decrypted bytes can wait inside
    // the SSL object, where poll on the socket does not see them.
    for (;;) {
        ssize_t got;
        if (c->ssl) {
            ERR_clear_error();
            int n = SSL_read(c->ssl, scratch, sizeof scratch);
            if (n > 0)
                continue;
            int error = SSL_get_error(c->ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                return;
            disconnect(c);
            return;
        }
        got = ::recv(c->socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0)
            continue;
        // A result of 0 means the viewer closed its side; it passes this test and leads to the
        // disconnect below.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        disconnect(c);
        return;
    }
}

} // namespace

void NetLogWakeWorker(NetLogClient* client)
{
    int fd = client->wakeFd.load();
    if (fd >= 0) {
        // The write adds 1 to the event's counter, so several calls before the worker looks are
        // handled as one wake-up.
        uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
}

void NetLogWorkerMain(NetLogClient* c)
{
    // TLS writes reach the socket through write(), which raises SIGPIPE (ending the process) on a
    // stream the viewer has closed; MSG_NOSIGNAL covers only the plain path. Blocked on this
    // thread, the signal stays pending here and the write fails with EPIPE, which disconnects.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        LKConsoleLog("*** NetLog: worker thread failed creating runloop source");
        LKConsoleLog("*** NetLog: switching to console logging.");
        // Without the event the worker could not be told of new messages, so it gives up and
        // leaves output to the console.
        c->options.fetch_or(NetLogOptionConsole);
        c->workerRunning.store(false);
        return;
    }
    c->wakeFd.store(wake);

    c->reachabilityWatching = true;
    reachabilityChanged(c, currentReachability(c));
    // Handles messages queued before wakeFd was set, when a wake-up had no descriptor to write to.
    sendRoutine(c);
    auto nextReachabilityCheck = Clock::now() + reachabilityInterval;

    while (!c->quit) {
        pollfd fds[2] = { { wake, POLLIN, 0 }, { -1, 0, 0 } };
        int count = 1;
        uint64_t polledStream = c->streamNumber;
        if (c->socket >= 0) {
            short events = POLLIN;
            // Room is asked about only when something waits for it; an idle socket is nearly
            // always writable, and poll would return at once each time.
            if (c->connecting || c->wantWrite)
                events |= POLLOUT;
            fds[1] = { c->socket, events, 0 };
            count = 2;
        }
        auto deadline = nextReachabilityCheck;
        if (c->reconnectAt && *c->reconnectAt < deadline)
            deadline = *c->reconnectAt;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A deadline already past is raised to 0, because poll takes a negative time as waiting
        // without limit.
        int ready = ::poll(fds, nfds_t(count), int(std::max<long long>(0, wait)));
        if (ready < 0 && errno != EINTR)
            break;

        if (fds[0].revents & POLLIN) {
            // Reading sets the counter back to 0; otherwise poll would report the event again
            // immediately.
            uint64_t value;
            (void)!::read(wake, &value, sizeof value);
            bool servicesChanged;
            {
                std::lock_guard lock(c->foundMutex);
                servicesChanged = c->servicesChanged;
            }
            if (servicesChanged)
                tryConnect(c);
            sendRoutine(c);
        }
        // The wake-up's sending may have dropped the polled stream and opened another.
        auto samePolledStream = [&] { return c->socket >= 0 && c->streamNumber == polledStream; };
        if (count == 2 && samePolledStream() && fds[1].revents) {
            short revents = fds[1].revents;
            if (c->connecting) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &error, &length);
                // SO_ERROR holds the outcome of the non-blocking connect, 0 meaning success.
                if (error != 0 || (revents & (POLLERR | POLLHUP)))
                    disconnect(c);
                else if (revents & POLLOUT)
                    connectionEstablished(c);
            } else if (c->handshaking) {
                continueHandshake(c);
            } else {
                if (revents & (POLLIN | POLLHUP | POLLERR))
                    readAndDiscard(c);
                // readAndDiscard may have dropped the stream and opened another, to which these
                // poll results do not apply.
                if (samePolledStream() && (revents & POLLOUT)) {
                    c->wantWrite = false;
                    sendRoutine(c);
                }
            }
        }
        auto now = Clock::now();
        if (c->reconnectAt && now >= *c->reconnectAt) {
            if (c->socket >= 0) {
                // An attempt is already under way. Should it fail, disconnect finds the timer
                // empty and sets it anew.
                stopReconnectTimer(c);
            } else {
                // Set again before the attempt, so a host that cannot even be tried is retried in
                // 5 seconds.
                c->reconnectAt = now + reconnectInterval;
                tryConnect(c);
            }
        }
        if (now >= nextReachabilityCheck) {
            nextReachabilityCheck = now + reachabilityInterval;
            uint32_t flags = currentReachability(c);
            if (flags != c->reachabilityFlags)
                reachabilityChanged(c, flags);
        }
    }

    // Browsing ends first, so no discovery handler uses the client or the wake event any more. The
    // stream is then closed without a retry.
    stopBrowsing(c);
    stopReconnectTimer(c);
    disconnect(c, false);
    // Taken back before the descriptor is closed, so later calls of NetLogWakeWorker skip the
    // write.
    c->wakeFd.store(-1);
    ::close(wake);
    c->options.fetch_or(NetLogOptionConsole);
    // Cleared last, once the worker has finished with the client's fields.
    c->workerRunning.store(false);
}
