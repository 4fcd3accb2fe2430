// ULHTTPSessionManager: the session manager with a base URL and a request serializer, one call
// per verb that builds the request, makes the task, resumes it and returns it. A request the
// serializer cannot build (no URL, a body that cannot be written) is never sent: failure is
// called on the completion queue with the error, and no task is returned.
#pragma once

#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULURLRequestSerialization.h"
#include "Libraries/URLLoading/ULURLSessionManager.h"

class ULHTTPSessionManager : public ULURLSessionManager {
public:
    using Success = std::function<void(const std::shared_ptr<NSURLSessionDataTask>&, const ULResponseObject&)>;
    using HeadSuccess = std::function<void(const std::shared_ptr<NSURLSessionDataTask>&)>;
    using Failure = std::function<void(const std::shared_ptr<NSURLSessionDataTask>&, const Error&)>;
    using Task = std::shared_ptr<NSURLSessionDataTask>;

    static std::shared_ptr<ULHTTPSessionManager> manager();
    static std::shared_ptr<ULHTTPSessionManager> make() { return manager(); }
    // Archived: the session manager's fields, "baseURL", the configuration (or, if it could not be
    // archived, its "identifier") and both serializers.
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    static std::shared_ptr<ULHTTPSessionManager> makeWithBaseURL(
        const std::optional<std::string>& baseURL, std::shared_ptr<NSURLSessionConfiguration> configuration = nullptr);

    Task GET(const std::string& URLString, const Value& parameters, Success success, Failure failure);
    Task HEAD(const std::string& URLString, const Value& parameters, HeadSuccess success, Failure failure);
    Task POST(const std::string& URLString, const Value& parameters, Success success, Failure failure);
    // A streamed multipart upload; the progress out-parameter receives the upload's progress.
    Task POST(const std::string& URLString, const Value& parameters, const std::function<void(ULMultipartFormData&)>& block,
        Success success, Failure failure, std::shared_ptr<NSProgress>* progress = nullptr);
    Task PUT(const std::string& URLString, const Value& parameters, Success success, Failure failure);
    Task PATCH(const std::string& URLString, const Value& parameters, Success success, Failure failure);
    Task DELETE(const std::string& URLString, const Value& parameters, Success success, Failure failure);

    const std::optional<std::string>& baseURL() const { return _baseURL; }
    std::shared_ptr<ULHTTPRequestSerializer> requestSerializer() const { return _requestSerializer; }
    void setRequestSerializer(std::shared_ptr<ULHTTPRequestSerializer> serializer) { _requestSerializer = std::move(serializer); }

    // Same base URL and configuration, copies of both serializers.
    std::shared_ptr<ULHTTPSessionManager> copy() const;
    std::string description() const override;

private:
    Task dataTask(const std::string& method, const std::string& URLString, const Value& parameters, Success success, Failure failure);
    void failUnsent(const Error& error, const Failure& failure);
    Task finishTask(const Task& task);

    std::optional<std::string> _baseURL;
    std::shared_ptr<ULHTTPRequestSerializer> _requestSerializer;
};
