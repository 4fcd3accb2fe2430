#include "Platform/Foundation/NSUserDefaults.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include <cerrno>
#include <cstdio>

namespace {

std::mutex standardLock;
std::shared_ptr<NSUserDefaults> standardInstance;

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

} // namespace

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults()
{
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
    auto defaults = std::shared_ptr<NSUserDefaults>(new NSUserDefaults(std::move(filePath)));
    defaults->load();
    return defaults;
}

NSUserDefaults::NSUserDefaults(std::string filePath) : _filePath(std::move(filePath)) { }

void NSUserDefaults::load()
{
    std::lock_guard guard(_lock);
    auto contents = dataWithContentsOfFile(_filePath);
    if (!contents) {
        if (contents.error().code != ENOENT) {
            _fileDamaged = true;
            _loadError = contents.error();
        }
    } else {
        auto plist = NSPropertyListSerialization::propertyListWithData(*contents);
        if (plist && plist->isDictionary()) {
            _values = std::move(*plist->dictionary());
        } else {
            _fileDamaged = true;
            Value info;
            info.set(NSLocalizedDescriptionKey, std::string("The user defaults file is damaged; starting empty."));
            info.set(NSFilePathErrorKey, _filePath);
            if (!plist)
                info.set("NSUnderlyingErrorDescription", plist.error().description());
            _loadError = Error(NSCocoaErrorDomain, 259 /* file read corrupt */, std::move(info));
        }
    }
    if (_loadError)
        std::fprintf(stderr, "NSUserDefaults: cannot load %s: %s\n", _filePath.c_str(),
            _loadError->description().c_str());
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
    return found == _values.end() ? Value() : found->second;
}

std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) const
{
    auto value = objectForKey(key);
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
    if (value.isMissing()) {
        removeObjectForKey(key);
        return;
    }
    if (containsNull(value))
        throw NSException(NSInvalidArgumentException,
            "Attempt to insert non-property list object " + value.description() + " for key " + key);
    std::lock_guard guard(_lock);
    _values.insert_or_assign(key, value);
    _dirty = true;
    (void)persistLocked();
}

void NSUserDefaults::removeObjectForKey(const std::string& key)
{
    std::lock_guard guard(_lock);
    auto found = _values.find(key);
    if (found == _values.end())
        return;
    _values.erase(found);
    _dirty = true;
    (void)persistLocked();
}

void NSUserDefaults::setValuesForKeysWithDictionary(const Value& dictionary)
{
    auto entries = dictionary.dictionary();
    if (!entries)
        throw NSException(NSInvalidArgumentException, "setValuesForKeysWithDictionary needs a dictionary");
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
    }
    _dirty = true;
    (void)persistLocked();
}

void NSUserDefaults::removeObjectsForKeys(const std::vector<std::string>& keys)
{
    std::lock_guard guard(_lock);
    bool removed = false;
    for (auto& key : keys)
        if (auto found = _values.find(key); found != _values.end()) {
            _values.erase(found);
            removed = true;
        }
    if (!removed)
        return;
    _dirty = true;
    (void)persistLocked();
}

Result<void> NSUserDefaults::synchronize()
{
    std::lock_guard guard(_lock);
    if (!_dirty)
        return {};
    return persistLocked();
}

Result<void> NSUserDefaults::persistLocked()
{
    auto fail = [&](const Error& error) -> Result<void> {
        std::fprintf(stderr, "NSUserDefaults: cannot save %s: %s\n", _filePath.c_str(), error.description().c_str());
        return error;
    };
    auto manager = NSFileManager::defaultManager();
    auto directory = stringByDeletingLastPathComponent(_filePath);
    if (!directory.empty())
        if (auto made = manager->createDirectoryAtPath(directory, true); !made)
            return fail(made.error());
    if (_fileDamaged) {
        // Keep what could not be read: someone may want it back.
        auto aside = _filePath + ".corrupt";
        if (manager->fileExistsAtPath(aside))
            (void)manager->removeItemAtPath(aside);
        if (manager->fileExistsAtPath(_filePath))
            if (auto moved = manager->moveItemAtPath(_filePath, aside); !moved)
                return fail(moved.error());
        _fileDamaged = false;
    }
    auto data = NSPropertyListSerialization::dataWithPropertyList(Value(_values), NSPropertyListFormat::Binary);
    if (!data)
        return fail(data.error());
    auto written = writeToFile(*data, _filePath, NSDataWritingAtomic, 0600);
    if (!written)
        return fail(written.error());
    _dirty = false;
    return {};
}
