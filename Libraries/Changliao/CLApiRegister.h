// CLApiRegister: the application's entry in the shared registration record that the Changliao
// app reads: the persistent named pasteboard "changliao_register", type "content", holding a
// binary property list from application identifier to entry (identifier, bundle identifier,
// name, icon data, first and latest launch times, optional description). Registering keeps the
// other applications' entries and this one's first launch time. Main thread only.
#pragma once

#include "Platform/Foundation/Value.h"

#include <memory>
#include <optional>
#include <string>

class UIPasteboard;

class CLApiRegister final {
public:
    static std::string getRegisterPasteboardName() { return "changliao_register"; }
    // The pasteboard's dictionary; empty when missing, undecodable or not a dictionary (the read
    // does not empty the pasteboard).
    static Value getRegisterDictionary(const std::shared_ptr<UIPasteboard>& pasteboard);
    // The path of the application's icon file in the main bundle.
    static std::string getIconString();
    // The icon's file name chosen from bundle information ("CFBundleIconFiles", else
    // "CFBundleIconFile", else "Icon@2x.png" or "Icon.png"), for a 2x screen or not.
    static std::string iconFileName(const Value& info, bool twoX);
    // The entry for the identifier, keeping the old entry's "firstLaunchTime" when it has one.
    static Value buildAppDictionary(const std::string& appID, const Value& oldAppDictionary);
    static bool registerApp(const std::optional<std::string>& appID);
    // YES when the whole record was encoded and written.
    static bool registerAppWithDescription(const std::optional<std::string>& appID,
        const std::optional<std::string>& description);
};
