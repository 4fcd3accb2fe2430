// The request engine's idle clock: any byte that moves resets it, the lines of the head too, and
// bytes that came while the network thread was busy are read before its silence is judged.
#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A loopback server for one connection: it reads the request's head, then plays the script on
// the socket (sending, sleeping), then closes.
class OneReplyServer {
public:
    using Script = std::function<void(int fd)>;
    explicit OneReplyServer(Script script)
    {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this, script = std::move(script)] {
            int fd = ::accept(_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            std::string head;
            char chunk[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                head.append(chunk, size_t(n));
            }
            script(fd);
            ::close(fd);
        });
    }
    ~OneReplyServer()
    {
        ::shutdown(_listener, SHUT_RDWR);
        _thread.join();
        ::close(_listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }

private:
    int _listener { -1 };
    int _port { 0 };
    std::thread _thread;
};

void sendText(int fd, const std::string& text)
{
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

struct Ending {
    bool finished { false };
    bool failed { false };
    int status { 0 };
    std::string body;
    std::string error;
};

// Runs the request on the engine's network thread with its own 1 s interval.
Ending fetch(const std::string& url, double interval = 1.0,
    std::function<void(const std::shared_ptr<HRHTTPRequest>&)> before = nullptr)
{
    auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString(url));
    request->setTimeOutSeconds(interval);
    request->setUseCookiePersistence(false);
    request->setShouldAttemptPersistentConnection(false);
    auto ending = std::make_shared<Ending>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<HRHTTPRequest> weak = request;
    request->setCompletionBlock([weak, ending, ended] {
        if (auto request = weak.lock()) {
            ending->finished = true;
            ending->status = request->responseStatusCode();
            ending->body = request->responseString().value_or("");
        }
        *ended = true;
    });
    request->setFailedBlock([weak, ending, ended] {
        if (auto request = weak.lock()) {
            ending->failed = true;
            if (auto error = request->error())
                ending->error = error->description();
        }
        *ended = true;
    });
    if (before)
        before(request);
    request->startAsynchronous();
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return ended->load(); }, hangGuardSeconds));
    return *ending;
}

} // namespace

// Head lines, body bytes, then silence: with a 1 s interval, lines every 0.3 s keep the request
// alive however long the head takes, and a silence of 1.6 s anywhere ends it. The engine counted
// only body bytes, so a head arriving over 2.4 s timed out at 1.1 s.
TEST(HRIdleClock, AnyByteThatMovesResetsTheClock)
{
    struct Row {
        const char* name;
        std::vector<std::string> lines; // sent 0.3 s apart (or after `gap` before the last)
        double gap;                     // the silence before the last piece
        bool timesOut;
    };
    std::vector<std::string> slowHead { "HTTP/1.1 200 OK\r\n" };
    for (int i = 0; i < 7; ++i)
        slowHead.push_back("X-Line-" + std::to_string(i) + ": waiting\r\n");
    slowHead.push_back("Content-Length: 4\r\nConnection: close\r\n\r\nbody");
    std::vector<std::string> drips { "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n" };
    for (int i = 0; i < 8; ++i)
        drips.push_back("b");
    const Row rows[] = {
        { "head lines every 0.3 s", slowHead, 0.3, false },
        { "body bytes every 0.3 s", drips, 0.3, false },
        { "head lines, then 1.6 s of silence", slowHead, 1.6, true },
        { "body bytes, then 1.6 s of silence", drips, 1.6, true },
    };
    for (auto& row : rows) {
        OneReplyServer server([&row](int fd) {
            for (size_t i = 0; i < row.lines.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double>(
                        i + 1 == row.lines.size() ? row.gap : 0.3));
                sendText(fd, row.lines[i]);
            }
        });
        Ending ending = fetch(server.url());
        if (row.timesOut) {
            EXPECT_TRUE(ending.failed) << row.name;
            EXPECT_NE(ending.error.find("timed out"), std::string::npos) << row.name << ": " << ending.error;
        } else {
            EXPECT_TRUE(ending.finished) << row.name << ": " << ending.error;
            EXPECT_EQ(ending.status, 200) << row.name;
        }
    }
}

// The reply comes 0.3 s after the request while the network thread is held for 1.5 s by other
// work: when it is free again, the status timer comes before the socket's event, and the bytes
// waiting in the socket are read before silence is judged. The engine judged first and timed out
// a request whose whole answer was waiting for it.
TEST(HRIdleClock, BytesWaitingAreReadBeforeSilenceIsJudged)
{
    // Work of another kind on the network thread, started by the server as the request arrives.
    auto busy = CFRunLoopSource::make([] { std::this_thread::sleep_for(1500ms); });
    std::string body = "whole answer, waiting";
    OneReplyServer server([&](int fd) {
        busy->signal();
        std::this_thread::sleep_for(300ms);
        sendText(fd,
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"
                + body);
        std::this_thread::sleep_for(2s); // the socket stays open: the end is no event of its own
    });
    Ending ending = fetch(server.url(), 1.0, [&](const std::shared_ptr<HRHTTPRequest>& request) {
        HRHTTPRequest::threadForRequest(request)->performBlock(
            [busy] { NSRunLoop::currentRunLoop()->addSource(busy, NSDefaultRunLoopMode); }, true);
    });
    busy->invalidate();
    EXPECT_TRUE(ending.finished) << ending.error;
    EXPECT_EQ(ending.body, body);
}
