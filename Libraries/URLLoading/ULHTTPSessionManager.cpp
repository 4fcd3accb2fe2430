/*
 * Turns a verb, a URL string and parameters into a running session task. The verb methods go
 * through dataTask, while the multipart POST follows the same steps with a streamed upload:
 * resolve the string, build the request, create the task with a handler that picks success or
 * failure, then resume it. When the request cannot be built, failUnsent reports the error and the
 * caller gets a null task. An instance needs its session and serializers in place before a verb is
 * called, which makeWithBaseURL and initWithCoder take care of.
 */
#include "Libraries/URLLoading/ULHTTPSessionManager.h"

#include "Platform/Foundation/ClassRegistry.h"

#include <cstdio>

TARVO_REGISTER_CLASS(ULHTTPSessionManager, ULURLSessionManager);

void ULHTTPSessionManager::encodeWithCoder(NSCoder& coder) const
{
    ULURLSessionManager::encodeWithCoder(coder);
    coder.encodeObject(_baseURL, "baseURL");
    coder.encodeObject(std::static_pointer_cast<Object>(sessionConfiguration()), "sessionConfiguration");
    coder.encodeObject(std::static_pointer_cast<Object>(_requestSerializer), "requestSerializer");
    coder.encodeObject(std::static_pointer_cast<Object>(responseSerializer()), "responseSerializer");
}

bool ULHTTPSessionManager::initWithCoder(NSCoder& coder)
{
    // The archived configuration wins. The identifier is tried only without one, and yields a
    // background configuration; with neither, replaceSession receives null.
    auto configuration = coder.decodeObjectOfClass<NSURLSessionConfiguration>("NSURLSessionConfiguration", "sessionConfiguration");
    if (!configuration)
        if (auto identifier = coder.decodeStringForKey("identifier"))
            configuration = NSURLSessionConfiguration::backgroundSessionConfiguration(*identifier);
    replaceSession(configuration);
    _baseURL = ULNormalizedBaseURL(coder.decodeStringForKey("baseURL"));
    // The default goes in first so that an archive without a request serializer cannot leave the
    // pointer null; dataTask uses it unchecked. A missing response serializer leaves the current
    // one in place.
    _requestSerializer = ULHTTPRequestSerializer::serializer();
    if (auto serializer = coder.decodeObjectOfClass<ULHTTPRequestSerializer>("ULHTTPRequestSerializer", "requestSerializer"))
        _requestSerializer = serializer;
    if (auto serializer = coder.decodeObjectOfClass<ULHTTPResponseSerializer>("ULHTTPResponseSerializer", "responseSerializer"))
        setResponseSerializer(serializer);
    return true;
}

std::shared_ptr<ULHTTPSessionManager> ULHTTPSessionManager::manager() { return makeWithBaseURL(std::nullopt); }

std::shared_ptr<ULHTTPSessionManager> ULHTTPSessionManager::makeWithBaseURL(
    const std::optional<std::string>& baseURL, std::shared_ptr<NSURLSessionConfiguration> configuration)
{
    // Construction alone is not enough: until the lines below have run, _requestSerializer is null
    // and a verb call would dereference it. A null configuration is handed on to setUp as it is.
    auto manager = std::make_shared<ULHTTPSessionManager>();
    manager->setUp(std::move(configuration));
    manager->_baseURL = ULNormalizedBaseURL(baseURL);
    manager->_requestSerializer = ULHTTPRequestSerializer::serializer();
    manager->setResponseSerializer(ULJSONResponseSerializer::serializer());
    return manager;
}

void ULHTTPSessionManager::failUnsent(const Error& error, const Failure& failure)
{
    // Without a completion queue the main queue is used.
    auto queue = completionQueue() ? completionQueue() : DispatchQueue::main();
    // Failure is queued, not called inline from the verb method, and the block holds copies
    // because both parameters are references that may be gone when it runs. The task argument is
    // null, so failure blocks must not assume a task. Without a failure block, the null return
    // value is the only sign of the error.
    if (failure)
        queue->async([failure, error] { failure(nullptr, error); });
}

ULHTTPSessionManager::Task ULHTTPSessionManager::finishTask(const Task& task)
{
    // Session tasks are created suspended; without this call nothing would be sent.
    task->resume();
    return task;
}

ULHTTPSessionManager::Task ULHTTPSessionManager::dataTask(
    const std::string& method, const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    std::optional<Error> error;
    NSURLRequest request = _requestSerializer->requestWithMethod(method, ULResolvedURLString(_baseURL, URLString), parameters, &error);
    if (error) {
        failUnsent(*error, failure);
        return nullptr;
    }
    // The handler reaches its task through a slot filled once the task exists.
    auto slot = std::make_shared<std::weak_ptr<NSURLSessionDataTask>>();
    // The handler is built before the task exists, so it cannot capture the task itself and
    // captures the shared slot instead. The slot is weak so that the handler does not keep the
    // task alive.
    auto task = dataTaskWithRequest(request,
        [slot, success, failure](const std::optional<NSHTTPURLResponse>&, const ULResponseObject& object, const std::optional<Error>& error) {
            // Gives null if nothing else holds the task any more, so the blocks may receive a null
            // task here too.
            auto task = slot->lock();
            // The error alone decides, and at most one block runs. An error without a failure
            // block is dropped; it never falls through to success.
            if (error) {
                if (failure)
                    failure(task, *error);
            } else if (success) {
                success(task, object);
            }
        });
    *slot = task;
    // Resume only after the slot is filled: a handler that ran earlier would find it empty and
    // report a null task.
    return finishTask(task);
}

ULHTTPSessionManager::Task ULHTTPSessionManager::GET(const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return dataTask("GET", URLString, parameters, std::move(success), std::move(failure));
}

ULHTTPSessionManager::Task ULHTTPSessionManager::HEAD(const std::string& URLString, const Value& parameters, HeadSuccess success, Failure failure)
{
    return dataTask("HEAD", URLString, parameters,
        [success](const Task& task, const ULResponseObject&) {
            // The response object is dropped, and an empty success block is caught here because
            // the wrapper around it is never empty.
            if (success)
                success(task);
        },
        std::move(failure));
}

ULHTTPSessionManager::Task ULHTTPSessionManager::POST(const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return dataTask("POST", URLString, parameters, std::move(success), std::move(failure));
}

ULHTTPSessionManager::Task ULHTTPSessionManager::POST(const std::string& URLString, const Value& parameters,
    const std::function<void(ULMultipartFormData&)>& block, Success success, Failure failure, std::shared_ptr<NSProgress>* progress)
{
    std::optional<Error> error;
    NSURLRequest request = _requestSerializer->multipartFormRequestWithMethod("POST", ULResolvedURLString(_baseURL, URLString), parameters, block, &error);
    // Returning here leaves the progress out-parameter untouched, so callers should initialise
    // their pointer and not read it as a sign that an upload began.
    if (error) {
        failUnsent(*error, failure);
        return nullptr;
    }
    // The same slot arrangement as in dataTask, with the same order: create the task, fill the
    // slot, resume.
    auto slot = std::make_shared<std::weak_ptr<NSURLSessionDataTask>>();
    auto task = uploadTaskWithStreamedRequest(request, progress,
        [slot, success, failure](const std::optional<NSHTTPURLResponse>&, const ULResponseObject& object, const std::optional<Error>& error) {
            auto task = slot->lock();
            if (error) {
                if (failure)
                    failure(task, *error);
            } else if (success) {
                success(task, object);
            }
        });
    *slot = task;
    return finishTask(task);
}

ULHTTPSessionManager::Task ULHTTPSessionManager::PUT(const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return dataTask("PUT", URLString, parameters, std::move(success), std::move(failure));
}

ULHTTPSessionManager::Task ULHTTPSessionManager::PATCH(const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return dataTask("PATCH", URLString, parameters, std::move(success), std::move(failure));
}

ULHTTPSessionManager::Task ULHTTPSessionManager::DELETE(const std::string& URLString, const Value& parameters, Success success, Failure failure)
{
    return dataTask("DELETE", URLString, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<ULHTTPSessionManager> ULHTTPSessionManager::copy() const
{
    // The copy is built on this manager's configuration, while the serializers are duplicated so
    // that later changes to them stay separate. Nothing else is carried over here, so a completion
    // queue set on this manager has to be set on the copy.
    auto copy = makeWithBaseURL(_baseURL, sessionConfiguration());
    copy->_requestSerializer = _requestSerializer->copy();
    copy->setResponseSerializer(responseSerializer()->copy());
    return copy;
}

std::string ULHTTPSessionManager::description() const
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    // A manager without a base URL prints "(null)" in its place.
    return "<" + className() + ": " + address + ", baseURL: " + _baseURL.value_or("(null)") + ", session: " + session()->description()
        + ", operationQueue: " + operationQueue()->description() + ">";
}
