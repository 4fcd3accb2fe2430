#include "Libraries/Logging/LKFileLogger.h"

#include "Libraries/Logging/LKLogFileFormatterDefault.h"
#include "Libraries/Logging/LKLogFileManagerDefault.h"
#include "Libraries/Logging/LKLogPlatform.h"
#include "Platform/Dispatch/DispatchSource.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Shared by every file logger of the process: how many write troubles were reported.
std::atomic<int> writeTroubles { 0 };

} // namespace

std::shared_ptr<LKFileLogger> LKFileLogger::make(std::shared_ptr<LKLogFileManager> logFileManager)
{
    if (!logFileManager)
        logFileManager = LKLogFileManagerDefault::make();
    return std::make_shared<LKFileLogger>(Private {}, std::move(logFileManager));
}

LKFileLogger::LKFileLogger(Private, std::shared_ptr<LKLogFileManager> logFileManager)
    : LKAbstractLogger("app.logging.fileLogger"), _logFileManager(std::move(logFileManager))
{
    _formatter = LKLogFileFormatterDefault::make();
    (void)LKFileManager(); // held before any exit can begin: see LKFileManager
}

LKFileLogger::~LKFileLogger()
{
    // The file stays unarchived, so the next run may continue it.
    if (_currentLogFileVnode)
        _currentLogFileVnode->cancel();
    if (_rollingTimer)
        _rollingTimer->cancel();
    if (_currentLogFileHandle >= 0) {
        ::fdatasync(_currentLogFileHandle);
        ::close(_currentLogFileHandle);
    }
}

uint64_t LKFileLogger::maximumFileSize()
{
    return readOnLoggerQueue<uint64_t>([this] { return _maximumFileSize; });
}

void LKFileLogger::setMaximumFileSize(uint64_t size)
{
    auto self = std::static_pointer_cast<LKFileLogger>(shared_from_this());
    LKLog::loggingQueue()->async([self, size] {
        self->_loggerQueue->async([self, size] {
            self->_maximumFileSize = size;
            self->maybeRollLogFileDueToSize();
        });
    });
}

double LKFileLogger::rollingFrequency()
{
    return readOnLoggerQueue<double>([this] { return _rollingFrequency; });
}

void LKFileLogger::setRollingFrequency(double seconds)
{
    auto self = std::static_pointer_cast<LKFileLogger>(shared_from_this());
    LKLog::loggingQueue()->async([self, seconds] {
        self->_loggerQueue->async([self, seconds] {
            self->_rollingFrequency = seconds;
            self->maybeRollLogFileDueToAge();
        });
    });
}

void LKFileLogger::rollLogFileWithCompletionBlock(std::function<void()> completionBlock)
{
    auto self = std::static_pointer_cast<LKFileLogger>(shared_from_this());
    auto work = [self, completionBlock = std::move(completionBlock)] {
        self->rollLogFileNow();
        if (completionBlock)
            DispatchQueue::main()->async(completionBlock);
    };
    if (isOnInternalLoggerQueue()) {
        work();
        return;
    }
    LKLog::loggingQueue()->async([self, work] { self->_loggerQueue->async(work); });
}

std::shared_ptr<LKLogFileInfo> LKFileLogger::currentLogFileInfo()
{
    if (_currentLogFileInfo)
        return _currentLogFileInfo;
    auto infos = _logFileManager->sortedLogFileInfos();
    if (!infos.empty() && !infos.front()->isArchived()) {
        auto& newest = infos.front();
        bool mustArchive = (_maximumFileSize > 0 && newest->fileSize() >= _maximumFileSize)
            || (_rollingFrequency > 0 && newest->age() >= _rollingFrequency);
        if (mustArchive) {
            newest->setIsArchived(true);
            _logFileManager->didArchiveLogFile(newest->filePath());
        } else {
            _currentLogFileInfo = newest;
        }
    }
    if (!_currentLogFileInfo)
        _currentLogFileInfo = LKLogFileInfo::logFileWithPath(_logFileManager->createNewLogFile());
    return _currentLogFileInfo;
}

int LKFileLogger::currentLogFileHandle()
{
    if (_currentLogFileHandle >= 0)
        return _currentLogFileHandle;
    auto info = currentLogFileInfo();
    // No O_CREAT: a file the manager could not make stays missing, and the next message retries.
    int fd = ::open(info->filePath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        // Choose again next time: the file may have gone.
        _currentLogFileInfo.reset();
        return -1;
    }
    off_t end = ::lseek(fd, 0, SEEK_END);
    _currentOffset = end > 0 ? uint64_t(end) : 0;
    // A run that ended in the middle of a write may have left a cut last line: the first line of
    // this run starts on a line of its own.
    _startsMidLine = false;
    if (end > 0) {
        int reader = ::open(info->filePath().c_str(), O_RDONLY | O_CLOEXEC);
        char last = '\n';
        if (reader >= 0) {
            _startsMidLine = ::pread(reader, &last, 1, end - 1) == 1 && last != '\n';
            ::close(reader);
        }
    }
    _currentLogFileHandle = fd;
    _currentLogFileOpenDate = Date::now();
    scheduleTimerToRollLogFileDueToAge();

    std::weak_ptr<LKFileLogger> weakSelf = std::static_pointer_cast<LKFileLogger>(shared_from_this());
    _currentLogFileVnode = DispatchSource::makeFileSystemObject(fd, DISPATCH_VNODE_DELETE | DISPATCH_VNODE_RENAME, _loggerQueue);
    if (_currentLogFileVnode) {
        _currentLogFileVnode->setEventHandler([weakSelf] {
            if (auto self = weakSelf.lock())
                self->rollLogFileNow();
        });
        _currentLogFileVnode->resume();
    }
    return fd;
}

void LKFileLogger::scheduleTimerToRollLogFileDueToAge()
{
    if (_rollingTimer) {
        _rollingTimer->cancel();
        _rollingTimer.reset();
    }
    if (!_currentLogFileInfo || _rollingFrequency <= 0)
        return;
    double delay = rollingReferenceDate().dateByAddingTimeInterval(_rollingFrequency).timeIntervalSinceNow();
    if (delay < 0)
        delay = 0;
    std::weak_ptr<LKFileLogger> weakSelf = std::static_pointer_cast<LKFileLogger>(shared_from_this());
    _rollingTimer = DispatchSource::makeTimer(_loggerQueue);
    _rollingTimer->setEventHandler([weakSelf] {
        if (auto self = weakSelf.lock())
            self->maybeRollLogFileDueToAge();
    });
    _rollingTimer->setTimer(delay, DISPATCH_TIME_FOREVER, 1e-9);
    _rollingTimer->resume();
}

Date LKFileLogger::rollingReferenceDate()
{
    // Without a creation date the file would count as just made on every check, and the timer
    // would fire at once again and again.
    auto created = _currentLogFileInfo ? _currentLogFileInfo->creationDate() : std::nullopt;
    return created ? *created : _currentLogFileOpenDate;
}

void LKFileLogger::maybeRollLogFileDueToAge()
{
    if (_rollingFrequency > 0 && _currentLogFileInfo && _currentLogFileHandle >= 0
        && -rollingReferenceDate().timeIntervalSinceNow() >= _rollingFrequency)
        rollLogFileNow();
    else
        scheduleTimerToRollLogFileDueToAge();
}

void LKFileLogger::maybeRollLogFileDueToSize()
{
    if (_maximumFileSize > 0 && _currentLogFileHandle >= 0 && _currentOffset >= _maximumFileSize)
        rollLogFileNow();
}

void LKFileLogger::rollLogFileNow()
{
    if (_currentLogFileHandle < 0)
        return;
    ::fdatasync(_currentLogFileHandle);
    // Marked through the descriptor before closing: a renamed file is still this one.
    if (_currentLogFileInfo) {
        _currentLogFileInfo->setIsArchivedThroughDescriptor(_currentLogFileHandle);
    }
    if (_currentLogFileVnode) {
        _currentLogFileVnode->cancel();
        _currentLogFileVnode.reset();
    }
    ::close(_currentLogFileHandle);
    _currentLogFileHandle = -1;
    _startsMidLine = false;
    if (_currentLogFileInfo)
        _logFileManager->didRollAndArchiveLogFile(_currentLogFileInfo->filePath());
    _currentLogFileInfo.reset();
    if (_rollingTimer) {
        _rollingTimer->cancel();
        _rollingTimer.reset();
    }
}

void LKFileLogger::reportWriteTrouble(const std::string& what)
{
    int count = ++writeTroubles;
    if (count <= 10)
        LKConsoleLog("LKFileLogger.logMessage: %s", what.c_str());
    if (count == 10)
        LKConsoleLog("LKFileLogger.logMessage: Too many exceptions -- will not log any more of them.");
}

void LKFileLogger::writeLines()
{
    if (_lines.empty())
        return;
    if (_startsMidLine)
        _lines.insert(_lines.begin(), '\n');
    if (LKWriteFully(_currentLogFileHandle, _lines.data(), _lines.size())) {
        _currentOffset += _lines.size();
        _startsMidLine = false;
    } else {
        int error = errno;
        // Part of the batch may have gone out before the disk filled: the file is cut back to its
        // last whole line, so that the first line written once there is room again is not glued
        // onto a cut one. Where it cannot be cut, the next write starts on a new line.
        struct stat status;
        if (::fstat(_currentLogFileHandle, &status) == 0 && uint64_t(status.st_size) > _currentOffset
            && ::ftruncate(_currentLogFileHandle, off_t(_currentOffset)) != 0) {
            _currentOffset = uint64_t(status.st_size);
            _startsMidLine = true;
        }
        reportWriteTrouble(std::string("write to ")
            + (_currentLogFileInfo ? _currentLogFileInfo->fileName() : std::string()) + ": "
            + std::strerror(error));
    }
    _lines.clear();
    maybeRollLogFileDueToSize();
}

void LKFileLogger::logMessages(std::span<const std::shared_ptr<LKLogMessage>> messages)
{
    // Large bursts go out in pieces of about this size.
    constexpr size_t writeSize = 256 * 1024;
    for (auto& message : messages) {
        LKLogText text = _formatter ? _formatter->formatLogMessage(*message) : message->logMsg();
        if (!text || currentLogFileHandle() < 0)
            continue;
        _lines += *text;
        if (text->empty() || text->back() != '\n')
            _lines += '\n';
        // The line that reaches the size limit is the last one of its file.
        if ((_maximumFileSize > 0 && _currentOffset + _lines.size() >= _maximumFileSize) || _lines.size() >= writeSize)
            writeLines();
    }
    writeLines();
    if (_lines.capacity() > writeSize * 2)
        _lines.shrink_to_fit();
}
