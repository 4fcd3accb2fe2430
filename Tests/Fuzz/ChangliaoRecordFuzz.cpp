// Bytes left on a pasteboard by another application, then everything of the messaging library
// that reads them: the URL hand-off, the registration read and the version look-up. The first
// byte picks the system road (bit 0: 7.0 or 6.1.3) and the board (the rest, modulo 5: general,
// "changliao_data", "changliao_file", "changliao_register", "changliao_sdk_infomation"). Nothing
// may crash or throw; whatever decodes as a property list writes as a binary one and reads back
// equal. The bytes are also fed to the URL-argument methods and the query parser as text.
#include "Libraries/Changliao/AppCommunicate.h"
#include "Libraries/Changliao/CLApi.h"
#include "Libraries/Changliao/ChangliaoApiUtil.h"
#include "Libraries/Changliao/NSString+URLArgumentsAdditions.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace {

const std::string kAppID = "cl4f8a2d6e9b1c7035";

class Delegate : public CLApiDelegate {
public:
    void onReq(const std::shared_ptr<BaseReq>& req) override
    {
        if (!req)
            std::abort();
    }
    void onResp(const std::shared_ptr<BaseResp>& resp) override
    {
        if (!resp)
            std::abort();
    }
};

void checkRoundTrip(const std::optional<Data>& bytes)
{
    auto plist = ChangliaoApiUtil::propertyListFromData(bytes);
    if (!plist)
        return;
    auto binary = ChangliaoApiUtil::dataFromPropertyList(*plist);
    if (!binary)
        return; // values a binary list cannot hold (a date out of range, a NUL in a string)
    auto again = ChangliaoApiUtil::propertyListFromData(binary);
    if (!again || !(*again == *plist))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    try {
        const std::string boards[] = { UIPasteboardNameGeneral, "changliao_data", "changliao_file", "changliao_register",
            "changliao_sdk_infomation" };
        CLApi::resetForTesting();
        UIDevice::currentDevice()->setSystemVersion(bytes[0] & 1 ? "7.0" : "6.1.3");
        for (const auto& name : boards)
            if (name != UIPasteboardNameGeneral)
                UIPasteboard::removePasteboardWithName(name);
        Data content(bytes + 1, size - 1);
        const std::string& target = boards[(bytes[0] >> 1) % 5];
        auto board = target == UIPasteboardNameGeneral ? UIPasteboard::generalPasteboard()
                                                       : UIPasteboard::pasteboardWithName(target, true);
        if (!board || !board->setData(content, "content"))
            return 0;
        checkRoundTrip(content);

        CLApi::registerAppWithDescription(kAppID, "fuzz");
        Delegate delegate;
        CLApi::handleOpenURL(kAppID + "://", &delegate);
        ChangliaoApiUtil::getSDKVersion();
        for (const auto& name : boards)
            if (auto left = UIPasteboard::pasteboardWithName(name, false))
                checkRoundTrip(left->dataForPasteboardType("content"));

        std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
        cl_stringByEscapingForURLArgument(text);
        cl_stringByEscapingForURLArgumentOnly(text);
        cl_stringByUnescapingFromURLArgument(text);
        cl_stringByEncodeByJsonAndUrlEncode(text);
        CLApi::parseURLParams(text);
    } catch (const std::exception&) {
        std::abort();
    }
    return 0;
}
