/*
 * Carries out file operations with Linux system calls and returns failures as Error values, mostly
 * built from errno. Atomic writes go through a locked temporary file beside the target, which is
 * then renamed or linked into place. Extended attributes go to the file system where it supports
 * them and otherwise to a hidden side record next to the item; that record is itself written
 * atomically and is left out of listings. The directory enumerator keeps a stack of sorted
 * listings and reads each item's attributes as it returns the item.
 */
#include "Platform/Foundation/NSFileManager.h"

#include "Platform/Foundation/BlockingWait.h"
#include "Platform/Foundation/NSPathUtilities.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Where setAttributes keeps a creation date (Linux has no call to set a birth time).
constexpr const char* kCreationDateAttribute = "tarvo.creationDate";
// The record of "dir/a.txt" is "dir/.a.txt.xattr". Changing the suffix or the magic word below
// makes records already on disk unreadable to this code.
constexpr const char* kSideRecordSuffix = ".xattr";
constexpr char kSideRecordMagic[4] = { 'T', 'X', 'A', '1' };

// Linux lets ordinary processes store attributes of their own only in the "user." namespace, so
// the prefix is added once: "tag" and "user.tag" name the same attribute.
std::string xattrName(const std::string& name)
{
    return name.rfind("user.", 0) == 0 ? name : "user." + name;
}

std::string sideRecordPath(const std::string& path)
{
    auto directory = stringByDeletingLastPathComponent(path);
    auto name = "." + lastPathComponent(path) + kSideRecordSuffix;
    return directory.empty() ? name : stringByAppendingPathComponent(directory, name);
}

// The length test asks for at least one character between the leading dot and the suffix, so a
// file called just ".xattr" is an ordinary file and stays visible in listings.
bool isSideRecordName(const std::string& name)
{
    return name.size() > 1 + std::strlen(kSideRecordSuffix) && name[0] == '.'
        && name.compare(name.size() - std::strlen(kSideRecordSuffix), std::string::npos, kSideRecordSuffix) == 0;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. fileExistsAtPath
// follows links and answers false for such a link.
bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

Error corruptSideRecord(const std::string& path)
{
    Value info;
    info.set(NSLocalizedDescriptionKey, std::string("The extended attribute record is damaged."));
    info.set(NSFilePathErrorKey, path);
    return Error(NSCocoaErrorDomain, 259, std::move(info));
}

using AttributeList = std::vector<std::pair<std::string, Data>>;

// Writes the lowest byte first whatever the machine's byte order: 300 (0x012C) becomes 2C 01 00
// 00. readChunk in readSideRecord puts the bytes together in the same order.
void putLength(Data& out, uint32_t length)
{
    uint8_t bytes[4] = { uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24) };
    out.append(bytes, 4);
}

// The side record: a magic word, then (name length, name, value length, value) per attribute,
// lengths as 32-bit little-endian numbers.
Result<AttributeList> readSideRecord(const std::string& itemPath)
{
    auto recordPath = sideRecordPath(itemPath);
    auto contents = dataWithContentsOfFile(recordPath);
    if (!contents) {
        // An item without a record simply has no attributes. Other read errors are passed on, so
        // that a caller does not take an unreadable record for an empty one and write over it.
        if (contents.error().code == ENOENT)
            return AttributeList {};
        return contents.error();
    }
    const auto& bytes = contents->vector();
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kSideRecordMagic, 4) != 0)
        return corruptSideRecord(recordPath);
    AttributeList list;
    size_t at = 4;
    // Reads one length and the bytes it counts, and moves `at` past both. `at` never exceeds the
    // size, so the subtractions cannot wrap, and comparing what is left with `length` avoids an
    // addition that could overflow.
    auto readChunk = [&](std::string& out) {
        if (bytes.size() - at < 4)
            return false;
        // The top byte is widened to unsigned first, since shifting it as an int could reach the
        // sign bit.
        uint32_t length = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t(bytes[at + 3]) << 24);
        at += 4;
        if (bytes.size() - at < length)
            return false;
        out.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
        at += length;
        return true;
    };
    // A record must end exactly after a value. One cut short anywhere is reported as damaged as a
    // whole, and the attributes read before that point are not returned.
    while (at < bytes.size()) {
        std::string name, value;
        if (!readChunk(name) || !readChunk(value))
            return corruptSideRecord(recordPath);
        list.emplace_back(std::move(name), Data::fromString(value));
    }
    return list;
}

Result<void> writeSideRecord(const std::string& itemPath, const AttributeList& list)
{
    auto recordPath = sideRecordPath(itemPath);
    // No attributes means no record file, so removing the last attribute deletes it. A record that
    // was not there to begin with is fine.
    if (list.empty()) {
        if (::unlink(recordPath.c_str()) != 0 && errno != ENOENT)
            return Error::posix(errno, recordPath);
        return {};
    }
    Data out(kSideRecordMagic, 4);
    for (const auto& [name, value] : list) {
        putLength(out, uint32_t(name.size()));
        out.append(name.data(), name.size());
        putLength(out, uint32_t(value.length()));
        out.append(value);
    }
    // Written atomically, so a reader finds either the old record or the new one, and a write that
    // fails leaves the old attributes in place.
    return writeToFile(out, recordPath, NSDataWritingAtomic, 0644);
}

Date dateOf(const struct statx_timestamp& t) { return { double(t.tv_sec) + double(t.tv_nsec) / 1e9 }; }

// The mode must come from a call that does not follow links, or the symbolic link case can never
// be met. Pipes, sockets and devices are reported as unknown.
const char* fileTypeOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return NSFileTypeDirectory;
    if (S_ISREG(mode))
        return NSFileTypeRegular;
    if (S_ISLNK(mode))
        return NSFileTypeSymbolicLink;
    return NSFileTypeUnknown;
}

// Gives the names in a directory sorted by byte value, so the order does not depend on the file
// system. Side records are left out; code that must see them, such as removeTree, reads the
// directory itself.
Result<std::vector<std::string>> listDirectory(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return Error::posix(errno, path);
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and sets errno only on failure, so
    // errno has to be zero beforehand.
    errno = 0;
    while (auto entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || isSideRecordName(name))
            continue;
        names.push_back(std::move(name));
    }
    // Kept before closedir, which may set errno itself.
    int error = errno;
    ::closedir(dir);
    if (error)
        return Error::posix(error, path);
    std::sort(names.begin(), names.end());
    return names;
}

Result<NSFileAttributes> readAttributes(const NSFileManager& manager, const std::string& path)
{
    struct statx info;
    // Describes a symbolic link itself rather than its target. The enumerator relies on this: a
    // link to a directory is not typed as a directory, so a walk does not run into link cycles.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return Error::posix(errno, path);
    NSFileAttributes attributes;
    attributes.fileType = fileTypeOf(info.stx_mode);
    attributes.fileSize = info.stx_size;
    // statx counts blocks in units of 512 bytes whatever the file system's own block size, so 8
    // blocks are 4096 bytes. A sparse file can therefore show less here than its fileSize.
    attributes.allocatedSize = uint64_t(info.stx_blocks) * 512;
    attributes.posixPermissions = info.stx_mode & 07777;
    attributes.modificationDate = dateOf(info.stx_mtime);
    // Not every file system reports a birth time. Without one, the earlier of the status change
    // and modification times stands in for it.
    if (info.stx_mask & STATX_BTIME)
        attributes.creationDate = dateOf(info.stx_btime);
    else
        attributes.creationDate = std::min(dateOf(info.stx_ctime), attributes.modificationDate);
    // extendedAttribute follows links, so for a link it would give the creation date stored on the
    // target.
    if (!S_ISLNK(info.stx_mode)) {
        auto stored = manager.extendedAttribute(path, kCreationDateAttribute);
        if (stored && *stored) {
            char* end = nullptr;
            auto text = (*stored)->toString();
            double seconds = std::strtod(text.c_str(), &end);
            // Text that does not parse to its end, or gives an infinity or NaN, is ignored and the
            // date found above stays.
            if (end && *end == '\0' && std::isfinite(seconds))
                attributes.creationDate = { seconds };
        }
    }
    return attributes;
}

// Makes a new name in the directory last through a power loss, since syncing a file does not sync
// the directory entry that points to it. This is best effort: the file is already in place when it
// runs, so a failure here is not reported.
Result<void> syncDirectoryOf(const std::string& path)
{
    auto directory = stringByDeletingLastPathComponent(path);
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    ::fsync(fd);
    ::close(fd);
    return {};
}

// Goes on until all bytes are out, since write may take fewer than asked. With 10 bytes of which
// the first call takes 4, the next call starts at byte 4 with 6 left. A call interrupted by a
// signal is repeated.
Result<void> writeAll(int fd, const Data& data, const std::string& path)
{
    const uint8_t* at = data.bytes();
    size_t left = data.length();
    while (left > 0) {
        ssize_t written = ::write(fd, at, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error::posix(errno, path);
        }
        at += written;
        left -= size_t(written);
    }
    return {};
}

// Copies what it can: an attribute that cannot be read or set is passed over and the copy still
// succeeds. The l-forms of the calls act on a link itself, not on its target.
void copyUserAttributes(const std::string& source, const std::string& destination)
{
    ssize_t size = ::llistxattr(source.c_str(), nullptr, 0);
    if (size <= 0)
        return;
    std::string names(size_t(size), '\0');
    size = ::llistxattr(source.c_str(), names.data(), names.size());
    if (size <= 0)
        return;
    names.resize(size_t(size));
    // The kernel gives the names one after another, each ended by a NUL, so each step is the
    // name's length plus one. Names outside "user." belong to the system and are not copied.
    for (size_t at = 0; at < names.size();) {
        std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.rfind("user.", 0) != 0)
            continue;
        ssize_t length = ::lgetxattr(source.c_str(), name.c_str(), nullptr, 0);
        if (length < 0)
            continue;
        std::string value(size_t(length), '\0');
        length = ::lgetxattr(source.c_str(), name.c_str(), value.data(), value.size());
        if (length >= 0)
            ::lsetxattr(destination.c_str(), name.c_str(), value.data(), size_t(length), 0);
    }
}

// Must come after the contents are written, because writing a file or adding entries to a
// directory sets a new modification time. Both calls follow links, so copyTree does not use this
// for a link.
void copyTimesAndMode(const struct stat& info, const std::string& destination)
{
    ::chmod(destination.c_str(), info.st_mode & 07777);
    struct timespec times[2] = { info.st_atim, info.st_mtim };
    ::utimensat(AT_FDCWD, destination.c_str(), times, 0);
}

// Copies one item and, for a directory, all that listDirectory shows below it. It stops at the
// first failure and leaves what it has made so far, so the callers remove the destination when it
// fails. The destination must not exist yet: symlink, mkdir and the non-overwriting write each
// refuse an existing name.
Result<void> copyTree(const std::string& source, const std::string& destination)
{
    struct stat info;
    if (::lstat(source.c_str(), &info) != 0)
        return Error::posix(errno, source);
    if (S_ISLNK(info.st_mode)) {
        std::string target(size_t(info.st_size) + 1, '\0');
        ssize_t length = ::readlink(source.c_str(), target.data(), target.size());
        if (length < 0)
            return Error::posix(errno, source);
        // The link's text is copied unchanged, so a relative link is resolved from its new place.
        target.resize(size_t(length));
        if (::symlink(target.c_str(), destination.c_str()) != 0)
            return Error::posix(errno, destination);
        return {};
    }
    if (S_ISDIR(info.st_mode)) {
        // Starts with owner access whatever the source's mode, since a read-only directory could
        // not take its children. The real mode and times are set after the last child.
        if (::mkdir(destination.c_str(), 0700) != 0)
            return Error::posix(errno, destination);
        auto names = listDirectory(source);
        if (!names)
            return names.error();
        for (const auto& name : *names) {
            auto copied = copyTree(stringByAppendingPathComponent(source, name),
                stringByAppendingPathComponent(destination, name));
            if (!copied)
                return copied;
        }
        copyUserAttributes(source, destination);
        copyTimesAndMode(info, destination);
        return {};
    }
    if (!S_ISREG(info.st_mode))
        return Error::posix(ENOTSUP, source);
    auto contents = dataWithContentsOfFile(source);
    if (!contents)
        return contents.error();
    // Without NSDataWritingAtomic this takes the O_EXCL branch of writeToFile, which fails rather
    // than replace a file that has appeared at the destination.
    auto written = writeToFile(*contents, destination, NSDataWritingWithoutOverwriting, info.st_mode & 07777);
    if (!written)
        return written;
    copyUserAttributes(source, destination);
    copyTimesAndMode(info, destination);
    return {};
}

// Removes depth first and stops at the first failure, leaving the rest in place. A symbolic link
// is unlinked and its target left alone, because the type comes from lstat.
Result<void> removeTree(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return Error::posix(errno, path);
    if (S_ISDIR(info.st_mode)) {
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            return Error::posix(errno, path);
        // All names are gathered, side records too, since rmdir refuses a directory that still
        // holds one. The directory is closed before going deeper, so a deep tree does not keep a
        // descriptor open for each level.
        std::vector<std::string> names;
        while (auto entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(std::move(name));
        }
        ::closedir(dir);
        for (const auto& name : names) {
            auto removed = removeTree(stringByAppendingPathComponent(path, name));
            if (!removed)
                return removed;
        }
        if (::rmdir(path.c_str()) != 0)
            return Error::posix(errno, path);
        return {};
    }
    if (::unlink(path.c_str()) != 0)
        return Error::posix(errno, path);
    return {};
}

// The temporary file of an atomic write, beside its target. Its name is short whatever the
// target's (a hash of the target's name and a slot number), so any name the file system takes can
// be written atomically; and it is the same for every write of that target, so a write finds what
// an earlier one left when it was killed mid-way. The writer holds an exclusive flock on its
// temporary file until it is renamed: an existing temporary file nobody holds a lock on is stale
// and is removed (a killed process's locks are released by the kernel).
class AtomicWriteTemporary final {
public:
    // Only works out the names; nothing is created until create(). The prefix is the target's
    // directory, a dot, the hash as 16 hexadecimal digits and another dot, and slotPath adds the
    // slot number and ".tmp". isTemporaryName checks this same form, so the two must change
    // together.
    explicit AtomicWriteTemporary(const std::string& target)
    {
        uint64_t hash = 1469598103934665603ull; // FNV-1a: stable across runs and builds
        for (unsigned char c : lastPathComponent(target)) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        char name[32];
        std::snprintf(name, sizeof name, ".%016llx.", static_cast<unsigned long long>(hash));
        auto directory = stringByDeletingLastPathComponent(target);
        _prefix = directory.empty() ? std::string(name) : stringByAppendingPathComponent(directory, name);
    }
    // Closing the descriptor releases the lock but does not delete the file; that takes discard().
    ~AtomicWriteTemporary()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    // A copy would close the same descriptor a second time, which by then may belong to another
    // file.
    AtomicWriteTemporary(const AtomicWriteTemporary&) = delete;
    AtomicWriteTemporary& operator=(const AtomicWriteTemporary&) = delete;

    // Creates and locks the temporary file; the descriptor, or -1 with errno set. Each slot in
    // use belongs to a writer under way, so the slots go on past the first kSlots while as many
    // writers write at once: every one finds a slot of its own.
    int create()
    {
        for (_slot = 0; _slot < kMostSlots; ++_slot) {
            auto candidate = slotPath(_slot);
            // O_EXCL makes the open fail when the name is taken, so two writers cannot share a
            // slot. Mode 0600 keeps the contents from other users until writeToFile sets the final
            // mode.
            int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            int error = fd < 0 ? errno : 0;
            // The look for a stale file sets errno of its own (a lock held elsewhere), so the
            // open's error is kept apart from it.
            if (error == EEXIST && removeIfStale(candidate)) {
                // Tried once more only. If another writer takes the freed name first, this gives
                // EEXIST and the search moves on to the next slot.
                fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
                error = fd < 0 ? errno : 0;
            }
            if (fd < 0) {
                if (error == EEXIST)
                    continue; // another writer's, in use
                errno = error;
                return -1;
            }
            // Another writer may have found this file before the lock was taken, taken it for
            // stale and removed it: then it is no longer ours to rename.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !isLinkedAs(fd, candidate)) {
                ::close(fd);
                // The file just made may be in another writer's hands or already unlinked, so the
                // next slot is tried instead of this one.
                continue;
            }
            _fd = fd;
            _path = candidate;
            return fd;
        }
        errno = EEXIST;
        return -1;
    }
    const std::string& path() const { return _path; }
    // The file was renamed over the target: nothing is left to remove.
    void renamed() { close(); }
    // Unlinks while the lock is still held. If the file were closed first, another writer could
    // remove it as stale and create its own under the same name, and the unlink would then delete
    // that one.
    void discard()
    {
        if (_fd >= 0)
            ::unlink(_path.c_str());
        close();
    }
    // The slots after the one used may hold what earlier writes, killed, left: any of the first
    // kSlots, since writers that ended meanwhile leave gaps between the ones in use; past those,
    // the slots up to the first free one (only a crowd of writers goes there).
    void removeStaleAfterUse()
    {
        for (int slot = _slot + 1; slot < kMostSlots; ++slot) {
            auto candidate = slotPath(slot);
            struct stat info;
            if (::lstat(candidate.c_str(), &info) == 0)
                removeIfStale(candidate);
            else if (slot >= kSlots)
                break;
        }
    }

private:
    static constexpr int kSlots = 64;
    static constexpr int kMostSlots = 1 << 16; // only a folder full of unremovable names ends here

    std::string slotPath(int slot) const { return _prefix + std::to_string(slot) + ".tmp"; }
    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }
    // Whether `path` still names the very file that `fd` has open, compared by device and inode. A
    // lock belongs to the open file and not to its name, so holding one does not prove that the
    // name has not been given to another file.
    static bool isLinkedAs(int fd, const std::string& path)
    {
        struct stat held, named;
        return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    }

public:
    // Whether a file's name is one a write gives its temporary file.
    static bool isTemporaryName(std::string_view name)
    {
        // "." 16 hexadecimal digits "." slot ".tmp"
        if (name.size() < 23 || name.size() > 27 || name[0] != '.' || name[17] != '.' || !name.ends_with(".tmp"))
            return false;
        // Only lower-case digits are accepted, as "%016llx" writes no others.
        for (size_t i = 1; i < 17; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
                return false;
        // The fixed parts take 22 characters (1 + 16 + 1 + 4) and the slot begins at index 18, so
        // a name of 24 characters has a slot of two digits.
        auto slot = name.substr(18, name.size() - 22);
        if (slot.empty() || !std::all_of(slot.begin(), slot.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // std::to_string writes no leading zeros, so "07" is not a slot name. The length check
        // above leaves at most five digits, which std::stoi can hold, and the largest slot
        // accepted is 65535.
        return (slot.size() == 1 || slot[0] != '0') && std::stoi(std::string(slot)) < kMostSlots;
    }
    // Removes the temporary file at `path` when no writer holds it; whether it did.
    static bool removeIfStale(const std::string& path)
    {
        // O_NONBLOCK keeps the open from waiting if the name belongs to a pipe, and O_NOFOLLOW
        // refuses a symbolic link.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return errno == ENOENT; // gone meanwhile: the slot is free
        // The lock shows that no writer holds the file, and isLinkedAs that the name was not
        // passed to a newer file between the open and the lock. The unlink happens before the
        // close releases the lock.
        bool removed = false;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && isLinkedAs(fd, path))
            removed = ::unlink(path.c_str()) == 0;
        ::close(fd);
        return removed;
    }

private:

    std::string _prefix;
    std::string _path;
    int _slot { 0 };
    // The descriptor that holds the lock, or -1 before create() succeeds and after close().
    // discard() unlinks _path only while this is open.
    int _fd { -1 };
};

} // namespace

// The allocated size is not part of the dictionary; it is available only from the struct.
Value NSFileAttributes::dictionary() const
{
    return Value::makeDictionary({
        { NSFileType, fileType },
        { NSFileSize, Value(static_cast<unsigned long long>(fileSize)) },
        { NSFileCreationDate, creationDate },
        { NSFileModificationDate, modificationDate },
        { NSFilePosixPermissions, posixPermissions },
    });
}

// MARK: - Data files

Result<void> writeToFile(const Data& data, const std::string& path, unsigned options, mode_t mode)
{
    // Writes straight into the target. The exclusive open comes first to learn whether the file is
    // new: a new file gets exactly `mode`, with fchmod undoing the umask, while an existing one is
    // truncated and keeps its own mode. If the write fails part of the way, the target is left
    // incomplete.
    if (!(options & NSDataWritingAtomic)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::fchmod(fd, mode);
        } else if (errno == EEXIST && !(options & NSDataWritingWithoutOverwriting)) {
            fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        }
        if (fd < 0)
            return Error::posix(errno, path);
        auto written = writeAll(fd, data, path);
        // A file system may report a write failure only on close. An earlier write error takes
        // precedence over it.
        if (::close(fd) != 0 && written)
            return Error::posix(errno, path);
        return written;
    }

    // The contents are completed under the temporary name and then put in place in one step, so a
    // reader of the target sees the old file or the whole new one.
    AtomicWriteTemporary temporary(path);
    int fd = temporary.create();
    if (fd < 0)
        return Error::posix(errno, path);
    // The error is passed by value because discard() makes system calls that can change errno.
    auto fail = [&](int error) -> Result<void> {
        temporary.discard();
        return Error::posix(error, path);
    };
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    if (auto written = writeAll(fd, data, path); !written)
        return fail(int(written.error().code));
    // The contents are synced before the rename. Otherwise a power loss could leave the target's
    // name pointing at a file whose data never reached the disk.
    if (!(options & NSDataWritingWithoutFlush) && ::fsync(fd) != 0)
        return fail(errno);
    if (options & NSDataWritingWithoutOverwriting) {
        // link() refuses an existing target, which rename() would replace.
        if (::link(temporary.path().c_str(), path.c_str()) != 0)
            return fail(errno);
        // After link() the temporary name and the target name the same file, so removing the
        // temporary name leaves the target in place.
        temporary.discard();
    } else if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
        return fail(errno);
    } else {
        temporary.renamed();
    }
    temporary.removeStaleAfterUse();
    if (options & NSDataWritingWithoutFlush)
        return {};
    return syncDirectoryOf(path);
}

bool isWriteTemporaryName(std::string_view name) { return AtomicWriteTemporary::isTemporaryName(name); }

// Clears what killed writers left in a directory and everything below it, and returns the count. A
// file whose writer still holds its lock stays. A directory that cannot be opened adds nothing,
// and one that vanishes before its turn counts as removed if it was a temporary file.
size_t removeStaleWriteTemporaries(const std::string& directory)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> temporaries, folders;
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        auto path = stringByAppendingPathComponent(directory, std::string(name));
        unsigned char type = entry->d_type;
        // Some file systems do not give the type in the directory entry, so lstat is asked. It
        // does not follow links, so the sweep does not leave the tree through one.
        if (type == DT_UNKNOWN) {
            struct stat info;
            type = ::lstat(path.c_str(), &info) != 0 ? DT_UNKNOWN : S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR)
            folders.push_back(std::move(path));
        else if (type == DT_REG && AtomicWriteTemporary::isTemporaryName(name))
            temporaries.push_back(std::move(path));
    }
    ::closedir(dir);
    size_t removed = 0;
    for (auto& path : temporaries)
        if (AtomicWriteTemporary::removeIfStale(path))
            ++removed;
    for (auto& folder : folders)
        removed += removeStaleWriteTemporaries(folder);
    return removed;
}

// Reads until the end of the file instead of trusting its size, so pipes and files that report a
// size of 0 or grow meanwhile are read as well.
Result<Data> dataWithContentsOfFile(const std::string& path)
{
    bool mayBlock = false;
    int fd = openForReading(path.c_str(), 0, mayBlock);
    if (fd < 0)
        return Error::posix(errno, path);
    struct stat info;
    // A directory can be opened for reading, so it is caught here and reported as EISDIR.
    int statError = ::fstat(fd, &info) != 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : 0);
    if (statError) {
        ::close(fd);
        return Error::posix(statError, path);
    }
    std::vector<uint8_t> bytes;
    // The size only spares reallocations; it does not limit how much is read.
    bytes.reserve(size_t(std::max<off_t>(info.st_size, 0)));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t got;
        if (mayBlock) {
            BlockingWaitScope blocking; // a pipe's writer may need a worker of this pool
            got = ::read(fd, buffer, sizeof buffer);
        } else {
            got = ::read(fd, buffer, sizeof buffer);
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return Error::posix(error, path);
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return Data(std::move(bytes));
}

// MARK: - NSFileManager

std::shared_ptr<NSFileManager> NSFileManager::defaultManager()
{
    static const std::shared_ptr<NSFileManager> manager = make();
    return manager;
}

std::shared_ptr<NSFileManager> NSFileManager::make() { return std::shared_ptr<NSFileManager>(new NSFileManager); }

// Follows links, so it describes the target, and a link whose target is missing does not exist
// here. `isDirectory` may be null and is left unchanged when the answer is false.
bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    if (isDirectory)
        *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

Result<void> NSFileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories) const
{
    if (path.empty())
        return Error::posix(ENOENT, path);
    if (!withIntermediateDirectories) {
        if (::mkdir(path.c_str(), 0777) != 0)
            return Error::posix(errno, path);
        return {};
    }
    // With intermediates, a directory that is already there is a success, while any other kind of
    // item in its place gives EEXIST.
    bool isDirectory = false;
    if (fileExistsAtPath(path, &isDirectory))
        return isDirectory ? Result<void>() : Result<void>(Error::posix(EEXIST, path));
    auto parent = stringByDeletingLastPathComponent(path);
    // Makes the missing parents from the outermost inwards: for "a/b/c" with nothing there, the
    // order is "a", "a/b", "a/b/c". An empty parent, or one equal to the path itself, ends the
    // recursion.
    if (!parent.empty() && parent != path) {
        auto made = createDirectoryAtPath(parent, true);
        if (!made)
            return made;
    }
    // Another thread or process may have made it meanwhile; that is success too.
    if (::mkdir(path.c_str(), 0777) != 0) {
        int error = errno;
        if (!(error == EEXIST && fileExistsAtPath(path, &isDirectory) && isDirectory))
            return Error::posix(error, path);
    }
    return {};
}

Result<void> NSFileManager::createFileAtPath(const std::string& path, const Data& contents) const
{
    return writeToFile(contents, path, NSDataWritingAtomic);
}

Result<Data> NSFileManager::contentsAtPath(const std::string& path) const { return dataWithContentsOfFile(path); }

Result<void> NSFileManager::removeItemAtPath(const std::string& path) const
{
    auto removed = removeTree(path);
    // The record goes only after the item has, so a failed removal keeps its attributes. An item
    // without a record makes this unlink fail, which does not matter.
    if (removed)
        ::unlink(sideRecordPath(path).c_str());
    return removed;
}

Result<void> NSFileManager::moveItemAtPath(const std::string& source, const std::string& destination) const
{
    if (!exists(source))
        return Error::posix(ENOENT, source);
    // rename would silently replace an existing file, so an occupied destination is refused first.
    if (exists(destination))
        return Error::posix(EEXIST, destination);
    if (::rename(source.c_str(), destination.c_str()) != 0) {
        if (errno != EXDEV)
            return Error::posix(errno, source);
        // Another file system: copy, then remove the original.
        auto copied = copyTree(source, destination);
        if (!copied) {
            (void)removeTree(destination);
            return copied;
        }
        // If the original cannot be fully removed, the error is returned and the finished copy
        // stays at the destination.
        auto removed = removeTree(source);
        if (!removed)
            return removed;
    }
    // The record is a separate file named after the item, so renaming the item does not bring it
    // along.
    auto record = sideRecordPath(source);
    if (exists(record))
        ::rename(record.c_str(), sideRecordPath(destination).c_str());
    return {};
}

Result<void> NSFileManager::copyItemAtPath(const std::string& source, const std::string& destination) const
{
    if (!exists(source))
        return Error::posix(ENOENT, source);
    if (exists(destination))
        return Error::posix(EEXIST, destination);
    auto copied = copyTree(source, destination);
    if (!copied) {
        // Leave nothing half-copied behind.
        (void)removeTree(destination);
        return copied;
    }
    auto record = sideRecordPath(source);
    // A source without a record gives a read error here, which just means there is nothing to
    // copy. Failing to write the record does not fail the copy.
    if (auto contents = dataWithContentsOfFile(record))
        (void)writeToFile(*contents, sideRecordPath(destination), NSDataWritingAtomic);
    return {};
}

Result<std::vector<std::string>> NSFileManager::contentsOfDirectoryAtPath(const std::string& path) const
{
    return listDirectory(path);
}

std::shared_ptr<NSDirectoryEnumerator> NSFileManager::enumeratorAtPath(const std::string& path, unsigned options) const
{
    bool isDirectory = false;
    if (!fileExistsAtPath(path, &isDirectory) || !isDirectory)
        return nullptr;
    // Null above tells the caller that there is no directory at the path, while an empty directory
    // gives an enumerator whose first nextObject is nullopt.
    return NSDirectoryEnumerator::make(path, options);
}

Result<NSFileAttributes> NSFileManager::attributesOfItemAtPath(const std::string& path) const
{
    return readAttributes(*this, path);
}

// Applies permissions, modification date and creation date in that order and ignores other keys.
// The first failure returns at once, and the attributes set before it stay set.
Result<void> NSFileManager::setAttributes(const Value& attributes, const std::string& path) const
{
    if (!exists(path))
        return Error::posix(ENOENT, path);
    if (auto permissions = attributes.find(NSFilePosixPermissions)) {
        if (!permissions->isInteger())
            return Error::posix(EINVAL, path);
        if (::chmod(path.c_str(), mode_t(permissions->intValue() & 07777)) != 0)
            return Error::posix(errno, path);
    }
    if (auto modified = attributes.find(NSFileModificationDate)) {
        auto date = modified->date();
        if (!date)
            return Error::posix(EINVAL, path);
        // Rounds down, not towards zero, because tv_nsec may not be negative: -1.25 becomes -2
        // seconds and 750000000 nanoseconds.
        double whole = std::floor(date->timeIntervalSince1970);
        struct timespec times[2];
        // Leaves the access time as it is.
        times[0].tv_nsec = UTIME_OMIT;
        times[0].tv_sec = 0;
        times[1].tv_sec = time_t(whole);
        times[1].tv_nsec = long((date->timeIntervalSince1970 - whole) * 1e9);
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            return Error::posix(errno, path);
    }
    if (auto created = attributes.find(NSFileCreationDate)) {
        auto date = created->date();
        if (!date)
            return Error::posix(EINVAL, path);
        char text[64];
        // Stored as decimal text with nine digits after the point, which readAttributes parses
        // with strtod and prefers to the file system's own birth time.
        std::snprintf(text, sizeof text, "%.9f", date->timeIntervalSince1970);
        auto stored = setExtendedAttribute(path, kCreationDateAttribute, Data::fromString(text));
        if (!stored)
            return stored.error();
    }
    return {};
}

// MARK: - Extended attributes

Result<std::optional<Data>> NSFileManager::extendedAttribute(const std::string& path, const std::string& name) const
{
    auto fullName = xattrName(name);
    // Starting from ENOTSUP sends the call on to the side record when _xattrUnsupported skips the
    // file system altogether.
    int error = ENOTSUP;
    if (!_xattrUnsupported) {
        for (;;) {
            // A size of 0 asks only for the value's length. If the value grows before the second
            // call, that call fails with ERANGE and the loop asks again; if it shrinks, the buffer
            // is cut to what was read.
            ssize_t size = ::getxattr(path.c_str(), fullName.c_str(), nullptr, 0);
            if (size < 0) {
                error = errno;
                break;
            }
            std::vector<uint8_t> value(static_cast<size_t>(size));
            ssize_t got = ::getxattr(path.c_str(), fullName.c_str(), value.data(), value.size());
            if (got < 0 && errno == ERANGE)
                continue; // grew in between
            if (got < 0) {
                error = errno;
                break;
            }
            value.resize(size_t(got));
            return std::optional<Data>(Data(std::move(value)));
        }
        // The item exists but lacks the attribute, which is an empty optional and not an error.
        if (error == ENODATA)
            return std::optional<Data>();
        if (error != ENOTSUP)
            return Error::posix(error, path);
    }
    // readSideRecord takes a missing record for an empty one, so without this check a missing item
    // would look like one without the attribute.
    if (!exists(path))
        return Error::posix(ENOENT, path);
    auto list = readSideRecord(path);
    if (!list)
        return list.error();
    for (const auto& [stored, value] : *list)
        if (stored == fullName)
            return std::optional<Data>(value);
    return std::optional<Data>();
}

// Creates or replaces an attribute and tells which store took it. Only ENOTSUP leads to the side
// record; other errors, such as a lack of permission, are returned as they are.
Result<NSExtendedAttributeStore> NSFileManager::setExtendedAttribute(
    const std::string& path, const std::string& name, const Data& value) const
{
    auto fullName = xattrName(name);
    if (!_xattrUnsupported) {
        if (::setxattr(path.c_str(), fullName.c_str(), value.bytes(), value.length(), 0) == 0)
            return NSExtendedAttributeStore::FileSystem;
        if (errno != ENOTSUP)
            return Error::posix(errno, path);
    }
    if (!exists(path))
        return Error::posix(ENOENT, path);
    auto list = readSideRecord(path);
    // A damaged record stops the call here, so it is not replaced by one that holds only the new
    // attribute.
    if (!list)
        return list.error();
    // Replaces the value in place when the name is known, so setting it again does not add a
    // second entry, which the search in extendedAttribute would not reach.
    auto it = std::find_if(list->begin(), list->end(), [&](const auto& entry) { return entry.first == fullName; });
    if (it != list->end())
        it->second = value;
    else
        list->emplace_back(fullName, value);
    auto written = writeSideRecord(path, *list);
    if (!written)
        return written.error();
    return NSExtendedAttributeStore::SideRecord;
}

Result<void> NSFileManager::removeExtendedAttribute(const std::string& path, const std::string& name) const
{
    auto fullName = xattrName(name);
    if (!_xattrUnsupported) {
        if (::removexattr(path.c_str(), fullName.c_str()) == 0)
            return {};
        if (errno != ENOTSUP)
            return Error::posix(errno, path);
    }
    if (!exists(path))
        return Error::posix(ENOENT, path);
    auto list = readSideRecord(path);
    if (!list)
        return list.error();
    auto it = std::find_if(list->begin(), list->end(), [&](const auto& entry) { return entry.first == fullName; });
    // Removing an attribute that is not there is an error, the same ENODATA that removexattr gives
    // on the file system.
    if (it == list->end())
        return Error::posix(ENODATA, path);
    list->erase(it);
    return writeSideRecord(path, *list);
}

// MARK: - NSDirectoryEnumerator

std::shared_ptr<NSDirectoryEnumerator> NSDirectoryEnumerator::make(std::string root, unsigned options)
{
    return std::shared_ptr<NSDirectoryEnumerator>(new NSDirectoryEnumerator(std::move(root), options));
}

NSDirectoryEnumerator::NSDirectoryEnumerator(std::string root, unsigned options)
    : _root(std::move(root))
    , _options(options)
{
    // A root that cannot be listed leaves the stack empty, and the first nextObject then returns
    // nullopt.
    auto names = listDirectory(_root);
    if (names)
        _stack.push_back(Frame { "", std::move(*names), 0 });
}

// Walks the tree depth first, each directory before its contents: with "a" holding "x" next to a
// file "b", it returns "a", "a/x", "b". A directory is listed only on the call after the one that
// returned it, which gives the caller a chance to skip its contents.
std::optional<std::string> NSDirectoryEnumerator::nextObject()
{
    if (_pendingDirectory && !_skipDescendants && !(_options & NSDirectoryEnumerationSkipsSubdirectoryDescendants)) {
        auto names = listDirectory(stringByAppendingPathComponent(_root, *_pendingDirectory));
        if (names)
            _stack.push_back(Frame { *_pendingDirectory, std::move(*names), 0 });
    }
    _pendingDirectory.reset();
    // A skip applies only to the directory returned last, so it is cleared on each call.
    _skipDescendants = false;
    for (;;) {
        // Drops finished directories, several at once when the last item of one was also the last
        // of its parent.
        while (!_stack.empty() && _stack.back().next == _stack.back().names.size())
            _stack.pop_back();
        if (_stack.empty())
            return std::nullopt;
        auto& frame = _stack.back();
        const auto& name = frame.names[frame.next++];
        // A hidden directory is passed over before it can become pending, so nothing below it is
        // returned either.
        if ((_options & NSDirectoryEnumerationSkipsHiddenFiles) && name[0] == '.')
            continue;
        auto relative = frame.relative.empty() ? name : frame.relative + "/" + name;
        // The depth of the item just returned: 1 directly under the root, 2 for "a/x".
        _level = _stack.size();
        auto attributes = NSFileManager::defaultManager()->attributesOfItemAtPath(
            stringByAppendingPathComponent(_root, relative));
        // An item removed since its directory was listed is still returned, with default
        // attributes.
        _attributes = attributes ? *attributes : NSFileAttributes {};
        if (_attributes.isDirectory())
            _pendingDirectory = relative;
        return relative;
    }
}
