// TRURLDataRequest: a request whose data task collects the reply bytes and checks the HTTP
// status. A transfer error or a status other than 200 is reported once through
// trDataRequestFailedWithError (with the transfer's error, or none for a bad status); otherwise
// trDataRequestSucceedReceiveData gets the bytes. Subclasses go on from didFinishTransfer.
#pragma once

#include "Networking/TRURLRequest.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Net/NSURLRequest.h"

#include <optional>
#include <string>

class TRURLDataRequest;

class TRURLDataRequestDelegate : public virtual TRURLRequestDelegate {
public:
    // Declared by the protocol; no request sends it.
    virtual void trDataRequestDidReceiveData(TRURLDataRequest&, const Data&) { }
    virtual void trDataRequestSucceedReceiveData(TRURLDataRequest&, const Data&) { }
    // A failure of the call: the transfer's error, a service error (domain
    // "TRURLDataRequestErrorDomain", the service's code, user-info "message"), or none at all
    // (a bad HTTP status, or a reply body of the wrong kind). An implementation returns true;
    // the default answers false, as a delegate that does not take failures, and a service
    // error then does not mark the request failed.
    virtual bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&)
    {
        return false;
    }
};

inline constexpr const char* TRURLDataRequestErrorDomain = "TRURLDataRequestErrorDomain";

class TRURLDataRequest : public TRURLRequest, public virtual NSURLSessionDataDelegate {
public:
    static std::shared_ptr<TRURLDataRequest> make();
    static std::shared_ptr<TRURLDataRequest> makeWithUrlString(const std::string& urlString);

    std::shared_ptr<NSURLSessionDataTask> dataTaskWithSession(
        NSURLSession& session, const std::string& urlString);

    bool launch() override;
    void reportLaunchFailure(const Error& error) override;

    const std::shared_ptr<NSURLSessionDataTask>& dataTask() const { return _dataTask; }
    void setDataTask(std::shared_ptr<NSURLSessionDataTask> task) { _dataTask = std::move(task); }
    const Data& data() const { return _data; }
    bool failed() const { return _failed; }

    void URLSessionDataTaskDidReceiveData(NSURLSession&, NSURLSessionDataTask&, const Data& data) override;
    // The reply's first chunk becomes the buffer (a reply that comes in one pass is never copied).
    void URLSessionDataTaskDidReceiveTakenData(NSURLSession&, NSURLSessionDataTask&, Data&& data) override;
    void URLSessionTaskDidCompleteWithError(
        NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override;

protected:
    TRURLDataRequest() = default;
    std::shared_ptr<TRURLDataRequestDelegate> dataDelegate() const;
    // After the data request's own reporting; `transferSucceeded` is false after a transfer
    // error or a status other than 200.
    virtual void didFinishTransfer(bool transferSucceeded);
    // Makes the data task for a built URL request and an empty reply buffer.
    void prepareTask(const NSURLRequest& request);
    void setFailed(bool failed) { _failed = failed; }

private:
    std::shared_ptr<NSURLSessionDataTask> _dataTask;
    Data _data;
    bool _failed { false };
};
