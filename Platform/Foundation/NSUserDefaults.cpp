/*
 * Keeps settings in memory and saves them to a property list file as they change. Getters read
 * _values; setters change it and also note the change in _unsaved, where a missing value stands
 * for a removal. persistLocked then applies _unsaved to a fresh reading of the file, under a lock
 * on its folder, and takes the merged result as the new _values. A failed save leaves _unsaved in
 * place, so the next change or synchronize tries again. _lock guards this state between threads,
 * the folder lock between processes.
 */
#include "Platform/Foundation/NSUserDefaults.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include "Platform/Foundation/BlockingWait.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::mutex standardLock;
std::shared_ptr<NSUserDefaults> standardInstance;

// Searches arrays and dictionaries to any depth. Property lists have no null, so the setters
// refuse such a value before it reaches _values or _unsaved.
bool containsNull(const Value& value)
{
    if (value.isNil())
        return true;
    if (auto items = value.array()) {
        for (const auto& item : *items)
            if (containsNull(item))
                return true;
    } else if (auto entries = value.dictionary()) {
        for (const auto& [key, item] : *entries)
            if (containsNull(item))
                return true;
    }
    return false;
}

// What the file holds: nothing (no file), a dictionary, or damage (the reason).
struct FileContents {
    // At most one of the two is set; neither means there is no file.
    std::optional<ValueDictionary> values;
    std::optional<Error> damage;
};

FileContents readDefaultsFile(const std::string& path)
{
    FileContents found;
    auto contents = dataWithContentsOfFile(path);
    if (!contents) {
        // A file that does not exist is the normal first run, not damage; other read errors count
        // as damage.
        if (contents.error().code != ENOENT)
            found.damage = contents.error();
        return found;
    }
    auto plist = NSPropertyListSerialization::propertyListWithData(*contents);
    if (plist && plist->isDictionary()) {
        found.values = std::move(*plist->dictionary());
        return found;
    }
    Value info;
    info.set(NSLocalizedDescriptionKey, std::string("The user defaults file is damaged; starting empty."));
    info.set(NSFilePathErrorKey, path);
    // A list that parses but is not a dictionary is damage too, but has no parser error to pass
    // on.
    if (!plist)
        info.set("NSUnderlyingErrorDescription", plist.error().description());
    found.damage = Error(NSCocoaErrorDomain, 259 /* file read corrupt */, std::move(info));
    return found;
}

// Holds the folder of a defaults file locked against other processes' saves into it, from the
// read of the file to the rename of the new one; the kernel lets go of a killed holder's lock.
class FolderLock final {
public:
    // The folder is locked, not the file, because a save replaces the file by a rename: a lock on
    // the old file would not hold back a process that opens the new one.
    explicit FolderLock(const std::string& folder)
    {
        // Close-on-exec keeps a launched program from inheriting the descriptor, which would hold
        // the lock after this object is gone.
        _fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (_fd < 0 || ::flock(_fd, LOCK_EX | LOCK_NB) == 0)
            return;
        // Reached only when the first, non-waiting attempt did not get the lock, so an uncontended
        // save skips the blocking scope. The loop repeats a wait that a signal interrupted.
        BlockingWaitScope blocking; // the holder may be a thread of this pool
        while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~FolderLock()
    {
        if (_fd >= 0)
            ::close(_fd); // lets go of the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int _fd { -1 };
};

} // namespace

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults()
{
    // Held while the file loads, so that threads racing to make the first call get the same
    // instance.
    std::lock_guard guard(standardLock);
    if (!standardInstance)
        standardInstance = make(standardFilePath());
    return standardInstance;
}

void NSUserDefaults::resetStandardUserDefaults()
{
    std::shared_ptr<NSUserDefaults> old;
    {
        std::lock_guard guard(standardLock);
        // The instance is taken out under the lock but saved after it is released, so callers of
        // standardUserDefaults do not wait for the disk. The next such call loads the file anew;
        // holders of the old pointer keep the old store.
        old = std::move(standardInstance);
    }
    if (old)
        (void)old->synchronize();
}

std::string NSUserDefaults::standardFilePath()
{
    auto identifier = NSBundle::mainBundle()->bundleIdentifier().value_or("Tarvo");
    auto library = NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, true).at(0);
    return library + "/Preferences/" + identifier + ".plist";
}

std::shared_ptr<NSUserDefaults> NSUserDefaults::make(std::string filePath)
{
    // The constructor does not touch the disk; loading is finished before the pointer is handed
    // out.
    auto defaults = std::shared_ptr<NSUserDefaults>(new NSUserDefaults(std::move(filePath)));
    defaults->load();
    return defaults;
}

NSUserDefaults::NSUserDefaults(std::string filePath) : _filePath(std::move(filePath)) { }

void NSUserDefaults::load()
{
    std::lock_guard guard(_lock);
    auto found = readDefaultsFile(_filePath);
    if (found.values)
        _values = std::move(*found.values);
    // Damage leaves _values empty and the file where it is. It is moved aside only when a later
    // save has to replace it.
    if (found.damage) {
        _loadError = std::move(found.damage);
        std::fprintf(stderr, "NSUserDefaults: cannot load %s: %s\n", _filePath.c_str(),
            _loadError->description().c_str());
    }
}

std::optional<Error> NSUserDefaults::loadError() const
{
    std::lock_guard guard(_lock);
    return _loadError;
}

Value NSUserDefaults::objectForKey(const std::string& key) const
{
    std::lock_guard guard(_lock);
    auto found = _values.find(key);
    // A key that is not there gives a missing Value, which the typed getters below turn into
    // nullopt, 0 or false.
    return found == _values.end() ? Value() : found->second;
}

std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) const
{
    auto value = objectForKey(key);
    // Numbers are given as text as well, and the numeric getters accept strings in turn; values of
    // other types count as absent.
    if (value.isString() || value.isNumber())
        return value.stringValue();
    return std::nullopt;
}

int64_t NSUserDefaults::integerForKey(const std::string& key) const
{
    auto value = objectForKey(key);
    return value.isString() || value.isNumber() ? value.intValue() : 0;
}

bool NSUserDefaults::boolForKey(const std::string& key) const
{
    auto value = objectForKey(key);
    return value.isString() || value.isNumber() ? value.boolValue() : false;
}

double NSUserDefaults::doubleForKey(const std::string& key) const
{
    auto value = objectForKey(key);
    return value.isString() || value.isNumber() ? value.doubleValue() : 0;
}

std::optional<Data> NSUserDefaults::dataForKey(const std::string& key) const
{
    auto value = objectForKey(key);
    if (auto data = value.data())
        return *data;
    return std::nullopt;
}

std::optional<ValueArray> NSUserDefaults::arrayForKey(const std::string& key) const
{
    auto value = objectForKey(key);
    if (auto items = value.array())
        return *items;
    return std::nullopt;
}

std::optional<ValueDictionary> NSUserDefaults::dictionaryForKey(const std::string& key) const
{
    auto value = objectForKey(key);
    if (auto entries = value.dictionary())
        return *entries;
    return std::nullopt;
}

Value NSUserDefaults::dictionaryRepresentation() const
{
    std::lock_guard guard(_lock);
    return Value(_values);
}

void NSUserDefaults::setObject(const Value& value, const std::string& key)
{
    // Setting a missing value means removal. removeObjectForKey takes _lock itself, so this comes
    // before the lock below.
    if (value.isMissing()) {
        removeObjectForKey(key);
        return;
    }
    if (containsNull(value))
        throw NSException(NSInvalidArgumentException,
            "Attempt to insert non-property list object " + value.description() + " for key " + key);
    std::lock_guard guard(_lock);
    _values.insert_or_assign(key, value);
    // _values serves reads at once; _unsaved tells the save which keys this store has changed, so
    // that it leaves the others as the file has them.
    _unsaved.insert_or_assign(key, value);
    (void)persistLocked();
}

void NSUserDefaults::removeObjectForKey(const std::string& key)
{
    std::lock_guard guard(_lock);
    // Saved even when this store does not hold the key: another process may have written it.
    _values.erase(key);
    _unsaved.insert_or_assign(key, Value());
    (void)persistLocked();
}

void NSUserDefaults::setValuesForKeysWithDictionary(const Value& dictionary)
{
    auto entries = dictionary.dictionary();
    if (!entries)
        throw NSException(NSInvalidArgumentException, "setValuesForKeysWithDictionary needs a dictionary");
    // The whole dictionary is checked before anything is stored, so a bad entry throws with no
    // change made.
    for (auto& [key, value] : *entries)
        if (containsNull(value))
            throw NSException(NSInvalidArgumentException,
                "Attempt to insert non-property list object " + value.description() + " for key " + key);
    std::lock_guard guard(_lock);
    for (auto& [key, value] : *entries) {
        if (value.isMissing())
            _values.erase(key);
        else
            _values.insert_or_assign(key, value);
        _unsaved.insert_or_assign(std::string(key), value);
    }
    (void)persistLocked();
}

void NSUserDefaults::removeObjectsForKeys(const std::vector<std::string>& keys)
{
    std::lock_guard guard(_lock);
    // Saved even when this store does not hold a key: another process may have written it.
    for (auto& key : keys) {
        _values.erase(key);
        _unsaved.insert_or_assign(key, Value());
    }
    (void)persistLocked();
}

Result<void> NSUserDefaults::synchronize()
{
    std::lock_guard guard(_lock);
    // With nothing to save the file is not read either, so this does not fetch other processes'
    // changes.
    if (_unsaved.empty())
        return {};
    return persistLocked();
}

Result<void> NSUserDefaults::persistLocked()
{
    // The caller must hold _lock. Setters discard the result, so for them this log line is the
    // sole sign of a failure.
    auto fail = [&](const Error& error) -> Result<void> {
        std::fprintf(stderr, "NSUserDefaults: cannot save %s: %s\n", _filePath.c_str(), error.description().c_str());
        return error;
    };
    auto manager = NSFileManager::defaultManager();
    auto directory = stringByDeletingLastPathComponent(_filePath);
    // A bare file name has no folder to create; FolderLock then locks the current one.
    if (!directory.empty())
        if (auto made = manager->createDirectoryAtPath(directory, true); !made)
            return fail(made.error());
    // Another process may have saved keys of its own since this one read the file: under the
    // folder's lock, the file is read again and this store's unsaved changes are made on what it
    // holds, so no process's keys are lost to another's whole snapshot.
    FolderLock folder(directory);
    auto found = readDefaultsFile(_filePath);
    bool damaged = found.damage.has_value();
    // With no readable file to build on, the values in memory are the base. Otherwise the file is:
    // {a: 1, b: 2} with a set to 3 and c removed here gives {a: 3, b: 2}.
    ValueDictionary merged = found.values ? std::move(*found.values) : _values;
    bool changed = !found.values;
    for (const auto& [key, value] : _unsaved) {
        auto present = merged.find(key);
        if (value.isMissing()) {
            if (present != merged.end()) {
                merged.erase(present);
                changed = true;
            }
        } else if (present == merged.end() || present->second != value) {
            merged.insert_or_assign(key, value);
            changed = true;
        }
    }
    // A damaged file keeps changed true, so it is replaced even when there is nothing to store.
    if (!found.values && !damaged)
        changed = !merged.empty(); // no file: one is made when there is something to keep
    if (!changed) {
        // Even without a write the merged values are taken over, which brings other processes'
        // keys into memory.
        _values = std::move(merged);
        _unsaved.clear();
        return {};
    }
    if (damaged) {
        // Keep what could not be read: someone may want it back.
        auto aside = _filePath + ".corrupt";
        // An earlier copy is removed to free the name, so just the latest damaged file is kept.
        if (manager->fileExistsAtPath(aside))
            (void)manager->removeItemAtPath(aside);
        if (manager->fileExistsAtPath(_filePath))
            if (auto moved = manager->moveItemAtPath(_filePath, aside); !moved)
                return fail(moved.error());
    }
    auto data = NSPropertyListSerialization::dataWithPropertyList(Value(merged), NSPropertyListFormat::Binary);
    if (!data)
        return fail(data.error());
    // Mode 0600 lets the file's owner alone read and write it.
    auto written = writeToFile(*data, _filePath, NSDataWritingAtomic, 0600);
    if (!written)
        return fail(written.error());
    // Done only once the write has succeeded; the failure returns above leave _unsaved as it was
    // for another try.
    _values = std::move(merged);
    _unsaved.clear();
    return {};
}
