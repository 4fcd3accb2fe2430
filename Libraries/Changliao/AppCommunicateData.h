// AppCommunicateData: one communication record, the form in which every request and response
// travels between the application and the Changliao app: a flat property-list dictionary of
// text keys (numbers as decimal text), plus, before system 7, file data travelling beside it.
// Encoders build the dictionary from a request or response and check the exchange's limits
// (NO and a half-written dictionary on failure, which the caller discards); decoders turn a
// received dictionary back into objects (nil on failure).
//
// A received dictionary comes from another process: every entry is read with a type test.
// Integers are read from text (its leading integer, as the platform reads text) or from a
// number; an entry of another kind than expected counts as absent. Nothing throws.
#pragma once

#include "Libraries/Changliao/CLApiObject.h"
#include "Platform/Foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Command codes.
enum : uint32_t {
    CLCommandMediaMessage = 1010,
    CLCommandTextMessage = 1020,
    CLCommandAuthRequest = 1030,
    CLCommandAcknowledge = 1070,
    CLCommandGetMessage = 2000,
    CLCommandSendResultOld = 2010,
    CLCommandSendResult = 2020,
    CLCommandLaunch = 2040,
};

// Limits of the exchange, in UTF-16 units for texts and bytes for data.
inline constexpr size_t kCLMaxTextLength = 10240;
inline constexpr size_t kCLMaxTitleLength = 512;
inline constexpr size_t kCLMaxDescriptionLength = 1024;
inline constexpr size_t kCLMaxThumbDataLength = 32768;
inline constexpr size_t kCLMaxTagNameLength = 64;
inline constexpr size_t kCLMaxUrlLength = 10240;
inline constexpr size_t kCLMaxExtInfoLength = 2048;
inline constexpr size_t kCLMaxFileExtLength = 64;
inline constexpr size_t kCLMaxDataLength = 10485760;

// The flat content of a received media record.
class CLMediaInternalMessage final : public Object {
public:
    static std::shared_ptr<CLMediaInternalMessage> message() { return std::shared_ptr<CLMediaInternalMessage>(new CLMediaInternalMessage()); }
    static std::shared_ptr<CLMediaInternalMessage> make() { return message(); }

    std::optional<std::string> title;
    std::optional<std::string> descriptionText;
    std::optional<Data> thumbData;
    std::optional<std::string> mediaTagName;
    uint32_t objectType { 0 };
    std::optional<std::string> mediaUrl;
    std::optional<std::string> mediaLowBandUrl;
    std::optional<std::string> mediaDataUrl;
    std::optional<std::string> mediaLowBandDataUrl;
    std::optional<std::string> extInfo;
    std::optional<std::string> fileExt;
    std::optional<Data> fileData;

private:
    CLMediaInternalMessage() = default;
};

// The content of a received authorisation request.
class CLAuthInternal final : public Object {
public:
    static std::shared_ptr<CLAuthInternal> make() { return std::shared_ptr<CLAuthInternal>(new CLAuthInternal()); }
    std::optional<std::string> scope;
    std::optional<std::string> state;

private:
    CLAuthInternal() = default;
};

class AppCommunicateData final : public Object {
public:
    static std::shared_ptr<AppCommunicateData> make() { return std::shared_ptr<AppCommunicateData>(new AppCommunicateData()); }
    // Decodes a received dictionary (initWithPropertList:). Without a usable "command" the record
    // keeps command 0 and no dictionary; anything that is not a dictionary reads as empty.
    static std::shared_ptr<AppCommunicateData> makeWithPropertList(const Value& dictionary);

    // Starts a new dictionary: "command", "returnFromApp", "result", "account" (when set), "sdkver".
    void initCommonField(uint32_t command);
    bool MakeCommand(uint32_t command);

    bool ReqToData(const std::shared_ptr<BaseReq>& req) { return ReqToDataWithMediaInternalMessage(req, nullptr); }
    bool ReqToDataWithMediaInternalMessage(const std::shared_ptr<BaseReq>& req,
        const std::shared_ptr<CLMediaInternalMessage>& message);
    bool RespToData(const std::shared_ptr<BaseResp>& resp);
    bool MakeTextMessage(const std::optional<std::string>& text);
    bool MakeMediaMessage(const std::shared_ptr<CLMediaMessage>& message);
    bool MakeLinkObject(const std::shared_ptr<Object>& mediaObject);
    bool MakeMediaInternalMessage(const std::shared_ptr<CLMediaInternalMessage>& message);

    std::shared_ptr<BaseReq> DataToReq() const;
    std::shared_ptr<BaseResp> DataToResp() const;
    std::optional<std::string> textMessage() const;
    std::shared_ptr<CLMediaMessage> mediaMessage() const;
    std::shared_ptr<CLMediaInternalMessage> mediaInternalMessage() const;
    std::shared_ptr<CLAuthInternal> authRequest() const;

    uint32_t command() const { return _command; }
    // The dictionary; a missing Value when there is none.
    const Value& propertList() const { return _propertList; }
    const std::optional<Data>& fileData() const { return _fileData; }
    void setFileData(std::optional<Data> data) { _fileData = std::move(data); }
    bool returnFromApp() const { return _returnFromApp; }
    void setReturnFromApp(bool value) { _returnFromApp = value; }
    const std::optional<std::string>& conversationAccount() const { return _conversationAccount; }
    void setConversationAccount(std::optional<std::string> account) { _conversationAccount = std::move(account); }
    int32_t result() const { return _result; }
    void setResult(int32_t result) { _result = result; }
    int32_t scene() const { return _scene; }
    void setScene(int32_t scene) { _scene = scene; }
    const std::optional<std::string>& openID() const { return _openID; }
    const std::optional<std::string>& sdkVer() const { return _sdkVer; }

private:
    AppCommunicateData() = default;
    void set(const char* key, Value value);

    uint32_t _command { 0 };
    Value _propertList;
    std::optional<Data> _fileData;
    bool _returnFromApp { false };
    std::optional<std::string> _conversationAccount;
    int32_t _result { 1 };
    int32_t _scene { 0 };
    std::optional<std::string> _openID;
    std::optional<std::string> _sdkVer;
};

// Type-tested reads of entries received from another process.
namespace CLRecordValue {
// The text, or nullopt for an absent entry or one that is not text.
std::optional<std::string> text(const Value& value);
// The data, or nullopt for an absent entry or one that is not data.
std::optional<Data> data(const Value& value);
// The integer of a text (its leading integer, 0 when there is none, clamped to 32 bits) or of a
// number (truncated as C does); nullopt for an absent entry or one of another kind.
std::optional<int32_t> integer(const Value& value);
} // namespace CLRecordValue
