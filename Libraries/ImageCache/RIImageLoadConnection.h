// RIImageLoadConnection: one download of one image URL for the shared image loader. It runs on
// the run loop it is started on and tells its delegate (the loader) there.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSHTTPURLResponse.h"
#include "Platform/Net/NSURLConnection.h"

#include <memory>
#include <optional>
#include <string>

class NSTimer;
class RIImageLoadConnection;

// Both callbacks hand over the connection itself, so the delegate can read the URL, response and
// body from it during the call.
class RIImageLoadConnectionDelegate {
public:
    virtual ~RIImageLoadConnectionDelegate() = default;
    virtual void imageLoadConnectionDidFinishLoading(RIImageLoadConnection&) { }
    virtual void imageLoadConnectionDidFailWithError(RIImageLoadConnection&, const Error&) { }
};

class RIImageLoadConnection final : public Object, public NSURLConnectionDelegate {
    // Code outside the class cannot name this type, which steers creation through initWithImageURL
    // while make_shared can still call the public constructor.
    struct Private { };

public:
    static std::shared_ptr<RIImageLoadConnection> initWithImageURL(
        const std::string& imageURL, const std::shared_ptr<RIImageLoadConnectionDelegate>& delegate);
    RIImageLoadConnection(Private, std::string imageURL, std::weak_ptr<RIImageLoadConnectionDelegate> delegate);

    // Starts loading on the calling thread's run loop (default mode).
    void start();
    void cancel();

    const std::string& imageURL() const { return _imageURL; }
    // Empty until the first response arrives.
    const std::optional<NSHTTPURLResponse>& response() const { return _response; }
    // The bytes received so far; after a failure this may be a partial body.
    const Data& responseData() const { return _responseData; }
    const std::shared_ptr<NSURLConnection>& connection() const { return _connection; }
    double timeoutInterval() const { return _timeoutInterval; }
    void setTimeoutInterval(double seconds) { _timeoutInterval = seconds; }
    std::shared_ptr<RIImageLoadConnectionDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<RIImageLoadConnectionDelegate> delegate) { _delegate = std::move(delegate); }
    // The scheduled start, while it is pending.
    const std::shared_ptr<NSTimer>& startTimer() const { return _startTimer; }
    // Pass null once the timer has fired or been invalidated, since cancelLoadForURL takes a
    // non-null timer as a start still to be stopped.
    void setStartTimer(std::shared_ptr<NSTimer> timer) { _startTimer = std::move(timer); }

    void connectionDidReceiveResponse(NSURLConnection& connection, const NSHTTPURLResponse& response) override;
    void connectionDidReceiveData(NSURLConnection& connection, const Data& data) override;
    void connectionDidFinishLoading(NSURLConnection& connection) override;
    void connectionDidFailWithError(NSURLConnection& connection, const Error& error) override;

private:
    std::string _imageURL;
    std::optional<NSHTTPURLResponse> _response;
    Data _responseData;
    // Null until start; the callbacks compare their sender with it.
    std::shared_ptr<NSURLConnection> _connection;
    std::shared_ptr<NSTimer> _startTimer;
    // Seconds, handed to the request when start runs.
    double _timeoutInterval { 30 };
    // Weak because the loader's table owns the connection while it runs; a strong pointer back
    // would form a cycle.
    std::weak_ptr<RIImageLoadConnectionDelegate> _delegate;
};
