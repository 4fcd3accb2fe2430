#include "Libraries/Logging/LKLog.h"

#include "Libraries/Logging/LKLogPlatform.h"
#include "Libraries/Logging/LKLoggerNode.h"
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

// The largest number of messages accepted and not yet delivered to every logger.
constexpr long maximumOutstandingMessages = 1000;

struct ClassLevel {
    std::function<int()> logLevel;
    std::function<void(int)> setLogLevel;
};

struct LoggingCore {
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<DispatchGroup> group;
    std::shared_ptr<DispatchSemaphore> queueSemaphore;
    std::atomic<unsigned> processorCount { 1 };
    // Messages accepted whose delivery step has not ended, and synchronous calls among them.
    // Producers and the delivery step both write these: a cache line of their own.
    alignas(64) std::atomic<long> undelivered { 0 };
    std::atomic<long> synchronousWaiting { 0 };
    alignas(64) std::vector<std::shared_ptr<LKLoggerNode>> loggers; // only on `queue`
    std::shared_ptr<Object> terminateObserver;

    std::mutex classesMutex;
    std::map<std::string, ClassLevel> classes;

    LoggingCore()
    {
        loggers.reserve(4);
        queue = DispatchQueue::make("app.logging");
        queue->setSpecific(&LoggingCore::queueKey, const_cast<char*>(&LoggingCore::queueKey));
        group = DispatchGroup::make();
        queueSemaphore = DispatchSemaphore::make(maximumOutstandingMessages);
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

void deliveryStep(const std::shared_ptr<LKLogMessage>& message)
{
    auto& c = core();
    if (c.processorCount.load(std::memory_order_relaxed) <= 1) {
        for (auto& node : c.loggers) {
            if (message->logFlag() & node->logLevel())
                node->loggerQueue()->sync([&] { node->logger()->logMessage(message); });
        }
    } else {
        // The others work on the message at the same time as the last one, which runs right here
        // (a sync onto an idle serial queue): one thread hop less for every message.
        const LKLoggerNode* last = nullptr;
        for (auto& node : c.loggers)
            if (message->logFlag() & node->logLevel())
                last = node.get();
        bool others = false;
        for (auto& node : c.loggers) {
            if (!(message->logFlag() & node->logLevel()) || node.get() == last)
                continue;
            c.group->async(node->loggerQueue(), [node, message] { node->logger()->logMessage(message); });
            others = true;
        }
        if (last)
            last->loggerQueue()->sync([&] { last->logger()->logMessage(message); });
        if (others)
            c.group->wait();
    }
    c.undelivered.fetch_sub(1, std::memory_order_release);
    c.queueSemaphore->signal();
}

void flushStep()
{
    auto& c = core();
    for (auto& node : c.loggers)
        c.group->async(node->loggerQueue(), [node] { node->logger()->flush(); });
    c.group->wait();
}

} // namespace

bool LKIsOnGlobalLoggingQueue() { return DispatchQueue::currentSpecific(&LoggingCore::queueKey) != nullptr; }

bool LKLogHasBacklog()
{
    auto& c = core();
    return c.synchronousWaiting.load(std::memory_order_seq_cst) == 0
        && c.undelivered.load(std::memory_order_acquire) > 1;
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
    c.queueSemaphore->wait();
    if (asynchronously) {
        c.undelivered.fetch_add(1, std::memory_order_relaxed);
        c.queue->async([message = std::move(message)] { deliveryStep(message); });
    } else {
        // Counted before queueing, so no logger holds back output the caller waits for.
        c.synchronousWaiting.fetch_add(1, std::memory_order_seq_cst);
        c.undelivered.fetch_add(1, std::memory_order_relaxed);
        c.queue->sync([&] { deliveryStep(message); });
        c.synchronousWaiting.fetch_sub(1, std::memory_order_relaxed);
    }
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
