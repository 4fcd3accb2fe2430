// IMImagePrefetcher: warms the image cache for a list of URLs through a manager of its own, a
// few downloads at a time (3 by default), starting the next URL as each one finishes. Counts
// and reports change on the main thread, where the manager answers. A new run, or
// cancelPrefetching, ends the previous run without its reports.
#pragma once

#include "Libraries/ImageCache/IMImageManager.h"
#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IMImagePrefetcher;

class IMImagePrefetcherDelegate {
public:
    virtual ~IMImagePrefetcherDelegate() = default;
    virtual void imagePrefetcherDidPrefetchURLFinishedCountTotalCount(IMImagePrefetcher&, const std::string&, uint32_t, uint32_t) { }
    // (prefetcher, total - skipped, skipped)
    virtual void imagePrefetcherDidFinishWithTotalCountSkippedCount(IMImagePrefetcher&, uint32_t, uint32_t) { }
};

using IMPrefetcherProgressBlock = std::function<void(uint32_t finishedCount, uint32_t totalCount)>;
using IMPrefetcherCompletionBlock = std::function<void(uint32_t finishedCount, uint32_t skippedCount)>;

class IMImagePrefetcher final : public Object {
public:
    static std::shared_ptr<IMImagePrefetcher> sharedImagePrefetcher();
    static std::shared_ptr<IMImagePrefetcher> make();
    static std::shared_ptr<IMImagePrefetcher> make(std::shared_ptr<IMImageManager> manager);

    void prefetchURLs(const std::vector<std::string>& urls) { prefetchURLs(urls, nullptr, nullptr); }
    // The run ends once every URL has been answered, with or without an image.
    void prefetchURLs(const std::vector<std::string>& urls, IMPrefetcherProgressBlock progress, IMPrefetcherCompletionBlock completion);
    void cancelPrefetching();
    void startPrefetchingAtIndex(size_t index);
    void reportStatus();

    uint32_t options() const { return _options; }
    void setOptions(uint32_t options) { _options = options; }
    uint32_t maxConcurrentDownloads() const;
    void setMaxConcurrentDownloads(uint32_t count);
    std::shared_ptr<IMImagePrefetcherDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<IMImagePrefetcherDelegate>& delegate) { _delegate = delegate; }
    const std::shared_ptr<IMImageManager>& manager() const { return _manager; }
    const std::vector<std::string>& prefetchURLs() const { return _prefetchURLs; }
    uint32_t requestedCount() const { return _requestedCount; }
    uint32_t skippedCount() const { return _skippedCount; }
    uint32_t finishedCount() const { return _finishedCount; }
    double startedTime() const { return _startedTime; }

private:
    explicit IMImagePrefetcher(std::shared_ptr<IMImageManager> manager);
    // Starts the requests owed so far, one after another. Answers that come back inside a start
    // (memory hits, bad or known-failed URLs) only add to what is owed, so a long run of them
    // is a loop here, never a recursion as deep as the list.
    void startOwedRequests();

    uint32_t _options { IMManagerOptionLowPriority };
    std::weak_ptr<IMImagePrefetcherDelegate> _delegate;
    std::shared_ptr<IMImageManager> _manager;
    std::vector<std::string> _prefetchURLs;
    uint32_t _requestedCount { 0 };
    uint32_t _skippedCount { 0 };
    uint32_t _finishedCount { 0 };
    uint64_t _run { 0 }; // answers of an earlier run are ignored
    size_t _startsOwed { 0 };
    bool _starting { false };
    double _startedTime { 0 };
    IMPrefetcherCompletionBlock _completionBlock;
    IMPrefetcherProgressBlock _progressBlock;
};
