// AppRegisterInfo: an application as the Changliao app knows it, archivable (NSCoding) under
// the keys the Changliao app uses. Nothing in the system stores such archives.
#pragma once

#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A plain holder of values: the fields are public and nothing here checks them or ties one to
// another. Adding a field also means adding it to both coder methods, or it is lost when archived.
class AppRegisterInfo final : public Object, public NSCoding {
public:
    // The constructor is private, so instances come from here and are owned through shared_ptr.
    static std::shared_ptr<AppRegisterInfo> make() { return std::shared_ptr<AppRegisterInfo>(new AppRegisterInfo()); }

    bool appAddedByUser { false };
    // The optional texts tell an unset value from an empty one; a new object starts with them all
    // unset.
    std::optional<std::string> appID;
    std::optional<std::string> appIdentifier;
    std::optional<std::string> appName;
    std::optional<std::string> appName4ZhTw;
    std::optional<std::string> appName4EnUs;
    std::optional<std::string> appDescription;
    std::optional<std::string> appDescription4EnUs;
    std::optional<std::string> appDescription4ZhTw;
    std::optional<std::string> appInstallUrl;
    bool needUpdateInfo { false };
    bool needUpdateIcon { false };
    bool needUpdateWatermark { false };
    uint32_t appInfoVer { 0 };
    std::optional<std::string> appIconUrl;
    std::optional<std::string> appWatermarkUrl;
    uint32_t lastUpdateInfoTime { 0 };
    uint32_t lastUpdateWatermarkTime { 0 };
    uint32_t lastUpdateIconTime { 0 };
    std::optional<std::string> appTypeList;
    std::optional<std::string> appDevInfo;
    // Unsigned here but archived through a signed 32-bit slot, with casts both ways that keep all
    // the bits.
    uint32_t appInfoFlag { 0 };
    uint32_t appUpdateVersion { 0 };
    bool appCanShowNew { false };
    bool isNewApp { false };

    // "{ name:%@ appid:%@}".
    std::string description() const override;
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;

private:
    AppRegisterInfo() = default;
};
