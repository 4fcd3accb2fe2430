// ULHTTPRequestOperationManager: the façade callers hold for operations: a base URL, a request
// and a response serializer, a security policy and an operation queue, with one call per verb
// that builds the request, wraps it in an operation and enqueues it. A request the serializer
// cannot build (no URL, a body that cannot be written) still gives an operation, which fails
// with that error when it starts and sends nothing.
#pragma once

#include "Libraries/URLLoading/ULHTTPRequestOperation.h"
#include "Libraries/URLLoading/ULNetworkReachabilityManager.h"
#include "Libraries/URLLoading/ULURLRequestSerialization.h"
#include "Platform/RunLoop/NSOperationQueue.h"

// The resolver's compatibility header names a macro DELETE; the verb method needs the name.
#ifdef DELETE
#undef DELETE
#endif

// Archived (NSCoding, keyed): "baseURL" and both serializers.
class ULHTTPRequestOperationManager : public Object, public NSCoding {
public:
    static std::shared_ptr<ULHTTPRequestOperationManager> make() { return manager(); }
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    using Success = ULHTTPRequestOperation::Success;
    using Failure = ULHTTPRequestOperation::Failure;
    using HeadSuccess = std::function<void(const std::shared_ptr<ULHTTPRequestOperation>&)>;
    using Operation = std::shared_ptr<ULHTTPRequestOperation>;

    static std::shared_ptr<ULHTTPRequestOperationManager> manager();
    // A base URL with a path gets a trailing "/" so that relative strings resolve below it.
    static std::shared_ptr<ULHTTPRequestOperationManager> makeWithBaseURL(const std::optional<std::string>& baseURL);

    Operation HTTPRequestOperationWithRequest(const NSURLRequest& request, Success success, Failure failure);
    Operation GET(const std::string& URLString, const Value& parameters, Success success, Failure failure);
    Operation HEAD(const std::string& URLString, const Value& parameters, HeadSuccess success, Failure failure);
    Operation POST(const std::string& URLString, const Value& parameters, Success success, Failure failure);
    Operation POST(const std::string& URLString, const Value& parameters,
        const std::function<void(ULMultipartFormData&)>& block, Success success, Failure failure);
    Operation PUT(const std::string& URLString, const Value& parameters, Success success, Failure failure);
    Operation PATCH(const std::string& URLString, const Value& parameters, Success success, Failure failure);
    Operation DELETE(const std::string& URLString, const Value& parameters, Success success, Failure failure);

    const std::optional<std::string>& baseURL() const { return _baseURL; }
    std::shared_ptr<ULHTTPRequestSerializer> requestSerializer() const { return _requestSerializer; }
    void setRequestSerializer(std::shared_ptr<ULHTTPRequestSerializer> serializer) { _requestSerializer = std::move(serializer); }
    std::shared_ptr<ULHTTPResponseSerializer> responseSerializer() const { return _responseSerializer; }
    void setResponseSerializer(std::shared_ptr<ULHTTPResponseSerializer> serializer) { _responseSerializer = std::move(serializer); }
    const std::shared_ptr<NSOperationQueue>& operationQueue() const { return _operationQueue; }
    bool shouldUseCredentialStorage() const { return _shouldUseCredentialStorage; }
    void setShouldUseCredentialStorage(bool use) { _shouldUseCredentialStorage = use; }
    // Given to every operation the manager makes.
    const std::optional<NSURLCredential>& credential() const { return _credential; }
    void setCredential(std::optional<NSURLCredential> credential) { _credential = std::move(credential); }
    std::shared_ptr<ULSecurityPolicy> securityPolicy() const { return _securityPolicy; }
    void setSecurityPolicy(std::shared_ptr<ULSecurityPolicy> policy) { _securityPolicy = std::move(policy); }
    std::shared_ptr<ULNetworkReachabilityManager> reachabilityManager() const { return _reachabilityManager; }
    void setReachabilityManager(std::shared_ptr<ULNetworkReachabilityManager> manager) { _reachabilityManager = std::move(manager); }

    // Same base URL, copies of both serializers; the rest takes its defaults.
    std::shared_ptr<ULHTTPRequestOperationManager> copy() const;
    std::string description() const override;

    explicit ULHTTPRequestOperationManager(const std::optional<std::string>& baseURL);

private:
    Operation enqueue(const std::string& method, const std::string& URLString, const Value& parameters, Success success, Failure failure);
    std::string resolved(const std::string& URLString) const;
    Operation operationFor(const NSURLRequest& request, const std::optional<Error>& error, Success success, Failure failure);

    std::optional<std::string> _baseURL;
    std::shared_ptr<ULHTTPRequestSerializer> _requestSerializer;
    std::shared_ptr<ULHTTPResponseSerializer> _responseSerializer;
    std::shared_ptr<NSOperationQueue> _operationQueue;
    bool _shouldUseCredentialStorage { true };
    std::optional<NSURLCredential> _credential;
    std::shared_ptr<ULSecurityPolicy> _securityPolicy;
    std::shared_ptr<ULNetworkReachabilityManager> _reachabilityManager;
};

// The base-URL rule shared by both managers.
std::optional<std::string> ULNormalizedBaseURL(const std::optional<std::string>& baseURL);
// The caller's string resolved against the base (or alone without one); the string as given
// when it cannot be resolved.
std::string ULResolvedURLString(const std::optional<std::string>& baseURL, const std::string& URLString);
