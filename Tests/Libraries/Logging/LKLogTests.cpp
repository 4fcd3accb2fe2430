/*
 * Drives the logging core through the static calls of LKLog and checks what reaches the
 * RecordingLogger objects added to it. The added loggers and the processor count outlive a single
 * test, so the fixture resets them around each one. Synchronous calls can be checked as soon as
 * they return, while asynchronous ones need flushLog or another wait first. Several tests park the
 * logging queue or a logger behind a Gate, so that messages pile up in a known state before
 * delivery goes on.
 */
#include "LoggingTestSupport.h"

#include "Libraries/Logging/LKLogMessage.h"
#include "Libraries/Logging/LKLogPlatform.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/Support/HangGuard.h"

#include <atomic>
#include <gtest/gtest.h>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

class LKLogTest : public ::testing::Test {
protected:
    void SetUp() override { resetLogging(); }
    void TearDown() override
    {
        resetLogging();
        // Some tests set the processor count by hand. It is put back here, or the tests that
        // follow would run with a count that is not the machine's.
        LKLog::setProcessorCount(LKProcessorCount());
    }
};

void logWithFlag(int flag, const char* text, bool asynchronous = false)
{
    // The text travels as the argument of "%s", so a percent sign in it is not read as part of a
    // format.
    LKLog::log(asynchronous, 0, flag, 0, __FILE__, __func__, __LINE__, nullptr, "%s", text);
}

TEST_F(LKLogTest, LevelMaskChoosesFlags)
{
    auto all = RecordingLogger::make("test.all");
    auto errorsAndWarnings = RecordingLogger::make("test.ew");
    LKLog::addLogger(all);
    LKLog::addLoggerWithLogLevel(errorsAndWarnings, LogLevelErrorsAndWarnings);
    for (int flag : { LogFlagError, LogFlagWarning, LogFlagInfo, LogFlagDebug, LogFlagVerbose, 0 })
        logWithFlag(flag, std::to_string(flag).c_str());

    // The texts are the flag numbers themselves. Flag 0 has no bit in common with any mask, so
    // even the logger added without a level gets no line for it.
    EXPECT_EQ(all->lines(), (std::vector<std::string> { "1", "2", "4", "8", "16" }));
    EXPECT_EQ(errorsAndWarnings->lines(), (std::vector<std::string> { "1", "2" }));
}

TEST_F(LKLogTest, SynchronousCallReturnsAfterEveryLoggerWrote)
{
    // Fixed by hand so that the result does not depend on the machine that runs the test.
    LKLog::setProcessorCount(4);
    std::vector<std::shared_ptr<RecordingLogger>> loggers;
    for (int i = 0; i < 3; ++i) {
        loggers.push_back(RecordingLogger::make("test.sync" + std::to_string(i)));
        LKLog::addLogger(loggers.back());
    }
    for (int i = 0; i < 20; ++i) {
        logWithFlag(LogFlagError, "now");
        // Checked after each call with no flushLog in between. A logger still writing when log
        // returned would show i lines here instead of i + 1.
        for (auto& logger : loggers)
            ASSERT_EQ(logger->lines().size(), size_t(i + 1));
    }
}

TEST_F(LKLogTest, OneProcessorDeliversLoggerAfterLogger)
{
    LKLog::setProcessorCount(1);
    auto first = RecordingLogger::make("test.first");
    auto second = RecordingLogger::make("test.second");
    std::atomic<int> order { 0 };
    int firstSaw = -1, secondSaw = -1;
    // Each callback takes the next number from the shared counter, so the numbers 0 and 1 give the
    // order in which the loggers ran. The plain ints can be read below because the synchronous
    // call has returned by then.
    first->onMessage = [&](const LKLogMessage&) { firstSaw = order++; };
    second->onMessage = [&](const LKLogMessage&) { secondSaw = order++; };
    LKLog::addLogger(first);
    LKLog::addLogger(second);
    logWithFlag(LogFlagInfo, "x");
    EXPECT_EQ(firstSaw, 0);
    EXPECT_EQ(secondSaw, 1);
}

TEST_F(LKLogTest, LoggerAddedTwiceWritesTwiceAndRemoveTakesTheFirst)
{
    auto logger = RecordingLogger::make();
    auto other = RecordingLogger::make("test.other");
    LKLog::addLogger(logger);
    LKLog::addLogger(other);
    // A second entry for the same logger, with its own level. An error matches both entries, so
    // the single call below writes two lines.
    LKLog::addLoggerWithLogLevel(logger, LogFlagError);
    logWithFlag(LogFlagError, "a");
    EXPECT_EQ(logger->lines().size(), 2u);

    LKLog::removeLogger(logger);
    auto remaining = LKLog::allLoggers();
    ASSERT_EQ(remaining.size(), 2u);
    EXPECT_EQ(remaining[0], other);
    EXPECT_EQ(remaining[1], logger);
    // The second entry (errors only) stays: warnings no longer reach it.
    logWithFlag(LogFlagWarning, "b");
    logWithFlag(LogFlagError, "c");
    // "a" came through both entries. After the first was removed, "b" is a warning that the
    // errors-only entry turns away, and "c" passes once.
    EXPECT_EQ(logger->lines(), (std::vector<std::string> { "a", "a", "c" }));
    // Waits for notices still on their way to the loggers before the counts are read. Two entries
    // were added and one was taken out, hence two adds and one remove.
    LKLog::flushLog();
    EXPECT_EQ(logger->removes(), 1);
    EXPECT_EQ(logger->adds(), 2);
}

TEST_F(LKLogTest, NullsAndUnknownLoggersAreIgnored)
{
    auto logger = RecordingLogger::make();
    LKLog::addLogger(nullptr);
    LKLog::removeLogger(nullptr);
    // Removing a logger that was not added must leave no trace that would hinder the add on the
    // next line.
    LKLog::removeLogger(logger);
    LKLog::addLogger(logger);
    // The last argument is a null format. The call has to return without writing a line, and the
    // message after it must still get through.
    LKLog::log(false, 0, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, nullptr);
    logWithFlag(LogFlagError, "kept");
    EXPECT_EQ(logger->lines(), (std::vector<std::string> { "kept" }));
}

TEST_F(LKLogTest, ChangesKeepTheirPlaceAmongMessages)
{
    auto logger = RecordingLogger::make();
    // No logger is added yet when this is called. Adds and removes take their turn in the same
    // order as messages, so a message delivered late must still not reach a logger that was added
    // after the call.
    logWithFlag(LogFlagError, "before add", true);
    LKLog::addLogger(logger);
    logWithFlag(LogFlagError, "while added", true);
    LKLog::removeLogger(logger);
    logWithFlag(LogFlagError, "after remove", true);
    LKLog::flushLog();
    EXPECT_EQ(logger->lines(), (std::vector<std::string> { "while added" }));
}

TEST_F(LKLogTest, MessagesArriveInOrderFromManyThreads)
{
    auto logger = RecordingLogger::make();
    auto second = RecordingLogger::make("test.second");
    LKLog::addLogger(logger);
    LKLog::addLogger(second);
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([t] {
            // Each thread sends its own number as the context and its counter as the line number,
            // so a message alone tells which producer it came from and where it belongs in that
            // producer's sequence.
            for (int i = 0; i < 200; ++i)
                LKLog::log(true, 0, LogFlagInfo, t, __FILE__, __func__, i, nullptr, "%d", i);
        });
    for (auto& producer : producers)
        producer.join();
    LKLog::flushLog();
    auto messages = logger->messages();
    ASSERT_EQ(messages.size(), 800u);
    // Starts at -1 so that line number 0 counts as an advance. Only the order within one producer
    // is checked; the threads may interleave in any way.
    int last[4] = { -1, -1, -1, -1 };
    for (auto& message : messages) {
        EXPECT_GT(message->lineNumber(), last[message->logContext()]);
        last[message->logContext()] = message->lineNumber();
    }
    // Compares the shared pointers, so both loggers must have received the same message objects in
    // the same overall order, including how the threads interleaved.
    EXPECT_EQ(second->messages(), messages);
}

TEST_F(LKLogTest, ProducerBlocksWhenAThousandMessagesAreOutstanding)
{
    auto logger = RecordingLogger::make();
    Gate release;
    // Holds the logger inside its first message. Nothing finishes, so no slot is given back until
    // the gate opens.
    logger->onMessage = [&](const LKLogMessage&) { release.wait(); };
    LKLog::addLogger(logger);

    std::mutex mutex;
    std::condition_variable changed;
    int returned = 0;
    std::thread producer([&] {
        // One call more than the cap of 1000, so exactly one call has to wait.
        for (int i = 0; i < 1001; ++i) {
            LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, i, nullptr, "%d", i);
            std::lock_guard lock(mutex);
            ++returned;
            changed.notify_all();
        }
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, hangGuard, [&] { return returned == 1000; }));
        // The 1001st call waits for a free slot.
        EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return returned > 1000; }));
    }
    release.open();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, hangGuard, [&] { return returned == 1001; }));
    }
    producer.join();
    // The join only shows that the log calls returned. The last messages may still be on their way
    // to the logger.
    LKLog::flushLog();
    EXPECT_EQ(logger->messages().size(), 1001u);
}

TEST_F(LKLogTest, FlagZeroPassesThroughWithoutTakingASlotForGood)
{
    // If a message that no logger wants kept its slot, the 1001st call below would block for good
    // and the test would hang.
    auto logger = RecordingLogger::make();
    LKLog::addLogger(logger);
    // Far more than the cap: each delivery step gives its slot back.
    for (int i = 0; i < 1500; ++i)
        LKLog::log(true, 0, 0, 0, __FILE__, __func__, i, nullptr, "nothing");
    LKLog::flushLog();
    EXPECT_TRUE(logger->messages().empty());
}

TEST_F(LKLogTest, FlushReachesEveryLoggerAndWillTerminateFlushes)
{
    auto a = RecordingLogger::make("test.a");
    auto b = RecordingLogger::make("test.b");
    LKLog::addLogger(a);
    LKLog::addLogger(b);
    LKLog::flushLog();
    EXPECT_EQ(a->flushes(), 1);
    EXPECT_EQ(b->flushes(), 1);
    // No flushLog follows, so a count of 2 also shows that both loggers were flushed by the time
    // this call returned.
    LKLog::applicationWillTerminate();
    EXPECT_EQ(a->flushes(), 2);
    EXPECT_EQ(b->flushes(), 2);
}

TEST_F(LKLogTest, MessageCarriesTheCallersPlace)
{
    auto logger = RecordingLogger::make();
    LKLog::addLogger(logger);
    auto queue = DispatchQueue::make("test.caller-queue");
    queue->sync([] { LKLog::log(false, 3, LogFlagError, 7, "/a/b/TRLoginRequest.src", "save", 87, nullptr, "x %@", std::string("y")); });
    auto messages = logger->messages();
    ASSERT_EQ(messages.size(), 1u);
    auto& m = *messages[0];
    EXPECT_EQ(*m.logMsg(), "x y");
    EXPECT_EQ(m.logLevel(), 3);
    EXPECT_EQ(m.logContext(), 7);
    EXPECT_EQ(m.lineNumber(), 87);
    EXPECT_EQ(m.fileName(), "TRLoginRequest");
    EXPECT_EQ(m.methodName(), "save");
    EXPECT_EQ(m.queueLabel(), "test.caller-queue");
    EXPECT_NEAR(m.timestamp().timeIntervalSince1970, Date::now().timeIntervalSince1970, 5);
}

TEST_F(LKLogTest, PerClassLevels)
{
    int level = 3;
    // The level of a registered class lives with the caller. The core reads and writes it through
    // these two callbacks, which is why the set call below changes the local variable.
    LKLog::registerClass("TRRegistered", [&] { return level; }, [&](int l) { level = l; });
    EXPECT_TRUE(LKLog::isRegisteredClass("TRRegistered"));
    EXPECT_FALSE(LKLog::isRegisteredClass("TRPlain"));
    EXPECT_EQ(LKLog::logLevelForClassWithName("TRRegistered"), 3);
    LKLog::setLogLevelForClassWithName(31, "TRRegistered");
    EXPECT_EQ(level, 31);
    // A name without a registration gives -1. Setting a level for such a name, as the next line
    // does, only has to return without failing.
    EXPECT_EQ(LKLog::logLevelForClassWithName("TRPlain"), -1);
    LKLog::setLogLevelForClassWithName(1, "TRPlain");
    auto names = LKLog::registeredClassNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "TRRegistered"), names.end());
}

} // namespace

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSNotificationCenter.h"

namespace {

TEST_F(LKLogTest, WillTerminateNotificationFlushesBeforeThePostReturns)
{
    auto logger = RecordingLogger::make();
    LKLog::addLogger(logger);
    LKLog::loggingQueue(); // the core is set up and observing
    NSNotificationCenter::defaultCenter()->postNotificationName("UIApplicationWillTerminateNotification");
    // Read straight after the post, with no other wait, so a flush that was merely queued could
    // still show 0 here.
    EXPECT_EQ(logger->flushes(), 1);
}

} // namespace

namespace {

TEST_F(LKLogTest, ArgumentsWithADescriptionPrintIt)
{
    auto logger = RecordingLogger::make();
    LKLog::addLogger(logger);
    Error error = Error::make("TestDomain", 7, "it broke");
    LKLog::log(false, 3, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, "failed: %@ (%d)", error, 7);
    ASSERT_EQ(logger->lines().size(), 1u);
    // The expected text is built from description() itself, so the wording of Error may change
    // without breaking this test. The "(7)" shows that the object used up exactly one argument and
    // the number after it was still read correctly.
    EXPECT_EQ(logger->lines()[0], "failed: " + error.description() + " (7)");
}

// Loggers may hold output back only while more asynchronous messages wait behind the current one.
TEST_F(LKLogTest, BacklogCountsTheMessagesQueuedBehind)
{
    auto recorder = RecordingLogger::make();
    std::vector<bool> backlog;
    recorder->onMessage = [&](const LKLogMessage&) { backlog.push_back(LKLogHasBacklog()); };
    LKLog::addLogger(recorder);
    LKLog::flushLog();
    Gate gate;
    // Parks the logging queue, so that a, b and c are all waiting before the first of them is
    // delivered. Without this the first message could be written before the second was logged, and
    // the backlog would depend on timing.
    LKLog::loggingQueue()->async([&] { gate.wait(); });
    for (const char* text : { "a", "b", "c" })
        logWithFlag(LogFlagInfo, text, true);
    gate.open();
    // An empty block that runs after the work already queued, so the three messages have been
    // delivered before the synchronous one is logged.
    LKLog::loggingQueue()->sync([] { });
    logWithFlag(LogFlagInfo, "sync");
    // When a is written, b and c wait behind it; when b is written, c does; c has nothing behind
    // it, and neither has the synchronous message.
    EXPECT_EQ(backlog, (std::vector<bool> { true, true, false, false }));
    EXPECT_FALSE(LKLogHasBacklog());
}

// A message carries the name the program gave its thread, and none for a thread it did not name
// (the kernel's name of a pool thread is only inherited from whoever started it).
TEST_F(LKLogTest, ThreadNameIsTheOneTheProgramGave)
{
    auto logger = RecordingLogger::make();
    LKLog::addLogger(logger);
    auto logHere = [] { LKLog::log(false, 0, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, "here"); };

    logHere(); // the main thread: unnamed
    DispatchQueue::make("test.pool-queue")->async(logHere);
    auto named = NSThread::make([&] {
        NSThread::currentThread()->setName("worker-7");
        logHere();
    });
    named->start();
    // This name is given only to the kernel's thread and not through NSThread, so the message must
    // carry an empty name.
    std::thread plain([&] {
        pthread_setname_np(pthread_self(), "kernel-only");
        logHere();
    });
    plain.join();
    // The pool queue and the named thread are not joined, so the test waits until all four
    // messages have arrived.
    ASSERT_TRUE(logger->waitForMessages(4));
    // A multiset, because the threads may finish in any order while the three empty names still
    // have to be counted.
    std::multiset<std::string> names;
    for (auto& m : logger->messages())
        names.insert(m->threadName());
    EXPECT_EQ(names, (std::multiset<std::string> { "", "", "", "worker-7" }));
}

// Batches: messages that arrive together travel to the loggers together. None of it may change
// the order a producer sees, the cap, synchronous calls, flushes or will-terminate.

// Records, at each flush, how many messages it had received by then.
class FlushCountingLogger : public RecordingLogger {
public:
    static std::shared_ptr<FlushCountingLogger> make(std::string name)
    {
        return std::shared_ptr<FlushCountingLogger>(new FlushCountingLogger(std::move(name)));
    }
    void flush() override
    {
        // The count is taken before the lock, so _flushMutex is not held during a call into the
        // base class.
        size_t received = messages().size();
        std::lock_guard lock(_flushMutex);
        _seenAtFlush.push_back(received);
    }
    std::vector<size_t> seenAtFlush()
    {
        std::lock_guard lock(_flushMutex);
        return _seenAtFlush;
    }

private:
    using RecordingLogger::RecordingLogger;
    std::mutex _flushMutex;
    std::vector<size_t> _seenAtFlush;
};

TEST_F(LKLogTest, ManyProducersKeepTheirOrderThroughBatches)
{
    auto all = RecordingLogger::make("test.batch-all");
    auto errors = RecordingLogger::make("test.batch-errors");
    std::atomic<int> slowdown { 0 };
    // A logger that takes its time, so batches pile up behind it.
    all->onMessage = [&](const LKLogMessage&) {
        // Gives way on every 64th message only, which disturbs the timing without making the 12000
        // messages slow.
        if (++slowdown % 64 == 0)
            std::this_thread::yield();
    };
    LKLog::addLogger(all);
    LKLog::addLoggerWithLogLevel(errors, LogFlagError);
    // 8 * 1500 is 12000 messages, well above the cap of 1000, so producers may also have to wait
    // for slots in the middle of the run.
    constexpr int producers = 8, each = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < producers; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < each; ++i)
                LKLog::log(true, 0, i % 3 == 0 ? LogFlagError : LogFlagInfo, t, __FILE__, __func__, i, nullptr, "%d", i);
        });
    for (auto& thread : threads)
        thread.join();
    LKLog::flushLog();
    // Walks the messages of one logger and returns how many there were. Line numbers have to grow
    // within each producer but need not follow on directly, so the same check suits the
    // errors-only logger, which sees 0, 3, 6 and so on.
    auto check = [&](const std::vector<std::shared_ptr<LKLogMessage>>& messages, bool errorsOnly) {
        std::vector<int> last(producers, -1);
        size_t count = 0;
        for (auto& m : messages) {
            EXPECT_GT(m->lineNumber(), last[size_t(m->logContext())]);
            last[size_t(m->logContext())] = m->lineNumber();
            if (errorsOnly) {
                EXPECT_EQ(m->logFlag(), LogFlagError);
            }
            ++count;
        }
        return count;
    };
    EXPECT_EQ(check(all->messages(), false), size_t(producers * each));
    // Errors are the multiples of 3 from 0 to 1497, and (1500 + 2) / 3 rounds down to 500. With 8
    // producers that makes 4000.
    EXPECT_EQ(check(errors->messages(), true), size_t(producers * ((each + 2) / 3)));
}

// A synchronous call in the middle of a burst returns once it, and every message its thread logged
// before it, has been written; what the thread logs afterwards comes after it.
TEST_F(LKLogTest, SynchronousCallInTheMiddleOfABurst)
{
    auto logger = RecordingLogger::make();
    auto other = RecordingLogger::make("test.other");
    LKLog::addLogger(logger);
    LKLog::addLogger(other);
    LKLog::flushLog();
    Gate gate;
    // Keeps the queue busy so that messages can gather before the synchronous call, which then has
    // to wait for everything ahead of it.
    LKLog::loggingQueue()->async([&] { gate.wait(); });
    std::vector<std::string> seenBySync;
    std::thread producer([&] {
        for (int i = 0; i < 50; ++i)
            LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, i, nullptr, "a%d", i);
        LKLog::log(false, 0, LogFlagError, 0, __FILE__, __func__, 0, nullptr, "sync");
        // Taken on the producer's own thread right after the synchronous call, before anything
        // else is logged. A line that was not yet written when the call returned would be missing
        // here.
        seenBySync = logger->lines();
        for (int i = 0; i < 50; ++i)
            LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, i, nullptr, "b%d", i);
    });
    // Another producer keeps adding to the batches meanwhile.
    std::thread noise([] {
        for (int i = 0; i < 200; ++i)
            LKLog::log(true, 0, LogFlagInfo, 1, __FILE__, __func__, i, nullptr, "n%d", i);
    });
    gate.open();
    // seenBySync is filled by the producer without a lock, so it may be read only after this join.
    producer.join();
    noise.join();
    LKLog::flushLog();

    // Leaves out the lines of the noise thread, which start with 'n' and may land anywhere. The
    // producer's own lines start with 'a', 's' or 'b'.
    auto own = [](const std::vector<std::string>& lines) {
        std::vector<std::string> result;
        for (auto& line : lines)
            if (line[0] != 'n')
                result.push_back(line);
        return result;
    };
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i)
        expected.push_back("a" + std::to_string(i));
    expected.push_back("sync");
    EXPECT_EQ(own(seenBySync), expected);
    ASSERT_EQ(other->lines().size(), logger->lines().size());
    for (int i = 0; i < 50; ++i)
        expected.push_back("b" + std::to_string(i));
    EXPECT_EQ(own(logger->lines()), expected);
    // Compares the complete lists, noise included: both loggers must agree on how the two threads
    // interleaved.
    EXPECT_EQ(logger->lines(), other->lines());
}

// The cap counts messages waiting in a batch that has not reached the loggers yet.
TEST_F(LKLogTest, CapReachedInsideABatch)
{
    auto logger = RecordingLogger::make();
    LKLog::addLogger(logger);
    LKLog::flushLog();
    Gate gate;
    // Here the queue itself is blocked and not a logger, so the messages that use up the cap have
    // not reached any logger yet.
    LKLog::loggingQueue()->async([&] { gate.wait(); });
    std::mutex mutex;
    std::condition_variable changed;
    int returned = 0;
    std::thread producer([&] {
        for (int i = 0; i < 1200; ++i) {
            LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, i, nullptr, "%d", i);
            std::lock_guard lock(mutex);
            ++returned;
            changed.notify_all();
        }
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, hangGuard, [&] { return returned == 1000; }));
        EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return returned > 1000; }));
    }
    // Shows that the 1000 messages counted so far are all still waiting.
    EXPECT_TRUE(logger->messages().empty());
    gate.open();
    producer.join();
    LKLog::flushLog();
    auto messages = logger->messages();
    ASSERT_EQ(messages.size(), 1200u);
    // With a single producer the overall order is exact: message i carries line i, including the
    // 200 calls that went over the cap.
    for (int i = 0; i < 1200; ++i)
        EXPECT_EQ(messages[size_t(i)]->lineNumber(), i);
}

// flushLog and will-terminate, called while a batch is still on its way, return only after the
// batch reached every logger and each logger flushed after it.
TEST_F(LKLogTest, FlushAndWillTerminateWithABatchInFlight)
{
    auto a = FlushCountingLogger::make("test.flush-a");
    auto b = FlushCountingLogger::make("test.flush-b");
    LKLog::addLogger(a);
    LKLog::addLogger(b);
    LKLog::flushLog();
    for (int round = 0; round < 2; ++round) {
        Gate gate;
        LKLog::loggingQueue()->async([&] { gate.wait(); });
        for (int i = 0; i < 100; ++i)
            LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, i, nullptr, "%d", i);
        // The flush or the post below blocks this thread until the queue moves on, so the gate has
        // to be opened from another thread.
        std::thread opener([&] { gate.open(); });
        if (round == 0)
            LKLog::flushLog();
        else
            NSNotificationCenter::defaultCenter()->postNotificationName("UIApplicationWillTerminateNotification");
        opener.join();
        size_t expected = size_t(100 * (round + 1));
        for (auto& logger : { a, b }) {
            EXPECT_EQ(logger->messages().size(), expected) << round;
            // The flush before the loop left one entry and each round adds one, so there are 2
            // after round 0 and 3 after round 1.
            ASSERT_EQ(logger->seenAtFlush().size(), size_t(round + 2));
            // The latest flush must have seen the full count, 100 and then 200, as messages are
            // kept from round to round. A flush that overtook the batch would have recorded fewer.
            EXPECT_EQ(logger->seenAtFlush().back(), expected) << round;
        }
    }
}

} // namespace

// A malformed or mismatched format never throws out of a log call: the format itself is logged
// behind a marker, and the console is told once per format however often it is used.
TEST_F(LKLogTest, MalformedFormatsAreLoggedAsTheirTextAndReportedOnce)
{
    // Tells which argument goes with a format: none, the string "x" or the number 7.
    enum Arguments { None, Text, Number };
    const struct {
        const char* format;
        Arguments arguments;
    } cases[] = { { "wrote %n bytes", None }, { "user %s", None }, { "user %1$s", Text }, { "at 100%", None },
        { "%", None }, { "count %d", Text }, { "name %s", Number }, { "%s and %s", Text }, { "%*d", Text },
        { "%.*f", Text }, { "%q", Number }, { "%ld", Text }, { "%@", None }, { "%p", Number }, { "%-", None },
        { "%c", Text }, { "%f", Text } };
    // Static, so that repeating the test in one process gives new format texts. Reports come once
    // per format, and a text used before would bring no report on the second run.
    static int run = 0;
    std::string tag = "[run " + std::to_string(++run) + "] ";
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    LKSetConsoleDescriptor(pipeEnds[1]);
    auto logger = RecordingLogger::make();
    LKLog::addLogger(logger);
    std::vector<std::string> expected;
    // The second pass has to log each format again but must not add to the console.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            std::string format = tag + c.format;
            EXPECT_NO_THROW({
                if (c.arguments == None)
                    LKLog::log(
                        false, 3, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, format.c_str());
                else if (c.arguments == Text)
                    LKLog::log(false, 3, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr,
                        format.c_str(), "x");
                else
                    LKLog::log(
                        false, 3, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, format.c_str(), 7);
            }) << format;
            expected.push_back("[malformed log format] " + format);
        }
    }
    // A well-formed format still formats.
    LKLog::log(false, 3, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, "%s%%", "100");
    expected.push_back("100%");
    // The console goes back to stderr before the pipe's write end is closed, so that nothing is
    // reported to a closed descriptor. The write end has to be closed before the loop below,
    // because read returns 0 only when no writer is left.
    LKSetConsoleDescriptor(STDERR_FILENO);
    ::close(pipeEnds[1]);
    std::string console;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        console.append(buffer, size_t(n));
    ::close(pipeEnds[0]);

    // 17 formats in two passes and the well-formed one at the end make 35 lines, in the order of
    // the calls.
    EXPECT_EQ(logger->lines(), expected);
    for (const auto& c : cases) {
        // The closing quote is part of the search text. Without it the bare "%" would also match
        // the reports of "%q", "%c" and others, and would look as if it had been reported twice.
        std::string line = std::string("LKLog: malformed log format \"") + tag + c.format + "\"";
        size_t first = console.find(line);
        EXPECT_NE(first, std::string::npos) << c.format << "\n" << console;
        if (first != std::string::npos) {
            EXPECT_EQ(console.find(line, first + 1), std::string::npos) << "reported twice: " << c.format;
        }
    }
}
