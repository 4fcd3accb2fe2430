/*
 * Turns a verb, a URL string and parameters into a queued HTTP operation. The verb methods resolve
 * the string against the base URL, let the request serializer build the request, and end in
 * operationFor, which wraps it with the manager's current settings and adds it to the manager's
 * queue. A build error travels with the request instead of stopping the call, so the caller gets
 * an operation either way. The free functions at the top hold the URL rules that the session
 * manager uses too.
 */
#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"

#include "Platform/Foundation/ClassRegistry.h"

#include "Platform/Foundation/NSURL.h"

#include <cstdio>

std::optional<std::string> ULNormalizedBaseURL(const std::optional<std::string>& baseURL)
{
    // No base URL stays distinct from an empty one: nullopt makes ULResolvedURLString skip the
    // relative step.
    if (!baseURL)
        return std::nullopt;
    auto url = NSURL::URLWithString(*baseURL);
    if (url && !url->rawPath().empty() && !url->absoluteString().empty() && url->absoluteString().back() != '/')
        return url->absoluteString() + "/";
    return baseURL;
}

std::string ULResolvedURLString(const std::optional<std::string>& baseURL, const std::string& URLString)
{
    if (baseURL)
        if (auto base = NSURL::URLWithString(*baseURL))
            if (auto url = NSURL::URLWithStringRelativeToURL(URLString, *base))
                return url->absoluteString();
    if (auto url = NSURL::URLWithString(URLString))
        return url->absoluteString();
    return URLString;
}

TARVO_REGISTER_CLASS(ULHTTPRequestOperationManager, NSObject);

void ULHTTPRequestOperationManager::encodeWithCoder(NSCoder& coder) const
{
    // The keys must match those read in initWithCoder. The queue, the credential, the credential
    // storage flag, the security policy and the reachability manager are not written, so set them
    // again after decoding where they matter.
    coder.encodeObject(_baseURL, "baseURL");
    coder.encodeObject(std::static_pointer_cast<Object>(_requestSerializer), "requestSerializer");
    coder.encodeObject(std::static_pointer_cast<Object>(_responseSerializer), "responseSerializer");
}

bool ULHTTPRequestOperationManager::initWithCoder(NSCoder& coder)
{
    _baseURL = ULNormalizedBaseURL(coder.decodeStringForKey("baseURL"));
    // A serializer that is missing from the archive leaves the one the constructor made, so
    // enqueue still has a serializer to call.
    if (auto serializer = coder.decodeObjectOfClass<ULHTTPRequestSerializer>("ULHTTPRequestSerializer", "requestSerializer"))
        _requestSerializer = serializer;
    if (auto serializer = coder.decodeObjectOfClass<ULHTTPResponseSerializer>("ULHTTPResponseSerializer", "responseSerializer"))
        _responseSerializer = serializer;
    return true;
}

std::shared_ptr<ULHTTPRequestOperationManager> ULHTTPRequestOperationManager::manager() { return makeWithBaseURL(std::nullopt); }

std::shared_ptr<ULHTTPRequestOperationManager> ULHTTPRequestOperationManager::makeWithBaseURL(const std::optional<std::string>& baseURL)
{
    return std::make_shared<ULHTTPRequestOperationManager>(baseURL);
}

ULHTTPRequestOperationManager::ULHTTPRequestOperationManager(const std::optional<std::string>& baseURL)
    : _baseURL(ULNormalizedBaseURL(baseURL))
    , _requestSerializer(ULHTTPRequestSerializer::serializer())
    , _responseSerializer(ULJSONResponseSerializer::serializer())
    , _operationQueue(NSOperationQueue::make())
    , _securityPolicy(ULSecurityPolicy::defaultPolicy())
    , _reachabilityManager(ULNetworkReachabilityManager::sharedManager())
{
}

std::string ULHTTPRequestOperationManager::resolved(const std::string& URLString) const { return ULResolvedURLString(_baseURL, URLString); }

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::HTTPRequestOperationWithRequest(
    const NSURLRequest& request, Success success, Failure failure)
{
    // The settings are read at this moment: replacing the manager's serializer, credential or
    // policy later does not reach operations already made. The operation is not queued here, so a
    // caller using this method directly must add it to a queue.
    auto operation = ULHTTPRequestOperation::make(request);
    operation->setResponseSerializer(_responseSerializer);
    operation->setShouldUseCredentialStorage(_shouldUseCredentialStorage);
    operation->setCredential(_credential);
    operation->setSecurityPolicy(_securityPolicy);
    operation->setCompletionBlockWithSuccess(std::move(success), std::move(failure));
    return operation;
}

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::operationFor(
    const NSURLRequest& request, const std::optional<Error>& error, Success success, Failure failure)
{
    auto operation = HTTPRequestOperationWithRequest(request, std::move(success), std::move(failure));
    // The error must be set before the operation is queued, since the queue may start it as soon
    // as it is added.
    if (error)
        operation->setRequestError(*error);
    _operationQueue->addOperation(operation);
    return operation;
}

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::enqueue(
    const std::string& method, const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    // An error stays empty when the request was built; otherwise it goes on to operationFor
    // together with whatever request came back.
    std::optional<Error> error;
    NSURLRequest request = _requestSerializer->requestWithMethod(method, resolved(URLString), parameters, &error);
    return operationFor(request, error, std::move(success), std::move(failure));
}

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::GET(
    const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return enqueue("GET", URLString, parameters, std::move(success), std::move(failure));
}

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::HEAD(
    const std::string& URLString, const Value& parameters, HeadSuccess success, Failure failure)
{
    return enqueue("HEAD", URLString, parameters,
        [success](const Operation& operation, const ULResponseObject&) {
            // The check sits inside the wrapper because the wrapper itself is never empty: the
            // operation sees a success block even when the caller passed none.
            if (success)
                success(operation);
        },
        std::move(failure));
}

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::POST(
    const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return enqueue("POST", URLString, parameters, std::move(success), std::move(failure));
}

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::POST(const std::string& URLString, const Value& parameters,
    const std::function<void(ULMultipartFormData&)>& block, Success success, Failure failure)
{
    // Differs from enqueue only in the serializer call, where the block supplies the form's parts;
    // a build error takes the same way through operationFor.
    std::optional<Error> error;
    NSURLRequest request = _requestSerializer->multipartFormRequestWithMethod("POST", resolved(URLString), parameters, block, &error);
    return operationFor(request, error, std::move(success), std::move(failure));
}

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::PUT(
    const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return enqueue("PUT", URLString, parameters, std::move(success), std::move(failure));
}

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::PATCH(
    const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return enqueue("PATCH", URLString, parameters, std::move(success), std::move(failure));
}

ULHTTPRequestOperationManager::Operation ULHTTPRequestOperationManager::DELETE(
    const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return enqueue("DELETE", URLString, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<ULHTTPRequestOperationManager> ULHTTPRequestOperationManager::copy() const
{
    // The constructor gives the copy a queue of its own. Both serializers are copied as well, so
    // changing one manager's serializer leaves the other's alone. A credential or security policy
    // set on this manager must be set again on the copy.
    auto copy = makeWithBaseURL(_baseURL);
    copy->_requestSerializer = _requestSerializer->copy();
    copy->_responseSerializer = _responseSerializer->copy();
    return copy;
}

std::string ULHTTPRequestOperationManager::description() const
{
    // "%p" expects a void pointer, hence the cast. 32 bytes hold the usual 64-bit form, "0x" with
    // 16 digits and the terminator (19), and snprintf would cut off anything longer.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ", baseURL: " + _baseURL.value_or("(null)") + ", operationQueue: " + _operationQueue->description() + ">";
}
