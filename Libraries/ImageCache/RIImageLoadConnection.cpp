/*
 * Runs one HTTP download and collects its body in memory. start builds the request and opens the
 * connection, the response callback empties the buffer, the data callback appends to it, and the
 * end or failure goes to the weakly held delegate, which reads the body from this object. Each
 * callback first compares its sender with _connection, so events of a connection that a second
 * start has replaced are ignored.
 */
#include "Libraries/ImageCache/RIImageLoadConnection.h"

#include "Platform/Net/NSURLRequest.h"

std::shared_ptr<RIImageLoadConnection> RIImageLoadConnection::initWithImageURL(
    const std::string& imageURL, const std::shared_ptr<RIImageLoadConnectionDelegate>& delegate)
{
    return std::make_shared<RIImageLoadConnection>(Private {}, imageURL, delegate);
}

RIImageLoadConnection::RIImageLoadConnection(Private, std::string imageURL, std::weak_ptr<RIImageLoadConnectionDelegate> delegate)
    : _imageURL(std::move(imageURL))
    , _delegate(std::move(delegate))
{
}

void RIImageLoadConnection::start()
{
    NSMutableURLRequest request(_imageURL);
    // The interval is read here, so a change after start does not affect this request.
    request.setTimeoutInterval(_timeoutInterval);
    request.setValueForHTTPHeaderField("gzip", "Accept-Encoding");
    auto self = std::static_pointer_cast<RIImageLoadConnection>(shared_from_this());
    _connection = NSURLConnection::make(request, self, true);
}

void RIImageLoadConnection::cancel()
{
    // Before start there is no connection to stop; a pending start timer must be invalidated by
    // the caller.
    if (_connection)
        _connection->cancel();
}

void RIImageLoadConnection::connectionDidReceiveResponse(NSURLConnection& connection, const NSHTTPURLResponse& response)
{
    if (&connection != _connection.get())
        return;
    _response = response;
    // A new response starts a new body: bytes of an earlier one must not be glued in front.
    _responseData = Data();
}

void RIImageLoadConnection::connectionDidReceiveData(NSURLConnection& connection, const Data& data)
{
    if (&connection != _connection.get())
        return;
    _responseData.append(data);
}

void RIImageLoadConnection::connectionDidFinishLoading(NSURLConnection& connection)
{
    if (&connection != _connection.get())
        return;
    // This reports only that the transfer ended: the status is not checked here, and a delegate
    // that is gone or cleared hears nothing.
    if (auto delegate = _delegate.lock())
        delegate->imageLoadConnectionDidFinishLoading(*this);
}

void RIImageLoadConnection::connectionDidFailWithError(NSURLConnection& connection, const Error& error)
{
    if (&connection != _connection.get())
        return;
    if (auto delegate = _delegate.lock())
        delegate->imageLoadConnectionDidFailWithError(*this, error);
}
