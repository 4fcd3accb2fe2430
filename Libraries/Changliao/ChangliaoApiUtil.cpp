/*
 * Builds and tests the URLs by which applications find and open each other, answers questions
 * about the device, and converts property lists to and from bytes. For the installed and launch
 * checks an identifier goes through getAppUrl to the shared UIApplication, so a nil one gives NO
 * without asking the system. The system version and screen scale are kept in process-wide
 * variables that the first call fills.
 */
#include "Libraries/Changliao/ChangliaoApiUtil.h"

#include "Libraries/Changliao/AppCommunicate.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIScreen.h"

#include <cstdlib>

namespace {

// The system version as a number; below 0.1 means not yet read.
double gSystemVersion = 0;
// -1 not yet known, else 0 or 1.
int gIs2xScreen = -1;

} // namespace

std::optional<std::string> ChangliaoApiUtil::getChangliaoUrl(const std::optional<std::string>& appID)
{
    if (!appID)
        return std::nullopt;
    return stringWithFormat("changliao://app/%@/", *appID);
}

std::optional<std::string> ChangliaoApiUtil::getChangliaoUrlExtraUrl(const std::optional<std::string>& appID,
    const std::optional<std::string>& extra)
{
    auto url = getChangliaoUrl(appID);
    if (url && extra && !extra->empty())
        *url += *extra;
    return url;
}

std::optional<std::string> ChangliaoApiUtil::getAppUrl(const std::optional<std::string>& appID)
{
    if (!appID)
        return std::nullopt;
    return *appID + "://";
}

bool ChangliaoApiUtil::isAppOpenUrl(const std::string& url, const std::optional<std::string>& appID)
{
    if (!appID)
        return false;
    std::string prefix = *appID + "://";
    return url.compare(0, prefix.size(), prefix) == 0;
}

bool ChangliaoApiUtil::isAppInstalled(const std::optional<std::string>& appID)
{
    auto url = getAppUrl(appID);
    return url && UIApplication::sharedApplication()->canOpenURL(*url);
}

bool ChangliaoApiUtil::launchApp(const std::optional<std::string>& appID)
{
    auto url = getAppUrl(appID);
    return url && UIApplication::sharedApplication()->openURL(*url);
}

std::optional<std::string> ChangliaoApiUtil::getAppUrlWithPlatformId(const std::optional<std::string>& appID)
{
    if (!appID)
        return std::nullopt;
    return stringWithFormat("%@%@://%@", "", *appID, "platformId=changliao");
}

bool ChangliaoApiUtil::isCLAppSupportApi() { return UIApplication::sharedApplication()->canOpenURL("changliao://"); }

std::optional<std::string> ChangliaoApiUtil::_internal_getSDKVersion()
{
    auto board = UIPasteboard::pasteboardWithName("changliao_sdk_infomation", false);
    if (!board)
        return std::nullopt;
    auto plist = propertyListFromData(board->dataForPasteboardType(kCLPasteboardType));
    if (!plist || !plist->isDictionary())
        return std::nullopt;
    return CLRecordValue::text((*plist)["version"]);
}

std::string ChangliaoApiUtil::getSDKVersion()
{
    if (auto version = _internal_getSDKVersion())
        return *version;
    // Reached when the record gives no version text; "" here means that the "changliao" scheme
    // cannot be opened either.
    return isCLAppSupportApi() ? "1.0" : "";
}

bool ChangliaoApiUtil::isiOS7plus()
{
    // strtod stops at the second dot, so "7.1.2" is read as 7.1 and "6.1.3" as 6.1. A version that
    // does not parse gives 0, which still counts as not read, and the next call tries again.
    if (gSystemVersion < 0.1)
        gSystemVersion = std::strtod(UIDevice::currentDevice()->systemVersion().c_str(), nullptr);
    return gSystemVersion > 6.9;
}

bool ChangliaoApiUtil::is2xScreen()
{
    // The unknown state needs its own value, -1: with 0 for it, a cached NO would look unread and
    // the screen would be asked at every call.
    if (gIs2xScreen < 0)
        gIs2xScreen = UIScreen::mainScreen()->scale() == 2.0 ? 1 : 0;
    return gIs2xScreen == 1;
}

void ChangliaoApiUtil::resetCachesForTesting()
{
    gSystemVersion = 0;
    gIs2xScreen = -1;
}

std::optional<Value> ChangliaoApiUtil::propertyListFromData(const std::optional<Data>& data)
{
    if (!data)
        return std::nullopt;
    auto plist = NSPropertyListSerialization::propertyListWithData(*data);
    if (!plist)
        return std::nullopt;
    return std::move(*plist);
}

std::optional<Data> ChangliaoApiUtil::dataFromPropertyList(const Value& plist)
{
    // A nil value is turned away before the serializer is called; a value it cannot write ends in
    // the same nullopt.
    if (plist.isNil())
        return std::nullopt;
    auto data = NSPropertyListSerialization::dataWithPropertyList(plist, NSPropertyListFormat::Binary);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}
