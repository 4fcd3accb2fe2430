// LKFileLogger: appends one line per message to the current log file and rolls to a new file when
// the current one reaches `maximumFileSize`, grows older than `rollingFrequency`, or is deleted or
// renamed on disk. Names, the archived mark and the deletion of old files belong to the manager.
// All state lives on the logger queue; the age timer and the file watch deliver there too.
// Getters block on the global logging queue and then the logger queue (never call them from
// either); setters and rollLogFile return at once and keep their place among the messages.
// A batch's lines are handed to the kernel together, before the next batch is taken: an exit or
// a crash loses nothing that was delivered.
#pragma once

#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKLogFileManager.h"

#include <cstdint>
#include <functional>

class DispatchSource;

class LKFileLogger final : public LKAbstractLogger {
    struct Private { };

public:
    // A null manager: an LKLogFileManagerDefault on the default logs directory.
    static std::shared_ptr<LKFileLogger> make(std::shared_ptr<LKLogFileManager> logFileManager = nullptr);
    LKFileLogger(Private, std::shared_ptr<LKLogFileManager> logFileManager);
    ~LKFileLogger() override;

    uint64_t maximumFileSize();
    void setMaximumFileSize(uint64_t size);
    double rollingFrequency();
    void setRollingFrequency(double seconds);
    const std::shared_ptr<LKLogFileManager>& logFileManager() const { return _logFileManager; }

    void rollLogFile() { rollLogFileWithCompletionBlock(nullptr); }
    // The block runs on the main queue once the roll is done (or found nothing to roll).
    void rollLogFileWithCompletionBlock(std::function<void()> completionBlock);

    void logMessage(const std::shared_ptr<LKLogMessage>& message) override { logMessages({ &message, 1 }); }
    // The batch's lines leave in one write (or one per file when a roll falls inside it).
    void logMessages(std::span<const std::shared_ptr<LKLogMessage>> messages) override;
    void willRemoveLogger() override { rollLogFileNow(); }
    std::optional<std::string> loggerName() override { return "app.logging.fileLogger"; }

    // On the logger queue only.
    std::shared_ptr<LKLogFileInfo> currentLogFileInfo();
    int currentLogFileHandle();

private:
    void rollLogFileNow();
    void maybeRollLogFileDueToAge();
    void maybeRollLogFileDueToSize();
    void scheduleTimerToRollLogFileDueToAge();
    void reportWriteTrouble(const std::string& what);
    // The date the age roll counts from: the file's creation date, else the time it was opened.
    Date rollingReferenceDate();
    // Writes `_lines` to the open file and empties it; then the size roll check.
    void writeLines();

    std::shared_ptr<LKLogFileManager> _logFileManager;
    std::shared_ptr<LKLogFileInfo> _currentLogFileInfo;
    int _currentLogFileHandle { -1 };
    uint64_t _currentOffset { 0 };
    bool _startsMidLine { false }; // the file ends in a cut line (a failed write, an earlier run)
    Date _currentLogFileOpenDate;
    std::string _lines; // the batch being written, for the file at `_currentLogFileHandle`
    std::shared_ptr<DispatchSource> _currentLogFileVnode;
    std::shared_ptr<DispatchSource> _rollingTimer;
    uint64_t _maximumFileSize { 1048576 };
    double _rollingFrequency { 86400 };
};
