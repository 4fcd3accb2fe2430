// IMImageDownloader: downloads images on an operation queue (two at a time by default), one
// operation per URL however many callers ask for it; each caller's progress and completed
// blocks hear that operation.
//
// The registry of callers is read concurrently and changed only by barriers on its queue; the
// operation of a new URL is made inside the barrier that registers its first caller, and the
// final answer takes and removes the URL's callers in one barrier, so a caller either joins the
// running download and is answered, or starts a new one.
//
// Each caller gets its own handle: cancelling it drops only that caller; the download itself is
// cancelled when no caller is left. Blocks run on the download's thread (partial images of a
// progressive download on the main thread). The operations hold the downloader weakly.
#pragma once

#include "Libraries/ImageCache/IMImageDownloaderOptions.h"
#include "Libraries/ImageCache/IMImageOperation.h"
#include "Platform/Foundation/Object.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DispatchQueue;
class IMImageDownloaderOperation;
class NSOperation;
class NSOperationQueue;

class IMImageDownloader final : public Object {
public:
    struct Callback {
        uint64_t identifier { 0 };
        IMDownloaderProgressBlock progress;
        IMDownloaderCompletedBlock completed;
    };

    // One caller's share of a download.
    class Token final : public Object, public IMImageOperation {
    public:
        Token(std::weak_ptr<IMImageDownloader> downloader, std::string url, uint64_t identifier)
            : _downloader(std::move(downloader)), _url(std::move(url)), _identifier(identifier) { }
        void cancel() override;
        const std::string& url() const { return _url; }

    private:
        std::weak_ptr<IMImageDownloader> _downloader;
        std::string _url;
        uint64_t _identifier;
    };

    static std::shared_ptr<IMImageDownloader> sharedDownloader();
    static std::shared_ptr<IMImageDownloader> make();
    ~IMImageDownloader() override;

    void setValueForHTTPHeaderField(const std::optional<std::string>& value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    long maxConcurrentDownloads() const;
    void setMaxConcurrentDownloads(long count);
    uint32_t currentDownloadCount() const;
    IMDownloaderExecutionOrder executionOrder() const { return _executionOrder; }
    void setExecutionOrder(IMDownloaderExecutionOrder order) { _executionOrder = order; }
    double downloadTimeout() const { return _downloadTimeout; }
    void setDownloadTimeout(double seconds) { _downloadTimeout = seconds; }
    void setHeadersFilter(IMDownloaderHeadersFilterBlock filter);

    // An empty URL answers completed(nil, nil, nil, NO) at once and returns nothing. Otherwise
    // the caller's handle; `operation` (when given) receives the new download operation, or
    // nothing when the caller joined one already running.
    std::shared_ptr<Token> downloadImageWithURL(const std::string& url, uint32_t options, IMDownloaderProgressBlock progress,
        IMDownloaderCompletedBlock completed, std::shared_ptr<IMImageDownloaderOperation>* operation = nullptr);

    // The URL's callers, or nothing when none wait for it.
    std::optional<std::vector<Callback>> callbacksForURL(const std::string& url) const;
    void removeCallbacksForURL(const std::string& url);

    const std::shared_ptr<NSOperationQueue>& downloadQueue() const { return _downloadQueue; }

private:
    IMImageDownloader();
    struct Entry {
        std::weak_ptr<IMImageDownloaderOperation> operation;
        std::vector<Callback> callbacks;
    };
    // Takes the URL's callers out of the registry when `operation` is still the one serving it.
    std::vector<Callback> takeCallbacks(const std::string& url, const IMImageDownloaderOperation* operation);
    void cancelCaller(const std::string& url, uint64_t identifier);
    std::shared_ptr<IMImageDownloaderOperation> makeOperation(const std::string& url, uint32_t options);

    std::shared_ptr<NSOperationQueue> _downloadQueue;
    std::weak_ptr<NSOperation> _lastAddedOperation;
    std::atomic<IMDownloaderExecutionOrder> _executionOrder { IMDownloaderOrderFirstInFirstOut };
    std::map<std::string, Entry> _URLCallbacks; // on _barrierQueue only
    uint64_t _nextIdentifier { 1 }; // in barriers only
    mutable std::mutex _settingsLock;
    IMDownloaderHeaders _HTTPHeaders;
    IMDownloaderHeadersFilterBlock _headersFilter;
    std::shared_ptr<DispatchQueue> _barrierQueue;
    std::atomic<double> _downloadTimeout { 15 };
};
