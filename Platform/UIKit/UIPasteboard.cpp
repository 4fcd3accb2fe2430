#include "Platform/UIKit/UIPasteboard.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSString.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kRecordName = ".board";
constexpr const char* kLockName = ".lock";

// The store's process-wide state is never destroyed: the exit handler that ends this process's
// boards may run after static destructors.
std::mutex& storeLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

UIPasteboard::WriteFault& writeFault()
{
    static UIPasteboard::WriteFault fault;
    return fault;
}

// A file name for a board or type name: bytes outside a safe set, and a leading dot (our own
// files start with one), become %XX.
std::string fileNameFor(const std::string& name)
{
    static const char* hex = "0123456789ABCDEF";
    std::string result;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool safe = std::isalnum(c) || c == '_' || c == '-' || (c == '.' && i > 0);
        if (safe) {
            result.push_back(char(c));
        } else {
            result.push_back('%');
            result.push_back(hex[c >> 4]);
            result.push_back(hex[c & 15]);
        }
    }
    return result;
}

std::string nameFromFileName(const std::string& file)
{
    std::string result;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '%' && i + 2 < file.size()) {
            result.push_back(char(std::stoi(file.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            result.push_back(file[i]);
        }
    }
    return result;
}

// "<pid>:<start time>" of a live process, "" for a process that is gone; the start time tells a
// reused process number apart.
std::string processIdentity(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return "";
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return "";
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // Field 3 (state) comes first after the name; the start time is field 22.
    for (int index = 3; index <= 22 && fields >> field; ++index)
        if (index == 22)
            return std::to_string(pid) + ":" + field;
    return "";
}

const std::string& ownIdentity()
{
    // Recomputed after a fork: the child is another process.
    static pid_t pid = 0;
    static auto* identity = new std::string;
    if (pid != getpid()) {
        pid = getpid();
        *identity = processIdentity(pid);
    }
    return *identity;
}

struct BoardRecord {
    bool persistent { false };
    std::string owner;
};

std::optional<BoardRecord> readRecord(const std::string& directory)
{
    std::ifstream in(directory + "/" + kRecordName);
    if (!in)
        return std::nullopt;
    BoardRecord record;
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        any = true;
        if (key == "persistent")
            record.persistent = value == "1";
        else if (key == "owner")
            record.owner = value;
    }
    if (!any)
        return std::nullopt;
    return record;
}

// Writes the bytes to a temporary file beside the path and renames it over the path.
Result<void> atomicWrite(const std::string& path, const Data& data)
{
    auto slash = path.rfind('/');
    std::string temporary = path.substr(0, slash + 1) + ".tmp.XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, path);
    fchmod(fd, 0644);
    const uint8_t* bytes = data.bytes();
    size_t left = data.length();
    while (left > 0) {
        ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            int error = written < 0 ? errno : EIO;
            ::close(fd);
            unlink(temporary.c_str());
            return Error::posix(error, path);
        }
        bytes += written;
        left -= size_t(written);
    }
    if (::close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return Error::posix(error, path);
    }
    return {};
}

Result<void> writeRecord(const std::string& directory, const BoardRecord& record)
{
    std::string text = "persistent=" + std::string(record.persistent ? "1" : "0") + "\nowner=" + record.owner + "\n";
    return atomicWrite(directory + "/" + kRecordName, Data::fromString(text));
}

Result<void> writeContent(const std::string& path, const Data& data)
{
    if (auto& fault = writeFault())
        if (auto error = fault(path, data))
            return *error;
    return atomicWrite(path, data);
}

// The board's file lock, taken by writers so that their changes do not interleave. The lock
// file also holds the change count (8 bytes), rewritten in place under the lock: one small
// write instead of another file renamed into place on every change.
class BoardLock {
public:
    long changeCount() const
    {
        int64_t count = 0;
        return _fd >= 0 && pread(_fd, &count, sizeof count, 0) == ssize_t(sizeof count) ? long(count) : 0;
    }
    Result<void> setChangeCount(long count, const std::string& directory)
    {
        int64_t value = count;
        if (pwrite(_fd, &value, sizeof value, 0) != ssize_t(sizeof value))
            return Error::posix(errno ? errno : EIO, directory);
        return {};
    }

    explicit BoardLock(const std::string& directory)
    {
        _fd = ::open((directory + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (_fd < 0) {
            _error = errno;
            return;
        }
        while (flock(_fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~BoardLock()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;
    int error() const { return _error; }

private:
    int _fd { -1 };
    int _error { 0 };
};

// Removes a board's directory: first renamed aside, so no process finds a half-removed board.
void removeBoardDirectory(const std::string& directory)
{
    static unsigned counter = 0;
    auto slash = directory.rfind('/');
    std::string aside = directory.substr(0, slash + 1) + ".removed." + std::to_string(getpid()) + "."
        + std::to_string(++counter);
    if (rename(directory.c_str(), aside.c_str()) != 0)
        return;
    (void)NSFileManager::defaultManager()->removeItemAtPath(aside);
}

// The private folder of a process without $TARVO_PASTEBOARDS; made on first use.
struct PrivateFolder {
    std::string path;
    pid_t creator { 0 };
};
PrivateFolder& privateFolder()
{
    static auto* folder = new PrivateFolder;
    return *folder;
}

// Boards this process made, checked at exit: those still owned by it and not persistent end.
std::set<std::string>& madeBoards()
{
    static auto* boards = new std::set<std::string>;
    return *boards;
}

void endProcessBoards()
{
    std::lock_guard guard(storeLock());
    for (const auto& directory : madeBoards()) {
        auto record = readRecord(directory);
        if (record && !record->persistent && record->owner == ownIdentity())
            removeBoardDirectory(directory);
    }
    madeBoards().clear();
    auto& folder = privateFolder();
    if (!folder.path.empty() && folder.creator == getpid())
        (void)NSFileManager::defaultManager()->removeItemAtPath(folder.path);
}

void registerExitCleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The clean-up uses the file manager: make it first, so it is destroyed after the clean-up
        // ran. (The store's own records are never destroyed.)
        (void)NSFileManager::defaultManager();
        (void)madeBoards();
        (void)privateFolder();
        std::atexit(endProcessBoards);
    });
}

std::string boardDirectory(const std::string& name) { return UIPasteboard::storeFolder() + "/" + fileNameFor(name); }

// Whether the board exists now. A non-persistent board whose owner has ended is removed here:
// that process could not remove it itself.
bool boardExists(const std::string& directory)
{
    auto record = readRecord(directory);
    if (!record)
        return false;
    if (!record->persistent && !record->owner.empty()) {
        auto colon = record->owner.find(':');
        pid_t pid = static_cast<pid_t>(std::strtol(record->owner.substr(0, colon).c_str(), nullptr, 10));
        if (pid > 0 && processIdentity(pid) != record->owner) {
            removeBoardDirectory(directory);
            return false;
        }
    }
    return true;
}

// Makes the board's directory and record when missing; the error when the store cannot be written.
Result<void> makeBoard(const std::string& directory, bool persistent)
{
    if (auto made = NSFileManager::defaultManager()->createDirectoryAtPath(directory, true); !made)
        return made;
    BoardLock lock(directory);
    if (lock.error())
        return Error::posix(lock.error(), directory);
    if (readRecord(directory))
        return {};
    BoardRecord record;
    record.persistent = persistent;
    record.owner = ownIdentity();
    if (auto written = writeRecord(directory, record); !written)
        return written;
    if (!persistent) {
        madeBoards().insert(directory);
        registerExitCleanup();
    }
    return {};
}

std::map<std::string, std::shared_ptr<UIPasteboard>>& boardObjects()
{
    static auto* boards = new std::map<std::string, std::shared_ptr<UIPasteboard>>;
    return *boards;
}

} // namespace

std::string UIPasteboard::storeFolder()
{
    if (const char* shared = std::getenv("TARVO_PASTEBOARDS"); shared && *shared)
        return shared;
    auto& folder = privateFolder();
    if (folder.path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvo-pasteboards.XXXXXX";
        if (mkdtemp(pattern.data())) {
            folder.path = pattern;
            folder.creator = getpid();
            registerExitCleanup();
        } else {
            folder.path = pattern; // unusable: every write will report the failure
        }
    }
    return folder.path;
}

std::shared_ptr<UIPasteboard> UIPasteboard::generalPasteboard()
{
    std::lock_guard guard(storeLock());
    auto& objects = boardObjects();
    auto& board = objects[UIPasteboardNameGeneral];
    if (!board)
        board = std::shared_ptr<UIPasteboard>(new UIPasteboard(UIPasteboardNameGeneral));
    return board;
}

std::shared_ptr<UIPasteboard> UIPasteboard::pasteboardWithName(const std::string& name, bool create)
{
    if (name == UIPasteboardNameGeneral)
        return generalPasteboard();
    if (name.empty())
        return nullptr;
    std::lock_guard guard(storeLock());
    std::string directory = boardDirectory(name);
    if (!boardExists(directory) && !(create && makeBoard(directory, false).ok()))
        return nullptr;
    auto& board = boardObjects()[name];
    if (!board)
        board = std::shared_ptr<UIPasteboard>(new UIPasteboard(name));
    return board;
}

void UIPasteboard::removePasteboardWithName(const std::string& name)
{
    if (name == UIPasteboardNameGeneral || name.empty())
        return;
    std::lock_guard guard(storeLock());
    std::string directory = boardDirectory(name);
    removeBoardDirectory(directory);
    madeBoards().erase(directory);
}

std::string UIPasteboard::directory() const { return boardDirectory(_name); }

bool UIPasteboard::isPersistent() const
{
    if (_name == UIPasteboardNameGeneral)
        return true;
    auto record = readRecord(directory());
    return record && record->persistent;
}

Result<void> UIPasteboard::setPersistent(bool persistent)
{
    if (_name == UIPasteboardNameGeneral)
        return {};
    std::lock_guard guard(storeLock());
    std::string dir = directory();
    BoardLock lock(dir);
    auto record = readRecord(dir);
    if (lock.error() || !record)
        return Error::posix(lock.error() ? lock.error() : ENOENT, dir);
    record->persistent = persistent;
    return writeRecord(dir, *record);
}

long UIPasteboard::changeCount() const
{
    int fd = ::open((directory() + "/" + kLockName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int64_t count = 0;
    bool read = pread(fd, &count, sizeof count, 0) == ssize_t(sizeof count);
    ::close(fd);
    return read ? long(count) : 0;
}

std::vector<std::string> UIPasteboard::pasteboardTypes() const
{
    std::vector<std::string> types;
    DIR* listing = opendir(directory().c_str());
    if (!listing)
        return types;
    while (dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.')
            types.push_back(nameFromFileName(entry->d_name));
    closedir(listing);
    std::sort(types.begin(), types.end());
    return types;
}

std::optional<Data> UIPasteboard::dataForPasteboardType(const std::string& type) const
{
    if (type.empty())
        return std::nullopt;
    auto contents = dataWithContentsOfFile(directory() + "/" + fileNameFor(type));
    if (!contents)
        return std::nullopt;
    return std::move(*contents);
}

Result<void> UIPasteboard::setData(const Data& data, const std::string& type)
{
    std::lock_guard guard(storeLock());
    std::string dir = directory();
    if (type.empty())
        return Error::posix(EINVAL, dir);
    if (_name == UIPasteboardNameGeneral && !boardExists(dir))
        if (auto made = makeBoard(dir, true); !made)
            return made;
    BoardLock lock(dir);
    if (lock.error())
        return Error::posix(lock.error(), dir);
    auto record = readRecord(dir);
    if (!record)
        return Error::posix(ENOENT, dir);
    std::string file = fileNameFor(type);
    if (auto written = writeContent(dir + "/" + file, data); !written)
        return written;
    // The new type replaces the board's whole content.
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing))
            if (entry->d_name[0] != '.' && file != entry->d_name)
                unlinkat(dirfd(listing), entry->d_name, 0);
        closedir(listing);
    }
    return lock.setChangeCount(lock.changeCount() + 1, dir);
}

std::string UIPasteboard::string() const
{
    // Another app's bytes: what is not UTF-8 (stray bytes, encoded surrogates) reads as U+FFFD,
    // so no text view is ever handed invalid text.
    auto data = dataForPasteboardType(UIPasteboardTypeText);
    return data ? stringWithCharacters(utf16String(data->stringView())) : std::string();
}

void UIPasteboard::setWriteFaultForTesting(WriteFault fault) { writeFault() = std::move(fault); }
