/*
 * Translates between request, response and media objects and the flat dictionary that travels
 * between applications. On the way out, a method picks a command, `initCommonField` starts a new
 * dictionary, and the Make methods check sizes and add their keys. On the way in,
 * `makeWithPropertList` reads the common fields, and the const readers rebuild an object if the
 * command fits. Numbers are written as text and read back by `CLRecordValue::integer`, which also
 * accepts other kinds. File data may travel apart from the dictionary, so the readers take it from
 * `_fileData`.
 */
#include "Libraries/Changliao/AppCommunicateData.h"

#include "Libraries/Changliao/CLApi.h"
#include "Libraries/Changliao/ChangliaoApiUtil.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIImage.h"

#include <cctype>
#include <climits>
#include <cmath>

namespace CLRecordValue {

// No conversion is made: a number under a text key reads as missing.
std::optional<std::string> text(const Value& value)
{
    if (auto s = value.string())
        return *s;
    return std::nullopt;
}

std::optional<Data> data(const Value& value)
{
    if (auto d = value.data())
        return *d;
    return std::nullopt;
}

// Tries text, integer, boolean and real in that order, and gives nullopt for other kinds. Text
// without digits is 0, not nullopt.
std::optional<int32_t> integer(const Value& value)
{
    if (auto s = value.string()) {
        // The platform's reading of text: leading white space, a sign, digits; 0 when there
        // are none; clamped at the ends of the 32-bit range.
        size_t i = 0;
        // The cast is needed because `isspace` is undefined for negative char values, which UTF-8
        // bytes can produce.
        while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i])))
            ++i;
        bool negative = false;
        if (i < s->size() && ((*s)[i] == '-' || (*s)[i] == '+'))
            negative = (*s)[i++] == '-';
        int64_t magnitude = 0;
        // The cap is 2147483648, one above INT32_MAX, so that "-2147483648" keeps its value. It
        // also stops long input from overflowing: "99999999999" stays at the cap and is clamped to
        // 2147483647 below.
        for (; i < s->size() && std::isdigit(static_cast<unsigned char>((*s)[i])); ++i)
            magnitude = std::min<int64_t>(magnitude * 10 + ((*s)[i] - '0'), int64_t(INT32_MAX) + 1);
        int64_t result = negative ? -magnitude : magnitude;
        return static_cast<int32_t>(std::clamp<int64_t>(result, INT32_MIN, INT32_MAX));
    }
    // Keeps the low 32 bits instead of clamping as text does: 4294967297 becomes 1 and 4294967295
    // becomes -1.
    if (auto i = value.integer())
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*i)));
    if (auto b = value.boolean())
        return *b ? 1 : 0;
    if (auto r = value.real()) {
        // The lower bound leaves room for truncation: -2147483648.5 passes and becomes
        // -2147483648. NaN is not greater than 0, so it yields INT32_MIN.
        if (!std::isfinite(*r) || *r >= 2147483648.0 || *r <= -2147483649.0)
            return *r > 0 ? INT32_MAX : INT32_MIN;
        return static_cast<int32_t>(*r);
    }
    return std::nullopt;
}

} // namespace CLRecordValue

namespace {

using namespace CLRecordValue;

// Counts UTF-16 units, so a character outside the basic plane, such as most emoji, counts as 2.
// Missing text is never too long, and text exactly at the limit passes.
bool longerThan(const std::optional<std::string>& text, size_t limit) { return text && utf16Length(*text) > limit; }
bool largerThan(const std::optional<Data>& data, size_t limit) { return data && data->length() > limit; }

// The parts of a media object that travel in a record.
struct LinkParts {
    // The number written under "objectType"; `mediaMessage` switches on the same values, 2 to 8,
    // to choose the class.
    uint32_t objectType { 0 };
    std::optional<std::string> mediaUrl;
    std::optional<std::string> mediaLowBandUrl;
    std::optional<std::string> mediaDataUrl;
    std::optional<std::string> mediaLowBandDataUrl;
    std::optional<std::string> extInfo;
    std::optional<std::string> fileExt;
    std::optional<Data> data;
};

// Maps each media class to its type number and to the fields it uses; nullopt for a class that has
// no number here.
std::optional<LinkParts> linkParts(const std::shared_ptr<Object>& object)
{
    // The braces below fill the fields by position, so reordering or inserting a member of
    // `LinkParts` means changing each branch.
    LinkParts parts;
    if (auto image = std::dynamic_pointer_cast<CLImageObject>(object)) {
        parts = { 2, image->imageUrl(), {}, {}, {}, {}, {}, image->imageData() };
    } else if (auto music = std::dynamic_pointer_cast<CLMusicObject>(object)) {
        parts = { 3, music->musicUrl(), music->musicLowBandUrl(), music->musicDataUrl(), music->musicLowBandDataUrl(),
            {}, {}, {} };
    } else if (auto video = std::dynamic_pointer_cast<CLVideoObject>(object)) {
        parts = { 4, video->videoUrl(), video->videoLowBandUrl(), {}, {}, {}, {}, {} };
    } else if (auto page = std::dynamic_pointer_cast<CLWebpageObject>(object)) {
        parts = { 5, page->webpageUrl(), {}, {}, {}, {}, {}, {} };
    } else if (auto file = std::dynamic_pointer_cast<CLFileObject>(object)) {
        parts = { 6, {}, {}, {}, {}, {}, file->fileExtension(), file->fileData() };
    } else if (auto extend = std::dynamic_pointer_cast<CLAppExtendObject>(object)) {
        parts = { 7, extend->url(), {}, {}, {}, extend->extInfo(), {}, extend->fileData() };
    } else if (auto emoticon = std::dynamic_pointer_cast<CLEmoticonObject>(object)) {
        parts = { 8, {}, {}, {}, {}, {}, {}, emoticon->emoticonData() };
    } else {
        return std::nullopt;
    }
    return parts;
}

} // namespace

// Creates the dictionary on first use, so a key can be set before `initCommonField` has run; that
// call would then drop it.
void AppCommunicateData::set(const char* key, Value value)
{
    if (!_propertList.isDictionary())
        _propertList = Value::makeDictionary();
    _propertList.set(key, std::move(value));
}

// Without a readable "command" the record comes back with no property list, and the media, text
// and authorization readers then return nothing. The result is never nullptr, so callers cannot
// use that as a test.
std::shared_ptr<AppCommunicateData> AppCommunicateData::makeWithPropertList(const Value& dictionary)
{
    auto record = make();
    auto command = integer(dictionary["command"]);
    if (!command)
        return record;
    record->_command = static_cast<uint32_t>(*command);
    record->_conversationAccount = text(dictionary["account"]);
    auto returnFromApp = text(dictionary["returnFromApp"]);
    // A missing or non-text value counts as true; text other than "1" counts as false.
    record->_returnFromApp = !returnFromApp || *returnFromApp == "1";
    record->_openID = text(dictionary["openID"]);
    record->_sdkVer = text(dictionary["sdkver"]);
    record->_result = integer(dictionary["result"]).value_or(0);
    // `_scene` keeps its initial value when the key is absent, whereas `_result` becomes 0.
    if (auto scene = integer(dictionary["scene"]))
        record->_scene = *scene;
    // The whole dictionary is kept, because the readers look up their own keys later.
    record->_propertList = dictionary;
    return record;
}

// Starts the dictionary afresh, so it must run before the other keys are set. `_returnFromApp`,
// `_result` and `_conversationAccount` are written as they stand now; changing them afterwards
// does not alter the dictionary.
void AppCommunicateData::initCommonField(uint32_t command)
{
    _command = command;
    _propertList = Value::makeDictionary();
    set("command", stringWithFormat("%u", command));
    set("returnFromApp", _returnFromApp ? "1" : "0");
    set("result", stringWithFormat("%d", _result));
    if (_conversationAccount)
        set("account", *_conversationAccount);
    set("sdkver", kCLApiVersion);
}

bool AppCommunicateData::MakeCommand(uint32_t command)
{
    initCommonField(command);
    return true;
}

// Picks the command from the class of the request; false for a class not handled here or for
// content that fails its checks. `message` is used only for a show request.
bool AppCommunicateData::ReqToDataWithMediaInternalMessage(const std::shared_ptr<BaseReq>& req,
    const std::shared_ptr<CLMediaInternalMessage>& message)
{
    if (auto send = std::dynamic_pointer_cast<SendMessageToCLReq>(req)) {
        bool made;
        if (send->bText()) {
            initCommonField(CLCommandTextMessage);
            made = MakeTextMessage(send->text());
        } else {
            initCommonField(CLCommandMediaMessage);
            made = MakeMediaMessage(send->message());
        }
        set("scene", stringWithFormat("%d", send->scene()));
        // "scene" is added whether or not the content was accepted, so the return value is what
        // tells a usable record from a partial one.
        return made;
    }
    if (std::dynamic_pointer_cast<GetMessageFromCLReq>(req))
        return MakeCommand(CLCommandGetMessage);
    if (std::dynamic_pointer_cast<ShowMessageFromCLReq>(req)) {
        initCommonField(CLCommandMediaMessage);
        // A show request without a message still succeeds and carries the common fields alone.
        if (message)
            MakeMediaInternalMessage(message);
        return true;
    }
    if (std::dynamic_pointer_cast<LaunchFromCLReq>(req))
        return MakeCommand(CLCommandLaunch);
    return false;
}

// A response to a get request carries content, as text or media; the other two send just the
// common fields, where "result" comes from this record's `_result`.
bool AppCommunicateData::RespToData(const std::shared_ptr<BaseResp>& resp)
{
    if (auto get = std::dynamic_pointer_cast<GetMessageFromCLResp>(resp)) {
        if (get->bText()) {
            initCommonField(CLCommandTextMessage);
            return MakeTextMessage(get->text());
        }
        initCommonField(CLCommandMediaMessage);
        return MakeMediaMessage(get->message());
    }
    if (std::dynamic_pointer_cast<ShowMessageFromCLResp>(resp))
        return MakeCommand(CLCommandAcknowledge);
    if (std::dynamic_pointer_cast<SendMessageToCLResp>(resp))
        return MakeCommand(CLCommandSendResult);
    return false;
}

bool AppCommunicateData::MakeTextMessage(const std::optional<std::string>& text)
{
    // Empty text is refused along with missing and overlong text. Accepted text travels under
    // "title", where `textMessage` looks for it.
    if (!text || text->empty() || utf16Length(*text) > kCLMaxTextLength)
        return false;
    set("title", *text);
    return true;
}

bool AppCommunicateData::MakeMediaMessage(const std::shared_ptr<CLMediaMessage>& message)
{
    if (!message)
        return false;
    // The message's own limits are checked before its first key is set. The media object is
    // checked later, in `MakeLinkObject`, so a refusal there leaves the title and the other keys
    // in the dictionary.
    if (longerThan(message->title(), kCLMaxTitleLength) || longerThan(message->descriptionText(), kCLMaxDescriptionLength)
        || largerThan(message->thumbData(), kCLMaxThumbDataLength))
        return false;
    // The thumbnail must decode as an image; a message without one is accepted.
    if (message->thumbData() && !UIImage::imageWithData(*message->thumbData()))
        return false;
    if (longerThan(message->mediaTagName(), kCLMaxTagNameLength))
        return false;
    if (auto title = message->title())
        set("title", *title);
    if (auto description = message->descriptionText())
        set("description", *description);
    if (auto thumb = message->thumbData())
        set("thumbData", *thumb);
    if (auto tag = message->mediaTagName())
        set("mediaTagName", *tag);
    // The object is required: without one the message fails even when its title and description
    // are fine.
    return MakeLinkObject(message->mediaObject());
}

bool AppCommunicateData::MakeLinkObject(const std::shared_ptr<Object>& mediaObject)
{
    if (!mediaObject)
        return false;
    auto parts = linkParts(mediaObject);
    if (!parts)
        return false;
    // An address, file data or extra information must be present; a file extension alone is not
    // content. A file object with extension "pdf" but no data is therefore refused.
    if (!parts->mediaUrl && !parts->data && !parts->extInfo)
        return false;
    if (longerThan(parts->mediaUrl, kCLMaxUrlLength) || longerThan(parts->mediaLowBandUrl, kCLMaxUrlLength)
        || longerThan(parts->mediaDataUrl, kCLMaxUrlLength) || longerThan(parts->mediaLowBandDataUrl, kCLMaxUrlLength)
        || longerThan(parts->extInfo, kCLMaxExtInfoLength) || longerThan(parts->fileExt, kCLMaxFileExtLength)
        || largerThan(parts->data, kCLMaxDataLength))
        return false;
    set("objectType", stringWithFormat("%u", parts->objectType));
    // Pointers are used so that the strings, already held by `parts`, are not copied into the
    // table. Missing values get no key at all.
    const std::pair<const char*, const std::optional<std::string>*> texts[] = { { "mediaUrl", &parts->mediaUrl },
        { "mediaLowBandUrl", &parts->mediaLowBandUrl }, { "mediaDataUrl", &parts->mediaDataUrl },
        { "mediaLowBandDataUrl", &parts->mediaLowBandDataUrl }, { "extInfo", &parts->extInfo },
        { "fileExt", &parts->fileExt } };
    for (const auto& [key, value] : texts)
        if (*value)
            set(key, **value);
    // From system 7 the record travels on one pasteboard, so file data goes into the dictionary.
    // Before that it is kept aside, and `AppCommunicate` writes it to the file pasteboard.
    if (ChangliaoApiUtil::isiOS7plus()) {
        if (parts->data)
            set("fileData", *parts->data);
    } else {
        // Assigned even when there is no data, so that an earlier object's file does not stay with
        // this record.
        _fileData = parts->data;
    }
    return true;
}

bool AppCommunicateData::MakeMediaInternalMessage(const std::shared_ptr<CLMediaInternalMessage>& message)
{
    if (!message)
        return false;
    // Called on its own, this starts the dictionary itself; after `initCommonField` it adds to the
    // one already there.
    if (!_propertList.isDictionary())
        initCommonField(CLCommandMediaMessage);
    if (message->title)
        set("title", *message->title);
    if (message->descriptionText)
        set("description", *message->descriptionText);
    if (message->thumbData)
        set("thumbData", *message->thumbData);
    set("objectType", stringWithFormat("%u", message->objectType));
    // "mediaTagName" is in this table because the internal message keeps it beside the link
    // fields, while `MakeMediaMessage` writes it separately.
    const std::pair<const char*, const std::optional<std::string>*> texts[] = { { "mediaTagName", &message->mediaTagName },
        { "mediaUrl", &message->mediaUrl }, { "mediaLowBandUrl", &message->mediaLowBandUrl },
        { "mediaDataUrl", &message->mediaDataUrl }, { "mediaLowBandDataUrl", &message->mediaLowBandDataUrl },
        { "extInfo", &message->extInfo }, { "fileExt", &message->fileExt } };
    for (const auto& [key, value] : texts)
        if (*value)
            set(key, **value);
    if (ChangliaoApiUtil::isiOS7plus()) {
        if (message->fileData)
            set("fileData", *message->fileData);
    } else {
        // Same split by system version as in `MakeLinkObject`, and again an absent file clears the
        // old one.
        _fileData = message->fileData;
    }
    return true;
}

// Rebuilds the request a received record stands for; nullptr for commands that are not requests
// handled here, text messages among them.
std::shared_ptr<BaseReq> AppCommunicateData::DataToReq() const
{
    switch (_command) {
    case CLCommandLaunch:
        return LaunchFromCLReq::make();
    case CLCommandGetMessage:
        return GetMessageFromCLReq::make();
    case CLCommandMediaMessage: {
        auto message = mediaMessage();
        // Only app-extend content (object type 7) becomes a show request; a web page or an image
        // gives nullptr here.
        if (!message || !std::dynamic_pointer_cast<CLAppExtendObject>(message->mediaObject()))
            return nullptr;
        auto req = ShowMessageFromCLReq::make();
        req->setMessage(message);
        return req;
    }
    default:
        return nullptr;
    }
}

std::shared_ptr<BaseResp> AppCommunicateData::DataToResp() const
{
    // Both the old and the current send-result command are accepted, while `RespToData` writes the
    // current one.
    if (_command != CLCommandSendResultOld && _command != CLCommandSendResult)
        return nullptr;
    auto resp = SendMessageToCLResp::make();
    // The "result" value that `makeWithPropertList` read, 0 when the key was missing.
    resp->setErrCode(_result);
    return resp;
}

std::optional<std::string> AppCommunicateData::textMessage() const
{
    if (_command != CLCommandTextMessage || !_propertList.isDictionary())
        return std::nullopt;
    auto title = text(_propertList["title"]);
    // Applies the sender's limit again to received text. A missing title gives nullopt too, so the
    // caller cannot tell the two cases apart.
    if (longerThan(title, kCLMaxTextLength))
        return std::nullopt;
    return title;
}

// Rebuilds the public media classes, the reverse of `linkParts`. A missing "objectType" or a
// number outside 2 to 8 gives nullptr; absent texts stay unset in the object.
std::shared_ptr<CLMediaMessage> AppCommunicateData::mediaMessage() const
{
    if (_command != CLCommandMediaMessage || !_propertList.isDictionary())
        return nullptr;
    const Value& d = _propertList;
    auto objectType = integer(d["objectType"]);
    if (!objectType)
        return nullptr;
    auto message = CLMediaMessage::message();
    message->setTitle(text(d["title"]));
    message->setDescription(text(d["description"]));
    message->setThumbData(data(d["thumbData"]));
    message->setMediaTagName(text(d["mediaTagName"]));
    std::shared_ptr<Object> object;
    switch (*objectType) {
    case 2: {
        auto image = CLImageObject::object();
        image->setImageUrl(text(d["mediaUrl"]));
        // `makeWithPropertList` does not fill `_fileData`; it has to be attached to the record
        // before this reader is called, as `AppCommunicate` does.
        image->setImageData(_fileData);
        object = image;
        break;
    }
    case 3: {
        auto music = CLMusicObject::object();
        music->setMusicUrl(text(d["mediaUrl"]));
        music->setMusicLowBandUrl(text(d["mediaLowBandUrl"]));
        music->setMusicDataUrl(text(d["mediaDataUrl"]));
        music->setMusicLowBandDataUrl(text(d["mediaLowBandDataUrl"]));
        object = music;
        break;
    }
    case 4: {
        auto video = CLVideoObject::object();
        video->setVideoUrl(text(d["mediaUrl"]));
        video->setVideoLowBandUrl(text(d["mediaLowBandUrl"]));
        object = video;
        break;
    }
    case 5: {
        auto page = CLWebpageObject::object();
        page->setWebpageUrl(text(d["mediaUrl"]));
        object = page;
        break;
    }
    case 6: {
        auto file = CLFileObject::object();
        file->setFileExtension(text(d["fileExt"]));
        file->setFileData(_fileData);
        object = file;
        break;
    }
    case 7: {
        auto extend = CLAppExtendObject::object();
        extend->setUrl(text(d["mediaUrl"]));
        extend->setExtInfo(text(d["extInfo"]));
        extend->setFileData(_fileData);
        object = extend;
        break;
    }
    case 8: {
        auto emoticon = CLEmoticonObject::object();
        emoticon->setEmoticonData(_fileData);
        object = emoticon;
        break;
    }
    default:
        // Type numbers without a class end here, so adding one means extending both this switch
        // and `linkParts`.
        return nullptr;
    }
    message->setMediaObject(object);
    return message;
}

// Reads the same keys as `mediaMessage` into one flat structure, without choosing a class. The
// type number is passed on unchecked, so an unfamiliar value reaches the caller instead of giving
// nullptr.
std::shared_ptr<CLMediaInternalMessage> AppCommunicateData::mediaInternalMessage() const
{
    if (_command != CLCommandMediaMessage || !_propertList.isDictionary())
        return nullptr;
    const Value& d = _propertList;
    auto objectType = integer(d["objectType"]);
    if (!objectType)
        return nullptr;
    auto message = CLMediaInternalMessage::message();
    message->title = text(d["title"]);
    message->descriptionText = text(d["description"]);
    message->thumbData = data(d["thumbData"]);
    message->mediaTagName = text(d["mediaTagName"]);
    message->objectType = static_cast<uint32_t>(*objectType);
    message->mediaUrl = text(d["mediaUrl"]);
    message->mediaLowBandUrl = text(d["mediaLowBandUrl"]);
    message->mediaDataUrl = text(d["mediaDataUrl"]);
    message->mediaLowBandDataUrl = text(d["mediaLowBandDataUrl"]);
    message->extInfo = text(d["extInfo"]);
    message->fileExt = text(d["fileExt"]);
    message->fileData = _fileData;
    // The same limits that the Make methods apply when sending; one field over its limit rejects
    // the whole message rather than being cut.
    if (longerThan(message->title, kCLMaxTitleLength) || longerThan(message->descriptionText, kCLMaxDescriptionLength)
        || largerThan(message->thumbData, kCLMaxThumbDataLength) || longerThan(message->mediaTagName, kCLMaxTagNameLength)
        || longerThan(message->mediaUrl, kCLMaxUrlLength) || longerThan(message->mediaLowBandUrl, kCLMaxUrlLength)
        || longerThan(message->mediaDataUrl, kCLMaxUrlLength) || longerThan(message->mediaLowBandDataUrl, kCLMaxUrlLength)
        || longerThan(message->extInfo, kCLMaxExtInfoLength) || longerThan(message->fileExt, kCLMaxFileExtLength)
        || largerThan(message->fileData, kCLMaxDataLength))
        return nullptr;
    // Mirrors the rule in `MakeLinkObject`: a title or thumbnail alone does not make a message.
    if (!message->mediaUrl && !message->fileData && !message->extInfo)
        return nullptr;
    return message;
}

std::shared_ptr<CLAuthInternal> AppCommunicateData::authRequest() const
{
    if (_command != CLCommandAuthRequest || !_propertList.isDictionary())
        return nullptr;
    auto scope = text(_propertList["scope"]);
    auto state = text(_propertList["state"]);
    // `scope` is required and `state` optional. Each may have up to 1024 UTF-16 units, so 1024
    // passes and 1025 is refused.
    if (!scope || longerThan(scope, 1024) || longerThan(state, 1024))
        return nullptr;
    auto auth = CLAuthInternal::make();
    auth->scope = scope;
    auth->state = state;
    return auth;
}
