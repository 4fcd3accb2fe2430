// LKLogFileInfo: one log file on disk, as a snapshot. Attributes are read on first use and kept
// until reset. The archived mark is the extended attribute "logging.log.archived" (Linux keeps it
// as "user.logging.log.archived"; where the file system refuses extended attributes it lives in
// the file manager's side record, and a console line says so). Not shared between threads.
#pragma once

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/Object.h"

#include <optional>
#include <string>

class LKLogFileInfo final : public Object {
    struct Private { };

public:
    static std::shared_ptr<LKLogFileInfo> logFileWithPath(const std::string& filePath)
    {
        return std::make_shared<LKLogFileInfo>(Private {}, filePath);
    }
    LKLogFileInfo(Private, std::string filePath) : _filePath(std::move(filePath)) { }

    static constexpr const char* archivedAttributeName = "logging.log.archived";

    const std::string& filePath() const { return _filePath; }
    const std::string& fileName();
    // nullopt when the file cannot be read.
    const std::optional<NSFileAttributes>& fileAttributes();
    // The file system's birth time; where it keeps none, the date in the file's name. Never the
    // modification time, which would keep a busy file young for ever.
    std::optional<Date> creationDate();
    std::optional<Date> modificationDate();
    uint64_t fileSize();
    // Seconds since creation (0 when the creation date is unknown).
    double age();

    bool isArchived();
    void setIsArchived(bool archived);
    // Marks the open file through its descriptor: this reaches the file even after it has been
    // renamed (or deleted) on disk. Falls back to the path where descriptors cannot carry it.
    void setIsArchivedThroughDescriptor(int fd);

    void reset();
    // A new file name (not a path) in the same directory; a file already there is replaced.
    void renameFile(const std::string& newFileName);

    bool hasExtendedAttributeWithName(const std::string& name) const;
    void addExtendedAttributeWithName(const std::string& name);
    void removeExtendedAttributeWithName(const std::string& name);

    bool isEqual(const LKLogFileInfo& other) const { return _filePath == other._filePath; }
    // Newest first: +1 when this one is earlier than the other, -1 when later, 0 when the same.
    int reverseCompareByCreationDate(LKLogFileInfo& other);
    int reverseCompareByModificationDate(LKLogFileInfo& other);

    std::string description() const override;

    // The date a log file's name carries ("<app> yyyy-MM-dd HH-mm[ n].log", in GMT).
    static std::optional<Date> dateInFileName(const std::string& fileName);

    // For tests: act as on a file system that keeps no birth time.
    static void setBirthTimeHiddenForTesting(bool hidden);

private:
    std::string _filePath;
    std::optional<std::string> _fileName;
    bool _attributesRead { false };
    std::optional<NSFileAttributes> _fileAttributes;
    std::optional<std::optional<Date>> _creationDate;
    std::optional<std::optional<Date>> _modificationDate;
    uint64_t _fileSize { 0 };
};
