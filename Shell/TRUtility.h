// TRUtility: the signed-in user's credentials and first-sign-in marks in the standard user
// defaults. Class operations only; thread-safe as the user defaults are.
#pragma once

#include <optional>
#include <string>

class TRUtility final {
public:
    // A new random UUID, upper-case, 8-4-4-4-12.
    static std::string GUIDString();
    // The four keys in one change of the file: a crash leaves all of them or none.
    static void updateLoggedinUserID(
        const std::string& userID, const std::string& userName, const std::string& phoneNumber, const std::string& password);
    struct Credentials {
        std::string userID, userName, phoneNumber, passcode;
    };
    // The stored sign-in when all four keys hold texts and the id is a member's (what an
    // automatic sign-in needs); nullopt otherwise, as for a file a crash cut between an
    // earlier release's four writes.
    static std::optional<Credentials> storedCredentials();
    // Keeps the session id under its own key; the signed-in user's id is never touched here.
    static void updateSessionID(const std::string& sessionID);
    // The stored id, or "TRTarvoDefaultUserID" when none (or an empty one) is stored.
    static std::string loggedinUserID();
    static void markLoggedinUser(const std::string& userID);
    static bool isFirstLoggedInUser(const std::string& userID);
    // Removes the credentials, in one change; the first-sign-in marks stay.
    static void logout();
};

inline constexpr const char* TRTarvoDefaultUserID = "TRTarvoDefaultUserID";
