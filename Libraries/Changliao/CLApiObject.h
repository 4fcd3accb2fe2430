// The value classes the application and the Changliao app exchange: requests (BaseReq and its
// subclasses), responses (BaseResp and its subclasses), the media message and its seven media
// objects. They hold data only: what may be sent, and how it is encoded, is the communication
// record's (AppCommunicateData.h). Absent texts and data are std::nullopt (nil); numbers start
// at 0 and flags at NO. Main thread, as the rest of the messaging library.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Object.h"

#include <memory>
#include <optional>
#include <string>

class UIImage;

// Requests.
class BaseReq : public Object {
public:
    int type() const { return _type; }
    void setType(int type) { _type = type; }

protected:
    BaseReq() = default;

private:
    int _type { 0 };
};

class CLMediaMessage;

// The application asks the Changliao app to send a text (bText YES) or a media message.
class SendMessageToCLReq final : public BaseReq {
public:
    static std::shared_ptr<SendMessageToCLReq> make() { return std::shared_ptr<SendMessageToCLReq>(new SendMessageToCLReq()); }

    const std::optional<std::string>& text() const { return _text; }
    void setText(std::optional<std::string> text) { _text = std::move(text); }
    const std::shared_ptr<CLMediaMessage>& message() const { return _message; }
    void setMessage(std::shared_ptr<CLMediaMessage> message) { _message = std::move(message); }
    bool bText() const { return _bText; }
    void setBText(bool bText) { _bText = bText; }
    // 0 a chat, 1 the timeline.
    int scene() const { return _scene; }
    void setScene(int scene) { _scene = scene; }

private:
    SendMessageToCLReq() = default;

    std::optional<std::string> _text;
    std::shared_ptr<CLMediaMessage> _message;
    bool _bText { false };
    int _scene { 0 };
};

// The Changliao app asks the application for content.
class GetMessageFromCLReq final : public BaseReq {
public:
    static std::shared_ptr<GetMessageFromCLReq> make() { return std::shared_ptr<GetMessageFromCLReq>(new GetMessageFromCLReq()); }

private:
    GetMessageFromCLReq() = default;
};

// The Changliao app asks the application to show a message.
class ShowMessageFromCLReq final : public BaseReq {
public:
    static std::shared_ptr<ShowMessageFromCLReq> make() { return std::shared_ptr<ShowMessageFromCLReq>(new ShowMessageFromCLReq()); }

    const std::shared_ptr<CLMediaMessage>& message() const { return _message; }
    void setMessage(std::shared_ptr<CLMediaMessage> message) { _message = std::move(message); }

private:
    ShowMessageFromCLReq() = default;

    std::shared_ptr<CLMediaMessage> _message;
};

// The Changliao app launched the application.
class LaunchFromCLReq final : public BaseReq {
public:
    static std::shared_ptr<LaunchFromCLReq> make() { return std::shared_ptr<LaunchFromCLReq>(new LaunchFromCLReq()); }

private:
    LaunchFromCLReq() = default;
};

// Responses.
class BaseResp : public Object {
public:
    int errCode() const { return _errCode; }
    void setErrCode(int errCode) { _errCode = errCode; }
    const std::optional<std::string>& errStr() const { return _errStr; }
    void setErrStr(std::optional<std::string> errStr) { _errStr = std::move(errStr); }
    int type() const { return _type; }
    void setType(int type) { _type = type; }

protected:
    BaseResp() = default;

private:
    int _errCode { 0 };
    std::optional<std::string> _errStr;
    int _type { 0 };
};

// The Changliao app's answer to a SendMessageToCLReq; errCode 0 is success.
class SendMessageToCLResp final : public BaseResp {
public:
    static std::shared_ptr<SendMessageToCLResp> make() { return std::shared_ptr<SendMessageToCLResp>(new SendMessageToCLResp()); }

private:
    SendMessageToCLResp() = default;
};

// The application's answer to a GetMessageFromCLReq.
class GetMessageFromCLResp final : public BaseResp {
public:
    static std::shared_ptr<GetMessageFromCLResp> make() { return std::shared_ptr<GetMessageFromCLResp>(new GetMessageFromCLResp()); }

    const std::optional<std::string>& text() const { return _text; }
    void setText(std::optional<std::string> text) { _text = std::move(text); }
    const std::shared_ptr<CLMediaMessage>& message() const { return _message; }
    void setMessage(std::shared_ptr<CLMediaMessage> message) { _message = std::move(message); }
    bool bText() const { return _bText; }
    void setBText(bool bText) { _bText = bText; }

private:
    GetMessageFromCLResp() = default;

    std::optional<std::string> _text;
    std::shared_ptr<CLMediaMessage> _message;
    bool _bText { false };
};

// The application's answer to a ShowMessageFromCLReq.
class ShowMessageFromCLResp final : public BaseResp {
public:
    static std::shared_ptr<ShowMessageFromCLResp> make() { return std::shared_ptr<ShowMessageFromCLResp>(new ShowMessageFromCLResp()); }

private:
    ShowMessageFromCLResp() = default;
};

// A media message: title, description, thumbnail, tag and one media object.
class CLMediaMessage final : public Object {
public:
    static std::shared_ptr<CLMediaMessage> message() { return std::shared_ptr<CLMediaMessage>(new CLMediaMessage()); }
    static std::shared_ptr<CLMediaMessage> make() { return message(); }

    const std::optional<std::string>& title() const { return _title; }
    void setTitle(std::optional<std::string> title) { _title = std::move(title); }
    // The message's description text. As on the platform it takes the place of the object's
    // description ("" when absent there); descriptionText() tells absent (nil) apart.
    std::string description() const override { return _description.value_or(""); }
    const std::optional<std::string>& descriptionText() const { return _description; }
    void setDescription(std::optional<std::string> description) { _description = std::move(description); }
    const std::optional<Data>& thumbData() const { return _thumbData; }
    void setThumbData(std::optional<Data> thumbData) { _thumbData = std::move(thumbData); }
    // The image's JPEG encoding at quality 0.6; a nil image (or one that cannot be encoded)
    // leaves the thumbnail as it was.
    void setThumbImage(const std::shared_ptr<UIImage>& image);
    const std::optional<std::string>& mediaTagName() const { return _mediaTagName; }
    void setMediaTagName(std::optional<std::string> mediaTagName) { _mediaTagName = std::move(mediaTagName); }
    // One of the seven media object classes below (anything else cannot be sent).
    const std::shared_ptr<Object>& mediaObject() const { return _mediaObject; }
    void setMediaObject(std::shared_ptr<Object> mediaObject) { _mediaObject = std::move(mediaObject); }

private:
    CLMediaMessage() = default;

    std::optional<std::string> _title;
    std::optional<std::string> _description;
    std::optional<Data> _thumbData;
    std::optional<std::string> _mediaTagName;
    std::shared_ptr<Object> _mediaObject;
};

// Media objects, each with its factory object().
class CLImageObject final : public Object {
public:
    static std::shared_ptr<CLImageObject> object() { return std::shared_ptr<CLImageObject>(new CLImageObject()); }
    const std::optional<Data>& imageData() const { return _imageData; }
    void setImageData(std::optional<Data> data) { _imageData = std::move(data); }
    const std::optional<std::string>& imageUrl() const { return _imageUrl; }
    void setImageUrl(std::optional<std::string> url) { _imageUrl = std::move(url); }

private:
    CLImageObject() = default;
    std::optional<Data> _imageData;
    std::optional<std::string> _imageUrl;
};

class CLMusicObject final : public Object {
public:
    static std::shared_ptr<CLMusicObject> object() { return std::shared_ptr<CLMusicObject>(new CLMusicObject()); }
    const std::optional<std::string>& musicUrl() const { return _musicUrl; }
    void setMusicUrl(std::optional<std::string> url) { _musicUrl = std::move(url); }
    const std::optional<std::string>& musicLowBandUrl() const { return _musicLowBandUrl; }
    void setMusicLowBandUrl(std::optional<std::string> url) { _musicLowBandUrl = std::move(url); }
    const std::optional<std::string>& musicDataUrl() const { return _musicDataUrl; }
    void setMusicDataUrl(std::optional<std::string> url) { _musicDataUrl = std::move(url); }
    const std::optional<std::string>& musicLowBandDataUrl() const { return _musicLowBandDataUrl; }
    void setMusicLowBandDataUrl(std::optional<std::string> url) { _musicLowBandDataUrl = std::move(url); }

private:
    CLMusicObject() = default;
    std::optional<std::string> _musicUrl;
    std::optional<std::string> _musicLowBandUrl;
    std::optional<std::string> _musicDataUrl;
    std::optional<std::string> _musicLowBandDataUrl;
};

class CLVideoObject final : public Object {
public:
    static std::shared_ptr<CLVideoObject> object() { return std::shared_ptr<CLVideoObject>(new CLVideoObject()); }
    const std::optional<std::string>& videoUrl() const { return _videoUrl; }
    void setVideoUrl(std::optional<std::string> url) { _videoUrl = std::move(url); }
    const std::optional<std::string>& videoLowBandUrl() const { return _videoLowBandUrl; }
    void setVideoLowBandUrl(std::optional<std::string> url) { _videoLowBandUrl = std::move(url); }

private:
    CLVideoObject() = default;
    std::optional<std::string> _videoUrl;
    std::optional<std::string> _videoLowBandUrl;
};

class CLWebpageObject final : public Object {
public:
    static std::shared_ptr<CLWebpageObject> object() { return std::shared_ptr<CLWebpageObject>(new CLWebpageObject()); }
    const std::optional<std::string>& webpageUrl() const { return _webpageUrl; }
    void setWebpageUrl(std::optional<std::string> url) { _webpageUrl = std::move(url); }

private:
    CLWebpageObject() = default;
    std::optional<std::string> _webpageUrl;
};

class CLFileObject final : public Object {
public:
    static std::shared_ptr<CLFileObject> object() { return std::shared_ptr<CLFileObject>(new CLFileObject()); }
    const std::optional<std::string>& fileExtension() const { return _fileExtension; }
    void setFileExtension(std::optional<std::string> extension) { _fileExtension = std::move(extension); }
    const std::optional<Data>& fileData() const { return _fileData; }
    void setFileData(std::optional<Data> data) { _fileData = std::move(data); }

private:
    CLFileObject() = default;
    std::optional<std::string> _fileExtension;
    std::optional<Data> _fileData;
};

// An application-extension object: a URL, extension info and data for the receiving application.
class CLAppExtendObject final : public Object {
public:
    static std::shared_ptr<CLAppExtendObject> object() { return std::shared_ptr<CLAppExtendObject>(new CLAppExtendObject()); }
    const std::optional<std::string>& url() const { return _url; }
    void setUrl(std::optional<std::string> url) { _url = std::move(url); }
    const std::optional<std::string>& extInfo() const { return _extInfo; }
    void setExtInfo(std::optional<std::string> extInfo) { _extInfo = std::move(extInfo); }
    const std::optional<Data>& fileData() const { return _fileData; }
    void setFileData(std::optional<Data> data) { _fileData = std::move(data); }

private:
    CLAppExtendObject() = default;
    std::optional<std::string> _url;
    std::optional<std::string> _extInfo;
    std::optional<Data> _fileData;
};

class CLEmoticonObject final : public Object {
public:
    static std::shared_ptr<CLEmoticonObject> object() { return std::shared_ptr<CLEmoticonObject>(new CLEmoticonObject()); }
    const std::optional<Data>& emoticonData() const { return _emoticonData; }
    void setEmoticonData(std::optional<Data> data) { _emoticonData = std::move(data); }

private:
    CLEmoticonObject() = default;
    std::optional<Data> _emoticonData;
};
