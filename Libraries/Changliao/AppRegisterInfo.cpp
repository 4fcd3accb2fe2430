/*
 * Saves an application's details to a keyed archive, restores them, and formats a short text of
 * name and identifier. Encoder and decoder mirror each other: each field has one key, which must
 * be spelled alike and read with the matching kind on both sides, so a new field needs a line in
 * both. Values are found by key, so the order of the lines carries no meaning.
 */
#include "Libraries/Changliao/AppRegisterInfo.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSString.h"

TARVO_REGISTER_CLASS(AppRegisterInfo, NSObject);

std::string AppRegisterInfo::description() const { return stringWithFormat("{ name:%@ appid:%@}", appName, appID); }

// Several keys differ from their field names: appInstallUrl is kept under "appurl", appDescription
// under "description", and needUpdateWatermark under "needUpdateWaterMark" with a capital M.
// Changing a key here alone would leave the decoder looking for the old one.
void AppRegisterInfo::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeBool(appAddedByUser, "added");
    coder.encodeObject(appID, "appID");
    coder.encodeObject(appIdentifier, "appIdentifier");
    coder.encodeObject(appName, "appName");
    coder.encodeObject(appName4ZhTw, "appName4ZhTw");
    coder.encodeObject(appName4EnUs, "appName4EnUs");
    coder.encodeObject(appDescription, "description");
    coder.encodeObject(appDescription4EnUs, "description4EnUs");
    coder.encodeObject(appDescription4ZhTw, "description4ZhTw");
    coder.encodeObject(appInstallUrl, "appurl");
    coder.encodeBool(needUpdateInfo, "needUpdateInfo");
    coder.encodeBool(needUpdateIcon, "needUpdateIcon");
    coder.encodeBool(needUpdateWatermark, "needUpdateWaterMark");
    coder.encodeInteger(appInfoVer, "appInfoVer");
    coder.encodeObject(appIconUrl, "appiconurl");
    coder.encodeObject(appWatermarkUrl, "appwatermarkurl");
    coder.encodeInteger(lastUpdateInfoTime, "lastUpdateInfoTime");
    coder.encodeInteger(lastUpdateWatermarkTime, "lastUpdateWatermarkTime");
    coder.encodeInteger(lastUpdateIconTime, "lastUpdateIconTime");
    coder.encodeObject(appTypeList, "apptypelist");
    coder.encodeObject(appDevInfo, "appdevinfo");
    // The coder's 32-bit slot is signed, so the bits are carried across unchanged: a flag word of
    // 0xFFFFFFFF is stored as -1.
    coder.encodeInt32(static_cast<int32_t>(appInfoFlag), "appinfoflag");
    coder.encodeInt32(static_cast<int32_t>(appUpdateVersion), "appupdateversion");
    coder.encodeBool(appCanShowNew, "appcanshownew");
    coder.encodeBool(isNewApp, "isnewapp");
}

// Overwrites all the fields of an existing object and reports true whatever was read, so a caller
// that depends on appID has to test it afterwards.
bool AppRegisterInfo::initWithCoder(NSCoder& coder)
{
    appAddedByUser = coder.decodeBoolForKey("added");
    appID = coder.decodeStringForKey("appID");
    appIdentifier = coder.decodeStringForKey("appIdentifier");
    appName = coder.decodeStringForKey("appName");
    appName4ZhTw = coder.decodeStringForKey("appName4ZhTw");
    appName4EnUs = coder.decodeStringForKey("appName4EnUs");
    appDescription = coder.decodeStringForKey("description");
    appDescription4EnUs = coder.decodeStringForKey("description4EnUs");
    appDescription4ZhTw = coder.decodeStringForKey("description4ZhTw");
    appInstallUrl = coder.decodeStringForKey("appurl");
    needUpdateInfo = coder.decodeBoolForKey("needUpdateInfo");
    needUpdateIcon = coder.decodeBoolForKey("needUpdateIcon");
    needUpdateWatermark = coder.decodeBoolForKey("needUpdateWaterMark");
    // Narrowed back to the field's 32 bits; a larger archived integer would keep only its low 32
    // bits.
    appInfoVer = static_cast<uint32_t>(coder.decodeIntegerForKey("appInfoVer"));
    appIconUrl = coder.decodeStringForKey("appiconurl");
    appWatermarkUrl = coder.decodeStringForKey("appwatermarkurl");
    lastUpdateInfoTime = static_cast<uint32_t>(coder.decodeIntegerForKey("lastUpdateInfoTime"));
    lastUpdateWatermarkTime = static_cast<uint32_t>(coder.decodeIntegerForKey("lastUpdateWatermarkTime"));
    lastUpdateIconTime = static_cast<uint32_t>(coder.decodeIntegerForKey("lastUpdateIconTime"));
    appTypeList = coder.decodeStringForKey("apptypelist");
    appDevInfo = coder.decodeStringForKey("appdevinfo");
    // Undoes the encoder's signed cast: a stored -1 becomes 0xFFFFFFFF again, so the top bit
    // survives the round trip.
    appInfoFlag = static_cast<uint32_t>(coder.decodeInt32ForKey("appinfoflag"));
    appUpdateVersion = static_cast<uint32_t>(coder.decodeInt32ForKey("appupdateversion"));
    appCanShowNew = coder.decodeBoolForKey("appcanshownew");
    isNewApp = coder.decodeBoolForKey("isnewapp");
    return true;
}
