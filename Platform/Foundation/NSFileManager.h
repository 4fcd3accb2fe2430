// NSFileManager: file and directory operations on paths, each failure reported as an
// Error::posix carrying the errno and the path (NSFilePathErrorKey).
//
// Thread-safe: an instance holds no state besides its settings, so the shared instance may be
// used from any thread (the file system itself decides what concurrent callers see).
//
// Extended attributes: names are given without a namespace ("logging.log.archived") and are
// stored in Linux's "user." namespace. Where the file system refuses extended attributes
// (ENOTSUP), the attributes go to a hidden side record next to the item (".<name>.xattr"),
// which this manager moves, copies and removes together with the item and leaves out of
// directory listings; the result of a write says where the attribute went.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The attribute dictionary keys and file types, as the platform names them.
inline constexpr const char* NSFileType = "NSFileType";
inline constexpr const char* NSFileSize = "NSFileSize";
inline constexpr const char* NSFileModificationDate = "NSFileModificationDate";
inline constexpr const char* NSFileCreationDate = "NSFileCreationDate";
inline constexpr const char* NSFilePosixPermissions = "NSFilePosixPermissions";
inline constexpr const char* NSFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* NSFileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* NSFileTypeUnknown = "NSFileTypeUnknown";

// What attributesOfItemAtPath reports about one item (a symbolic link is not followed).
struct NSFileAttributes {
    std::string fileType { NSFileTypeUnknown };
    uint64_t fileSize { 0 };
    // Bytes the file system has allocated for the item (blocks in use).
    uint64_t allocatedSize { 0 };
    // The birth time where the file system records one; a creation date set through
    // setAttributes wins; otherwise the earlier of the change and modification times.
    Date creationDate;
    Date modificationDate;
    unsigned posixPermissions { 0 };

    bool isDirectory() const { return fileType == NSFileTypeDirectory; }
    // The platform's dictionary form: NSFileType, NSFileSize, NSFileCreationDate,
    // NSFileModificationDate, NSFilePosixPermissions.
    Value dictionary() const;
};

enum NSDataWritingOptions : unsigned {
    // Write a temporary file in the same directory, flush it to disk and rename it over the
    // target, so that readers see the old or the new contents, never a part.
    NSDataWritingAtomic = 1,
    // Fail with EEXIST when something is at the path already.
    NSDataWritingWithoutOverwriting = 2,
    // With NSDataWritingAtomic: the file and its directory are not flushed to disk. Readers still
    // see the old or the new contents, never a part, but a crash soon after may leave the old
    // file, none or an empty one. For caches, whose contents can be fetched again: each flush
    // waits for the disk, often longer than the work that made the bytes.
    NSDataWritingWithoutFlush = 4,
};

enum NSDirectoryEnumerationOptions : unsigned {
    NSDirectoryEnumerationSkipsSubdirectoryDescendants = 1,
    NSDirectoryEnumerationSkipsHiddenFiles = 4,
};

// Where setExtendedAttribute put the attribute.
enum class NSExtendedAttributeStore { FileSystem, SideRecord };

// Walks a directory tree depth first, in name order, giving paths relative to the root.
// Unreadable subdirectories are skipped. Not thread-safe; one walker per caller.
class NSDirectoryEnumerator final : public Object {
public:
    static std::shared_ptr<NSDirectoryEnumerator> make(std::string root, unsigned options);

    // The next entry's path relative to the root, or nullopt at the end.
    std::optional<std::string> nextObject();
    // Attributes of the entry nextObject returned last.
    const NSFileAttributes& fileAttributes() const { return _attributes; }
    // Do not descend into the entry returned last (when it is a directory).
    void skipDescendants() { _skipDescendants = true; }
    // Depth of the entry returned last: 1 for the root's own children.
    size_t level() const { return _level; }

private:
    NSDirectoryEnumerator(std::string root, unsigned options);

    struct Frame {
        std::string relative;
        std::vector<std::string> names;
        size_t next { 0 };
    };
    std::string _root;
    unsigned _options { 0 };
    std::vector<Frame> _stack;
    std::optional<std::string> _pendingDirectory;
    bool _skipDescendants { false };
    size_t _level { 0 };
    NSFileAttributes _attributes;
};

class NSFileManager final : public Object {
public:
    static std::shared_ptr<NSFileManager> defaultManager();
    static std::shared_ptr<NSFileManager> make();

    bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
    // With intermediates, an existing directory is success; without, it is EEXIST.
    Result<void> createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories) const;
    // Writes the contents (atomically), replacing what is at the path.
    Result<void> createFileAtPath(const std::string& path, const Data& contents) const;
    Result<Data> contentsAtPath(const std::string& path) const;
    // Removes a file, a link or a whole tree.
    Result<void> removeItemAtPath(const std::string& path) const;
    // Both fail with EEXIST when the destination exists, as the platform's do. Copies keep
    // permissions and modification dates and copy trees and links as they are.
    Result<void> moveItemAtPath(const std::string& source, const std::string& destination) const;
    Result<void> copyItemAtPath(const std::string& source, const std::string& destination) const;
    // Names (not paths) in name order, without "." and "..".
    Result<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path) const;
    // Null when the path is no readable directory.
    std::shared_ptr<NSDirectoryEnumerator> enumeratorAtPath(const std::string& path, unsigned options = 0) const;
    Result<NSFileAttributes> attributesOfItemAtPath(const std::string& path) const;
    // Understands NSFileModificationDate, NSFileCreationDate (kept as an extended attribute,
    // since Linux cannot set a birth time) and NSFilePosixPermissions; other keys are ignored.
    Result<void> setAttributes(const Value& attributes, const std::string& path) const;

    // nullopt when the item has no such attribute.
    Result<std::optional<Data>> extendedAttribute(const std::string& path, const std::string& name) const;
    Result<NSExtendedAttributeStore> setExtendedAttribute(
        const std::string& path, const std::string& name, const Data& value) const;
    // ENODATA when the item has no such attribute.
    Result<void> removeExtendedAttribute(const std::string& path, const std::string& name) const;

    // Makes this manager behave as on a file system without extended attributes, so the side
    // record can be tested where the file system has them.
    void setExtendedAttributesUnsupported(bool unsupported) { _xattrUnsupported = unsupported; }

private:
    NSFileManager() = default;

    bool _xattrUnsupported { false };
};

// The platform's data-file operations. Files are created with `mode` (default 0644) exactly,
// whatever the umask; an atomic write that fails leaves the old file as it was.
Result<void> writeToFile(
    const Data& data, const std::string& path, unsigned options = NSDataWritingAtomic, mode_t mode = 0644);
Result<Data> dataWithContentsOfFile(const std::string& path);
// Removes the temporary files that atomic writes killed mid-way left in `directory` and the
// folders below it (symbolic links are not followed): each one no writer holds now. A write
// removes only those of its own target, so one of a file never written again stays until this
// runs (at launch). Answers how many it removed.
size_t removeStaleWriteTemporaries(const std::string& directory);
// Whether a file name is one an atomic write gives its temporary file.
bool isWriteTemporaryName(std::string_view name);
