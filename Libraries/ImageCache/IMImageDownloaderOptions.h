// Options, blocks and notification names of the image downloader.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class UIImage;

enum IMDownloaderOptions : uint32_t {
    IMDownloaderOptionLowPriority = 1, // no effect in the downloader
    IMDownloaderOptionProgressive = 2,
    IMDownloaderOptionUseURLCache = 4,
    IMDownloaderOptionIgnoreCachedResponse = 8,
    IMDownloaderOptionContinueInBackground = 16,
    IMDownloaderOptionHandleCookies = 32,
    IMDownloaderOptionAllowInvalidCertificates = 64,
};

enum IMDownloaderExecutionOrder : long {
    IMDownloaderOrderFirstInFirstOut = 0,
    IMDownloaderOrderLastInFirstOut = 1,
};

inline const std::string IMImageDownloadStartNotification = "IMImageDownloadStartNotification";
inline const std::string IMImageDownloadStopNotification = "IMImageDownloadStopNotification";
inline constexpr const char* IMImageErrorDomain = "IMImageErrorDomain";

// (received bytes, expected bytes): expected is 0 when unknown and -1 in the very first call.
using IMDownloaderProgressBlock = std::function<void(int64_t receivedSize, int64_t expectedSize)>;
// finished NO marks a partial image of a progressive download.
using IMDownloaderCompletedBlock = std::function<void(std::shared_ptr<UIImage> image, std::optional<Data> data,
    std::optional<Error> error, bool finished)>;
using IMDownloaderCancelBlock = std::function<void()>;
using IMDownloaderHeaders = std::map<std::string, std::string>;
using IMDownloaderHeadersFilterBlock = std::function<IMDownloaderHeaders(const std::string& url, IMDownloaderHeaders headers)>;
