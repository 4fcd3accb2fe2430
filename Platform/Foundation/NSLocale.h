// NSLocale: a locale by its identifier ("zh_CN"), as a value, and the device's language settings.
// The simulated device is a Chinese phone: current locale "zh_CN", preferred languages "zh-Hans"
// then "en". A test may give the device other settings (and puts them back). Thread-safe.
#pragma once

#include <string>
#include <vector>

class NSLocale final {
public:
    static NSLocale localeWithLocaleIdentifier(std::string identifier) { return NSLocale(std::move(identifier)); }
    static NSLocale currentLocale();
    // Most wanted first, as language tags ("zh-Hans", "en").
    static std::vector<std::string> preferredLanguages();
    static void setCurrentLocale(const NSLocale& locale);
    static void setPreferredLanguages(std::vector<std::string> languages);

    const std::string& localeIdentifier() const { return _identifier; }
    bool operator==(const NSLocale&) const = default;

private:
    explicit NSLocale(std::string identifier) : _identifier(std::move(identifier)) { }
    std::string _identifier;
};
