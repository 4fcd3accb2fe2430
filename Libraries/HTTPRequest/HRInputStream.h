// HRInputStream: the body stream the network layer reads a request's body from. It wraps a
// stream over the body in memory or in a file, and every read first passes the engine's
// class-wide bandwidth throttle: cut to the allowance while throttling is on, the request made
// to wait when the allowance is spent, and the length asked counted as used.
#pragma once

#include "Platform/Foundation/NSStream.h"

#include <memory>
#include <string>

class HRHTTPRequest;

class HRInputStream final : public NSInputStream {
    struct Private { };

public:
    static std::shared_ptr<HRInputStream> inputStreamWithFileAtPath(const std::string& path, const std::shared_ptr<HRHTTPRequest>& request);
    static std::shared_ptr<HRInputStream> inputStreamWithData(const Data& data, const std::shared_ptr<HRHTTPRequest>& request);
    // Any stream (tests wrap their own).
    static std::shared_ptr<HRInputStream> inputStreamWithStream(std::shared_ptr<NSInputStream> stream, const std::shared_ptr<HRHTTPRequest>& request);
    HRInputStream(Private, std::shared_ptr<NSInputStream> stream, const std::shared_ptr<HRHTTPRequest>& request)
        : _stream(std::move(stream)), _request(request)
    {
    }

    long read(uint8_t* buffer, size_t maxLength) override;
    bool hasBytesAvailable() const override { return _stream->hasBytesAvailable(); }
    void open() override { _stream->open(); }
    void close() override { _stream->close(); }
    NSStreamStatus streamStatus() const override { return _stream->streamStatus(); }
    std::optional<Error> streamError() const override { return _stream->streamError(); }
    Value propertyForKey(const std::string& key) const override { return _stream->propertyForKey(key); }
    bool setProperty(const Value& value, const std::string& key) override { return _stream->setProperty(value, key); }

    const std::shared_ptr<NSInputStream>& stream() const { return _stream; }
    std::shared_ptr<HRHTTPRequest> request() const { return _request.lock(); }

private:
    std::shared_ptr<NSInputStream> _stream;
    std::weak_ptr<HRHTTPRequest> _request;
};
