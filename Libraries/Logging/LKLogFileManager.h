// LKLogFileManager: the contract between the file logger and the owner of the logs directory:
// where the files are, which entries are log files, how a new one is made, how many archived
// ones are kept. The file logger calls it only from its own logger queue.
#pragma once

#include "Libraries/Logging/LKLogFileInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LKLogFileManager {
public:
    virtual ~LKLogFileManager() = default;

    virtual std::string logsDirectory() = 0;
    // In directory-listing order.
    virtual std::vector<std::string> unsortedLogFilePaths() = 0;
    virtual std::vector<std::string> unsortedLogFileNames() = 0;
    virtual std::vector<std::shared_ptr<LKLogFileInfo>> unsortedLogFileInfos() = 0;
    // Newest creation date first.
    virtual std::vector<std::string> sortedLogFilePaths() = 0;
    virtual std::vector<std::string> sortedLogFileNames() = 0;
    virtual std::vector<std::shared_ptr<LKLogFileInfo>> sortedLogFileInfos() = 0;
    // Makes a new empty log file and returns its full path.
    virtual std::string createNewLogFile() = 0;
    // Archived files to keep; 0 keeps them all.
    virtual uint32_t maximumNumberOfLogFiles() const = 0;
    virtual void setMaximumNumberOfLogFiles(uint32_t count) = 0;

    // A file archived without having been written in this run.
    virtual void didArchiveLogFile(const std::string&) { }
    // The file a roll has just closed and archived.
    virtual void didRollAndArchiveLogFile(const std::string&) { }
};
