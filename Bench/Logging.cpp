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

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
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

void oursAsync(benchmark::State& state)
{
    int producers = int(state.range(0));
    LKLog::removeAllLoggers();
    LKLog::addLoggerWithLogLevel(fileLogger(), LogLevelAll);
    LKLog::flushLog();
    for (auto _ : state) {
        runProducers(producers, [](int p, int i) {
            LKLog::log(true, 3, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr,
                "producer %d message %d: the member list was refreshed", p, i);
        });
        LKLog::flushLog();
    }
    LKLog::removeAllLoggers();
    LKLog::flushLog();
    state.SetItemsProcessed(state.iterations() * messagesPerRound);
}

void peerAsync(benchmark::State& state)
{
    int producers = int(state.range(0));
    std::string path = benchDirectory() + "/peer.log";
    for (auto _ : state) {
        spdlog::init_thread_pool(8192, 1);
        auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("peer", path);
        logger->set_pattern("%Y/%m/%d %H:%M:%S:%e  %v");
        runProducers(producers, [&](int p, int i) {
            logger->info("producer {} message {}: the member list was refreshed", p, i);
        });
        // Dropping the logger and its pool waits until every queued message is written.
        logger.reset();
        spdlog::shutdown();
    }
    state.SetItemsProcessed(state.iterations() * messagesPerRound);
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

void oursFileWrites(benchmark::State& state)
{
    auto messages = sampleMessages();
    auto logger = fileLogger();
    size_t bytes = 0;
    auto formatter = LKLogFileFormatterDefault::make();
    for (auto& m : messages)
        bytes += formatter->formatLogMessage(*m)->size() + 1;
    for (auto _ : state) {
        // The logger is called on its own queue, as the core calls it.
        logger->loggerQueue()->sync([&] {
            for (int round = 0; round < 100; ++round)
                for (auto& m : messages)
                    logger->logMessage(m);
        });
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes) * 100);
}

void peerFileWrites(benchmark::State& state)
{
    auto messages = sampleMessages();
    auto formatter = LKLogFileFormatterDefault::make();
    std::vector<std::string> lines;
    size_t bytes = 0;
    for (auto& m : messages) {
        lines.push_back(*formatter->formatLogMessage(*m) + "\n");
        bytes += lines.back().size();
    }
    std::string path = benchDirectory() + "/peer-writes.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    for (auto _ : state) {
        for (int round = 0; round < 100; ++round)
            for (auto& line : lines)
                benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes) * 100);
}

void oursErrorReport(benchmark::State& state)
{
    LKLog::removeAllLoggers();
    LKLog::addLoggerWithLogLevel(LKASLLogger::sharedInstance(), LogLevelErrorsAndWarnings);
    LKLog::addLoggerWithLogLevel(LKTTYLogger::sharedInstance(), LogLevelErrorsAndWarnings);
    LKLog::addLoggerWithLogLevel(fileLogger(), LogLevelErrorsAndWarnings);
    LKLog::flushLog();
    int i = 0;
    for (auto _ : state)
        LKLog::log(false, 3, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, "Save failed: %@ (%d)",
            std::string("disk I/O error"), ++i);
    LKLog::removeAllLoggers();
    LKLog::flushLog();
}

void peerErrorReport(benchmark::State& state)
{
    int console = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int system = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string path = benchDirectory() + "/peer-errors.log";
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    char line[256];
    int i = 0;
    for (auto _ : state) {
        int length = std::snprintf(line, sizeof line, "2015/03/07 09:05:01:250  Save failed: %s (%d)\n",
            "disk I/O error", ++i);
        benchmark::DoNotOptimize(::write(system, line, size_t(length)));
        benchmark::DoNotOptimize(::write(console, line, size_t(length)));
        benchmark::DoNotOptimize(::write(file, line, size_t(length)));
    }
    ::close(console);
    ::close(system);
    ::close(file);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && !medians.count(name))
                medians[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    // The console logger writes to standard error; keep the report readable.
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, STDERR_FILENO);

    benchmark::RegisterBenchmark("async/ours", oursAsync)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("async/peer", peerAsync)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("file/ours", oursFileWrites)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("file/peer", peerFileWrites)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("error/ours", oursErrorReport)->UseRealTime();
    benchmark::RegisterBenchmark("error/peer", peerErrorReport)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The reporter writes through std::cout: keep the ratio lines on lines of their own.
    std::cout << std::endl;
    auto ratio = [&](const char* name, const std::string& ours, const std::string& peer, double goal) {
        double a = reporter.medians[ours], b = reporter.medians[peer];
        if (a > 0 && b > 0) {
            char line[160];
            std::snprintf(line, sizeof line, "ratio %s %.2f goal %g", name, a / b, goal);
            std::cout << line << std::endl;
        }
    };
    ratio("logging.async_1_producer", "async/ours/1", "async/peer/1", 1);
    ratio("logging.async_8_producers", "async/ours/8", "async/peer/8", 1);
    ratio("logging.file_writes", "file/ours", "file/peer", 1.5);
    ratio("logging.error_report", "error/ours", "error/peer", 20);
    (void)NSFileManager::defaultManager()->removeItemAtPath(benchDirectory());
    return 0;
}
