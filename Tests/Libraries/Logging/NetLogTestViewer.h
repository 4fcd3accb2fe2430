// A log viewer for the tests: a TCP server on 127.0.0.1 (optionally TLS with a certificate made on
// the spot) that reads the network log protocol with NetLogStreamDecoder and keeps every message,
// with the number of the connection it came on. It can drop the connection, stop reading, or read
// slowly at a seeded pace.
#pragma once

#include "Libraries/Logging/NetLogMessage.h"
#include "Libraries/Logging/NetLogWireDecoder.h"
#include "Tests/Support/HangGuard.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Accepts connections from the client on a thread of its own, decodes what arrives and keeps it in
// a list that the tests read or wait on. One connection is served at a time; the next waits in the
// listen backlog until the current one ends. Stop and stall are atomic flags followed by a byte on
// a pipe, which wakes the thread from its poll; the drop limit is under the mutex and is looked at
// after each read. Each change to the messages or the connection count wakes the waiting tests.
class NetLogTestViewer {
public:
    struct Received {
        int connection { 0 };
        NetLogDecodedMessage message;
        // Gives -1 for an absent part, so a test can tell a missing number from a zero.
        int64_t number(uint8_t key) const
        {
            auto* part = message.find(key);
            return part ? int64_t(part->number) : -1;
        }
        // An absent part and an empty one both give an empty string; a test that must tell them
        // apart asks message.find.
        std::string text(uint8_t key) const
        {
            auto* part = message.find(key);
            return part ? part->bytes : std::string();
        }
    };

    // Reads of 1 to `largestRead` bytes, each followed, with the chance `pauseChance`, by a pause of
    // up to `longestPause`, all drawn from `seed`. A small `receiveBuffer` and the small segments
    // the viewer asks for (the sender sizes its own buffer by them) keep the kernel's buffers at a
    // few tens of kilobytes, so the writer finds them full at varied points of its writes.
    struct Pace {
        uint32_t seed { 0 };
        size_t largestRead { 8192 };
        double pauseChance { 0 };
        std::chrono::microseconds longestPause { 0 };
        int receiveBuffer { 4096 };
    };

    explicit NetLogTestViewer(bool tls = false, std::optional<Pace> pace = std::nullopt)
        : _tls(tls)
        , _pace(pace)
    {
        // Seeded before the thread starts, since from then on the generator is used without a
        // lock.
        if (_pace)
            _random.seed(_pace->seed);
        _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Both are set before listen because the handshake already announces the window and the
        // segment size.
        if (_pace) { // accepted sockets take these from the listener
            ::setsockopt(_listen, SOL_SOCKET, SO_RCVBUF, &_pace->receiveBuffer, sizeof _pace->receiveBuffer);
            int segment = 536;
            ::setsockopt(_listen, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
        // The port stays zero, so the kernel picks a free one; getsockname reads it back below.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_listen, 4);
        socklen_t length = sizeof address;
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        (void)::pipe2(_stopPipe, O_CLOEXEC | O_NONBLOCK);
        if (_tls)
            makeContext();
        // Started last: run() uses the listener, the pipe and the TLS context without a lock.
        _thread = std::thread([this] { run(); });
    }

    ~NetLogTestViewer()
    {
        // The flag is set before the byte is written, so the thread finds it when it wakes. The
        // descriptors and the context are released after the join, as the thread uses them until
        // then.
        _stopping = true;
        (void)!::write(_stopPipe[1], "x", 1);
        _thread.join();
        ::close(_listen);
        ::close(_stopPipe[0]);
        ::close(_stopPipe[1]);
        if (_context)
            SSL_CTX_free(_context);
    }

    uint16_t port() const { return _port; }

    // Returns a copy, so the caller can walk it while the thread goes on appending.
    std::vector<Received> received()
    {
        std::lock_guard lock(_mutex);
        return _received;
    }
    int connections()
    {
        std::lock_guard lock(_mutex);
        return _connections;
    }
    bool streamFailed()
    {
        std::lock_guard lock(_mutex);
        return _streamFailed;
    }
    // The condition runs with _mutex held: it must look at its argument and not call received() or
    // connections(), which would lock the same mutex again. Gives false when the time runs out.
    bool waitUntil(const std::function<bool(const std::vector<Received>&)>& condition,
        std::chrono::milliseconds timeout = hangGuard)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return condition(_received); });
    }
    // Counts accepted connections, including one whose TLS handshake then fails.
    bool waitForConnections(int count, std::chrono::milliseconds timeout = hangGuard)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _connections >= count; });
    }
    // Log messages (not client information) received so far.
    size_t logMessageCount()
    {
        std::lock_guard lock(_mutex);
        size_t count = 0;
        for (auto& r : _received)
            count += r.number(NetLogPartKeyMessageType) == NetLogMessageTypeLog;
        return count;
    }

    // Closes the current connection once it has received `afterBytes` more bytes.
    void dropAfter(size_t afterBytes)
    {
        std::lock_guard lock(_mutex);
        _dropAfter = afterBytes;
    }
    void setStalled(bool stalled)
    {
        _stalled = stalled;
        (void)!::write(_stopPipe[1], "x", 1);
    }

private:
    void makeContext()
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        // Version numbers in X.509 start from zero, so 2 means version 3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("viewer"), -1, -1, 0);
        // Issuer and subject are the same name and the key signs its own certificate: it is
        // self-signed.
        X509_set_issuer_name(certificate, name);
        X509_sign(certificate, key, EVP_sha256());
        _context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(_context, TLS1_2_VERSION);
        SSL_CTX_use_certificate(_context, certificate);
        SSL_CTX_use_PrivateKey(_context, key);
        // The context holds its own references to the certificate and the key, so ours can go.
        X509_free(certificate);
        EVP_PKEY_free(key);
    }

    void run()
    {
        while (!_stopping) {
            pollfd fds[2] = { { _listen, POLLIN, 0 }, { _stopPipe[0], POLLIN, 0 } };
            if (::poll(fds, 2, -1) <= 0)
                continue;
            drainStop();
            if (_stopping)
                break;
            if (fds[0].revents & POLLIN) {
                int fd = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    serve(fd);
            }
        }
    }

    void drainStop()
    {
        char scratch[64];
        // Ends when the pipe is empty because the pipe is non-blocking; with a blocking one the
        // thread would hang here.
        while (::read(_stopPipe[0], scratch, sizeof scratch) > 0) { }
    }

    void serve(int fd)
    {
        int connection;
        {
            std::lock_guard lock(_mutex);
            connection = ++_connections;
            _changed.notify_all();
        }
        SSL* ssl = nullptr;
        if (_tls) {
            ssl = SSL_new(_context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(fd);
                return;
            }
        }
        // One decoder for each connection: half a message cut off by a hang-up must not be joined
        // to the next connection's bytes.
        NetLogStreamDecoder decoder;
        size_t receivedBytes = 0;
        while (!_stopping) {
            pollfd fds[2] = { { fd, short(_stalled ? 0 : POLLIN), 0 }, { _stopPipe[0], POLLIN, 0 } };
            // OpenSSL may hold decrypted bytes that poll cannot see. If a record of 5000 bytes is
            // read 256 at a time, 4744 are left after the first read with perhaps nothing on the
            // socket, and poll would sleep on them.
            bool pending = ssl && SSL_pending(ssl) > 0 && !_stalled;
            if (!pending && ::poll(fds, 2, -1) <= 0)
                continue;
            drainStop();
            // The stall flag is tested again because it may have changed during the poll.
            if (_stalled || (!pending && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))))
                continue;
            uint8_t buffer[8192];
            size_t wanted = sizeof buffer;
            // At least 1, since a read of zero bytes would look like the end of the stream, and at
            // most the size of the buffer.
            if (_pace)
                wanted
                    = std::uniform_int_distribution<size_t>(1, std::min(_pace->largestRead, wanted))(_random);
            int got = ssl ? SSL_read(ssl, buffer, int(wanted)) : int(::read(fd, buffer, wanted));
            if (got <= 0)
                break;
            // The pause is taken without the mutex, so tests can still query the viewer meanwhile.
            if (_pace && std::bernoulli_distribution(_pace->pauseChance)(_random))
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::uniform_int_distribution<long>(0, long(_pace->longestPause.count()))(_random)));
            receivedBytes += size_t(got);
            decoder.append(buffer, size_t(got));
            bool drop = false;
            {
                std::lock_guard lock(_mutex);
                // Whole messages are stored before the drop is decided, so those completed by the
                // last read are kept.
                while (auto message = decoder.next())
                    _received.push_back({ connection, std::move(*message) });
                if (decoder.failed())
                    _streamFailed = true;
                // receivedBytes counts from the start of the connection, after decryption. The
                // limit is cleared when used, so one call ends one connection and the next stays
                // open.
                if (_dropAfter && receivedBytes >= *_dropAfter) {
                    _dropAfter.reset();
                    drop = true;
                }
                _changed.notify_all();
            }
            if (drop)
                break;
        }
        if (ssl)
            SSL_free(ssl);
        ::close(fd);
    }

    bool _tls;
    std::optional<Pace> _pace;
    std::mt19937 _random; // the viewer thread's only
    int _listen { -1 };
    uint16_t _port { 0 };
    int _stopPipe[2] { -1, -1 };
    SSL_CTX* _context { nullptr };
    std::atomic<bool> _stopping { false };
    std::atomic<bool> _stalled { false };
    std::thread _thread;
    // Guards the four members below the condition variable.
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Received> _received;
    int _connections { 0 };
    bool _streamFailed { false };
    std::optional<size_t> _dropAfter;
};
