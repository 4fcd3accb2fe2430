/*
 * Paces body reads by the throttle that every request shares. The factories end in one wrapper
 * that holds its request weakly, and read() settles under a global lock how many bytes it may ask
 * for, books them, then reads outside the lock.
 */
#include "Libraries/HTTPRequest/HRInputStream.h"

#include "Libraries/HTTPRequest/HRHTTPRequest.h"

#include <mutex>

namespace {
// Never destroyed, so a read still running at process exit finds a live mutex.
std::mutex& readLock()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}
}

std::shared_ptr<HRInputStream> HRInputStream::inputStreamWithFileAtPath(const std::string& path, const std::shared_ptr<HRHTTPRequest>& request)
{
    return inputStreamWithStream(NSInputStream::inputStreamWithFileAtPath(path), request);
}

std::shared_ptr<HRInputStream> HRInputStream::inputStreamWithData(const Data& data, const std::shared_ptr<HRHTTPRequest>& request)
{
    return inputStreamWithStream(NSInputStream::inputStreamWithData(data), request);
}

std::shared_ptr<HRInputStream> HRInputStream::inputStreamWithStream(std::shared_ptr<NSInputStream> stream, const std::shared_ptr<HRHTTPRequest>& request)
{
    return std::make_shared<HRInputStream>(Private {}, std::move(stream), request);
}

long HRInputStream::read(uint8_t* buffer, size_t maxLength)
{
    size_t toRead = maxLength;
    {
        std::lock_guard lock(readLock());
        if (HRHTTPRequest::isBandwidthThrottled()) {
            unsigned long allowance = HRHTTPRequest::maxUploadReadLength();
            if (auto request = _request.lock())
                request->performThrottling();
            // An allowance of zero still asks for one byte, since a zero result would look like
            // the end of the body.
            if (allowance < maxLength)
                toRead = allowance > 0 ? allowance : 1;
        }
        // Counted before the read, with the length asked.
        HRHTTPRequest::incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(toRead));
    }
    return _stream->read(buffer, toRead);
}
