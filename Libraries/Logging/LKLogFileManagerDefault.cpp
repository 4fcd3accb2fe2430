#include "Libraries/Logging/LKLogFileManagerDefault.h"

#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/LKLogPlatform.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSPathUtilities.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

static const char* const maximumNumberOfLogFilesKey = "maximumNumberOfLogFiles";

std::shared_ptr<LKLogFileManagerDefault> LKLogFileManagerDefault::make(std::optional<std::string> logsDirectory)
{
    auto manager = std::make_shared<LKLogFileManagerDefault>(Private {}, std::move(logsDirectory));
    manager->observeMaximumNumberOfLogFiles();
    return manager;
}

LKLogFileManagerDefault::LKLogFileManagerDefault(Private, std::optional<std::string> logsDirectory)
{
    if (!logsDirectory)
        logsDirectory = defaultLogsDirectory();
    _logsDirectory = logsDirectory.value_or(std::string());
    // Taken now, while the process is surely not exiting: a logger's first messages may still be
    // on their way while exit destroys static objects.
    (void)LKFileManager();
    (void)LKLogFileManagerDefault::applicationName();
}

LKLogFileManagerDefault::~LKLogFileManagerDefault() = default;

void LKLogFileManagerDefault::observeMaximumNumberOfLogFiles()
{
    addObserver(shared_from_this(), maximumNumberOfLogFilesKey, NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld,
        [](const std::string& keyPath, Object& object, const KeyValueChange& change) {
            if (keyPath != maximumNumberOfLogFilesKey || change.oldValue == change.newValue)
                return;
            auto manager = std::static_pointer_cast<LKLogFileManagerDefault>(object.shared_from_this());
            LKLog::loggingQueue()->async([manager] { manager->deleteOldLogFiles(); });
        });
}

void LKLogFileManagerDefault::setMaximumNumberOfLogFiles(uint32_t count)
{
    willChangeValueForKey(maximumNumberOfLogFilesKey);
    _maximumNumberOfLogFiles.store(count);
    didChangeValueForKey(maximumNumberOfLogFilesKey);
}

Value LKLogFileManagerDefault::valueForKey(const std::string& key) const
{
    if (key == maximumNumberOfLogFilesKey)
        return Value((unsigned long long)_maximumNumberOfLogFiles.load());
    return Object::valueForKey(key);
}

std::optional<std::string> LKLogFileManagerDefault::defaultLogsDirectory()
{
    auto caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    if (caches.empty())
        return std::nullopt;
    return stringByAppendingPathComponent(caches.front(), "Logs");
}

std::string LKLogFileManagerDefault::applicationName() const
{
    // Files of one app keep one prefix whatever the executable is called.
    // Never destroyed: loggers still name files while exit destroys static objects.
    static const std::string* name = [] {
        if (auto identifier = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleIdentifier");
            identifier.isString() && !identifier.string()->empty())
            return new std::string(identifier.string()->str());
        return new std::string(program_invocation_short_name ? program_invocation_short_name : "");
    }();
    return *name;
}

std::unique_ptr<LKDateFormatter> LKLogFileManagerDefault::logFileDateFormatter()
{
    return std::make_unique<LKDateFormatter>("yyyy'-'MM'-'dd' 'HH'-'mm", true);
}

std::string LKLogFileManagerDefault::newLogFileName() const
{
    return applicationName() + " " + logFileDateFormatter()->stringFromDate(Date::now()) + ".log";
}

bool LKLogFileManagerDefault::isLogFile(const std::string& fileName) const
{
    std::string prefix = applicationName();
    constexpr std::string_view suffix = ".log";
    if (fileName.size() < prefix.size() + suffix.size())
        return false;
    if (fileName.compare(0, prefix.size(), prefix) != 0
        || fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string middle = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    size_t characters = 0;
    for (unsigned char c : middle)
        if ((c & 0xC0) != 0x80)
            ++characters;
    if (characters < 17)
        return false;
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= middle.size(); ++i) {
        if (i == middle.size() || middle[i] == ' ') {
            pieces.push_back(middle.substr(start, i - start));
            start = i + 1;
        }
    }
    if (pieces.size() != 3 && pieces.size() != 4)
        return false;
    return logFileDateFormatter()->dateFromString(pieces[1] + " " + pieces[2]).has_value();
}

namespace {

// Makes `path` and its missing parents. 0, or the error of the step that failed, with `failed`
// naming the path at fault (a parent that is a file, rather than the directory it hides).
int makeDirectories(std::string path, std::string& failed)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return 0;
        failed = path;
        return ENOTDIR;
    }
    int error = errno;
    if (error != ENOENT && error != ENOTDIR) {
        failed = path;
        return error;
    }
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        if (int parentError = makeDirectories(path.substr(0, slash), failed))
            return parentError;
    if (::mkdir(path.c_str(), 0777) != 0) {
        error = errno;
        if (error == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return 0; // made meanwhile by another logger or process
        failed = path;
        return error;
    }
    return 0;
}

} // namespace

std::string LKLogFileManagerDefault::logsDirectory()
{
    std::string failed;
    int error = makeDirectories(_logsDirectory, failed);
    if (error == 0 && !_directoryTroubleReported.load(std::memory_order_relaxed))
        return _logsDirectory;
    // Every call tries again, so logging resumes once the cause is gone; a cause is told once,
    // not once for every message that meets it.
    std::string cause = error ? failed + ": " + std::strerror(error) : std::string();
    std::lock_guard lock(_directoryTroubleMutex);
    if (cause != _directoryTrouble) {
        if (error)
            LKConsoleLog("LKFileLogManagerDefault: Error creating logsDirectory: %s", cause.c_str());
        _directoryTrouble = cause;
        _directoryTroubleReported.store(error != 0, std::memory_order_relaxed);
    }
    return _logsDirectory;
}

std::vector<std::string> LKLogFileManagerDefault::unsortedLogFilePaths()
{
    std::string directory = logsDirectory();
    auto names = LKFileManager().contentsOfDirectoryAtPath(directory);
    std::vector<std::string> paths;
    if (!names.ok())
        return paths;
    for (auto& name : names.value())
        if (isLogFile(name))
            paths.push_back(stringByAppendingPathComponent(directory, name));
    return paths;
}

std::vector<std::string> LKLogFileManagerDefault::unsortedLogFileNames()
{
    std::vector<std::string> names;
    for (auto& path : unsortedLogFilePaths())
        names.push_back(lastPathComponent(path));
    return names;
}

std::vector<std::shared_ptr<LKLogFileInfo>> LKLogFileManagerDefault::unsortedLogFileInfos()
{
    std::vector<std::shared_ptr<LKLogFileInfo>> infos;
    for (auto& path : unsortedLogFilePaths())
        infos.push_back(LKLogFileInfo::logFileWithPath(path));
    return infos;
}

namespace {

// The number a file made within an earlier file's minute carries ("... 09-05 3.log" is 3), else 1.
unsigned long sameMinuteNumber(const std::string& fileName)
{
    std::string base = stringByDeletingPathExtension(fileName);
    size_t space = base.rfind(' ');
    if (space == std::string::npos || space + 1 == base.size())
        return 1;
    std::string last = base.substr(space + 1);
    if (last.size() > 9 || last.find_first_not_of("0123456789") != std::string::npos)
        return 1;
    return std::stoul(last);
}

} // namespace

std::vector<std::shared_ptr<LKLogFileInfo>> LKLogFileManagerDefault::sortedLogFileInfos()
{
    auto infos = unsortedLogFileInfos();
    // Dates taken from names (no birth time) tie within a minute; the later-made file then
    // carries the higher number, and listing order must not decide which file is the newest.
    std::stable_sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) {
        int order = a->reverseCompareByCreationDate(*b);
        if (order != 0)
            return order < 0;
        return sameMinuteNumber(a->fileName()) > sameMinuteNumber(b->fileName());
    });
    return infos;
}

std::vector<std::string> LKLogFileManagerDefault::sortedLogFilePaths()
{
    std::vector<std::string> paths;
    for (auto& info : sortedLogFileInfos())
        paths.push_back(info->filePath());
    return paths;
}

std::vector<std::string> LKLogFileManagerDefault::sortedLogFileNames()
{
    std::vector<std::string> names;
    for (auto& info : sortedLogFileInfos())
        names.push_back(info->fileName());
    return names;
}

std::string LKLogFileManagerDefault::createNewLogFile()
{
    std::string logFileName = newLogFileName();
    std::string directory = logsDirectory();
    std::string extension = pathExtension(logFileName);
    std::string base = stringByDeletingPathExtension(logFileName);
    std::string path;
    for (unsigned long attempt = 1;; ++attempt) {
        std::string candidate = logFileName;
        if (attempt > 1) {
            candidate = base + " " + std::to_string(attempt);
            if (!extension.empty())
                candidate += "." + extension;
        }
        path = stringByAppendingPathComponent(directory, candidate);
        // Exclusive creation: two loggers making a file in the same minute never share one.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST)
            break; // the caller finds no file there and tries again with its next message
    }
    deleteOldLogFilesExcept(path);
    return path;
}

void LKLogFileManagerDefault::deleteOldLogFilesExcept(const std::string& current)
{
    uint32_t maximum = maximumNumberOfLogFiles();
    if (maximum == 0)
        return;
    auto infos = sortedLogFileInfos();
    size_t first = 0;
    // The newest file, when not archived, is the one being written: it is not counted.
    if (!infos.empty() && !infos.front()->isArchived())
        first = 1;
    for (size_t i = first + maximum; i < infos.size(); ++i)
        if (infos[i]->filePath() != current)
            (void)LKFileManager().removeItemAtPath(infos[i]->filePath());
}
