// LKLogFileManagerDefault: log files named "<app> yyyy-MM-dd HH-mm.log" (GMT; " 2", " 3"... for
// files made within the same minute) in the caches directory's "Logs". It keeps the newest
// `maximumNumberOfLogFiles` archived files besides the one being written, and deletes the rest
// whenever it makes a file and, on the global logging queue, whenever the limit changes.
// The file logger calls it from its logger queue; the limit is an atomic word. A logs directory that
// cannot be made is told on the console once per cause, and made again on every later call.
#pragma once

#include "Libraries/Logging/LKDateFormatter.h"
#include "Libraries/Logging/LKLogFileManager.h"

#include <atomic>
#include <mutex>
#include <optional>

class LKLogFileManagerDefault : public Object, public LKLogFileManager {
protected:
    struct Private { };

public:
    // A null directory: the default one.
    static std::shared_ptr<LKLogFileManagerDefault> make(std::optional<std::string> logsDirectory = std::nullopt);
    LKLogFileManagerDefault(Private, std::optional<std::string> logsDirectory);
    ~LKLogFileManagerDefault() override;

    static std::optional<std::string> defaultLogsDirectory();
    // The name every log file starts with: the bundle identifier, else the process name; computed once.
    virtual std::string applicationName() const;
    static std::unique_ptr<LKDateFormatter> logFileDateFormatter();
    std::string newLogFileName() const;
    bool isLogFile(const std::string& fileName) const;

    std::string logsDirectory() override;
    std::vector<std::string> unsortedLogFilePaths() override;
    std::vector<std::string> unsortedLogFileNames() override;
    std::vector<std::shared_ptr<LKLogFileInfo>> unsortedLogFileInfos() override;
    std::vector<std::string> sortedLogFilePaths() override;
    std::vector<std::string> sortedLogFileNames() override;
    std::vector<std::shared_ptr<LKLogFileInfo>> sortedLogFileInfos() override;
    std::string createNewLogFile() override;
    uint32_t maximumNumberOfLogFiles() const override { return _maximumNumberOfLogFiles.load(); }
    // Observable; a new value deletes old files on the global logging queue.
    void setMaximumNumberOfLogFiles(uint32_t count) override;
    Value valueForKey(const std::string& key) const override;

    void deleteOldLogFiles() { deleteOldLogFilesExcept({}); }

protected:
    // Starts watching its own limit; called once the object is held by a shared pointer.
    void observeMaximumNumberOfLogFiles();

private:
    // `current` (a full path, may be empty) is the file just made: never deleted.
    void deleteOldLogFilesExcept(const std::string& current);

    std::atomic<uint32_t> _maximumNumberOfLogFiles { 5 };
    std::string _logsDirectory;
    // The last cause told for a logs directory that could not be made (empty: none).
    std::mutex _directoryTroubleMutex;
    std::string _directoryTrouble;
    std::atomic<bool> _directoryTroubleReported { false };
};
