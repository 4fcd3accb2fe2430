// The logging framework against raw peers on the same work:
// (a) asynchronous messages through LKLog to the file logger, from 1 and 8 producers, against an
//     asynchronous file logger of a widely used C++ logging library on the same messages;
// (b) the file logger's write path against plain O_APPEND write() of the same formatted lines;
// (c) the synchronous error report with the three standard loggers installed against three raw
//     write() calls of the line.
#include "Libraries/Logging/LKASLLogger.h"
#include "Libraries/Logging/LKFileLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/LKLogFileFormatterDefault.h"
#include "Libraries/Logging/LKLogFileManagerDefault.h"
#include "Libraries/Logging/LKTTYLogger.h"
#include "Platform/Foundation/NSFileManager.h"

#include "Bench/MedianReporter.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int messagesPerRound = 100000;

std::string temporaryDirectory()
{
    char pattern[] = "/tmp/logging-bench-XXXXXX";
    return ::mkdtemp(pattern);
}

const std::string& benchDirectory()
{
    static const std::string directory = temporaryDirectory();
    return directory;
}

std::shared_ptr<LKFileLogger> fileLogger()
{
    static const std::shared_ptr<LKFileLogger> logger = [] {
        auto manager = LKLogFileManagerDefault::make(benchDirectory() + "/ours");
        manager->setMaximumNumberOfLogFiles(0);
        auto logger = LKFileLogger::make(manager);
        logger->setMaximumFileSize(0);
        logger->setRollingFrequency(0);
        return logger;
    }();
    return logger;
}

void runProducers(int producers, const std::function<void(int, int)>& produce)
{
    std::vector<std::thread> threads;
    int each = messagesPerRound / producers;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i)
                produce(p, i);
        });
    for (auto& thread : threads)
        thread.join();
}

// One round of `messagesPerRound` asynchronous messages through the core to the file logger, until
// all are written.
double oursAsync(int producers)
{
    LKLog::removeAllLoggers();
    LKLog::addLoggerWithLogLevel(fileLogger(), LogLevelAll);
    LKLog::flushLog();
    double seconds = secondsOf([&] {
        runProducers(producers, [](int p, int i) {
            LKLog::log(true, 3, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr,
                "producer %d message %d: the member list was refreshed", p, i);
        });
        LKLog::flushLog();
    });
    LKLog::removeAllLoggers();
    LKLog::flushLog();
    return seconds;
}

double peerAsync(int producers)
{
    std::string path = benchDirectory() + "/peer.log";
    return secondsOf([&] {
        spdlog::init_thread_pool(8192, 1);
        auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("peer", path);
        logger->set_pattern("%Y/%m/%d %H:%M:%S:%e  %v");
        runProducers(producers, [&](int p, int i) {
            logger->info("producer {} message {}: the member list was refreshed", p, i);
        });
        // Dropping the logger and its pool waits until every queued message is written.
        logger.reset();
        spdlog::shutdown();
    });
}

std::vector<std::shared_ptr<LKLogMessage>> sampleMessages()
{
    std::vector<std::shared_ptr<LKLogMessage>> messages;
    for (int i = 0; i < 1000; ++i)
        messages.push_back(LKLogMessage::make(LKMakeLogText("message " + std::to_string(i)
                                                  + ": the member list was refreshed with 20 new entries"),
            3, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, 0));
    return messages;
}

// The file logger's write path, one message at a time as a lone message arrives (no batch), on
// its own queue as the core calls it.
double oursFileWrites()
{
    static const auto messages = sampleMessages();
    auto logger = fileLogger();
    return secondsOf([&] {
        logger->loggerQueue()->sync([&] {
            for (int round = 0; round < 100; ++round)
                for (auto& m : messages)
                    logger->logMessage(m);
        });
    });
}

double peerFileWrites()
{
    static const auto lines = [] {
        std::vector<std::string> lines;
        auto formatter = LKLogFileFormatterDefault::make();
        for (auto& m : sampleMessages())
            lines.push_back(*formatter->formatLogMessage(*m) + "\n");
        return lines;
    }();
    std::string path = benchDirectory() + "/peer-writes.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    double seconds = secondsOf([&] {
        for (int round = 0; round < 100; ++round)
            for (auto& line : lines)
                benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    });
    ::close(fd);
    return seconds;
}

constexpr int errorReportsPerRound = 20000;

double oursErrorReport()
{
    LKLog::removeAllLoggers();
    LKLog::addLoggerWithLogLevel(LKASLLogger::sharedInstance(), LogLevelErrorsAndWarnings);
    LKLog::addLoggerWithLogLevel(LKTTYLogger::sharedInstance(), LogLevelErrorsAndWarnings);
    LKLog::addLoggerWithLogLevel(fileLogger(), LogLevelErrorsAndWarnings);
    LKLog::flushLog();
    double seconds = secondsOf([] {
        for (int i = 0; i < errorReportsPerRound; ++i)
            LKLog::log(false, 3, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, "Save failed: %@ (%d)",
                std::string("disk I/O error"), i);
    });
    LKLog::removeAllLoggers();
    LKLog::flushLog();
    return seconds;
}

double peerErrorReport()
{
    int console = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int system = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string path = benchDirectory() + "/peer-errors.log";
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    char line[256];
    double seconds = secondsOf([&] {
        for (int i = 0; i < errorReportsPerRound; ++i) {
            int length = std::snprintf(line, sizeof line, "2015/03/07 09:05:01:250  Save failed: %s (%d)\n",
                "disk I/O error", i);
            benchmark::DoNotOptimize(::write(system, line, size_t(length)));
            benchmark::DoNotOptimize(::write(console, line, size_t(length)));
            benchmark::DoNotOptimize(::write(file, line, size_t(length)));
        }
    });
    ::close(console);
    ::close(system);
    ::close(file);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    // The console logger writes to standard error; keep the report readable.
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, STDERR_FILENO);
    benchmark::Initialize(&argc, argv); // accepts the runner's usual flags
    // For profiling one side: LOGGING_BENCH_ONLY=async1 runs ten rounds of ours with one producer.
    if (const char* only = std::getenv("LOGGING_BENCH_ONLY"); only && std::string(only) == "async1") {
        for (int i = 0; i < 10; ++i)
            std::printf("ours, 1 producer: %.3f s\n", oursAsync(1));
        return 0;
    }

    // Each ratio from interleaved rounds of ours and the peer; untimed warm-up rounds first.
    oursAsync(1);
    peerAsync(1);
    printInterleavedRatio("logging.async_1_producer",
        interleavedRatio(7, [] { return oursAsync(1); }, [] { return peerAsync(1); }), "1.5");
    printInterleavedRatio("logging.async_8_producers",
        interleavedRatio(5, [] { return oursAsync(8); }, [] { return peerAsync(8); }), "1");
    printInterleavedRatio("logging.file_writes", interleavedRatio(7, oursFileWrites, peerFileWrites), "1.5");
    oursErrorReport();
    printInterleavedRatio("logging.error_report", interleavedRatio(7, oursErrorReport, peerErrorReport), "10");
    benchmark::Shutdown();
    (void)NSFileManager::defaultManager()->removeItemAtPath(benchDirectory());
    return 0;
}
