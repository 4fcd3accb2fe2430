// NSURLCredential, NSURLProtectionSpace and NSURLCredentialStorage. The shared storage keeps
// permanent credentials in a property list readable only by its owner (0600) under the home's
// Library folder ("Library/Credentials/URLCredentials.plist"), written atomically at each change
// and read by every new storage object; session credentials stay in memory. Any thread.
// A file of a later release's format is neither read nor rewritten (saving a permanent credential
// then fails), entries that are not credentials are kept untouched and never read as ones, and a
// damaged file is moved to "<file>.corrupt" at the next save; each is told by an NSLog line.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Net/SecTrust.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

enum class NSURLCredentialPersistence { None, ForSession, Permanent };

// A user and password, or (for a server-trust challenge) the trust that was accepted.
struct NSURLCredential {
    std::string user;
    std::string password;
    NSURLCredentialPersistence persistence { NSURLCredentialPersistence::ForSession };
    std::optional<SecTrust> trust {};

    static NSURLCredential credentialForTrust(const SecTrust& trust) { return { {}, {}, NSURLCredentialPersistence::ForSession, trust }; }
    static NSURLCredential credentialWithUser(std::string user, std::string password,
        NSURLCredentialPersistence persistence = NSURLCredentialPersistence::ForSession)
    {
        return { std::move(user), std::move(password), persistence, std::nullopt };
    }
};

inline constexpr const char* NSURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
inline constexpr const char* NSURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr const char* NSURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";
inline constexpr const char* NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
inline constexpr const char* NSURLProtectionSpaceHTTPProxy = "http";

struct NSURLProtectionSpace {
    std::string host;
    int port { 0 };
    std::string protocol; // the URL's scheme; empty for a proxy space
    std::string realm;
    std::string authenticationMethod { NSURLAuthenticationMethodDefault };
    std::string proxyType; // set for a proxy space
    std::optional<SecTrust> serverTrust; // a server-trust space's chain
    bool isProxy() const { return !proxyType.empty(); }
    std::string key() const;
};

class NSURLCredentialStorage final : public Object {
    struct Private { };

public:
    static std::shared_ptr<NSURLCredentialStorage> sharedCredentialStorage();
    // A storage on its own file (tests; a second object on the same file reads what the first wrote).
    static std::shared_ptr<NSURLCredentialStorage> storageWithFile(std::string path);
    NSURLCredentialStorage(Private, std::string path);

    std::optional<NSURLCredential> defaultCredentialForProtectionSpace(const NSURLProtectionSpace& space);
    // A permanent credential is written to the file at once; a failed write is reported.
    Result<void> setDefaultCredential(const NSURLCredential& credential, const NSURLProtectionSpace& space);
    Result<void> removeCredential(const NSURLProtectionSpace& space);
    const std::string& path() const { return _path; }

private:
    void load();
    Result<void> save();

    std::mutex _mutex;
    std::string _path;
    bool _loaded { false };
    // The file could not be parsed: it is moved aside at the next save.
    bool _damaged { false };
    // Why the file must not be written over (a later release's format, unreadable now).
    std::optional<std::string> _refusal;
    // Entries that are not credentials, kept as they are.
    Value _others = Value::makeDictionary();
    std::map<std::string, NSURLCredential> _permanent, _session;
};
