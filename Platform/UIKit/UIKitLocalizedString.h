// The texts the kit itself shows (system bar items, the default back item), in the first of the
// device's preferred languages that the kit speaks; English when it speaks none of them.
#pragma once

#include <string>

// The English text is the key: "Done", "Cancel", "Edit", "Save", "Back". An unknown key comes
// back as it is.
std::string UIKitLocalizedString(const std::string& english);
