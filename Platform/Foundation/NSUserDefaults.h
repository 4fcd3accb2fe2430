// NSUserDefaults: a persistent dictionary of property-list values.
//
// The standard store lives in the app's home at Library/Preferences/<bundle id>.plist, a
// binary property list. Every change is written through at once, atomically (temporary file,
// flush, rename) with mode 0600, so a crash never leaves a half-written file and no change
// waits for synchronize. A write that fails keeps the change in memory; synchronize retries
// and reports the failure.
//
// Several processes may share one file: a save holds the file's folder locked (flock) while it
// reads the file again and makes this store's unsaved changes (sets and removals) on what the
// file holds, so keys another process saved are kept, and this store then holds them too. A
// store's reads see another process's keys from its next save on.
//
// A file that cannot be read or parsed gives an empty store and an error report (loadError,
// and a line on stderr). The damaged file is left as it is until the first change, which first
// moves it aside to "<file>.corrupt" (replacing an older one) and then writes the new store.
//
// Thread-safe. Values must be property lists: a null anywhere in a value is a programming
// fault (NSInvalidArgumentException); setting a missing Value removes the key.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NSUserDefaults final : public Object {
public:
    static std::shared_ptr<NSUserDefaults> standardUserDefaults();
    // Drops the shared store; the next standardUserDefaults() reads the file anew (from the
    // home that TARVO_HOME names then).
    static void resetStandardUserDefaults();
    // A store on any file (the standard one's file is standardFilePath()).
    static std::shared_ptr<NSUserDefaults> make(std::string filePath);
    static std::string standardFilePath();

    // Missing when the key has no value.
    Value objectForKey(const std::string& key) const;
    // Strings as they are, numbers in their text form; nullopt otherwise.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Numbers and numeric strings convert; anything else is 0 / false.
    int64_t integerForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<ValueArray> arrayForKey(const std::string& key) const;
    std::optional<ValueDictionary> dictionaryForKey(const std::string& key) const;
    Value dictionaryRepresentation() const;

    void setObject(const Value& value, const std::string& key);
    void setInteger(int64_t value, const std::string& key) { setObject(Value(static_cast<long long>(value)), key); }
    void setBool(bool value, const std::string& key) { setObject(Value(value), key); }
    void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
    void removeObjectForKey(const std::string& key);
    // Several keys in one change (one write of the file): a crash leaves all of them or none.
    // The values of a dictionary, each as setObject takes it; the keys of a list removed.
    void setValuesForKeysWithDictionary(const Value& dictionary);
    void removeObjectsForKeys(const std::vector<std::string>& keys);
    // Writes what a failed write left unsaved; success when everything is on disk.
    Result<void> synchronize();

    const std::string& filePath() const { return _filePath; }
    // Why the file could not be loaded, when it could not.
    std::optional<Error> loadError() const;

private:
    explicit NSUserDefaults(std::string filePath);

    void load();
    Result<void> persistLocked();

    std::string _filePath;
    mutable std::mutex _lock;
    ValueDictionary _values;
    // Changes not yet saved, by key; a missing value is a removal.
    std::map<std::string, Value> _unsaved;
    std::optional<Error> _loadError;
};
