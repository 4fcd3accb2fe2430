// The transport against a viewer of our own that reads at a seeded pace and hangs up at seeded
// points, on every road a message takes to the socket (plain or TLS; through the send buffer or,
// when larger than it, straight from its own bytes). The model: every logged message arrives once
// and in order, except those the kernel had already taken for a connection the viewer then closed.
#include "NetLogTestViewer.h"

#include "Libraries/Logging/NetLogClientPrivate.h"
#include "Tests/Support/PythonServer.h"

#include <gtest/gtest.h>
#include <random>

namespace {

struct Road {
    const char* name;
    bool tls;
    size_t largestText; // above about 4000 bytes a message no longer fits the send buffer
};

const Road roads[] = {
    { "plain, through the send buffer", false, 3000 },
    { "plain, larger than the send buffer", false, 20000 },
    { "TLS, through the send buffer", true, 3000 },
    { "TLS, larger than the send buffer", true, 20000 },
};

// The text of the message logged `index`-th: its index, then filler up to `size` bytes.
std::string textOf(size_t index, size_t size)
{
    std::string text = std::to_string(index) + ":";
    text.resize(std::max(size, text.size()), char('a' + index % 26));
    return text;
}

void runSeed(const Road& road, uint32_t seed)
{
    std::mt19937 random(seed);
    auto draw
        = [&](size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); };
    NetLogTestViewer::Pace pace;
    pace.seed = seed;
    pace.largestRead = std::array<size_t, 3> { 256, 1500, 8192 }[draw(0, 2)];
    pace.pauseChance = std::uniform_real_distribution<double>(0.05, 0.4)(random);
    pace.longestPause = std::chrono::microseconds(draw(200, 2000));
    pace.receiveBuffer = int(draw(2048, 32768));
    NetLogTestViewer viewer(road.tls, pace);
    NetLogClient* client = NetLogClientCreate();
    NetLogClientSetOptions(
        client, NetLogOptionBufferUntilConnection | (road.tls ? uint32_t(NetLogOptionUseSSL) : 0u));
    NetLogClientSetViewerHost(client, "127.0.0.1", viewer.port());

    std::vector<std::string> logged; // the model: index i carries sequence number i + 1
    auto log = [&](std::string text) {
        logged.push_back(text);
        NetLogClientLogWithArguments(client, nullptr, 0, nullptr, std::nullopt, 0, std::move(text));
    };
    auto arrived = [&](const std::string& text) {
        return viewer.waitUntil([&](auto& received) {
            return !received.empty() && received.back().text(NetLogPartKeyMessage) == text;
        });
    };
    int connections = 1;
    size_t rounds = draw(2, 4);
    for (size_t round = 0; round < rounds; ++round) {
        // Some bursts are more than the kernel's buffers hold, and the viewer takes none of them
        // until the whole burst is queued: the client then meets a full socket mid-write.
        bool overflowing = draw(0, 2) == 0;
        size_t roundBytes = draw(1 << 10, 256 << 10);
        std::vector<size_t> sizes;
        for (size_t total = 0; total < roundBytes;) {
            // Mostly short lines, now and then one of the largest.
            sizes.push_back(draw(1, draw(0, 9) == 0 ? road.largestText : 1000));
            total += sizes.back();
        }
        // The viewer hangs up in the middle of some bursts; it always reads that far.
        bool drop = draw(0, 2) == 0;
        if (drop)
            viewer.dropAfter(draw(1, roundBytes));
        if (overflowing)
            viewer.setStalled(true);
        for (size_t size : sizes)
            log(textOf(logged.size(), size));
        if (overflowing)
            viewer.setStalled(false);
        if (drop) {
            ++connections;
            ASSERT_TRUE(viewer.waitForConnections(connections)) << "round " << round << ": no reconnection";
        }
        // Logged after any reconnection: a message that must arrive whatever the kernel held.
        std::string marker = textOf(logged.size(), 0) + "end of round";
        log(marker);
        ASSERT_TRUE(arrived(marker)) << "round " << round << ": the client stopped with "
                                     << NetLogClientQueuedMessageCount(client) << " messages queued";
    }
    EXPECT_TRUE(NetLogClientFlushWithTimeout(client, false, hangGuardSeconds));
    EXPECT_EQ(NetLogClientQueuedMessageCount(client), 0u);

    EXPECT_FALSE(viewer.streamFailed());
    EXPECT_EQ(viewer.connections(), connections);
    int connection = 0;
    int64_t last = 0;
    int lastConnection = 1; // of the message `last`
    for (auto& r : viewer.received()) {
        if (r.connection != connection) {
            ASSERT_EQ(r.number(NetLogPartKeyMessageType), NetLogMessageTypeClientInfo)
                << "connection " << r.connection;
            connection = r.connection;
            continue;
        }
        int64_t sequence = r.number(NetLogPartKeyMessageSeq);
        ASSERT_GT(sequence, last) << "a message arrived twice or out of order";
        ASSERT_LE(sequence, int64_t(logged.size()));
        ASSERT_EQ(r.text(NetLogPartKeyMessage), logged[size_t(sequence - 1)]) << "sequence " << sequence;
        // Missing messages are allowed only where the viewer hung up: they were on their way.
        if (sequence != last + 1) {
            ASSERT_NE(r.connection, lastConnection) << "sequences " << last + 1 << " to " << sequence - 1
                                                    << " lost on a connection that stayed open";
        }
        last = sequence;
        lastConnection = r.connection;
    }
    EXPECT_EQ(last, int64_t(logged.size()));
}

TEST(NetLogTransportCheck, EveryMessageArrivesOnceInOrderWhateverTheViewerTakes)
{
    int seeds = referenceCaseCount("TARVO_NETLOG_TRANSPORT_SEEDS", 3);
    for (const auto& road : roads) {
        for (int seed = 1; seed <= seeds; ++seed) {
            SCOPED_TRACE(std::string(road.name) + ", seed " + std::to_string(seed));
            runSeed(road, uint32_t(seed));
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

} // namespace
