/*
 * Holds one process-wide locale and language list behind a mutex. The getters return copies made
 * under the lock, so a later set does not alter what a caller already has.
 */
#include "Platform/Foundation/NSLocale.h"

#include <mutex>

namespace {

struct DeviceSettings {
    std::mutex mutex;
    std::string locale { "zh_CN" };
    std::vector<std::string> languages { "zh-Hans", "en" };
};

DeviceSettings& device()
{
    // Function-local, so it is constructed on first use, even if that comes from another file's
    // static initialiser.
    static DeviceSettings settings;
    return settings;
}

} // namespace

NSLocale NSLocale::currentLocale()
{
    std::lock_guard lock(device().mutex);
    return NSLocale(device().locale);
}

std::vector<std::string> NSLocale::preferredLanguages()
{
    std::lock_guard lock(device().mutex);
    return device().languages;
}

void NSLocale::setCurrentLocale(const NSLocale& locale)
{
    std::lock_guard lock(device().mutex);
    device().locale = locale.localeIdentifier();
}

void NSLocale::setPreferredLanguages(std::vector<std::string> languages)
{
    std::lock_guard lock(device().mutex);
    device().languages = std::move(languages);
}
