// TRURLDownloadRequest: a request for a download task whose finished file is moved into the
// app's "Library/Caches" folder. Nothing in the system makes its task, so launching one starts
// nothing and reports that as a failure.
#pragma once

#include "Networking/TRURLRequest.h"

#include <optional>
#include <string>

class TRURLDownloadRequest;

class TRURLDownloadRequestDelegate : public virtual TRURLRequestDelegate {
public:
    virtual void trDownloadRequestFailedWithError(TRURLDownloadRequest&, const std::optional<Error>&) { }
};

class TRURLDownloadRequest final : public TRURLRequest, public virtual NSURLSessionDownloadDelegate {
public:
    static std::shared_ptr<TRURLDownloadRequest> make();

    bool launch() override;
    void reportLaunchFailure(const Error& error) override;

    const std::shared_ptr<NSURLSessionDownloadTask>& downloadTask() const { return _downloadTask; }

    void URLSessionDownloadTaskDidFinishDownloadingToURL(
        NSURLSession&, NSURLSessionDownloadTask& task, const std::string& location) override;
    void URLSessionTaskDidCompleteWithError(
        NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override;

private:
    TRURLDownloadRequest() = default;
    std::shared_ptr<NSURLSessionDownloadTask> _downloadTask;
};
