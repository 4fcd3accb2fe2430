/*
 * Chooses between an English text and its Simplified Chinese entry by walking the preferred
 * language tags in order and stopping at the first that maps to either. The one-argument form
 * supplies the kit's own table and leaves the walk to the two-argument form.
 */
#include "Platform/UIKit/UIKitLocalizedString.h"

#include "Platform/Foundation/NSLocale.h"

#include <algorithm>
#include <map>

namespace {

enum class KitLanguage { English, SimplifiedChinese, None };

KitLanguage kitLanguage(std::string tag)
{
    // Both separators are accepted, so zh_TW is tested as zh-TW. The hyphen in the prefix test
    // keeps a tag such as "eng" from matching "en".
    std::replace(tag.begin(), tag.end(), '_', '-');
    auto is = [&](const std::string& prefix) { return tag == prefix || tag.starts_with(prefix + "-"); };
    if (is("en"))
        return KitLanguage::English;
    // Chinese in the traditional script is a language the kit does not speak.
    if (is("zh-Hant") || is("zh-TW") || is("zh-HK") || is("zh-MO"))
        return KitLanguage::None;
    // Must come after the traditional tags, which would match plain zh too.
    return is("zh") ? KitLanguage::SimplifiedChinese : KitLanguage::None;
}

} // namespace

std::string UIKitLocalizedString(const std::string& english)
{
    static const std::map<std::string, std::string> simplifiedChinese {
        { "Back", "返回" },
        { "Cancel", "取消" },
        { "Done", "完成" },
        { "Edit", "编辑" },
        { "Save", "存储" },
    };
    return UIKitLocalizedString(english, simplifiedChinese);
}

std::string UIKitLocalizedString(const std::string& english, const std::map<std::string, std::string>& simplifiedChinese)
{
    for (const auto& tag : NSLocale::preferredLanguages()) {
        switch (kitLanguage(tag)) {
        case KitLanguage::English:
            return english;
        case KitLanguage::SimplifiedChinese: {
            auto found = simplifiedChinese.find(english);
            return found != simplifiedChinese.end() ? found->second : english;
        }
        case KitLanguage::None:
            // Leaves only the switch, so the next tag is tried.
            break;
        }
    }
    return english;
}
