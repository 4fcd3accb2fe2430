// Bytes left on a pasteboard by another application, then everything of the messaging library
// that reads them: the URL hand-off, the registration read and the version look-up. The first
// byte picks the system road (bit 0: 7.0 or 6.1.3) and the board (the rest, modulo 5: general,
// "changliao_data", "changliao_file", "changliao_register", "changliao_sdk_infomation"). Nothing
// may crash or throw; whatever decodes as a property list writes as a binary one and reads back
// equal. The URL hand-off is compared with a plain reading of the board its road takes: whether
// it is handled, which call the delegate gets (with the decoded type, texts and result code), and
// that a board that decoded is emptied while one that did not is left alone. The bytes are also
// fed to the URL-argument methods and the query parser as text.
#include "Libraries/Changliao/AppCommunicate.h"
#include "Libraries/Changliao/CLApi.h"
#include "Libraries/Changliao/CLApiObject.h"
#include "Libraries/Changliao/ChangliaoApiUtil.h"
#include "Libraries/Changliao/NSString+URLArgumentsAdditions.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

const std::string kAppID = "cl4f8a2d6e9b1c7035";

// What the delegate was handed.
class Delegate : public CLApiDelegate {
public:
    void onReq(const std::shared_ptr<BaseReq>& req) override
    {
        if (!req)
            std::abort();
        ++calls;
        this->req = req;
    }
    void onResp(const std::shared_ptr<BaseResp>& resp) override
    {
        if (!resp)
            std::abort();
        ++calls;
        this->resp = resp;
    }

    int calls { 0 };
    std::shared_ptr<BaseReq> req;
    std::shared_ptr<BaseResp> resp;
};

// A record's number as the platform reads one: text as a C integer (leading space, a sign,
// digits, saturating at the 32-bit ends), an integer by its low 32 bits, a boolean as 0 or 1, a
// real cut toward zero (saturating).
std::optional<int32_t> plainInteger(const Value& value)
{
    if (auto text = value.string()) {
        long long n = std::strtoll(text->c_str(), nullptr, 10);
        return int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
    }
    if (auto n = value.integer())
        return int32_t(uint32_t(uint64_t(*n)));
    if (auto b = value.boolean())
        return *b ? 1 : 0;
    if (auto r = value.real()) {
        if (std::isnan(*r))
            return INT32_MIN;
        return int32_t(std::clamp(std::trunc(*r), double(INT32_MIN), double(INT32_MAX)));
    }
    return std::nullopt;
}

std::optional<std::string> plainText(const Value& value)
{
    if (auto text = value.string())
        return *text;
    return std::nullopt;
}

// The hand-off against what the board it reads says.
void checkHandOff(const std::optional<Data>& before, bool handled, const Delegate& delegate,
    const std::shared_ptr<UIPasteboard>& board)
{
    auto fail = [] { std::abort(); };
    if (delegate.calls > 1)
        fail();
    auto plist = ChangliaoApiUtil::propertyListFromData(before);
    auto after = board ? board->dataForPasteboardType("content") : std::nullopt;
    if (!plist) {
        // Nothing taken: the board stays as it was, and nothing is handled.
        if (handled || delegate.calls || after != before)
            fail();
        return;
    }
    if (!after || !after->empty()) // the exchange is taken
        fail();
    const Value& entry = (*plist)[kAppID];
    if (!plist->isDictionary() || !entry.isDictionary()) {
        if (handled || delegate.calls)
            fail();
        return;
    }
    auto command = plainInteger(entry["command"]);
    uint32_t code = command ? uint32_t(*command) : 0;
    switch (code) {
    case 2040:
    case 2000:
        if (!handled || !delegate.req || delegate.resp
            || (code == 2040) != bool(std::dynamic_pointer_cast<LaunchFromCLReq>(delegate.req))
            || (code == 2000) != bool(std::dynamic_pointer_cast<GetMessageFromCLReq>(delegate.req)))
            fail();
        return;
    case 1010: {
        // Only an application-extension object (type 7) is shown to the app.
        auto type = plainInteger(entry["objectType"]);
        if (!type || *type != 7) {
            if (handled || delegate.calls)
                fail();
            return;
        }
        auto show = std::dynamic_pointer_cast<ShowMessageFromCLReq>(delegate.req);
        if (!handled || !show || !show->message())
            fail();
        auto extend = std::dynamic_pointer_cast<CLAppExtendObject>(show->message()->mediaObject());
        if (!extend || show->message()->title() != plainText(entry["title"])
            || show->message()->descriptionText() != plainText(entry["description"])
            || extend->url() != plainText(entry["mediaUrl"])
            || extend->extInfo() != plainText(entry["extInfo"]))
            fail();
        return;
    }
    case 2010:
    case 2020: {
        auto resp = std::dynamic_pointer_cast<SendMessageToCLResp>(delegate.resp);
        if (!handled || !resp || delegate.req || resp->errCode() != plainInteger(entry["result"]).value_or(0))
            fail();
        return;
    }
    default:
        // Records the app has no use for are taken and ignored.
        if (!handled || delegate.calls)
            fail();
        return;
    }
}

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
        const std::string boards[] = { UIPasteboardNameGeneral, "changliao_data", "changliao_file",
            "changliao_register", "changliao_sdk_infomation" };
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
        // The road's board, as it stands once the registration has written its own.
        auto road = bytes[0] & 1 ? UIPasteboard::generalPasteboard()
                                 : UIPasteboard::pasteboardWithName("changliao_data", false);
        auto before = road ? road->dataForPasteboardType("content") : std::nullopt;
        Delegate delegate;
        bool handled = CLApi::handleOpenURL(kAppID + "://", &delegate);
        checkHandOff(before, handled, delegate, road);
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
