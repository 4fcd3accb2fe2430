/*
 * Builds a multipart picture upload, runs it and reports one outcome. The file is read and the
 * whole body assembled when the request is made, so launch() only resumes the task. Reply bytes
 * collect in _data until completion, where the status and then the envelope decide between success
 * and fail(). The _reported flag is shared by both outcomes, so a failure after either is dropped.
 */
#include "Networking/TRURLUploadRequest.h"

#include "Networking/TRNSURLRequestBuilder.h"
#include "Networking/TRNetworkingLog.h"
#include "Networking/TRReplyEnvelope.h"
#include "Networking/TRSessionManager.h"
#include "Networking/TRURLConstants.h"
#include "Networking/TRURLDataRequest.h"
#include "Platform/Foundation/NSURL.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

std::shared_ptr<TRURLUploadRequest> TRURLUploadRequest::makeWithFilePath(std::string filePath)
{
    auto request = std::shared_ptr<TRURLUploadRequest>(new TRURLUploadRequest);
    // The session has to exist before the task, which is created from it. Later changes to the
    // file do not reach the upload, because its bytes are read here.
    request->makeSession();
    request->_filePath = std::move(filePath);
    request->_uploadTask = request->uploadTaskWithSession(*request->session(), request->_filePath);
    return request;
}

std::string TRURLUploadRequest::boundaryForSessionID(const std::optional<std::string>& sessionID)
{
    // With the four leading dashes, 66 characters make 70, the longest boundary multipart allows.
    // A missing, empty or longer id falls through to the random form.
    bool usable = sessionID && !sessionID->empty() && sessionID->size() <= 66;
    for (size_t i = 0; usable && i < sessionID->size(); ++i) {
        char c = (*sessionID)[i];
        // Any other character, such as a space or a quote, would need quoting in the Content-Type
        // header, where the boundary is written bare.
        usable = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-';
    }
    if (usable)
        return "----" + *sessionID;
    // 24 random digits after the dashes give a boundary of 28 characters.
    std::random_device random;
    std::string hex;
    for (int i = 0; i < 24; ++i)
        hex.push_back("0123456789abcdef"[random() % 16]);
    return "----" + hex;
}

// Gives 17 digits of local time: 14 from year to second, then the milliseconds padded to three, so
// 42 ms ends in "042".
static std::string localStamp()
{
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    auto millis
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%s%03d", text, int(millis));
    return stamp;
}

// The boundary must equal the one in the Content-Type header, or the receiver cannot find the
// part. Each delimiter is "--" plus the boundary, and the closing one has a further "--". The
// blank line after the part's headers marks where the file bytes begin.
Data TRURLUploadRequest::multipartBody(
    const std::string& boundary, const std::string& stamp, const Data& fileBytes)
{
    Data body;
    auto add = [&](const std::string& text) { body.append(text.data(), text.size()); };
    add("\r\n--" + boundary + "\r\n");
    add("Content-Disposition: form-data; name=\"file\"; filename=\"" + stamp + ".jpg\"\r\n");
    add("Content-Type: image/jpeg\r\n\r\n");
    body.append(fileBytes);
    add("\r\n--" + boundary + "--\r\n");
    return body;
}

std::shared_ptr<NSURLSessionUploadTask> TRURLUploadRequest::uploadTaskWithSession(
    NSURLSession& session, const std::string& filePath)
{
    // The id is read once, so the boundary and the cookie come from the same session even if it
    // changes meanwhile.
    auto sessionID = TRSessionManager::defaultManager()->sessionID();
    std::string boundary = boundaryForSessionID(sessionID);
    auto builder = TRNSURLRequestBuilder::make();
    builder->buildRequestType(1);
    builder->buildRequestUrlString(TRBaseHost() + kTRUploadPath);
    builder->buildRequestHeaderFieldInfo(Value::makeDictionary({
        { "Content-Type", "multipart/form-data; boundary=" + boundary },
        { "Cookie", "u=" + sessionID.value_or("") },
    }));
    Data fileBytes;
    std::ifstream file(filePath, std::ios::binary);
    if (file) {
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        fileBytes = Data(std::move(bytes));
    } else {
        // The part still goes out, empty: the service refuses it and the delegate hears that.
        TR_NETWORKING_LOG_ERROR("Read image at path: " + filePath + " failed.");
    }
    return session.uploadTaskWithRequest(
        builder->finalRequest(), multipartBody(boundary, localStamp(), fileBytes));
}

bool TRURLUploadRequest::launch()
{
    // A session that no longer has its delegate could not report completion, so nothing is started
    // and the flag stays off.
    if (!_uploadTask || !session() || !session()->delegate())
        return false;
    setIsLaunching(true);
    _uploadTask->resume();
    return true;
}

void TRURLUploadRequest::fail(const std::optional<Error>& error)
{
    if (_reported)
        return;
    // Set before the delegate is called, and also when there is none, so a repeated or nested
    // failure ends at the check above.
    _reported = true;
    if (auto delegate = std::dynamic_pointer_cast<TRURLUploadRequestDelegate>(this->delegate()))
        delegate->trUploadRequestFailedWithError(*this, error);
}

void TRURLUploadRequest::reportLaunchFailure(const Error& error)
{
    fail(error);
}

void TRURLUploadRequest::URLSessionDataTaskDidReceiveData(
    NSURLSession&, NSURLSessionDataTask&, const Data& data)
{
    // A reply may arrive in several pieces; it is decoded only once the task completes.
    _data.append(data);
}

void TRURLUploadRequest::URLSessionTaskDidCompleteWithError(
    NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error)
{
    // Cleared before the outcome is reported, so the delegate already sees the request as not
    // running.
    setIsLaunching(false);
    auto response = task.response();
    // A bad status without a transfer error reaches the delegate as a failure with an empty error.
    if (error || !response || response->statusCode() != 200) {
        fail(error);
        return;
    }
    auto envelope = TRReplyEnvelope::decode(_data);
    if (!envelope.isEnvelope || envelope.code != 200) {
        Value info = Value::makeDictionary();
        if (envelope.message)
            info.set("message", *envelope.message);
        fail(Error(TRURLDataRequestErrorDomain, long(envelope.code), info));
        return;
    }
    // Closes the request to later failures. The body is handed on as received, without the
    // pictureAddress() check.
    _reported = true;
    if (auto delegate = std::dynamic_pointer_cast<TRURLUploadRequestDelegate>(this->delegate()))
        delegate->trUploadRequestSucceedUploadImage(*this, envelope.object["body"]);
}

std::optional<std::string> TRURLUploadRequest::pictureAddress(const Value& body)
{
    auto text = body.string();
    if (!text)
        return std::nullopt;
    auto url = NSURL::URLWithString(*text);
    if (!url || !url->hasAuthority() || url->host().empty())
        return std::nullopt;
    std::string scheme = url->scheme();
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    return *text;
}
