#include "Platform/RunLoop/CFSocketSource.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// A connected pair of stream sockets; the test arms `near` and writes on `far`.
struct ConnectedSockets {
    int near { -1 };
    int far { -1 };
    ConnectedSockets()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            near = fds[0];
            far = fds[1];
        }
    }
    ~ConnectedSockets()
    {
        ::close(near);
        ::close(far);
    }
};

struct WatchedSocket {
    std::shared_ptr<CFSocketSource> source;
    std::vector<int> reports;
    explicit WatchedSocket(int fd)
    {
        source = CFSocketSource::make(fd, [this](int readiness) { reports.push_back(readiness); });
        source->addToRunLoop(NSRunLoop::main(), NSDefaultRunLoopMode);
    }
    ~WatchedSocket()
    {
        source->invalidate();
        source->removeFromRunLoop(NSRunLoop::main(), NSDefaultRunLoopMode);
    }
    // Runs the loop until `count` reports came, then a little longer for any extra one.
    void settle(size_t count)
    {
        NSRunLoop::main()->runUntil([&] { return reports.size() >= count; }, hangGuardSeconds);
        NSRunLoop::main()->runUntil([] { return false; }, 0.05);
    }
};

// Each arm gives one report of what became ready, whether the socket was ready when armed (the
// report then comes without the watcher thread) or became ready later (through the watcher).
TEST(CFSocketSource, EachArmReportsOnceWhetherReadyAtOnceOrLater)
{
    struct Case {
        const char* name;
        int arm;
        bool dataFirst;
        int expected;
    };
    const Case cases[] = {
        { "readable, data already in", CFSocketReadable, true, CFSocketReadable },
        { "readable, data coming later", CFSocketReadable, false, CFSocketReadable },
        { "writable at once", CFSocketWritable, false, CFSocketWritable },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedSockets pair;
        ASSERT_GE(pair.near, 0);
        WatchedSocket watched(pair.near);
        if (c.dataFirst) {
            ASSERT_EQ(::write(pair.far, "x", 1), 1);
        }
        watched.source->arm(c.arm);
        if (!c.dataFirst && c.arm == CFSocketReadable) {
            NSRunLoop::main()->runUntil([] { return false; }, 0.02);
            EXPECT_TRUE(watched.reports.empty());
            ASSERT_EQ(::write(pair.far, "x", 1), 1);
        }
        watched.settle(1);
        EXPECT_EQ(watched.reports, std::vector<int> { c.expected });
    }
}

// An arm made while an earlier one still waits in the watcher goes there as well (it replaces
// the earlier), so the data's arrival is reported once; once reported, the next arm on the
// unread data is answered at once.
TEST(CFSocketSource, ArmAgainWhileWatchedReportsOnceAndAnUnreadReplyAtOnce)
{
    ConnectedSockets pair;
    ASSERT_GE(pair.near, 0);
    WatchedSocket watched(pair.near);
    watched.source->arm(CFSocketReadable);
    watched.source->arm(CFSocketReadable);
    NSRunLoop::main()->runUntil([] { return false; }, 0.02);
    EXPECT_TRUE(watched.reports.empty());
    ASSERT_EQ(::write(pair.far, "x", 1), 1);
    watched.settle(1);
    EXPECT_EQ(watched.reports, std::vector<int> { CFSocketReadable });
    watched.source->arm(CFSocketReadable);
    watched.settle(2);
    EXPECT_EQ(watched.reports, (std::vector<int> { CFSocketReadable, CFSocketReadable }));
}

// A peer that hung up makes the socket readable (the end of the stream): reported at once too.
TEST(CFSocketSource, HangUpIsReportedAsReadable)
{
    ConnectedSockets pair;
    ASSERT_GE(pair.near, 0);
    WatchedSocket watched(pair.near);
    ::shutdown(pair.far, SHUT_WR);
    watched.source->arm(CFSocketReadable);
    watched.settle(1);
    EXPECT_EQ(watched.reports, std::vector<int> { CFSocketReadable });
}

} // namespace
