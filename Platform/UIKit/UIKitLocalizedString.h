// The texts the kit itself shows (system bar items, the default back item), in the first of the
// device's preferred languages that the kit speaks; English when it speaks none of them.
#pragma once

#include <map>
#include <string>

// The English text is the key: "Done", "Cancel", "Edit", "Save", "Back". An unknown key comes
// back as it is.
std::string UIKitLocalizedString(const std::string& english);

// The same choice for a library's own texts: `english` itself, or its entry in
// `simplifiedChinese` (the text itself when it has none).
std::string UIKitLocalizedString(const std::string& english, const std::map<std::string, std::string>& simplifiedChinese);
