// TRURLUploadRequest: sends one JPEG file as multipart form data (field "file") by POST to
// "/app/upload" with the session Cookie. The reply is the service's envelope: code 200 hands
// its "body" (the stored picture's URL) to trUploadRequestSucceedUploadImage; another code, or
// a reply that is not an envelope (code 0), a transfer error or a bad status goes to
// trUploadRequestFailedWithError, once.
#pragma once

#include "Networking/TRURLRequest.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Value.h"

#include <optional>
#include <string>

class TRURLUploadRequest;

class TRURLUploadRequestDelegate : public virtual TRURLRequestDelegate {
public:
    virtual void trUploadRequestSucceedUploadImage(TRURLUploadRequest&, const Value& imageURL) = 0;
    virtual void trUploadRequestFailedWithError(TRURLUploadRequest&, const std::optional<Error>&) = 0;
};

class TRURLUploadRequest final : public TRURLRequest, public virtual NSURLSessionDataDelegate {
public:
    static std::shared_ptr<TRURLUploadRequest> makeWithFilePath(std::string filePath);

    std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithSession(
        NSURLSession& session, const std::string& filePath);
    // The multipart boundary for a session id: "----" and the id when it is 1 to 66 of
    // A-Z a-z 0-9 _ -, else "----" and random hexadecimal digits.
    static std::string boundaryForSessionID(const std::optional<std::string>& sessionID);
    // The request body: one part holding `fileBytes`, named "<stamp>.jpg".
    static Data multipartBody(const std::string& boundary, const std::string& stamp, const Data& fileBytes);
    // The picture address in a success reply's body: only an absolute http(s) URL with a host
    // counts; any other body ("ok", a path, a number) is a failed upload.
    static std::optional<std::string> pictureAddress(const Value& body);

    bool launch() override;
    void reportLaunchFailure(const Error& error) override;

    const std::shared_ptr<NSURLSessionUploadTask>& uploadTask() const { return _uploadTask; }
    const Data& data() const { return _data; }
    const std::string& filePath() const { return _filePath; }

    void URLSessionDataTaskDidReceiveData(NSURLSession&, NSURLSessionDataTask&, const Data& data) override;
    void URLSessionTaskDidCompleteWithError(
        NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override;

private:
    TRURLUploadRequest() = default;
    void fail(const std::optional<Error>& error);

    std::shared_ptr<NSURLSessionUploadTask> _uploadTask;
    Data _data;
    std::string _filePath;
    bool _reported { false };
};
