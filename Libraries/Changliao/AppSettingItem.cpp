/*
 * Archives one application's setting under four keys and reads it back from the same ones. Encoder
 * and decoder have to change together, and decoding reports true whatever was read.
 */
#include "Libraries/Changliao/AppSettingItem.h"

#include "Platform/Foundation/ClassRegistry.h"

TARVO_REGISTER_CLASS(AppSettingItem, NSObject);

void AppSettingItem::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeObject(appID, "appID");
    coder.encodeObject(openID, "openID");
    coder.encodeInt32(static_cast<int32_t>(flag), "flag");
    coder.encodeBool(appAddedByUser, "appAddedByUser");
}

bool AppSettingItem::initWithCoder(NSCoder& coder)
{
    appID = coder.decodeStringForKey("appID");
    openID = coder.decodeStringForKey("openID");
    // Reverses the encoder's signed cast, so 0x80000000 returns intact.
    flag = static_cast<uint32_t>(coder.decodeInt32ForKey("flag"));
    appAddedByUser = coder.decodeBoolForKey("appAddedByUser");
    return true;
}
