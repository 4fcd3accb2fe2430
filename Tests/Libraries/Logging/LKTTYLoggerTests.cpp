/*
 * Checks the terminal logger and the system log logger by what they put out. Terminal output goes
 * into a pipe and system log records into a recording sink, so exact text can be compared. Colour
 * is followed from the environment to a colour setup, from there to the escape codes of a profile,
 * and at last to the rules that choose a profile for a message. Logging through the fixture is
 * synchronous, so output can be read as soon as the call returns.
 */
#include "LoggingTestSupport.h"

#include "Libraries/Logging/LKASLLogger.h"
#include "Libraries/Logging/LKContextBlacklistFilterLogFormatter.h"
#include "Libraries/Logging/LKTTYLogger.h"
#include "Tests/Support/HangGuard.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads what a console logger wrote into a pipe.
class Pipe {
public:
    // Non-blocking, so that text() stops at an empty pipe instead of waiting for more.
    Pipe() { (void)::pipe2(_fds, O_CLOEXEC | O_NONBLOCK); }
    ~Pipe()
    {
        ::close(_fds[0]);
        ::close(_fds[1]);
    }
    int writeEnd() const { return _fds[1]; }
    // Drains the pipe and returns everything read since this object was made, not just the new
    // part. Callers note the earlier size and cut it off with substr.
    std::string text()
    {
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(_fds[0], buffer, sizeof buffer)) > 0)
            _text.append(buffer, size_t(n));
        return _text;
    }

private:
    int _fds[2] { -1, -1 };
    std::string _text;
};

class Upper : public Object, public LKLogFormatter {
public:
    // Puts the text in angle brackets and leaves its case alone. The null result for "drop" makes
    // the logger leave the message out.
    LKLogText formatLogMessage(const LKLogMessage& m) override
    {
        if (*m.logMsg() == "drop")
            return nullptr;
        return LKMakeLogText("<" + *m.logMsg() + ">");
    }
};

class LKTTYLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { resetLogging(); }
    void TearDown() override { resetLogging(); }
    void log(int flag, int context, const std::string& text, LKLogTag tag = nullptr)
    {
        LKLog::log(false, 0, flag, context, __FILE__, __func__, 1, tag, "%@", text);
    }
};

TEST(LKTTYLoggerColorSetup, ChosenByTheEnvironment)
{
    // In these rows the terminal type is matched without regard to case, but "YES" is not: "yes"
    // turns nothing on. The second variable has an effect only where no terminal type is given;
    // vt100 with "YES" still gets no colours.
    struct Case {
        const char* term;
        const char* consoleColors;
        bool colorTTY;
        size_t tableSize;
        bool rgb;
    } cases[] = {
        { "xterm-256color", nullptr, true, 240, false },
        { "XTERM-COLOR", nullptr, true, 16, false },
        { "vt100", nullptr, false, 0, false },
        { "vt100", "YES", false, 0, false },
        { nullptr, "yes", false, 0, false },
        { nullptr, "YES", false, 0, true },
        { nullptr, nullptr, false, 0, false },
    };
    for (auto& c : cases) {
        auto setup = LKTTYLoggerColorSetup::forEnvironment(c.term, c.consoleColors);
        EXPECT_EQ(setup.isaColorTTY, c.colorTTY) << (c.term ? c.term : "-");
        EXPECT_EQ(setup.colors.size(), c.tableSize) << (c.term ? c.term : "-");
        EXPECT_EQ(setup.isaRGBConsole, c.rgb) << (c.consoleColors ? c.consoleColors : "-");
    }
}

TEST(LKTTYLoggerColorProfile, EscapeCodesPerDialect)
{
    auto red = LKColor::fromBytes(214, 57, 30);
    auto on256 = LKTTYLoggerColorProfile::make(red, std::nullopt, 1, 0, LKTTYLoggerColorSetup::forEnvironment("xterm-256color", nullptr));
    EXPECT_EQ(on256->fgCode(), "\033[38;5;124m");
    EXPECT_EQ(on256->bgCode(), "");
    EXPECT_EQ(on256->resetCode(), "\033[0m");

    auto on16 = LKTTYLoggerColorProfile::make(red, LKColor::fromBytes(0, 0, 0), 1, 0, LKTTYLoggerColorSetup::forEnvironment("xterm-color", nullptr));
    // 31 and 40 are the standard codes for red text and a black background.
    EXPECT_EQ(on16->fgCode(), "\033[31m");
    EXPECT_EQ(on16->bgCode(), "\033[40m");

    auto rgb = LKTTYLoggerColorProfile::make(red, std::nullopt, 1, 0, LKTTYLoggerColorSetup::forEnvironment(nullptr, "YES"));
    EXPECT_EQ(rgb->fgCode(), "\033[fg214,57,30;");
    EXPECT_EQ(rgb->resetCode(), "\033[;");
    EXPECT_NE(rgb->description().find("mask:1 ctxt:0 fg:214,57,30 bg:0,0,0 fgCode:(null)"), std::string::npos);

    // Without colour support all three codes are empty even though both colours were given, so
    // joining them must give an empty string.
    auto plain = LKTTYLoggerColorProfile::make(red, red, 1, 0, LKTTYLoggerColorSetup::forEnvironment("vt100", nullptr));
    EXPECT_EQ(plain->fgCode() + plain->bgCode() + plain->resetCode(), "");
}

TEST(LKTTYLoggerColorProfile, NearestTableColourFirstOfEquals)
{
    auto setup = LKTTYLoggerColorSetup::forEnvironment("xterm-color", nullptr);
    EXPECT_EQ(setup.codeIndexForColor(LKColor::fromBytes(0, 0, 0)), 0u);
    EXPECT_EQ(setup.codeIndexForColor(LKColor::fromBytes(250, 58, 30)), 9u);
    // An empty table also gives 0, so the index alone does not show that the table has an entry to
    // use.
    EXPECT_EQ(LKTTYLoggerColorSetup().codeIndexForColor(LKColor::fromBytes(1, 2, 3)), 0u);
}

TEST_F(LKTTYLoggerTest, FormattedAndUnformattedLines)
{
    Pipe out;
    auto logger = LKTTYLogger::makeWithOutput(out.writeEnd(), LKTTYLoggerColorSetup());
    LKLog::addLogger(logger);
    log(1, 0, "plain");
    auto line = out.text();
    // "yyyy-MM-dd HH:mm:ss:SSS <app>[<pid>:<thread>] plain\n"
    ASSERT_GT(line.size(), 24u);
    EXPECT_EQ(line[4], '-');
    // The date and time down to the seconds take up positions 0 to 18. The colon is at 19, the
    // milliseconds at 20 to 22, and the space before the application name at 23.
    EXPECT_EQ(line[19], ':');
    std::string prefix = " " + logger->appName() + "[" + std::to_string(::getpid()) + ":";
    EXPECT_EQ(line.substr(23, prefix.size()), prefix);
    EXPECT_EQ(line.substr(line.size() - 8), "] plain\n");

    logger->setLogFormatter(std::make_shared<Upper>());
    log(1, 0, "shout\n");
    log(1, 0, "drop");
    log(1, 0, "x");
    // The formatter's bracket comes after the message's own line break, so the logger still adds
    // one of its own. The dropped message leaves not even an empty line.
    EXPECT_EQ(out.text().substr(line.size()), "<shout\n>\n<x>\n");

    // A formatter that gives back the message's own text leaves the line unformatted.
    logger->setLogFormatter(LKContextBlacklistFilterLogFormatter::make());
    log(1, 0, "own");
    EXPECT_NE(out.text().find("] own\n"), std::string::npos);
}

// Milliseconds are the fraction times 1000 cut to a whole number, never more than 999.
TEST_F(LKTTYLoggerTest, MillisecondsStayWithinThreeDigits)
{
    struct Case {
        double fraction;
        const char* millis;
    } cases[] = { { 0.0, ":000 " }, { 0.25, ":250 " }, { 0.9994, ":999 " }, { 0.9999997, ":999 " } };
    for (auto& c : cases) {
        Pipe out;
        auto logger = LKTTYLogger::makeWithOutput(out.writeEnd(), LKTTYLoggerColorSetup());
        auto m = LKLogMessage::make(LKMakeLogText("t"), 0, 1, 0, __FILE__, __func__, 1, nullptr, 0);
        // 0.9999997 is the telling case: rounded it would give 1000 and a fourth digit, but cut
        // off it gives 999.
        m->setTimestamp(Date::fromTimeIntervalSince1970(1425690301.0 + c.fraction));
        // Handed to the logger directly and not through LKLog, because the test has to choose the
        // message's time itself.
        logger->logMessage(m);
        auto line = out.text();
        ASSERT_GT(line.size(), 24u);
        EXPECT_EQ(line.substr(19, 5), c.millis) << c.fraction << ": " << line;
    }
}

TEST_F(LKTTYLoggerTest, LongTextIsWrittenWhole)
{
    Pipe out;
    auto logger = LKTTYLogger::makeWithOutput(out.writeEnd(), LKTTYLoggerColorSetup());
    logger->setLogFormatter(std::make_shared<Upper>());
    LKLog::addLogger(logger);
    std::string text(4094, 'x'); // with the angle brackets: exactly 4096 bytes
    log(1, 0, text);
    // The line break comes on top of the 4096 bytes, so 4097 bytes must arrive.
    EXPECT_EQ(out.text(), "<" + text + ">\n");
}

// A line far larger than the pipe, whose writer is interrupted by signals while the pipe is full:
// each interrupted write returns short (or fails with EINTR), and the rest must still follow.
TEST_F(LKTTYLoggerTest, InterruptedAndShortWritesLoseNothing)
{
    // Unlike the Pipe class this one blocks, since the writer has to get stuck in its write when
    // the pipe is full.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The kernel may round the size up. The call returns the real capacity, and the loop below
    // relies on that number to tell when the pipe is full.
    int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    struct sigaction interrupt {};
    // The handler does nothing but has to exist, because SIGUSR1 ends the process by default.
    interrupt.sa_handler = [](int) { };
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = 0; // no restart: a blocked write comes back early
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);

    // The formatter runs on the thread that goes on to write the line. It stores that thread's id,
    // so that the test can aim its signals at it, and then opens the gate.
    class Writer : public Object, public LKLogFormatter {
    public:
        LKLogText formatLogMessage(const LKLogMessage& m) override
        {
            thread.store(::pthread_self());
            known.open();
            return LKMakeLogText(*m.logMsg());
        }
        std::atomic<pthread_t> thread {};
        Gate known;
    };
    auto writer = std::make_shared<Writer>();
    auto logger = LKTTYLogger::makeWithOutput(fds[1], LKTTYLoggerColorSetup());
    logger->setLogFormatter(writer);
    LKLog::addLogger(logger);
    std::string text;
    // Counting numbers rather than one repeated letter, so that a lost, doubled or swapped stretch
    // changes the text.
    for (int i = 0; text.size() < 100000; ++i)
        text += std::to_string(i) + ' ';
    std::string expected = text + "end\n";

    // Synchronous, from another thread: this one reads the pipe.
    std::thread producer([&] { log(1, 0, text + "end"); });
    // The thread id must be stored before the first signal is sent.
    writer->known.wait();
    std::string received;
    int interruptions = 0;
    auto giveUp = std::chrono::steady_clock::now() + hangGuard;
    while (received.size() < expected.size()) {
        // Read only once the writer has filled the pipe (or written everything): then it is blocked
        // in its write when the signal comes, whatever the scheduler does.
        int queued = 0;
        for (;;) {
            ::ioctl(fds[0], FIONREAD, &queued);
            if (queued >= capacity || received.size() + size_t(queued) >= expected.size()
                || std::chrono::steady_clock::now() > giveUp)
                break;
            std::this_thread::yield();
        }
        // A signal is sent only when the pipe is full and more is still to come, as only then is
        // there a blocked write to interrupt.
        if (queued >= capacity && received.size() + size_t(queued) < expected.size()) {
            ::pthread_kill(writer->thread.load(), SIGUSR1);
            ++interruptions;
        }
        pollfd in { fds[0], POLLIN, 0 };
        if (::poll(&in, 1, 10000) != 1)
            break;
        // A whole pipe's worth: the writer can fill it again only once it is empty.
        std::string buffer(size_t(capacity), '\0');
        ssize_t got = ::read(fds[0], buffer.data(), buffer.size());
        if (got <= 0)
            break;
        received.append(buffer.data(), size_t(got));
    }
    producer.join();
    LKLog::removeLogger(logger);
    // Waits until the removal has gone through, because the logger must be done with the write end
    // before it is closed below.
    LKLog::flushLog();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::close(fds[0]);
    ::close(fds[1]);
    // Without a single interruption the text could arrive whole and the test would have shown
    // nothing.
    EXPECT_GT(interruptions, 0);
    ASSERT_EQ(received.size(), expected.size());
    // A plain truth check, so that a failure does not print two strings of some 100000 characters.
    EXPECT_TRUE(received == expected) << "the line lost or mangled bytes";
}

TEST_F(LKTTYLoggerTest, ColourRules)
{
    Pipe out;
    auto setup = LKTTYLoggerColorSetup::forEnvironment(nullptr, "YES");
    auto logger = LKTTYLogger::makeWithOutput(out.writeEnd(), setup);
    logger->setLogFormatter(std::make_shared<Upper>());
    LKLog::addLogger(logger);
    EXPECT_FALSE(logger->colorsEnabled());
    logger->setColorsEnabled(true); // loads the error and warning rules
    EXPECT_TRUE(logger->colorsEnabled());
    log(1, 0, "e");
    log(4, 0, "i");
    // The error gets its colour code before the text and the reset after the line break. Flag 4
    // has no rule yet, so its line carries no codes at all.
    EXPECT_EQ(out.text(), "\033[fg214,57,30;<e>\n\033[;<i>\n");

    // An exact context wins over any context; among any-context rules the last one wins.
    logger->setForegroundColorForFlagContext(LKColor::fromBytes(0, 0, 255), std::nullopt, 2, 5);
    logger->setForegroundColorForFlagContext(LKColor::fromBytes(0, 255, 0), std::nullopt, 2 | 4, LogContextAny);
    size_t before = out.text().size();
    log(2, 5, "w5");
    log(2, 6, "w6");
    // Context 5 takes its exact rule, blue, although the green rule was set later. Context 6 falls
    // to the any-context rules, where green comes after the default for warnings.
    EXPECT_EQ(out.text().substr(before), "\033[fg0,0,255;<w5>\n\033[;\033[fg0,255,0;<w6>\n\033[;");

    // Tags: a tag's rule first, then the flag rules for a tag without one.
    LKLogTag tag = std::make_shared<Upper>();
    LKLogTag otherTag = std::make_shared<Upper>();
    logger->setForegroundColorForTag(std::nullopt, LKColor::fromBytes(255, 255, 255), tag);
    before = out.text().size();
    log(1, 0, "t", tag);
    log(1, 0, "u", otherTag);
    // The tag's rule has no text colour, and none is filled in from the error rule: only the
    // background code is written.
    EXPECT_EQ(out.text().substr(before), "\033[bg255,255,255;<t>\n\033[;\033[fg214,57,30;<u>\n\033[;");

    // Clearing for a flag looks for context 0: the default rule (any context) stays.
    logger->clearColorsForFlag(1);
    logger->clearColorsForTag(tag);
    before = out.text().size();
    log(1, 0, "still");
    log(1, 0, "t", tag);
    // With its own rule gone, the tagged message is coloured by the flag rules again.
    EXPECT_EQ(out.text().substr(before), "\033[fg214,57,30;<still>\n\033[;\033[fg214,57,30;<t>\n\033[;");

    logger->clearAllColors();
    before = out.text().size();
    log(1, 0, "none");
    EXPECT_EQ(out.text().substr(before), "<none>\n");
}

TEST(LKTTYLogger, OneSharedInstance)
{
    auto shared = LKTTYLogger::sharedInstance();
    EXPECT_EQ(shared, LKTTYLogger::sharedInstance());
    // Plain make gives null, so callers go through sharedInstance. The tests that need their own
    // output use makeWithOutput or makeWithSink.
    EXPECT_EQ(LKTTYLogger::make(), nullptr);
    EXPECT_EQ(shared->loggerQueue()->label(), "app.logging.ttyLogger");
    EXPECT_EQ(LKASLLogger::make(), nullptr);
    EXPECT_EQ(LKASLLogger::sharedInstance()->loggerQueue()->label(), "app.logging.aslLogger");
}

class RecordingSink : public LKSystemLogSink {
public:
    void sendRecord(int priority, const std::string& text) override
    {
        std::lock_guard lock(mutex);
        records.emplace_back(priority, text);
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> records;
};

TEST_F(LKTTYLoggerTest, SystemLogPriorities)
{
    auto sink = std::make_shared<RecordingSink>();
    auto logger = LKASLLogger::makeWithSink(sink);
    LKLog::addLogger(logger);
    for (int flag : { 1, 2, 4, 8, 16, 3 })
        log(flag, 0, "flag " + std::to_string(flag));
    log(1, 0, "100%d done");
    logger->setLogFormatter(std::make_shared<Upper>());
    log(1, 0, "drop");
    log(1, 0, "formatted");
    // The five single flags map to 1 to 5 in order. Flag 3 has two bits set, matches none of them
    // and gets 5, like flag 16. "100%d done" arrives unchanged, so the text is not read as a
    // format, and the dropped message leaves no record.
    std::vector<std::pair<int, std::string>> expected = { { 1, "flag 1" }, { 2, "flag 2" }, { 3, "flag 4" },
        { 4, "flag 8" }, { 5, "flag 16" }, { 5, "flag 3" }, { 1, "100%d done" }, { 1, "<formatted>" } };
    EXPECT_EQ(sink->records, expected);
}

} // namespace
