/*
 * Checks the network logging client from the bytes of a single message up to whole sessions with a
 * viewer on loopback. The end-to-end tests mostly log, wait until the viewer holds enough messages
 * and then inspect them; the client information comes first on a connection, so the first logged
 * message has index 1. What happens at process exit and under console capture is tried in a child
 * process: the test forks, runs this same binary again with a filter that picks the child's test,
 * and hands it the port in an environment variable. Without that variable the child's test skips
 * itself.
 */
#include "FileLoggingTestSupport.h"
#include "LoggingTestSupport.h"
#include "NetLogTestViewer.h"

#include "Libraries/Logging/LKNetLogLogger.h"
#include "Libraries/Logging/NetLogClientPrivate.h"
#include "Libraries/Logging/NetLogConsole.h"
#include "Libraries/Logging/NetLogServiceBrowser.h"

#include "Tests/Support/ChildErrors.h"
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// A refused message marks the test as failed but does not end it; the caller then gets a message
// without parts.
NetLogDecodedMessage decode(const NetLogMessage& message)
{
    auto decoded = NetLogDecodeMessage(message.bytes().data(), message.size());
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(NetLogDecodedMessage {});
}

// Keeps the order of the parts in the message, so comparing the result checks their order as well
// as their presence.
std::vector<uint8_t> keysOf(const NetLogDecodedMessage& message)
{
    std::vector<uint8_t> keys;
    for (auto& part : message.parts)
        keys.push_back(part.key);
    return keys;
}

// A client talking straight to a viewer on loopback, without discovery.
NetLogClient* directClient(uint16_t port, uint32_t options = NetLogOptionBufferUntilConnection)
{
    NetLogClient* client = NetLogClientCreate();
    NetLogClientSetOptions(client, options);
    NetLogClientSetViewerHost(client, "127.0.0.1", port);
    return client;
}

TEST(NetLogWire, MessageParts)
{
    auto message = NetLogMessage::make(1);
    message->addInt32(NetLogPartKeyMessageType, 0);
    message->addString(NetLogPartKeyMessage, "hello");
    // Null and empty texts add no part: neither key appears in the list expected below.
    message->addCText(NetLogPartKeyFilename, nullptr);
    message->addCText(NetLogPartKeyFunctionName, "");
    message->addInt16(30, 0xBEEF);
    // Eight different bytes, so that any swap of bytes or halves would change the number.
    message->addInt64(31, 0x0102030405060708ull);
    EXPECT_EQ(message->sequenceNumber(), 1);
    auto decoded = decode(*message);
    ASSERT_GE(decoded.parts.size(), 4u);
    EXPECT_EQ(decoded.parts[0].key, NetLogPartKeyMessageSeq);
    EXPECT_EQ(decoded.parts[0].type, NetLogPartTypeInt32);
    EXPECT_EQ(decoded.parts[0].number, 1u);
    // The first four keys are put in by make itself, before anything the test adds; 0 and 7 are
    // the type and the text, 30 and 31 the test's own numbers.
    EXPECT_EQ(keysOf(decoded), (std::vector<uint8_t> { 10, 1, 3, 4, 0, 7, 30, 31 }));
    EXPECT_EQ(decoded.find(NetLogPartKeyThreadID)->bytes, "Main thread");
    // The top bit of the 16-bit value is set: read as signed, it would come back as a negative
    // number widened to 64 bits.
    EXPECT_EQ(decoded.find(30)->number, 0xBEEFu);
    EXPECT_EQ(decoded.find(31)->number, 0x0102030405060708ull);
    // The length prefix covers everything after itself.
    auto& bytes = message->bytes();
    // The prefix is big-endian and leaves out its own four bytes: a message of 50 bytes in all
    // would begin with 0, 0, 0, 46.
    EXPECT_EQ((size_t(bytes[0]) << 24 | size_t(bytes[1]) << 16 | size_t(bytes[2]) << 8 | bytes[3]) + 4,
        bytes.size());
    EXPECT_EQ(NetLogMessage::makeBare(0)->sequenceNumber(), 0);
}

TEST(NetLogWire, CTextsKeepValidUTF8AndRepairTheRest)
{
    // In the inputs that are not valid UTF-8, each stray byte becomes the character of the same
    // number: E6 97 turns into U+00E6 and U+0097, which are C3 A6 and C2 97 in UTF-8. The literal
    // with FF is split because a hex escape takes in every hex digit after it, and the letter b is
    // one.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        { "\xE9", "\xC3\xA9" }, // Latin-1 é
        { "TRD\xC3\xA9tail.m", "TRD\xC3\xA9tail.m" }, // already UTF-8: unchanged
        { "\xE6\x97\xA5\xE5\xBF\x97", "\xE6\x97\xA5\xE5\xBF\x97" },
        { "a\xFF"
          "b",
            "a\xC3\xBF"
            "b" },
        { "\xE6\x97", "\xC3\xA6\xC2\x97" }, // a cut sequence is no sequence
    };
    for (auto& c : cases) {
        auto message = NetLogMessage::makeBare(0);
        message->addCText(NetLogPartKeyFilename, c.in);
        EXPECT_EQ(decode(*message).find(NetLogPartKeyFilename)->bytes, c.out) << c.in;
    }
    auto message = NetLogMessage::makeBare(0);
    // addString treats a bad byte differently from addCText: it puts a question mark in its place.
    // The capture test below relies on this to notice a character cut in two.
    message->addString(NetLogPartKeyMessage, "ok\xFFok");
    EXPECT_EQ(decode(*message).find(NetLogPartKeyMessage)->bytes, "ok?ok");
}

TEST(NetLogWire, MalformedMessagesAreRefused)
{
    auto good = NetLogMessage::makeBare(7);
    good->addString(NetLogPartKeyMessage, "text");
    // A copy, which the cases can damage while the message itself stays whole.
    auto bytes = good->bytes();
    EXPECT_TRUE(NetLogDecodeMessage(bytes.data(), bytes.size()).has_value());
    // Each case breaks one rule. Bytes 4 and 5, after the length, hold the number of parts, so
    // b[5]++ promises a part that is not there. The message ends with the four bytes of "text", so
    // the byte at size - 5 is the lowest of that string's length: it goes from 4 to 127, far past
    // the end.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        { "cut short", [](auto& b) { b.pop_back(); } },
        { "trailing byte",
            [](auto& b) {
                b.push_back(0);
                // The length prefix grows with the added byte, so the two still agree and the
                // refusal has to come from the byte left over after the last part.
                b[3]++;
            } },
        { "more parts than bytes", [](auto& b) { b[5]++; } },
        { "string longer than the message", [](auto& b) { b[b.size() - 5] = 0x7F; } },
        { "too short for a header", [](auto& b) { b.resize(3); } },
    };
    for (auto& c : cases) {
        // Each case starts from the undamaged bytes, so the damage does not add up.
        auto damaged = bytes;
        c.damage(damaged);
        EXPECT_FALSE(NetLogDecodeMessage(damaged.data(), damaged.size()).has_value()) << c.what;
    }

    NetLogStreamDecoder stream;
    std::vector<uint8_t> twice = bytes;
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    // Five bytes are the length prefix and one byte more. The decoder must then report no message
    // yet, without counting that as a failure; the rest completes both messages at once.
    stream.append(twice.data(), 5);
    EXPECT_FALSE(stream.next().has_value());
    stream.append(twice.data() + 5, twice.size() - 5);
    EXPECT_TRUE(stream.next().has_value());
    EXPECT_TRUE(stream.next().has_value());
    EXPECT_FALSE(stream.failed());
    // A length of four FF bytes is beyond what the decoder accepts. next() gives nothing, just as
    // when bytes are still to come, so failed() is what tells the two apart.
    uint8_t huge[] = { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0 };
    stream.append(huge, sizeof huge);
    EXPECT_FALSE(stream.next().has_value());
    EXPECT_TRUE(stream.failed());
}

TEST(NetLogConsole, LineOfAMainThreadMessage)
{
    auto message = NetLogMessage::makeBare(3);
    message->addInt32(NetLogPartKeyTimestampS, 1425719101); // 09:05:01 UTC
    // The fraction is in milliseconds, written with four digits: 250000 microseconds are 250
    // milliseconds, shown as .0250. Below, 7 milliseconds given directly are shown as .0007.
    message->addInt32(NetLogPartKeyTimestampUs, 250000);
    message->addString(NetLogPartKeyThreadID, "Main thread");
    message->addInt32(NetLogPartKeyMessageType, 0);
    // The newline at the end of the text is not repeated in the line.
    message->addString(NetLogPartKeyMessage, "hello\n");
    EXPECT_EQ(NetLogConsoleLine(message->bytes().data(), message->size()),
        "09:05:01.0250      Main thread | hello");

    auto numbered = NetLogMessage::makeBare(4);
    numbered->addInt32(NetLogPartKeyTimestampS, 1425719101);
    numbered->addInt32(NetLogPartKeyTimestampMs, 7);
    // A thread given as a number is written as eight hex digits, 0x00001a03 here. This message has
    // no text part either, which leaves nothing after the bar.
    numbered->addInt32(NetLogPartKeyThreadID, 0x1a03);
    EXPECT_EQ(
        NetLogConsoleLine(numbered->bytes().data(), numbered->size()), "09:05:01.0007 thread 0x00001a03 | ");

    // Client information has no console line, so the result is no value rather than an empty
    // string.
    auto info = NetLogMessage::makeBare(0);
    info->addInt32(NetLogPartKeyMessageType, NetLogMessageTypeClientInfo);
    EXPECT_EQ(NetLogConsoleLine(info->bytes().data(), info->size()), std::nullopt);

    ConsoleCapture console;
    NetLogLogToConsole(nullptr);
    NetLogLogToConsole(message.get());
    EXPECT_EQ(console.text(), "NetLogLogToConsole: data is NULL\n09:05:01.0250      Main thread | hello\n");
}

TEST(NetLogConsole, HexDump)
{
    std::string bytes = "0123456789abcdef\x01\x02\x03\x7F";
    // A row holds 16 bytes and starts with its offset in hex, so 20 bytes make one full row and
    // one of 4 at offset 0010. The 12 missing bytes take three columns each, which gives the 36
    // spaces that keep the text column aligned. The bytes 01 to 03 appear as spaces in the text,
    // while 7F is passed through.
    std::string expected = "Raw data, 20 bytes:\n"
                           " 0000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 '0123456789abcdef'\n"
                           " 0010: 01 02 03 7f "
        + std::string(36, ' ') + "'   \x7F            '\n";
    EXPECT_EQ(NetLogHexDump(bytes), expected);
    EXPECT_EQ(NetLogHexDump("A").substr(0, 18), "Raw data, 1 byte:\n");
}

TEST(NetLogClientQueue, OrderedBySequenceNumber)
{
    NetLogClient* client = NetLogClientCreate(); // never started: the queue only fills
    NetLogClientSetOptions(client, NetLogOptionBufferUntilConnection);
    // The number 5 comes twice, and 0 comes last although it belongs first.
    for (int sequence : { 7, 5, 9, 5, 0 }) {
        auto message = NetLogMessage::makeBare(sequence);
        message->addInt32(40, uint32_t(client->queue.size())); // arrival order
        NetLogPushMessage(client, std::move(message));
    }
    std::vector<std::pair<int, uint64_t>> order;
    for (auto& message : client->queue)
        order.emplace_back(message->sequenceNumber(), decode(*message).find(40)->number);
    // Equal numbers keep their order of arrival: the two messages numbered 5 came at positions 1
    // and 3 and stay that way round. The 0 that came at position 4 moves to the front.
    std::vector<std::pair<int, uint64_t>> expected = { { 0, 4 }, { 5, 1 }, { 5, 3 }, { 7, 0 }, { 9, 2 } };
    EXPECT_EQ(order, expected);
}

// Every part of a log message as the client makes it.
void expectLogMessage(const NetLogTestViewer::Received& r, const std::string& text)
{
    auto& parts = r.message.parts;
    // A failed ASSERT leaves this helper before parts[0] is read from an empty list; the calling
    // test goes on.
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].key, NetLogPartKeyMessageSeq);
    EXPECT_EQ(r.number(NetLogPartKeyMessageType), NetLogMessageTypeLog);
    EXPECT_NEAR(double(r.number(NetLogPartKeyTimestampS)), Date::now().timeIntervalSince1970, 60);
    EXPECT_LT(r.number(NetLogPartKeyTimestampUs), 1000000);
    EXPECT_NE(r.message.find(NetLogPartKeyThreadID), nullptr);
    EXPECT_EQ(r.text(NetLogPartKeyMessage), text);
}

TEST(NetLogEndToEnd, ClientInformationFirstThenMessagesInOrder)
{
    NetLogTestViewer viewer;
    NetLogClient* client = directClient(viewer.port());
    NetLogClientLogWithArguments(client, "/src/TRLoginRequest.m", 42, "login", "TRLoginRequest", 2, "first");
    // Null names, an empty tag and level 0 are each left out of the message, as the loop over the
    // absent keys checks below.
    NetLogClientLogWithArguments(client, nullptr, 0, nullptr, std::string(), 0, "bare");
    NetLogClientLogTagged(client, "stdout", 0, "%d and %@", 3, std::string("more"));
    ASSERT_TRUE(viewer.waitUntil([](auto& r) { return r.size() >= 4; }));
    auto received = viewer.received();
    // The wait ends at four or more; this also catches a message too many, such as one sent twice.
    ASSERT_EQ(received.size(), 4u);

    auto& info = received[0];
    EXPECT_EQ(info.number(NetLogPartKeyMessageType), NetLogMessageTypeClientInfo);
    // The client information carries no sequence number, so numbering starts at 1 with the first
    // logged message.
    EXPECT_EQ(info.message.find(NetLogPartKeyMessageSeq), nullptr);
    EXPECT_EQ(info.text(NetLogPartKeyClientName), "Tarvo"); // the bundle's name and version
    EXPECT_EQ(info.text(NetLogPartKeyClientVersion), "1.0");
    EXPECT_FALSE(info.text(NetLogPartKeyOSName).empty());

    expectLogMessage(received[1], "first");
    EXPECT_EQ(received[1].number(NetLogPartKeyMessageSeq), 1);
    EXPECT_EQ(received[1].text(NetLogPartKeyTag), "TRLoginRequest");
    EXPECT_EQ(received[1].number(NetLogPartKeyLevel), 2);
    EXPECT_EQ(received[1].text(NetLogPartKeyFilename), "/src/TRLoginRequest.m");
    EXPECT_EQ(received[1].number(NetLogPartKeyLineNumber), 42);
    EXPECT_EQ(received[1].text(NetLogPartKeyFunctionName), "login");

    expectLogMessage(received[2], "bare");
    // Asks for the part itself, since text() would give the same empty string for an absent part
    // and an empty one.
    for (uint8_t absent : { NetLogPartKeyTag, NetLogPartKeyLevel, NetLogPartKeyFilename,
             NetLogPartKeyLineNumber, NetLogPartKeyFunctionName })
        EXPECT_EQ(received[2].message.find(absent), nullptr) << int(absent);
    expectLogMessage(received[3], "3 and more");
    EXPECT_EQ(received[3].text(NetLogPartKeyTag), "stdout");
    EXPECT_EQ(received[3].number(NetLogPartKeyMessageSeq), 3);
    EXPECT_TRUE(NetLogClientIsConnected(client));
    EXPECT_FALSE(viewer.streamFailed());
}

TEST(NetLogEndToEnd, LargeMessagesAndAStalledViewerArriveWhole)
{
    NetLogTestViewer viewer;
    NetLogClient* client = directClient(viewer.port());
    NetLogClientLogWithArguments(client, nullptr, 0, nullptr, std::nullopt, 0, std::string(5000, 'a'));
    // Waits for the client information and the first message, so the connection is up before the
    // viewer stalls.
    ASSERT_TRUE(viewer.waitUntil([](auto& r) { return r.size() >= 2; }));
    viewer.setStalled(true);
    // Far more than the socket buffers hold: writes go out in parts once the viewer reads again.
    for (int i = 0; i < 200; ++i)
        NetLogClientLogWithArguments(
            client, nullptr, 0, nullptr, std::nullopt, 0, std::string(3000 + i * 50, 'b'));
    viewer.setStalled(false);
    // The client information, the first large message and the 200 of the burst make 202.
    ASSERT_TRUE(viewer.waitUntil([](auto& r) { return r.size() >= 202; }));
    auto received = viewer.received();
    EXPECT_EQ(received[1].text(NetLogPartKeyMessage).size(), 5000u);
    // The texts grow from 3000 to 12950 bytes, about 1.6 MB in all. The burst thus starts with
    // messages that fit the client's send buffer and goes on to ones that do not.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(received[size_t(i) + 2].text(NetLogPartKeyMessage).size(), size_t(3000 + i * 50));
        // The first large message took number 1, so message i of the burst has number i + 2.
        EXPECT_EQ(received[size_t(i) + 2].number(NetLogPartKeyMessageSeq), i + 2);
    }
    EXPECT_FALSE(viewer.streamFailed());
    EXPECT_TRUE(NetLogClientFlushWithTimeout(client, false, 10));
    EXPECT_EQ(NetLogClientQueuedMessageCount(client), 0u);
}

TEST(NetLogEndToEnd, ReconnectsAfterTheViewerDropsAndStartsWithWholeMessages)
{
    NetLogTestViewer viewer;
    NetLogClient* client = directClient(viewer.port());
    NetLogClientLogWithArguments(client, nullptr, 0, nullptr, std::nullopt, 0, "before");
    ASSERT_TRUE(viewer.waitUntil([](auto& r) { return r.size() >= 2; }));
    // The viewer hangs up in the middle of a burst.
    viewer.dropAfter(20000);
    // 100 texts of 500 bytes are 50000 bytes, well past the 20000 at which the viewer hangs up, so
    // the drop is sure to fall within the burst.
    for (int i = 0; i < 100; ++i)
        NetLogClientLogWithArguments(
            client, nullptr, 0, nullptr, std::nullopt, 0, std::string(500, char('a' + i % 26)));
    // "after" is logged once the second connection exists; logged earlier, it could be among the
    // bytes lost with the first.
    ASSERT_TRUE(viewer.waitForConnections(2));
    NetLogClientLogWithArguments(client, nullptr, 0, nullptr, std::nullopt, 0, "after");
    ASSERT_TRUE(viewer.waitUntil(
        [](auto& r) { return !r.empty() && r.back().text(NetLogPartKeyMessage) == "after"; }));
    EXPECT_FALSE(viewer.streamFailed());
    auto received = viewer.received();
    int lastConnection = 0;
    int64_t lastSequence = 0;
    for (auto& r : received) {
        if (r.connection != lastConnection) {
            // Each connection begins with the client information.
            EXPECT_EQ(r.number(NetLogPartKeyMessageType), NetLogMessageTypeClientInfo);
            lastConnection = r.connection;
            // Order is checked within each connection, starting afresh with the client
            // information.
            lastSequence = 0;
            continue;
        }
        auto sequence = r.number(NetLogPartKeyMessageSeq);
        // Larger, not larger by one: messages the kernel had already taken for the closed
        // connection may be missing.
        EXPECT_GT(sequence, lastSequence);
        lastSequence = sequence;
    }
    EXPECT_GE(lastConnection, 2);
}

TEST(NetLogEndToEnd, TLS)
{
    NetLogTestViewer viewer(true);
    NetLogClient* client
        = directClient(viewer.port(), NetLogOptionBufferUntilConnection | NetLogOptionUseSSL);
    for (int i = 0; i < 50; ++i)
        NetLogClientLogWithArguments(
            client, nullptr, 0, nullptr, std::nullopt, 1, "secret " + std::to_string(i));
    ASSERT_TRUE(viewer.waitUntil([](auto& r) { return r.size() >= 51; }));
    auto received = viewer.received();
    EXPECT_EQ(received[0].number(NetLogPartKeyMessageType), NetLogMessageTypeClientInfo);
    // Index 0 is the client information, so index 50 is the last of the 50 messages, numbered 49
    // in its text.
    EXPECT_EQ(received[50].text(NetLogPartKeyMessage), "secret 49");
    EXPECT_FALSE(viewer.streamFailed());
}

TEST(NetLogEndToEnd, QueueWaitsForAViewerThatComesLater)
{
    // Nothing listens on the port yet: the client keeps the queue and retries on its timer.
    std::unique_ptr<NetLogTestViewer> placeholder = std::make_unique<NetLogTestViewer>();
    uint16_t port = placeholder->port();
    placeholder.reset();
    NetLogClient* client = directClient(port);
    for (int i = 0; i < 5; ++i)
        NetLogClientLogWithArguments(
            client, nullptr, 0, nullptr, std::nullopt, 0, "queued " + std::to_string(i));
    EXPECT_FALSE(NetLogClientIsConnected(client));

    // Listen on the same port now (the retry comes within five seconds).
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Another process can take the port between the two binds; that says nothing about the client,
    // so the test is skipped rather than failed.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(listener);
        GTEST_SKIP() << "the port was taken meanwhile";
    }
    ::listen(listener, 1);
    // Fifteen seconds leave room for about three tries of a client that retries within five.
    pollfd ready { listener, POLLIN, 0 };
    ASSERT_EQ(::poll(&ready, 1, 15000), 1);
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    NetLogStreamDecoder decoder;
    std::vector<NetLogDecodedMessage> messages;
    // Six messages: the client information and the five queued ones. The poll before each read
    // makes a silent client fail the test instead of blocking it.
    while (messages.size() < 6) {
        pollfd in { connection, POLLIN, 0 };
        ASSERT_EQ(::poll(&in, 1, 15000), 1);
        uint8_t buffer[4096];
        ssize_t got = ::read(connection, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        decoder.append(buffer, size_t(got));
        while (auto message = decoder.next())
            messages.push_back(*message);
    }
    EXPECT_EQ(messages[0].find(NetLogPartKeyMessageType)->number, uint64_t(NetLogMessageTypeClientInfo));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(messages[size_t(i) + 1].find(NetLogPartKeyMessage)->bytes, "queued " + std::to_string(i));
    ::close(connection);
    ::close(listener);
}

TEST(NetLogEndToEnd, ConsoleOptionShowsMessages)
{
    ConsoleCapture console;
    NetLogClient* client = NetLogClientCreate();
    NetLogClientSetOptions(client, NetLogOptionConsole | NetLogOptionCaptureConsole);
    EXPECT_EQ(NetLogClientOptions(client), uint32_t(NetLogOptionConsole)); // console clears capture
    NetLogClientLogWithArguments(client, nullptr, 0, nullptr, std::nullopt, 0, "to the console");
    NetLogClientFlushWithTimeout(client, true, 10);
    // The line may show up after the first flush has returned, so the test looks again up to 1000
    // times, with a flush of at most 0.01 seconds in between.
    for (int i = 0; i < 1000 && console.text().find("to the console") == std::string::npos; ++i)
        NetLogClientFlushWithTimeout(client, true, 0.01);
    EXPECT_NE(console.text().find("      Main thread | to the console\n"), std::string::npos)
        << console.text();
}

TEST(NetLogEndToEnd, FlushAtExitGivesUpOnAStalledViewer)
{
    NetLogTestViewer viewer;
    // Stalled before the child starts, so the viewer reads nothing at all from it.
    viewer.setStalled(true);
    int out[2];
    // Nothing is written to this pipe. Both ends close on exec, and the child keeps the copy it
    // makes as descriptor 3, so the pipe hangs up when the child ends.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::string port = std::to_string(viewer.port());
    ChildErrors errors;
    pid_t child = ::fork();
    if (child == 0) {
        errors.redirectInChild();
        ::dup2(out[1], 3);
        ::setenv("NETLOG_EXIT_CHILD_PORT", port.c_str(), 1);
        ::execl("/proc/self/exe", "LoggingTests", "--gtest_filter=NetLogExitChild.*", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // The child's end of the pipe closes when it exits: wait for that, bounded.
    pollfd done { out[0], POLLIN, 0 };
    // Returns 1 when the child's end closes and 0 after 30 seconds. The parent has closed its own
    // writing end above; with that still open, the hang-up would not come.
    int ready = ::poll(&done, 1, 30000);
    int status = 0;
    // The child is reaped either way, after being killed if it hung. The assertion on ready waits
    // until this is done, because it would leave the test and the child behind.
    if (ready == 1) {
        ::waitpid(child, &status, 0);
    } else {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(out[0]);
    ASSERT_EQ(ready, 1) << "the child hung at exit";
    EXPECT_TRUE(WIFEXITED(status));
    // 127 here would mean that the exec itself failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
}

// Runs in the child of the test above only.
TEST(NetLogExitChild, LogsToAStalledViewerAndExits)
{
    const char* port = std::getenv("NETLOG_EXIT_CHILD_PORT");
    if (!port)
        GTEST_SKIP() << "runs as the child of FlushAtExitGivesUpOnAStalledViewer";
    NetLogClient* client = directClient(uint16_t(std::atoi(port)));
    // 2000 messages of 4000 bytes are 8 MB, more than the sockets take from a viewer that does not
    // read, so the queue is still full when the process exits.
    for (int i = 0; i < 2000; ++i)
        NetLogClientLogWithArguments(client, nullptr, 0, nullptr, std::nullopt, 0, std::string(4000, 'x'));
    // std::exit runs the exit handlers, which is what this test is about; the capture child below
    // ends with std::_Exit, which skips them.
    std::exit(0); // the exit handler flushes, waiting a few seconds at most
}

TEST(LKNetLogLogger, ForwardsMessages)
{
    resetLogging();
    NetLogTestViewer viewer;
    auto logger = LKNetLogLogger::makeWithClient(directClient(viewer.port()));
    EXPECT_EQ(logger->loggerQueue()->label(), "app.logging.NetLog");
    LKLog::addLogger(logger);
    LKLog::log(false, 3, LogFlagError, 0, "/src/DataModel/TRDataCenter.m", "saveContext", 87, nullptr,
        "failed %d", 5);
    LKLog::log(false, 3, LogFlagDebug, 0, "/src/x.m", "f", 1, nullptr, "debug");
    // The client information and two messages; the logger's own work is done on its queue, hence
    // the wait.
    ASSERT_TRUE(viewer.waitUntil([](auto& r) { return r.size() >= 3; }));
    auto received = viewer.received();
    expectLogMessage(received[1], "failed 5");
    EXPECT_EQ(received[1].number(NetLogPartKeyLevel), -1); // level 0 is left out
    // The tag is the file's name without its folder and extension.
    EXPECT_EQ(received[1].text(NetLogPartKeyTag), "TRDataCenter");
    EXPECT_EQ(received[1].text(NetLogPartKeyFilename), "/src/DataModel/TRDataCenter.m");
    EXPECT_EQ(received[1].number(NetLogPartKeyLineNumber), 87);
    EXPECT_EQ(received[1].text(NetLogPartKeyFunctionName), "saveContext");
    // Errors have level 0, warnings 1, information 2 and debug messages 3, so a higher number
    // means a less serious message.
    EXPECT_EQ(received[2].number(NetLogPartKeyLevel), 3);
    EXPECT_EQ(LKNetLogLogger::levelForFlag(LogFlagWarning), 1);
    EXPECT_EQ(LKNetLogLogger::levelForFlag(LogFlagInfo), 2);
    resetLogging();
}

TEST(LKNetLogLogger, OneSharedInstance)
{
    auto shared = LKNetLogLogger::sharedInstance();
    EXPECT_EQ(shared, LKNetLogLogger::sharedInstance());
    // With the shared logger in place, make gives null instead of a second one.
    EXPECT_EQ(LKNetLogLogger::make(), nullptr);
}

TEST(NetLogServiceBrowser, NamesMatchIgnoringCaseAndDiacritics)
{
    EXPECT_TRUE(NetLogServiceBrowser::namesMatch("Viewer", "VIEWER"));
    EXPECT_TRUE(NetLogServiceBrowser::namesMatch("Caf\xC3\xA9 Viewer", "cafe viewer"));
    EXPECT_FALSE(NetLogServiceBrowser::namesMatch("Viewer", "Other"));
    // Names of different lengths can match, since ß folds to ss. A name that is not valid UTF-8
    // matches neither the empty name nor its own valid beginning.
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        { "\xF0\x90\x90\xA8 \xC5\x89", "\xF0\x90\x90\x80 \xC5\x89", true }, // letters beyond the BMP fold
        { "Stra\xC3\x9F"
          "e",
            "STRASSE", true }, // full folding
        { "a\xF0\x9D\x85\xA7", "A", true }, // a mark beyond the BMP
        { "\xFF", "", false }, // not UTF-8: not an empty name
        { "Viewer\xFF", "Viewer", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetLogServiceBrowser::namesMatch(c.a, c.b), c.same) << c.a << " / " << c.b;
}

} // namespace

namespace {

// Console capture runs in a child process: it takes over the process's standard output and error.
TEST(NetLogCapture, CapturedLinesReachTheViewerWithCharactersWhole)
{
    NetLogTestViewer viewer;
    // The child waits for this pipe to close. Both ends close on exec; had the child kept a
    // writing end of its own, it would not see the parent close the other.
    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    std::string port = std::to_string(viewer.port());
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(release[0], 3);
        ::setenv("NETLOG_CAPTURE_CHILD_PORT", port.c_str(), 1);
        ::execl("/proc/self/exe", "LoggingTests", "--gtest_filter=NetLogCaptureChild.*", nullptr);
        ::_exit(127);
    }
    ::close(release[0]);
    // The 998 letters put the two bytes of é at places 999 and 1000, so a read of 999 bytes ends
    // between them.
    std::string cutLine = std::string(998, 'a') + "\xC3\xA9" + "z";
    // Goes through the whole list each time, as nothing fixes the order between the lines of
    // standard output and standard error. The long line may come in pieces, so it is enough that é
    // and the z after it stand together in one of them.
    bool arrived = viewer.waitUntil([&](auto& received) {
        bool cut = false, second = false, error = false;
        for (auto& r : received) {
            auto text = r.text(NetLogPartKeyMessage);
            auto tag = r.text(NetLogPartKeyTag);
            cut |= tag == "stdout" && text.find("\xC3\xA9z") != std::string::npos;
            second |= tag == "stdout" && text == "second line";
            error |= tag == "stderr" && text == "to stderr";
        }
        return cut && second && error;
    });
    ::close(release[1]); // lets the child end
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked after the child has been released and reaped, so a timeout does not leave it
    // running.
    EXPECT_TRUE(arrived);
    // The child's standard error goes to the viewer, a sanitizer's report with it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(viewer.streamFailed());
    for (auto& r : viewer.received()) {
        auto text = r.text(NetLogPartKeyMessage);
        EXPECT_TRUE(ChildErrors::sanitizerReportIn(text).empty()) << "the child's sanitizer report: " << text;
        // addString writes a question mark for a byte that is not valid UTF-8, so half an é sent
        // on its own would show up here.
        EXPECT_EQ(text.find('?'), std::string::npos) << "a character was cut";
        EXPECT_EQ(text.find("console line of the logging family"), std::string::npos)
            << "captured our own line";
    }
}

TEST(NetLogCaptureChild, WritesToItsConsole)
{
    const char* port = std::getenv("NETLOG_CAPTURE_CHILD_PORT");
    if (!port)
        GTEST_SKIP() << "runs as the child of CapturedLinesReachTheViewerWithCharactersWhole";
    NetLogClient* client = directClient(
        uint16_t(std::atoi(port)), NetLogOptionBufferUntilConnection | NetLogOptionCaptureConsole);
    // Nothing is logged through the client in this test, so it is started by hand, before the
    // first write that it has to capture.
    NetLogClientStart(client);
    // The "é" straddles the capture's 999-byte read.
    std::string out = std::string(998, 'a') + "\xC3\xA9" + "z\nsecond line\n";
    // Written straight to the descriptor, in one piece and without stdio's buffering, so the place
    // of the é in the stream is known.
    ASSERT_TRUE(LKWriteFully(STDOUT_FILENO, out.data(), out.size()));
    ASSERT_TRUE(LKWriteFully(STDERR_FILENO, "to stderr\n", 10));
    // Our own console lines do not go round through the capture.
    LKConsoleLog("console line of the logging family");
    char byte;
    // Blocks until the parent closes its end, which keeps the process alive while the captured
    // lines travel to the viewer.
    while (::read(3, &byte, 1) > 0) { } // until the parent has seen what it waits for
    // Ends without exit handlers and without the test runner's closing lines, which would go to
    // the captured output. A failed ASSERT above returns before this, and the runner's failing
    // status then reaches the parent.
    std::_Exit(0);
}

} // namespace
