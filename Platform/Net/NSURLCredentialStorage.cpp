#include "Platform/Net/NSURLCredentialStorage.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Net/CFHostName.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {
// A key written while a server space's scheme, or a space's host, kept its case
// ("server:HTTP|LocalHost|...") reads as the one the space gives now. Only ASCII letters fold: a
// host's other letters are part of the name ("ΑΣ-b.test" is not "ας-b.test").
std::string canonicalKey(const std::string& key)
{
    auto bar = key.find('|');
    if (bar == std::string::npos)
        return key;
    auto hostEnd = key.find('|', bar + 1);
    if (hostEnd == std::string::npos)
        return key;
    std::string kind = key.starts_with("server:") ? foldedHostName(key.substr(0, bar)) : key.substr(0, bar);
    return kind + "|" + foldedHostName(key.substr(bar + 1, hostEnd - bar - 1)) + key.substr(hostEnd);
}

// Files this release writes say so under this entry (which no space key can be); a file without
// it comes from a release that folded hosts otherwise (fully, or not at all).
constexpr const char* kFormatKey = "format";
constexpr long long kFormat = 2;
// The platform's code for a file that may not be written (NSFileWriteNoPermissionError).
constexpr long kFileWriteRefused = 513;

// A key's host has letters beyond ASCII: in a file of an earlier release its spelling cannot be
// told apart ("ας-b.test" was written for "ΑΣ-b.test" too), so the key is not trusted.
bool hostIsNotASCII(const std::string& key)
{
    auto bar = key.find('|');
    auto hostEnd = bar == std::string::npos ? std::string::npos : key.find('|', bar + 1);
    if (hostEnd == std::string::npos)
        return false;
    for (size_t i = bar + 1; i < hostEnd; ++i)
        if (static_cast<unsigned char>(key[i]) >= 0x80)
            return true;
    return false;
}

// An entry is a credential when its key names a space (kind, host, port, realm, method) and it
// holds a user and a password as texts.
bool isCredentialEntry(const std::string& key, const Value& entry)
{
    if (!key.starts_with("server:") && !key.starts_with("proxy:"))
        return false;
    if (std::count(key.begin(), key.end(), '|') < 4 || !entry.isDictionary())
        return false;
    return entry["user"].string() && entry["password"].string();
}
} // namespace

std::string NSURLProtectionSpace::key() const
{
    // Schemes and host names compare without regard to ASCII case, as DNS compares them:
    // "HTTP://LOCALHOST/" is the space of "http://localhost/".
    return (isProxy() ? "proxy:" + proxyType : "server:" + foldedHostName(protocol)) + "|"
        + foldedHostName(host) + "|" + std::to_string(port) + "|" + realm + "|" + authenticationMethod;
}

std::shared_ptr<NSURLCredentialStorage> NSURLCredentialStorage::sharedCredentialStorage()
{
    static auto* shared = new std::shared_ptr<NSURLCredentialStorage>(storageWithFile(
        stringByAppendingPathComponent(NSHomeDirectory(), "Library/Credentials/URLCredentials.plist")));
    return *shared;
}

std::shared_ptr<NSURLCredentialStorage> NSURLCredentialStorage::storageWithFile(std::string path)
{
    return std::make_shared<NSURLCredentialStorage>(Private {}, std::move(path));
}

NSURLCredentialStorage::NSURLCredentialStorage(Private, std::string path)
    : _path(std::move(path))
{
}

void NSURLCredentialStorage::load()
{
    if (_loaded)
        return;
    _loaded = true;
    auto data = dataWithContentsOfFile(_path);
    if (!data.ok()) {
        if (data.error().domain == NSPOSIXErrorDomain && data.error().code == ENOENT)
            return;
        // Unreadable now (permissions, an I/O error): what it holds is not known, so it is not
        // written over.
        _refusal = "cannot be read: " + data.error().description();
        NSLog("NSURLCredentialStorage: %@ %@; it is left as it is", _path, *_refusal);
        return;
    }
    auto plist = NSPropertyListSerialization::propertyListWithData(*data);
    if (!plist.ok() || !plist->isDictionary()) {
        // Its credentials are lost; the file is kept beside the next one written.
        _damaged = true;
        NSLog("NSURLCredentialStorage: %@ is damaged; it is moved aside at the next save", _path);
        return;
    }
    // A later release's format may mean anything: nothing is read from it and it is never
    // rewritten, so that release finds it whole again.
    auto format = std::as_const(*plist)[kFormatKey];
    if (!format.isMissing() && !(format.integer() && *format.integer() <= kFormat)) {
        _refusal = "has a format this release does not know (" + format.description() + ")";
        NSLog("NSURLCredentialStorage: %@ %@; it is left as it is", _path, *_refusal);
        return;
    }
    bool current = format.integer() == kFormat;
    for (auto& [key, entry] : *plist->dictionary()) {
        if (!isCredentialEntry(key, entry)) {
            _others.set(key, entry); // not a credential: kept as it is, never read as one
            continue;
        }
        if (!current && hostIsNotASCII(key))
            continue; // the member is asked again for that host
        _permanent[canonicalKey(key)] = { std::string(*entry["user"].string()),
            std::string(*entry["password"].string()), NSURLCredentialPersistence::Permanent };
    }
}

Result<void> NSURLCredentialStorage::save()
{
    if (_refusal)
        return Error::make(NSCocoaErrorDomain, kFileWriteRefused,
            "The credentials file " + _path + " " + *_refusal + "; it is not rewritten");
    Value plist = _others;
    plist.set(kFormatKey, Value(kFormat));
    for (auto& [key, credential] : _permanent)
        plist.set(key,
            Value::makeDictionary(
                { { "user", Value(credential.user) }, { "password", Value(credential.password) } }));
    auto data = NSPropertyListSerialization::dataWithPropertyList(plist, NSPropertyListFormat::XML);
    if (!data.ok())
        return data.error();
    auto folder = stringByDeletingLastPathComponent(_path);
    auto manager = NSFileManager::defaultManager();
    if (auto made = manager->createDirectoryAtPath(folder, true); !made.ok())
        return made.error();
    if (_damaged) {
        // As the user defaults keep theirs: one copy, replacing an older one.
        auto aside = _path + ".corrupt";
        (void)manager->removeItemAtPath(aside);
        if (auto moved = manager->moveItemAtPath(_path, aside); !moved.ok()) {
            auto& error = moved.error();
            if (!(error.domain == NSPOSIXErrorDomain && error.code == ENOENT))
                return error;
        }
        _damaged = false;
    }
    return writeToFile(*data, _path, NSDataWritingAtomic, 0600);
}

std::optional<NSURLCredential> NSURLCredentialStorage::defaultCredentialForProtectionSpace(
    const NSURLProtectionSpace& space)
{
    std::lock_guard lock(_mutex);
    load();
    auto key = space.key();
    if (auto it = _session.find(key); it != _session.end())
        return it->second;
    if (auto it = _permanent.find(key); it != _permanent.end())
        return it->second;
    return std::nullopt;
}

Result<void> NSURLCredentialStorage::setDefaultCredential(
    const NSURLCredential& credential, const NSURLProtectionSpace& space)
{
    std::lock_guard lock(_mutex);
    load();
    auto key = space.key();
    if (credential.persistence == NSURLCredentialPersistence::Permanent) {
        _session.erase(key);
        auto previous = _permanent;
        _permanent[key] = credential;
        auto saved = save();
        if (!saved.ok())
            _permanent = std::move(previous); // what is on disk stays what is believed
        return saved;
    }
    if (credential.persistence == NSURLCredentialPersistence::ForSession)
        _session[key] = credential;
    return Result<void>::success();
}

Result<void> NSURLCredentialStorage::removeCredential(const NSURLProtectionSpace& space)
{
    std::lock_guard lock(_mutex);
    load();
    auto key = space.key();
    _session.erase(key);
    if (_permanent.erase(key))
        return save();
    return Result<void>::success();
}
