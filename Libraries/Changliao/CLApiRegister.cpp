/*
 * Writes the running application's entry into a property list that several applications share on
 * one named pasteboard. registerAppWithDescription reads the whole dictionary, has
 * buildAppDictionary make a fresh entry from the main bundle and the old launch time, and writes
 * everything back. The read must come before the write, since setData carries the full record and
 * an entry not read into it would be gone.
 */
#include "Libraries/Changliao/CLApiRegister.h"

#include "Libraries/Changliao/AppCommunicate.h"
#include "Libraries/Changliao/AppCommunicateData.h"
#include "Libraries/Changliao/ChangliaoApiUtil.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <ctime>

namespace {

// The cast keeps the low 32 bits of the seconds count, so where long has 64 bits the text never
// carries a minus sign.
std::string nowText() { return stringWithFormat("%ld", long(static_cast<uint32_t>(std::time(nullptr)))); }

} // namespace

Value CLApiRegister::getRegisterDictionary(const std::shared_ptr<UIPasteboard>& pasteboard)
{
    if (pasteboard) {
        auto plist = ChangliaoApiUtil::propertyListFromData(pasteboard->dataForPasteboardType(kCLPasteboardType));
        if (plist && plist->isDictionary())
            return *plist;
    }
    // An empty dictionary instead of nil lets the caller look up and set entries without another
    // check.
    return Value::makeDictionary();
}

std::string CLApiRegister::iconFileName(const Value& info, bool twoX)
{
    std::optional<std::string> name;
    const Value& files = info["CFBundleIconFiles"];
    if (files.isArray()) {
        std::optional<std::string> last;
        for (size_t i = 0; i < files.count() && !name; ++i) {
            auto file = CLRecordValue::text(files[i]);
            if (!file)
                continue;
            last = file;
            if ((file->find("@2x") != std::string::npos) == twoX)
                name = file;
        }
        if (!name)
            name = last;
    } else {
        name = CLRecordValue::text(info["CFBundleIconFile"]);
    }
    // Also reached when the array holds no text; "CFBundleIconFile" is not consulted then.
    if (!name)
        name = twoX ? "Icon@2x.png" : "Icon.png";
    return *name;
}

std::string CLApiRegister::getIconString()
{
    auto bundle = NSBundle::mainBundle();
    return stringWithFormat("%@/%@", bundle->bundlePath(), iconFileName(bundle->infoDictionary(), ChangliaoApiUtil::is2xScreen()));
}

Value CLApiRegister::buildAppDictionary(const std::string& appID, const Value& oldAppDictionary)
{
    auto bundle = NSBundle::mainBundle();
    Value entry = Value::makeDictionary();
    auto icon = dataWithContentsOfFile(getIconString());
    if (!icon)
        icon = dataWithContentsOfFile(bundle->bundlePath() + "/Icon.png");
    if (icon)
        entry.set("appIcon", *icon);
    if (auto identifier = CLRecordValue::text(bundle->objectForInfoDictionaryKey("CFBundleIdentifier")))
        entry.set("appIdentifier", *identifier);
    auto name = CLRecordValue::text(bundle->objectForInfoDictionaryKey("CFBundleDisplayName"));
    if (!name || name->empty())
        name = CLRecordValue::text(bundle->objectForInfoDictionaryKey("CFBundleName"));
    if (name)
        entry.set("appName", *name);
    // The old entry comes from the shared record: a time kept as text, or as a number by another
    // writer, is kept; anything else starts the count again.
    const Value& first = oldAppDictionary["firstLaunchTime"];
    if (auto text = CLRecordValue::text(first))
        entry.set("firstLaunchTime", *text);
    else if (first.isInteger() || first.isReal())
        entry.set("firstLaunchTime", stringWithFormat("%ld", long(first.intValue())));
    else
        entry.set("firstLaunchTime", nowText());
    entry.set("laststLaunchTime", nowText());
    entry.set("appID", appID);
    return entry;
}

bool CLApiRegister::registerApp(const std::optional<std::string>& appID)
{
    return registerAppWithDescription(appID, std::nullopt);
}

bool CLApiRegister::registerAppWithDescription(const std::optional<std::string>& appID,
    const std::optional<std::string>& description)
{
    if (!appID)
        return false;
    auto board = UIPasteboard::pasteboardWithName(getRegisterPasteboardName(), true);
    if (!board)
        return false;
    (void)board->setPersistent(true);
    Value all = getRegisterDictionary(board);
    // The old entry must be looked up before it is replaced below. Only its first launch time is
    // carried over, so an earlier description stays only if this call passes it again.
    Value entry = buildAppDictionary(*appID, all[*appID]);
    if (description) {
        // Counted in UTF-16 units, so a character outside the basic plane counts as 2. A length
        // outside 1 to 1024 drops the description, but the registration goes on.
        size_t length = utf16Length(*description);
        if (length >= 1 && length <= 1024)
            entry.set("appDescriptionSDK", *description);
    }
    all.set(*appID, entry);
    auto data = ChangliaoApiUtil::dataFromPropertyList(all);
    return data && board->setData(*data, kCLPasteboardType).ok();
}
