/*
 * Tests how a log message is turned into text or dropped, and how a logger swaps its formatter.
 * Most formatter tests build a message by hand and call the formatter directly, so null stands for
 * a dropped message and a returned pointer can be compared with the message's own text. Two tests
 * send messages through the process-wide LKLog instead, so they reset it at both ends and flush
 * before reading what a RecordingLogger collected. A global environment fixes the time zone first,
 * because the expected date text is local time.
 */
#include "LoggingTestSupport.h"

#include "Libraries/Logging/LKContextBlacklistFilterLogFormatter.h"
#include "Libraries/Logging/LKContextWhitelistFilterLogFormatter.h"
#include "Libraries/Logging/LKDispatchQueueLogFormatter.h"
#include "Libraries/Logging/LKMultiFormatter.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <gtest/gtest.h>
#include <unicode/ucal.h>

namespace {

// Fixed local time for the date texts.
class LocalTimeZone : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("TZ", "Asia/Shanghai", 1);
        // localtime_r need not reread TZ by itself, so tzset makes the new zone take effect.
        tzset();
        // ICU keeps a default zone of its own, which a later change of TZ might not reach.
        UErrorCode status = U_ZERO_ERROR;
        ucal_setDefaultTimeZone(u"Asia/Shanghai", &status);
    }
};
// Registering during static initialisation puts SetUp ahead of every test. GoogleTest owns and
// deletes the object.
const auto* const localTimeZone = ::testing::AddGlobalTestEnvironment(new LocalTimeZone);

// 2015-05-02 14:03:09.007 in Shanghai (UTC+8).
constexpr double may2 = 1430546589.007;

std::shared_ptr<LKLogMessage> message(const char* text, int context = 0)
{
    auto m = LKLogMessage::make(LKMakeLogText(text), 0, LogFlagInfo, context, "/src/File.cpp", "fn", 1, nullptr, 0);
    return m;
}

// Counts the messages it sees and prefixes their text.
class PrefixFormatter : public Object, public LKLogFormatter {
public:
    explicit PrefixFormatter(std::string prefix) : _prefix(std::move(prefix)) { }
    LKLogText formatLogMessage(const LKLogMessage& m) override
    {
        ++calls;
        lastContext = m.logContext();
        return LKMakeLogText(_prefix + *m.logMsg());
    }
    void didAddToLogger(LKLogger&) override { ++adds; }
    void willRemoveFromLogger(LKLogger&) override { ++removes; }
    // Atomic because a logger may call its formatter on a queue's thread while the test reads the
    // counts on its own.
    std::atomic<int> calls { 0 }, adds { 0 }, removes { 0 };
    // Starts at -1, a context no message here uses, so "never called" stays distinguishable.
    int lastContext { -1 };

private:
    std::string _prefix;
};

TEST(LKMultiFormatter, ChainsAndStopsAtNull)
{
    auto chain = LKMultiFormatter::make();
    auto m = message("raw", 5);
    EXPECT_EQ(chain->formatLogMessage(*m), m->logMsg()); // empty chain: the message's own text

    auto whitelist = LKContextWhitelistFilterLogFormatter::make();
    whitelist->addToWhitelist(1);
    auto a = std::make_shared<PrefixFormatter>("a:");
    auto b = std::make_shared<PrefixFormatter>("b:");
    // The order added is the order run. The filter goes first so that a rejected message reaches
    // neither prefixer.
    chain->addFormatter(whitelist);
    chain->addFormatter(a);
    chain->addFormatter(b);
    EXPECT_TRUE(chain->isFormattingWithFormatter(a));
    EXPECT_EQ(chain->formatters().size(), 3u);

    // Each formatter gets the text the one before it returned: "x" passes the whitelist, becomes
    // "a:x", then "b:a:x".
    EXPECT_EQ(*chain->formatLogMessage(*message("x", 1)), "b:a:x");
    EXPECT_EQ(chain->formatLogMessage(*message("x", 2)), nullptr);
    EXPECT_EQ(a->calls, 1); // never asked once the filter said null
    EXPECT_EQ(a->lastContext, 1);

    chain->removeFormatter(whitelist);
    EXPECT_EQ(*chain->formatLogMessage(*message("y", 2)), "b:a:y");
    chain->removeAllFormatters();
    EXPECT_TRUE(chain->formatters().empty());
    EXPECT_EQ(a->adds, 0); // the chain passes no add/remove on
}

TEST(ContextFilters, ReturnTheMessagesOwnText)
{
    auto black = LKContextBlacklistFilterLogFormatter::make();
    black->addToBlacklist(3);
    auto listed = message("listed", 3);
    auto other = message("other", 4);
    EXPECT_EQ(black->formatLogMessage(*listed), nullptr);
    EXPECT_EQ(black->formatLogMessage(*other), other->logMsg()); // the same object
    black->removeFromBlacklist(3);
    // Removing a context that was never listed must be harmless.
    black->removeFromBlacklist(99);
    EXPECT_TRUE(black->blacklist().empty());

    auto white = LKContextWhitelistFilterLogFormatter::make();
    white->addToWhitelist(4);
    EXPECT_TRUE(white->isOnWhitelist(4));
    EXPECT_EQ(white->formatLogMessage(*other), other->logMsg());
    EXPECT_EQ(white->formatLogMessage(*listed), nullptr);
}

TEST(LKDispatchQueueLogFormatter, MainThreadLine)
{
    auto formatter = LKDispatchQueueLogFormatter::make();
    auto m = message("done");
    m->setTimestamp(Date::fromTimeIntervalSince1970(may2));
    m->setQueueLabel(DispatchQueue::main()->label());
    // The double nearest to this time ends in about .00699997, so cutting off the milliseconds
    // instead of rounding would print 006.
    EXPECT_EQ(*formatter->formatLogMessage(*m), "2015-05-02 14:03:09:007 [main] done");
}

TEST(LKDispatchQueueLogFormatter, LabelChoiceAndLength)
{
    auto formatter = LKDispatchQueueLogFormatter::make();
    auto m = message("t");
    m->setQueueLabel("");
    m->setThreadName("worker-thread");
    m->setMachThreadID(0x1a03);
    // An empty queue label falls through to the thread name, which wins over the thread number.
    EXPECT_EQ(formatter->queueThreadLabelForLogMessage(*m), "worker-thread");
    formatter->setMaxQueueLength(4);
    EXPECT_EQ(formatter->queueThreadLabelForLogMessage(*m), "work");
    // Zero lifts the limit again; it does not cut the label to nothing.
    formatter->setMaxQueueLength(0);

    formatter->setMinQueueLength(6);
    m->setQueueLabel(DispatchQueue::main()->label());
    // Padding comes after the replacement: "main" has four characters, so two spaces on the right
    // fill it to six.
    EXPECT_EQ(formatter->queueThreadLabelForLogMessage(*m), "main  ");
    formatter->setMinQueueLength(0);

    // A shared root queue from an unnamed thread: the thread number, never replaced.
    for (auto label : { std::string("com.apple.root.default-priority"), DispatchQueue::global()->label() }) {
        m->setQueueLabel(label);
        m->setThreadName("");
        // The number is printed as lower-case hex without a prefix, so 0x1a03 gives "1a03".
        EXPECT_EQ(formatter->queueThreadLabelForLogMessage(*m), "1a03") << label;
    }
    formatter->setReplacementString("never", "1a03");
    EXPECT_EQ(formatter->queueThreadLabelForLogMessage(*m), "1a03");
}

TEST(LKDispatchQueueLogFormatter, Replacements)
{
    auto formatter = LKDispatchQueueLogFormatter::make();
    EXPECT_EQ(formatter->replacementStringForQueueLabel("com.apple.main-thread"), "main");
    formatter->setReplacementString("ui", "com.apple.main-thread");
    EXPECT_EQ(formatter->replacementStringForQueueLabel("com.apple.main-thread"), "ui");
    // The one main-thread entry applies to our main queue too.
    auto onMain = message("t");
    onMain->setQueueLabel(DispatchQueue::main()->label());
    EXPECT_EQ(formatter->queueThreadLabelForLogMessage(*onMain), "ui");
    // Passing nullopt removes the entry, the built-in one included, and the label then appears
    // unreplaced.
    formatter->setReplacementString(std::nullopt, "com.apple.main-thread");
    EXPECT_EQ(formatter->queueThreadLabelForLogMessage(*onMain), "com.apple.main-thread");
    formatter->setReplacementString("net", "app.network");
    auto m = message("t");
    m->setQueueLabel("app.network");
    EXPECT_EQ(formatter->queueThreadLabelForLogMessage(*m), "net");
    formatter->setReplacementString(std::nullopt, "app.network");
    EXPECT_EQ(formatter->replacementStringForQueueLabel("app.network"), std::nullopt);
    EXPECT_EQ(formatter->queueThreadLabelForLogMessage(*m), "app.network");
}

TEST(LKDispatchQueueLogFormatter, ServesSeveralLoggersFromTheirThreads)
{
    resetLogging();
    auto formatter = LKDispatchQueueLogFormatter::make();
    std::vector<std::shared_ptr<RecordingLogger>> loggers;
    for (int i = 0; i < 3; ++i) {
        loggers.push_back(RecordingLogger::make("test.dq" + std::to_string(i)));
        // All three loggers share one formatter but have their own queues, so it can be called
        // from several threads at once.
        loggers.back()->setLogFormatter(formatter);
        LKLog::addLogger(loggers.back());
    }
    for (int i = 0; i < 50; ++i)
        LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, i, nullptr, "n%d", i);
    LKLog::flushLog();
    for (auto& logger : loggers) {
        auto lines = logger->lines();
        // Must be an ASSERT: the indexing below needs all 50 lines to be there.
        ASSERT_EQ(lines.size(), 50u);
        EXPECT_EQ(lines[49].substr(lines[49].size() - 4), " n49");
        // Index 4 is the dash after a four-digit year, which shows that the line begins with the
        // date.
        EXPECT_EQ(lines[0][4], '-');
    }
    resetLogging();
}

TEST(LKAbstractLogger, NewFormatterAppliesExactlyAfterTheCall)
{
    resetLogging();
    auto logger = RecordingLogger::make();
    auto first = std::make_shared<PrefixFormatter>("1:");
    auto second = std::make_shared<PrefixFormatter>("2:");
    LKLog::addLogger(logger);
    logger->setLogFormatter(first);
    LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, 1, nullptr, "a");
    // "a" may still be queued here. It must keep the first formatter, so the swap has to take its
    // place in line behind the messages already logged.
    logger->setLogFormatter(second);
    LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, 1, nullptr, "b");
    logger->setLogFormatter(second); // the same one again: nothing is sent
    LKLog::flushLog();
    EXPECT_EQ(logger->lines(), (std::vector<std::string> { "1:a", "2:b" }));
    EXPECT_EQ(logger->logFormatter(), second);
    EXPECT_EQ(first->adds, 1);
    EXPECT_EQ(first->removes, 1);
    EXPECT_EQ(second->adds, 1);
    EXPECT_EQ(second->removes, 0);
    // No flush follows, so the formatter must have been told of its removal by the time the getter
    // has answered null.
    logger->setLogFormatter(nullptr);
    EXPECT_EQ(logger->logFormatter(), nullptr);
    EXPECT_EQ(second->removes, 1);
    resetLogging();
}

TEST(LKAbstractLogger, KnowsItsQueues)
{
    auto logger = RecordingLogger::make("test.queues");
    EXPECT_EQ(logger->loggerQueue()->label(), "test.queues");
    EXPECT_FALSE(logger->isOnInternalLoggerQueue());
    EXPECT_FALSE(logger->isOnGlobalLoggingQueue());
    bool onOwn = false, onGlobal = false;
    // sync returns only after the block has run, so the captured locals are set before they are
    // checked.
    logger->loggerQueue()->sync([&] { onOwn = logger->isOnInternalLoggerQueue(); });
    LKLog::loggingQueue()->sync([&] { onGlobal = logger->isOnGlobalLoggingQueue(); });
    EXPECT_TRUE(onOwn);
    EXPECT_TRUE(onGlobal);
}

} // namespace
