/*
 * Answers questions about one log file, given by its path: name, dates, size, age and whether it
 * is marked as archived. Most answers go through fileAttributes(), which reads the disk on first
 * use and keeps the result, so dates and size are a snapshot, while the archived mark is looked up
 * on each call. The getters fill these caches without a lock, so one object must not be used by
 * two threads at once. The compare functions order files newest first.
 */
#include "Libraries/Logging/LKLogFileInfo.h"

#include "Libraries/Logging/LKDateFormatter.h"
#include "Libraries/Logging/LKLogPlatform.h"
#include "Platform/Foundation/NSPathUtilities.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// Linux keeps ordinary programs' attributes under "user.". Only the direct fsetxattr call below
// needs the full name; the file manager is given the bare one.
std::string linuxAttributeName(const std::string& name) { return "user." + name; }

std::atomic<bool> birthTimeHidden { false };

bool hasBirthTime(const std::string& path)
{
    if (birthTimeHidden.load(std::memory_order_relaxed))
        return false;
    struct statx info;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0)
        return false;
    // statx can succeed on a file system that stores no birth time; only the returned mask tells
    // whether the field was filled in.
    return (info.stx_mask & STATX_BTIME) != 0;
}

// A missing date counts as 1970, so such a file sorts behind those with later dates. With mine at
// 100 and theirs at 200 the result is 1: mine goes after.
int compareNewestFirst(const std::optional<Date>& mine, const std::optional<Date>& theirs)
{
    double a = mine ? mine->timeIntervalSince1970 : 0;
    double b = theirs ? theirs->timeIntervalSince1970 : 0;
    if (a < b)
        return 1;
    if (a > b)
        return -1;
    return 0;
}

} // namespace

const std::string& LKLogFileInfo::fileName()
{
    if (!_fileName)
        _fileName = lastPathComponent(_filePath);
    return *_fileName;
}

const std::optional<NSFileAttributes>& LKLogFileInfo::fileAttributes()
{
    if (!_attributesRead) {
        // Set before the read, so a failure is remembered too and the disk is not asked again
        // until reset().
        _attributesRead = true;
        auto attributes = LKFileManager().attributesOfItemAtPath(_filePath);
        if (attributes.ok())
            _fileAttributes = attributes.value();
    }
    return _fileAttributes;
}

// Tries neighbouring pairs of space-separated pieces, from the end of the name. "app 2024-01-02
// 10-30.log" gives "app", "2024-01-02" and "10-30"; the last two, joined again, fit the pattern.
std::optional<Date> LKLogFileInfo::dateInFileName(const std::string& fileName)
{
    std::string base = stringByDeletingPathExtension(fileName);
    std::vector<std::string> pieces;
    size_t start = 0;
    // Runs one past the last character so that the final piece, which no space follows, is stored
    // too.
    for (size_t i = 0; i <= base.size(); ++i) {
        if (i == base.size() || base[i] == ' ') {
            pieces.push_back(base.substr(start, i - start));
            start = i + 1;
        }
    }
    LKDateFormatter formatter("yyyy'-'MM'-'dd' 'HH'-'mm", true);
    // Stopping at 2 keeps i - 2 from wrapping below zero; a name with fewer than two pieces yields
    // no date.
    for (size_t i = pieces.size(); i >= 2; --i) {
        if (auto date = formatter.dateFromString(pieces[i - 2] + " " + pieces[i - 1]))
            return date;
    }
    return std::nullopt;
}

// Applies to the whole process, but a creation date that an object has already cached stays as it
// is.
void LKLogFileInfo::setBirthTimeHiddenForTesting(bool hidden) { birthTimeHidden.store(hidden); }

std::optional<Date> LKLogFileInfo::creationDate()
{
    // Two layers of optional: the outer one empty means not worked out yet, the inner one empty
    // means known to have no date.
    if (!_creationDate) {
        auto& attributes = fileAttributes();
        if (!attributes)
            _creationDate = std::optional<Date>();
        else if (hasBirthTime(_filePath))
            _creationDate = attributes->creationDate;
        else
            _creationDate = dateInFileName(fileName());
    }
    return *_creationDate;
}

std::optional<Date> LKLogFileInfo::modificationDate()
{
    if (!_modificationDate) {
        auto& attributes = fileAttributes();
        _modificationDate = attributes ? std::optional<Date>(attributes->modificationDate) : std::nullopt;
    }
    return *_modificationDate;
}

uint64_t LKLogFileInfo::fileSize()
{
    // Zero doubles as "not read yet", so an empty file comes through here on each call, though the
    // cached attributes spare it another disk read.
    if (_fileSize == 0) {
        auto& attributes = fileAttributes();
        if (attributes)
            _fileSize = attributes->fileSize;
    }
    return _fileSize;
}

double LKLogFileInfo::age()
{
    auto created = creationDate();
    if (!created)
        return 0;
    // The interval to a past date is negative: a file created 90 seconds ago gives -90, hence an
    // age of 90.
    return -created->timeIntervalSinceNow();
}

bool LKLogFileInfo::isArchived() { return hasExtendedAttributeWithName(archivedAttributeName); }

void LKLogFileInfo::setIsArchived(bool archived)
{
    if (archived)
        addExtendedAttributeWithName(archivedAttributeName);
    else
        removeExtendedAttributeWithName(archivedAttributeName);
}

// Marks the open file itself, whatever its path is by now. Only the ENOTSUP fallback goes by
// _filePath.
void LKLogFileInfo::setIsArchivedThroughDescriptor(int fd)
{
    auto name = linuxAttributeName(archivedAttributeName);
    if (::fsetxattr(fd, name.c_str(), "", 0, 0) == 0)
        return;
    // Saved at once, since later calls may overwrite errno.
    int error = errno;
    if (error == ENOTSUP) {
        addExtendedAttributeWithName(archivedAttributeName);
        return;
    }
    LKConsoleLog("LKLogFileInfo: setxattr(%s, %s): error = %s", archivedAttributeName, fileName().c_str(),
        std::strerror(error));
}

void LKLogFileInfo::reset()
{
    _fileName.reset();
    _attributesRead = false;
    _fileAttributes.reset();
    _creationDate.reset();
    _modificationDate.reset();
}

void LKLogFileInfo::renameFile(const std::string& newFileName)
{
    // Without this return, the existence check below would find this very file and delete it.
    if (newFileName == fileName())
        return;
    auto& manager = LKFileManager();
    std::string newPath = stringByAppendingPathComponent(stringByDeletingLastPathComponent(_filePath), newFileName);
    if (manager.fileExistsAtPath(newPath)) {
        auto removed = manager.removeItemAtPath(newPath);
        if (!removed.ok())
            LKConsoleLog("LKLogFileInfo: Error deleting archive (%s): %s", fileName().c_str(),
                removed.error().description().c_str());
    }
    auto moved = manager.moveItemAtPath(_filePath, newPath);
    if (!moved.ok())
        LKConsoleLog("LKLogFileInfo: Error renaming file (%s): %s", fileName().c_str(),
            moved.error().description().c_str());
    _filePath = newPath;
    // The comparison above cached the old name; it must be dropped so that fileName() follows the
    // new path.
    reset();
}

bool LKLogFileInfo::hasExtendedAttributeWithName(const std::string& name) const
{
    auto value = LKFileManager().extendedAttribute(_filePath, name);
    // A failed lookup and an absent attribute both count as not having it.
    return value.ok() && value.value().has_value();
}

void LKLogFileInfo::addExtendedAttributeWithName(const std::string& name)
{
    auto stored = LKFileManager().setExtendedAttribute(_filePath, name, Data());
    if (!stored.ok()) {
        int error = int(stored.error().code);
        LKConsoleLog("LKLogFileInfo: setxattr(%s, %s): error = %s", name.c_str(), lastPathComponent(_filePath).c_str(),
            std::strerror(error));
    } else if (stored.value() == NSExtendedAttributeStore::SideRecord) {
        LKConsoleLog("LKLogFileInfo: the file system refuses extended attributes; %s of %s is kept in a side record",
            name.c_str(), lastPathComponent(_filePath).c_str());
    }
}

void LKLogFileInfo::removeExtendedAttributeWithName(const std::string& name)
{
    auto removed = LKFileManager().removeExtendedAttribute(_filePath, name);
    // ENODATA means the attribute was not there, which is the state wanted, so clearing an
    // unmarked file stays silent.
    if (!removed.ok() && removed.error().code != ENODATA)
        LKConsoleLog("LKLogFileInfo: removexattr(%s, %s): error = %s", name.c_str(),
            lastPathComponent(_filePath).c_str(), std::strerror(int(removed.error().code)));
}

// Takes a non-const reference because asking for the dates may fill the caches of both objects.
int LKLogFileInfo::reverseCompareByCreationDate(LKLogFileInfo& other)
{
    return compareNewestFirst(creationDate(), other.creationDate());
}

int LKLogFileInfo::reverseCompareByModificationDate(LKLogFileInfo& other)
{
    return compareNewestFirst(modificationDate(), other.modificationDate());
}

std::string LKLogFileInfo::description() const
{
    // Read on a copy: a description must not change what this snapshot has cached.
    LKLogFileInfo copy(Private {}, _filePath);
    auto attributes = copy.fileAttributes();
    auto created = copy.creationDate();
    auto modified = copy.modificationDate();
    Value dictionary = Value::makeDictionary({
        { "filePath", Value(_filePath) },
        { "fileName", Value(copy.fileName()) },
        { "fileAttributes", attributes ? attributes->dictionary() : Value("") },
        { "creationDate", created ? Value(*created) : Value("") },
        { "modificationDate", modified ? Value(*modified) : Value("") },
        { "fileSize", Value((unsigned long long)copy.fileSize()) },
        { "age", Value(copy.age()) },
        { "isArchived", Value(copy.isArchived()) },
    });
    return dictionary.description();
}
