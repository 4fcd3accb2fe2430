// ChangliaoApiUtil: URL building, the checks for installed applications, the system and screen
// switches and property-list coding of the messaging library (class operations only).
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Value.h"

#include <optional>
#include <string>

class ChangliaoApiUtil final {
public:
    // "changliao://app/<id>/"; nullopt for a nil identifier.
    static std::optional<std::string> getChangliaoUrl(const std::optional<std::string>& appID);
    // The same with `extra` appended when it is not empty.
    static std::optional<std::string> getChangliaoUrlExtraUrl(const std::optional<std::string>& appID,
        const std::optional<std::string>& extra);
    // "<id>://"; nullopt for nil.
    static std::optional<std::string> getAppUrl(const std::optional<std::string>& appID);
    // Whether the URL begins with "<id>://" (exact, case-sensitive); NO for a nil identifier.
    static bool isAppOpenUrl(const std::string& url, const std::optional<std::string>& appID);
    static bool isAppInstalled(const std::optional<std::string>& appID);
    static bool launchApp(const std::optional<std::string>& appID);
    // "<id>://platformId=changliao"; nullopt for nil.
    static std::optional<std::string> getAppUrlWithPlatformId(const std::optional<std::string>& appID);
    static bool isCLAppSupportApi();
    // "version" of the Changliao app's information record ("changliao_sdk_infomation", looked up
    // without making it); nullopt when the board, its data, a dictionary or a text is missing.
    static std::optional<std::string> _internal_getSDKVersion();
    // That version; else "1.0" when the Changliao app answers "changliao://"; else "".
    static std::string getSDKVersion();

    // The system version read as a decimal number is above 6.9 (cached for the process).
    static bool isiOS7plus();
    // The main screen's scale is 2 (cached for the process).
    static bool is2xScreen();
    // Tests: forget the cached answers.
    static void resetCachesForTesting();

    // Any property-list format to a value; nullopt for nil or undecodable data.
    static std::optional<Value> propertyListFromData(const std::optional<Data>& data);
    // A binary property list; nullopt when the value cannot be written.
    static std::optional<Data> dataFromPropertyList(const Value& plist);
};
