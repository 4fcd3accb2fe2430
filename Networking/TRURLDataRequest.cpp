#include "Networking/TRURLDataRequest.h"

#include "Networking/TRNSURLRequestBuilder.h"
#include "Platform/Net/NSURLCache.h"
#include "Platform/Net/NSURLError.h"

std::shared_ptr<TRURLDataRequest> TRURLDataRequest::make()
{
    auto request = std::shared_ptr<TRURLDataRequest>(new TRURLDataRequest);
    request->makeSession();
    return request;
}

std::shared_ptr<TRURLDataRequest> TRURLDataRequest::makeWithUrlString(const std::string& urlString)
{
    auto request = make();
    request->_dataTask = request->dataTaskWithSession(*request->session(), urlString);
    return request;
}

std::shared_ptr<NSURLSessionDataTask> TRURLDataRequest::dataTaskWithSession(
    NSURLSession& session, const std::string& urlString)
{
    auto builder = TRNSURLRequestBuilder::make();
    builder->buildRequestType(1);
    builder->buildRequestUrlString(urlString);
    return session.dataTaskWithRequest(builder->finalRequest());
}

void TRURLDataRequest::prepareTask(const NSURLRequest& request)
{
    _dataTask = session()->dataTaskWithRequest(request);
    _data = Data();
}

std::shared_ptr<TRURLDataRequestDelegate> TRURLDataRequest::dataDelegate() const
{
    return std::dynamic_pointer_cast<TRURLDataRequestDelegate>(delegate());
}

bool TRURLDataRequest::launch()
{
    // Whatever the process-wide cache holds for this call is dropped, so the reply comes from
    // the service (the sessions' own caches are not involved).
    if (_dataTask)
        NSURLCache::sharedURLCache()->removeCachedResponseForRequest(_dataTask->originalRequest());
    if (!_dataTask || !session() || !session()->delegate())
        return false;
    // In flight before the task can possibly complete (a request without a URL fails at once).
    setIsLaunching(true);
    _dataTask->resume();
    return true;
}

void TRURLDataRequest::reportLaunchFailure(const Error& error)
{
    if (_failed)
        return;
    _failed = true;
    if (auto delegate = dataDelegate())
        delegate->trDataRequestFailedWithError(*this, error);
}

void TRURLDataRequest::URLSessionDataTaskDidReceiveData(
    NSURLSession&, NSURLSessionDataTask&, const Data& data)
{
    _data.append(data);
}

void TRURLDataRequest::URLSessionDataTaskDidReceiveTakenData(
    NSURLSession&, NSURLSessionDataTask&, Data&& data)
{
    if (_data.empty())
        _data = std::move(data);
    else
        _data.append(data);
}

void TRURLDataRequest::URLSessionTaskDidCompleteWithError(
    NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error)
{
    setIsLaunching(false);
    // A body refused for its size is cut short: it is dropped, never read as a reply.
    if (error && error->domain == NSURLErrorDomain && error->code == NSURLErrorDataLengthExceedsMaximum)
        _data = Data();
    auto response = task.response();
    bool succeeded = !error && response && response->statusCode() == 200;
    auto delegate = dataDelegate();
    if (!succeeded) {
        _failed = true;
        if (delegate)
            delegate->trDataRequestFailedWithError(*this, error);
    } else if (delegate) {
        delegate->trDataRequestSucceedReceiveData(*this, _data);
    }
    didFinishTransfer(succeeded);
}

void TRURLDataRequest::didFinishTransfer(bool)
{
}
