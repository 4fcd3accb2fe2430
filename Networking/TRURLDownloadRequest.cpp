/*
 * Runs one download task and copies its finished file into the user's caches folder. launch()
 * marks the request as running and resumes the task. The session then calls back with the file's
 * temporary location, and again on completion, which clears the running flag and tells the
 * delegate.
 */
#include "Networking/TRURLDownloadRequest.h"

#include "Platform/Foundation/NSPathUtilities.h"

#include <cstdio>
#include <filesystem>

std::shared_ptr<TRURLDownloadRequest> TRURLDownloadRequest::make()
{
    auto request = std::shared_ptr<TRURLDownloadRequest>(new TRURLDownloadRequest);
    request->makeSession();
    return request;
}

bool TRURLDownloadRequest::launch()
{
    // Nothing is changed before these checks, so a false return leaves isLaunching untouched and
    // the delegate uncalled.
    if (!_downloadTask || !session() || !session()->delegate())
        return false;
    setIsLaunching(true);
    _downloadTask->resume();
    return true;
}

void TRURLDownloadRequest::reportLaunchFailure(const Error& error)
{
    if (auto delegate = std::dynamic_pointer_cast<TRURLDownloadRequestDelegate>(this->delegate()))
        delegate->trDownloadRequestFailedWithError(*this, error);
}

void TRURLDownloadRequest::URLSessionDownloadTaskDidFinishDownloadingToURL(
    NSURLSession&, NSURLSessionDownloadTask& task, const std::string& location)
{
    auto caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    if (caches.empty())
        return;
    std::string name = std::filesystem::path(task.originalRequest().URL()).filename().string();
    if (name.empty())
        name = std::filesystem::path(location).filename().string();
    // The error_code overloads keep a file system failure from being thrown into the session's
    // callback.
    std::error_code error;
    std::filesystem::create_directories(caches.front(), error);
    std::filesystem::copy_file(location, std::filesystem::path(caches.front()) / name,
        std::filesystem::copy_options::overwrite_existing, error);
}

void TRURLDownloadRequest::URLSessionTaskDidCompleteWithError(
    NSURLSession&, NSURLSessionTask&, const std::optional<Error>& error)
{
    setIsLaunching(false);
    if (auto delegate = std::dynamic_pointer_cast<TRURLDownloadRequestDelegate>(this->delegate()))
        delegate->trDownloadRequestFailedWithError(*this, error);
}
