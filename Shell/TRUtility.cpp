/*
 * Keeps the member's sign-in in the shared user defaults: four credential keys written together, a
 * session id written on its own, and one mark per user id. Automatic sign-in reads the credentials
 * back as a whole or not at all. Signing out removes the five fixed keys and makes sure the file
 * on disk no longer holds them, but leaves the marks.
 */
#include "Shell/TRUtility.h"

#include "Platform/Foundation/NSUUID.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
constexpr const char* TRUserIDKey = "TRUserIDKey";
constexpr const char* TRUserNameKey = "TRUserNameKey";
constexpr const char* TRPhoneNumberKey = "TRPhoneNumberKey";
constexpr const char* TRPasscodeKey = "TRPasscodeKey";
constexpr const char* TRSessionIDKey = "TRSessionIDKey";
constexpr const char* TRLoginMark = "loginMark";
} // namespace

std::string TRUtility::GUIDString() { return NSUUID().UUIDString(); }

void TRUtility::updateLoggedinUserID(
    const std::string& userID, const std::string& userName, const std::string& phoneNumber, const std::string& password)
{
    NSUserDefaults::standardUserDefaults()->setValuesForKeysWithDictionary(
        Value::makeDictionary({ { TRUserIDKey, Value(userID) }, { TRUserNameKey, Value(userName) },
            { TRPhoneNumberKey, Value(phoneNumber) }, { TRPasscodeKey, Value(password) } }));
}

std::optional<TRUtility::Credentials> TRUtility::storedCredentials()
{
    auto defaults = NSUserDefaults::standardUserDefaults();
    Credentials credentials;
    // Pairs each key with the field it fills, so one loop applies the same rule to all four. The
    // first key without a text ends the read, and the partly filled struct is dropped.
    std::pair<const char*, std::string*> keys[] = { { TRUserIDKey, &credentials.userID },
        { TRUserNameKey, &credentials.userName }, { TRPhoneNumberKey, &credentials.phoneNumber },
        { TRPasscodeKey, &credentials.passcode } };
    for (auto& [key, into] : keys) {
        auto value = defaults->objectForKey(key);
        auto text = value.string();
        if (!text)
            return std::nullopt;
        *into = std::string(*text);
    }
    // The default id is what loggedinUserID returns when nobody is signed in, so finding it stored
    // does not count as a member.
    if (credentials.userID.empty() || credentials.userID == TRTarvoDefaultUserID)
        return std::nullopt;
    return credentials;
}

void TRUtility::updateSessionID(const std::string& sessionID)
{
    // storedCredentials does not read this key, so a missing session id does not stop an automatic
    // sign-in.
    NSUserDefaults::standardUserDefaults()->setObject(sessionID, TRSessionIDKey);
}

std::string TRUtility::loggedinUserID()
{
    auto value = NSUserDefaults::standardUserDefaults()->objectForKey(TRUserIDKey);
    if (auto s = value.string(); s && !s->empty())
        return *s;
    return TRTarvoDefaultUserID;
}

void TRUtility::markLoggedinUser(const std::string& userID)
{
    if (userID.empty())
        return; // no key to mark under
    // The user id itself is the key and the mark is the value: user 42 gets loginMark stored under
    // 42. An id equal to one of the fixed keys would overwrite that entry.
    NSUserDefaults::standardUserDefaults()->setObject(TRLoginMark, userID);
}

bool TRUtility::isFirstLoggedInUser(const std::string& userID)
{
    auto value = NSUserDefaults::standardUserDefaults()->objectForKey(userID);
    auto s = value.string();
    // No entry, an entry that is not text, or any other text all count as a first sign-in.
    return !(s && *s == TRLoginMark);
}

void TRUtility::logout()
{
    auto defaults = NSUserDefaults::standardUserDefaults();
    // The marks lie under the user ids, outside this list, so a member who signs in again is not
    // taken for a new one.
    defaults->removeObjectsForKeys({ TRUserIDKey, TRPasscodeKey, TRPhoneNumberKey, TRUserNameKey, TRSessionIDKey });
    // The removal must reach the disk, not just memory. If the write fails, the file itself is
    // deleted, and one that is already absent is not reported as an error.
    if (defaults->synchronize())
        return;
    // The file could not be rewritten (a full disk): it still holds the keys, and the next launch
    // would sign the member in with them. Removing it needs no space and frees its own; what
    // must stay is written again now if that made room, else with the next change.
    if (::unlink(defaults->filePath().c_str()) != 0 && errno != ENOENT)
        std::fprintf(stderr, "TRUtility: cannot remove %s after sign-out: %s\n", defaults->filePath().c_str(),
            std::strerror(errno));
    (void)defaults->synchronize();
}
