// NSBundle: a directory of resources. The main bundle is the project's Resources/ folder:
// $TARVO_RESOURCES when set, else the folder the build compiled in (TARVO_RESOURCES_DIR).
//
// - Resources are found by name and type in the bundle's root or a subdirectory of it.
// - Information values come from the bundle's "Info.plist" (XML or binary), read once.
// - Localized strings come from "<table>.strings" in the bundle's root ("Localizable" when no
//   table is named), in the platform's strings-file text form: `"key" = "value";` lines with
//   /* */ and // comments and the escapes \" \\ \n \t \r \uXXXX. A key the table lacks gives
//   the value passed in when that is not empty, else the key itself. A damaged table is
//   reported once on stderr and treated as empty.
// Thread-safe; tables and the information values are loaded on first use under a lock.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char* kCFBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr const char* kCFBundleNameKey = "CFBundleName";
inline constexpr const char* kCFBundleVersionKey = "CFBundleVersion";
inline constexpr const char* kCFBundleExecutableKey = "CFBundleExecutable";

using NSStringsTable = std::map<std::string, std::string, std::less<>>;

class NSBundle final : public Object {
public:
    static std::shared_ptr<NSBundle> mainBundle();
    // A bundle on any directory (a resource bundle inside the main one); null when the path
    // is no directory.
    static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

    const std::string& bundlePath() const { return _path; }
    const std::string& resourcePath() const { return _path; }

    // The path of "<name>.<type>" (or of `name` alone when type is empty) in the bundle's root
    // or in `directory` inside it; nullopt when nothing is there.
    std::optional<std::string> pathForResource(
        const std::string& name, const std::string& type, const std::string& directory = "") const;

    std::string localizedStringForKey(
        const std::string& key, const std::string& value = "", const std::string& table = "") const;

    // The information dictionary (empty when the bundle has no readable Info.plist).
    Value infoDictionary() const;
    Value objectForInfoDictionaryKey(const std::string& key) const;
    std::optional<std::string> bundleIdentifier() const;

    // Parses strings-file text; an error names the line of the fault.
    static Result<NSStringsTable> parseStringsTable(std::string_view text);

private:
    explicit NSBundle(std::string path);

    std::string _path;
    mutable std::mutex _lock;
    mutable std::map<std::string, NSStringsTable> _tables;
    mutable std::optional<Value> _info;
};
