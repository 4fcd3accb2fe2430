// Gives the simulated device other language settings for one test, and puts the Chinese phone's
// back when the test ends.
#pragma once

#include "Platform/Foundation/NSLocale.h"

#include <string>
#include <vector>

class ScopedDeviceLanguage final {
public:
    ScopedDeviceLanguage(const std::string& locale, std::vector<std::string> preferredLanguages)
    {
        NSLocale::setCurrentLocale(NSLocale::localeWithLocaleIdentifier(locale));
        NSLocale::setPreferredLanguages(std::move(preferredLanguages));
    }
    ~ScopedDeviceLanguage()
    {
        NSLocale::setCurrentLocale(_locale);
        NSLocale::setPreferredLanguages(_languages);
    }
    ScopedDeviceLanguage(const ScopedDeviceLanguage&) = delete;
    ScopedDeviceLanguage& operator=(const ScopedDeviceLanguage&) = delete;

private:
    NSLocale _locale = NSLocale::currentLocale();
    std::vector<std::string> _languages = NSLocale::preferredLanguages();
};
