// AppSettingItem: the Changliao app's setting for one application, archivable (NSCoding).
#pragma once

#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Plain public values with no checks between them; a field added here must also be added to both
// coder methods.
class AppSettingItem final : public Object, public NSCoding {
public:
    static std::shared_ptr<AppSettingItem> make() { return std::shared_ptr<AppSettingItem>(new AppSettingItem()); }

    std::optional<std::string> appID;
    std::optional<std::string> openID;
    // A 32-bit word archived as a signed integer and cast back, which keeps its top bit.
    uint32_t flag { 0 };
    bool appAddedByUser { false };

    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;

private:
    AppSettingItem() = default;
};
