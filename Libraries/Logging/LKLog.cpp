#include "Libraries/Logging/LKLog.h"

#include "Libraries/Logging/LKLogPlatform.h"
#include "Libraries/Logging/LKLoggerNode.h"
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace {

// The largest number of messages accepted and not yet delivered to every logger.
constexpr long maximumOutstandingMessages = 1000;
// Below this many messages a batch goes to its loggers one after the other on the logging thread:
// handing it to other threads would cost more than the writing.
constexpr size_t parallelBatchSize = 32;

// Where the messages of one producing thread go back to be freed. A message's memory comes from
// its producer's allocator arena; freeing it on the logging thread would fight the producer for
// that arena's lock on every message. The logging thread hands delivered messages back here (one
// lock per batch), and the producer frees them on its next log call.
struct ProducerReturns {
    std::mutex mutex;
    std::vector<std::shared_ptr<LKLogMessage>> returned; // under `mutex`
    std::vector<std::shared_ptr<LKLogMessage>> freeing;  // the producer's own
    std::atomic<bool> hasReturned { false };

    void freeReturned()
    {
        if (!hasReturned.load(std::memory_order_acquire))
            return;
        {
            std::lock_guard lock(mutex);
            freeing.swap(returned);
            hasReturned.store(false, std::memory_order_relaxed);
        }
        freeing.clear();
    }
};

// At most this many messages wait for their producer to free them; beyond, the logging thread
// frees them itself (a thread that logged a burst and went quiet keeps little).
constexpr size_t maximumReturned = 2048;

const std::shared_ptr<ProducerReturns>& producerReturns()
{
    thread_local std::shared_ptr<ProducerReturns> returns = std::make_shared<ProducerReturns>();
    return returns;
}

struct MessageBatch {
    std::vector<std::shared_ptr<LKLogMessage>> messages;
    // Runs of messages by producer: each run ends at its index (exclusive).
    std::vector<std::pair<size_t, std::shared_ptr<ProducerReturns>>> producers;

    void append(std::shared_ptr<LKLogMessage> message, const std::shared_ptr<ProducerReturns>& producer)
    {
        messages.push_back(std::move(message));
        if (!producers.empty() && producers.back().second == producer)
            producers.back().first = messages.size();
        else
            producers.emplace_back(messages.size(), producer);
    }
    // Gives each message back to its producer, then forgets them.
    void giveBack()
    {
        size_t start = 0;
        for (auto& [end, producer] : producers) {
            {
                std::lock_guard lock(producer->mutex);
                size_t room = producer->returned.size() < maximumReturned ? maximumReturned - producer->returned.size() : 0;
                for (size_t i = start; i < end && room > 0; ++i, --room)
                    producer->returned.push_back(std::move(messages[i]));
                producer->hasReturned.store(true, std::memory_order_release);
            }
            start = end;
        }
        messages.clear();
        producers.clear();
    }
};

struct ClassLevel {
    std::function<int()> logLevel;
    std::function<void(int)> setLogLevel;
};

struct LoggingCore {
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<DispatchGroup> group;
    std::atomic<unsigned> processorCount { 1 };
    std::vector<std::shared_ptr<LKLoggerNode>> loggers; // only on `queue`
    std::shared_ptr<Object> terminateObserver;

    // Asynchronous messages wait here in batches, oldest first. Each batch has one drain block on
    // `queue`; a producer joins the newest batch only while nothing else was queued behind that
    // block (`sealedAt`), so a message never overtakes a change queued before it.
    alignas(64) std::mutex pendingMutex;
    std::condition_variable slotFreed;
    std::deque<MessageBatch> batches;
    std::vector<MessageBatch> spareBatches; // emptied vectors kept for reuse
    bool newestOpen { false };
    uint64_t sealedAt { 0 };
    long outstanding { 0 }; // accepted, not yet delivered to every logger
    long slotWaiters { 0 };
    std::atomic<long> synchronousWaiting { 0 };

    std::mutex classesMutex;
    std::map<std::string, ClassLevel> classes;

    LoggingCore()
    {
        loggers.reserve(4);
        queue = DispatchQueue::make("app.logging");
        queue->setSpecific(&LoggingCore::queueKey, const_cast<char*>(&LoggingCore::queueKey));
        group = DispatchGroup::make();
        processorCount = LKProcessorCount();
        // Called on the posting thread, so every logger has flushed when the post returns.
        terminateObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
            "UIApplicationWillTerminateNotification", nullptr, nullptr,
            [](const NSNotification&) { LKLog::applicationWillTerminate(); });
    }

    static const char queueKey;
};

const char LoggingCore::queueKey = 0;

LoggingCore& core()
{
    // Made once; never destroyed, so blocks still queued at exit find it intact.
    static LoggingCore* shared = new LoggingCore;
    return *shared;
}

// While a logger works through a batch: how many of its messages follow the current one.
thread_local size_t tls_remainingInBatch = 0;

void addStep(std::shared_ptr<LKLogger> logger, int level)
{
    std::shared_ptr<DispatchQueue> loggerQueue = logger->loggerQueue();
    if (!loggerQueue) {
        auto name = logger->loggerName();
        loggerQueue = DispatchQueue::make(name ? *name : std::string());
    }
    core().loggers.push_back(LKLoggerNode::nodeWithLogger(logger, loggerQueue, level));
    loggerQueue->async([logger] { logger->didAddLogger(); });
}

void removeStep(const std::shared_ptr<LKLogger>& logger)
{
    auto& loggers = core().loggers;
    for (auto it = loggers.begin(); it != loggers.end(); ++it) {
        if ((*it)->logger() != logger)
            continue;
        auto node = *it;
        node->loggerQueue()->async([node] { node->logger()->willRemoveLogger(); });
        loggers.erase(it);
        return;
    }
}

void removeAllStep()
{
    for (auto& node : core().loggers)
        node->loggerQueue()->async([node] { node->logger()->willRemoveLogger(); });
    core().loggers.clear();
}

// Waits (on the caller's thread) until fewer than the cap are outstanding, then takes a slot.
void takeSlotLocked(LoggingCore& c, std::unique_lock<std::mutex>& lock)
{
    if (c.outstanding >= maximumOutstandingMessages) {
        DispatchBlockingScope blocking;
        ++c.slotWaiters;
        c.slotFreed.wait(lock, [&] { return c.outstanding < maximumOutstandingMessages; });
        --c.slotWaiters;
    }
    ++c.outstanding;
}

void giveBackSlots(LoggingCore& c, long count)
{
    std::lock_guard lock(c.pendingMutex);
    c.outstanding -= count;
    if (c.slotWaiters > 0)
        c.slotFreed.notify_all();
}

// Gives the batch to every logger whose level takes any of it, each the messages it takes, in
// order, on the logger's own queue; returns when all of them are done.
void deliverBatch(std::span<const std::shared_ptr<LKLogMessage>> batch)
{
    auto& c = core();
    struct Share {
        LKLoggerNode* node;
        std::span<const std::shared_ptr<LKLogMessage>> messages;
    };
    std::vector<std::vector<std::shared_ptr<LKLogMessage>>> filtered;
    filtered.reserve(c.loggers.size());
    std::vector<Share> shares;
    shares.reserve(c.loggers.size());
    for (auto& node : c.loggers) {
        int level = node->logLevel();
        size_t taken = 0;
        for (auto& message : batch)
            if (message->logFlag() & level)
                ++taken;
        if (taken == 0)
            continue;
        if (taken == batch.size()) {
            shares.push_back({ node.get(), batch });
            continue;
        }
        auto& own = filtered.emplace_back();
        own.reserve(taken);
        for (auto& message : batch)
            if (message->logFlag() & level)
                own.push_back(message);
        shares.push_back({ node.get(), own });
    }
    auto give = [](const Share& share) { share.node->logger()->logMessages(share.messages); };
    if (shares.size() <= 1 || batch.size() < parallelBatchSize || c.processorCount.load(std::memory_order_relaxed) <= 1) {
        // One after the other, each inline on its idle queue (a sync): no thread hand-off.
        for (auto& share : shares)
            share.node->loggerQueue()->sync([&] { give(share); });
        return;
    }
    // The others work on the batch at the same time as the last one, which runs right here.
    for (size_t i = 0; i + 1 < shares.size(); ++i)
        c.group->async(shares[i].node->loggerQueue(), [&give, &share = shares[i]] { give(share); });
    shares.back().node->loggerQueue()->sync([&] { give(shares.back()); });
    c.group->wait();
}

// The drain block of the oldest batch, on the logging queue.
void drainStep()
{
    auto& c = core();
    MessageBatch batch;
    {
        std::lock_guard lock(c.pendingMutex);
        batch = std::move(c.batches.front());
        c.batches.pop_front();
        if (c.batches.empty())
            c.newestOpen = false;
    }
    deliverBatch(batch.messages);
    long count = long(batch.messages.size());
    batch.giveBack();
    {
        std::lock_guard lock(c.pendingMutex);
        c.outstanding -= count;
        if (c.slotWaiters > 0)
            c.slotFreed.notify_all();
        if (c.spareBatches.size() < 4 && batch.messages.capacity() <= 4096)
            c.spareBatches.push_back(std::move(batch));
    }
}

void flushStep()
{
    auto& c = core();
    for (auto& node : c.loggers)
        c.group->async(node->loggerQueue(), [node] { node->logger()->flush(); });
    c.group->wait();
}

} // namespace

void LKLogger::logMessages(std::span<const std::shared_ptr<LKLogMessage>> messages)
{
    for (size_t i = 0; i < messages.size(); ++i) {
        tls_remainingInBatch = messages.size() - i - 1;
        logMessage(messages[i]);
    }
    tls_remainingInBatch = 0;
}

bool LKIsOnGlobalLoggingQueue() { return DispatchQueue::currentSpecific(&LoggingCore::queueKey) != nullptr; }

bool LKLogHasBacklog()
{
    auto& c = core();
    if (c.synchronousWaiting.load(std::memory_order_seq_cst) != 0)
        return false;
    if (tls_remainingInBatch > 0)
        return true;
    std::lock_guard lock(c.pendingMutex);
    return !c.batches.empty();
}

std::shared_ptr<DispatchQueue> LKLog::loggingQueue() { return core().queue; }

void LKLog::addLogger(std::shared_ptr<LKLogger> logger) { addLoggerWithLogLevel(std::move(logger), LogLevelAll); }

void LKLog::addLoggerWithLogLevel(std::shared_ptr<LKLogger> logger, int level)
{
    if (!logger)
        return;
    core().queue->async([logger = std::move(logger), level] { addStep(logger, level); });
}

void LKLog::removeLogger(const std::shared_ptr<LKLogger>& logger)
{
    if (!logger)
        return;
    core().queue->async([logger] { removeStep(logger); });
}

void LKLog::removeAllLoggers()
{
    core().queue->async([] { removeAllStep(); });
}

std::vector<std::shared_ptr<LKLogger>> LKLog::allLoggers()
{
    std::vector<std::shared_ptr<LKLogger>> result;
    core().queue->sync([&] {
        for (auto& node : core().loggers)
            result.push_back(node->logger());
    });
    return result;
}

std::string LKLogTextForBadFormat(const char* format, const char* reason)
{
    // Each bad format is reported once; a process that makes endless distinct ones stops being
    // told after this many.
    constexpr size_t kMostReported = 1000;
    struct Reported {
        std::mutex lock;
        std::set<std::string> formats;
    };
    // Made once and never destroyed, as the core is: a thread may log a bad format while exit
    // runs the destructors of statics.
    static Reported* reported = new Reported;
    bool report = false;
    {
        std::lock_guard guard(reported->lock);
        if (reported->formats.size() < kMostReported)
            report = reported->formats.insert(format).second;
    }
    if (report)
        LKConsoleLog("LKLog: malformed log format \"%s\": %s", format, reason);
    return std::string("[malformed log format] ") + format;
}

void LKLog::logText(bool asynchronous, int level, int flag, int context, const char* file, const char* function,
    int line, LKLogTag tag, LKLogText text)
{
    if (!text)
        return;
    queueLogMessage(LKLogMessage::make(std::move(text), level, flag, context, file, function, line, std::move(tag), 0),
        asynchronous);
}

void LKLog::queueLogMessage(std::shared_ptr<LKLogMessage> message, bool asynchronously)
{
    auto& c = core();
    if (!asynchronously) {
        // Counted before queueing, so no logger holds back output the caller waits for.
        c.synchronousWaiting.fetch_add(1, std::memory_order_seq_cst);
        {
            std::unique_lock lock(c.pendingMutex);
            takeSlotLocked(c, lock);
        }
        // Behind every batch queued so far, delivered on this thread when the queue lets it.
        const std::shared_ptr<LKLogMessage>* one = &message;
        try {
            c.queue->sync([&] { deliverBatch({ one, 1 }); });
        } catch (...) {
            giveBackSlots(c, 1);
            c.synchronousWaiting.fetch_sub(1, std::memory_order_relaxed);
            throw;
        }
        giveBackSlots(c, 1);
        c.synchronousWaiting.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    auto& producer = producerReturns();
    producer->freeReturned();
    std::unique_lock lock(c.pendingMutex);
    takeSlotLocked(c, lock);
    if (c.newestOpen && c.queue->enqueuedCount() == c.sealedAt) {
        // The newest batch's drain block is still the last thing queued: join it.
        c.batches.back().append(std::move(message), producer);
        return;
    }
    if (!c.spareBatches.empty()) {
        c.batches.push_back(std::move(c.spareBatches.back()));
        c.spareBatches.pop_back();
    } else {
        c.batches.emplace_back().messages.reserve(64);
    }
    c.batches.back().append(std::move(message), producer);
    c.newestOpen = true;
    c.sealedAt = c.queue->asyncCounted(drainStep);
}

void LKLog::flushLog()
{
    core().queue->sync([] { flushStep(); });
}

void LKLog::applicationWillTerminate() { flushLog(); }

unsigned LKLog::processorCount() { return core().processorCount.load(); }
void LKLog::setProcessorCount(unsigned count) { core().processorCount.store(count ? count : 1); }

void LKLog::registerClass(const std::string& className, std::function<int()> logLevel,
    std::function<void(int)> setLogLevel)
{
    auto& c = core();
    std::lock_guard lock(c.classesMutex);
    if (logLevel && setLogLevel)
        c.classes[className] = { std::move(logLevel), std::move(setLogLevel) };
}

bool LKLog::isRegisteredClass(const std::string& className)
{
    auto& c = core();
    std::lock_guard lock(c.classesMutex);
    return c.classes.count(className) > 0;
}

std::vector<std::string> LKLog::registeredClasses() { return registeredClassNames(); }

std::vector<std::string> LKLog::registeredClassNames()
{
    auto& c = core();
    std::lock_guard lock(c.classesMutex);
    std::vector<std::string> names;
    names.reserve(c.classes.size());
    for (auto& [name, _] : c.classes)
        names.push_back(name);
    return names;
}

int LKLog::logLevelForClassWithName(const std::string& className)
{
    std::function<int()> getter;
    {
        auto& c = core();
        std::lock_guard lock(c.classesMutex);
        auto it = c.classes.find(className);
        if (it == c.classes.end())
            return -1;
        getter = it->second.logLevel;
    }
    return getter();
}

void LKLog::setLogLevelForClassWithName(int level, const std::string& className)
{
    std::function<void(int)> setter;
    {
        auto& c = core();
        std::lock_guard lock(c.classesMutex);
        auto it = c.classes.find(className);
        if (it == c.classes.end())
            return;
        setter = it->second.setLogLevel;
    }
    setter(level);
}
