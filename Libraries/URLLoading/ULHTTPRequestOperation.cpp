/*
 * Adds response parsing, typed completion blocks and resumable pausing to the connection operation
 * it derives from. The body is parsed on the first request for the response object after a finish
 * without error, and the result is kept. Completion blocks trigger that parsing on a concurrent
 * background queue, then deliver the object or the error on the completion queue. Pausing rewrites
 * the request to ask only for the bytes still to come. The serializer and the parsed state are
 * guarded by the base class's lock.
 */
#include "Libraries/URLLoading/ULHTTPRequestOperation.h"

#include "Platform/Foundation/ClassRegistry.h"

#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSThread.h"

namespace {

// Concurrent, so a long parse for one operation does not hold up the others, and parsing stays off
// the main thread.
std::shared_ptr<DispatchQueue> processingQueue()
{
    static auto* queue = new std::shared_ptr<DispatchQueue>(
        DispatchQueue::make("com.quorvanet.networking.http-request.processing", DispatchQueueAttribute::Concurrent));
    return *queue;
}

// Stands in for operations without a completion group, so that delivery below can use one form of
// call.
std::shared_ptr<DispatchGroup> completionGroupOfHTTPOperations()
{
    static auto* group = new std::shared_ptr<DispatchGroup>(DispatchGroup::make());
    return *group;
}

} // namespace

std::shared_ptr<ULHTTPRequestOperation> ULHTTPRequestOperation::make(const NSURLRequest& request)
{
    return std::make_shared<ULHTTPRequestOperation>(request);
}

ULHTTPRequestOperation::ULHTTPRequestOperation(const NSURLRequest& request)
    : ULURLConnectionOperation(request)
    , _responseSerializer(ULHTTPResponseSerializer::serializer())
{
}

std::shared_ptr<ULHTTPResponseSerializer> ULHTTPRequestOperation::responseSerializer() const
{
    std::lock_guard guard(lock());
    return _responseSerializer;
}

void ULHTTPRequestOperation::setResponseSerializer(std::shared_ptr<ULHTTPResponseSerializer> serializer)
{
    std::lock_guard guard(lock());
    _responseSerializer = std::move(serializer);
    // The kept result came from the old serializer. Dropping the object, its flag and its error
    // together makes the next read parse the body again.
    _responseObject = {};
    _responseObjectMade = false;
    _responseSerializationError.reset();
}

ULResponseObject ULHTTPRequestOperation::responseObject()
{
    std::lock_guard guard(lock());
    // The base class's error is asked for by name, because only a failed transfer should prevent
    // parsing. A separate flag records the attempt, since a failed parse may leave an empty object
    // and must not be repeated on each read.
    if (!_responseObjectMade && isFinished() && !ULURLConnectionOperation::error()) {
        std::optional<Error> error;
        _responseObject = _responseSerializer->responseObjectForResponse(response(), responseData().value_or(Data()), error);
        _responseObjectMade = true;
        if (error)
            _responseSerializationError = error;
    }
    return _responseObject;
}

std::optional<Error> ULHTTPRequestOperation::responseSerializationError() const
{
    std::lock_guard guard(lock());
    return _responseSerializationError;
}

std::optional<Error> ULHTTPRequestOperation::error() const
{
    std::lock_guard guard(lock());
    // A parsing error takes precedence over the transfer's. It appears only after the response
    // object has been asked for, so reading the error alone does not start a parse.
    return _responseSerializationError ? _responseSerializationError : ULURLConnectionOperation::error();
}

void ULHTTPRequestOperation::setCompletionBlockWithSuccess(Success success, Failure failure)
{
    // The operation stores this block, so capturing itself strongly would keep it alive for good.
    std::weak_ptr<ULHTTPRequestOperation> weak = std::static_pointer_cast<ULHTTPRequestOperation>(shared_from_this());
    setCompletionBlock([weak, success = std::move(success), failure = std::move(failure)] {
        auto self = weak.lock();
        if (!self)
            return;
        auto group = self->completionGroup();
        // Entered before the hop to the processing queue, so the caller's group cannot become
        // empty while the body is being parsed.
        if (group)
            group->enter();
        processingQueue()->async([self, success, failure, group] {
            // Without a completion queue of its own, the operation delivers on the main queue.
            auto queue = self->completionQueue() ? self->completionQueue() : DispatchQueue::main();
            auto callGroup = group ? group : completionGroupOfHTTPOperations();
            // The first check catches a failed transfer and skips parsing.
            if (auto error = self->error()) {
                if (failure)
                    callGroup->async(queue, [self, failure, error] { failure(self, *error); });
            } else {
                ULResponseObject object = self->responseObject();
                // Asked a second time because the call above may just have recorded a parsing
                // error, which turns a completed transfer into a failure.
                if (auto serializerError = self->error()) {
                    if (failure)
                        callGroup->async(queue, [self, failure, serializerError] { failure(self, *serializerError); });
                } else if (success) {
                    callGroup->async(queue, [self, success, object] { success(self, object); });
                }
            }
            if (group)
                group->leave();
        });
    });
}

void ULHTTPRequestOperation::pause()
{
    if (isPaused() || isFinished() || isCancelled())
        return;
    if (isExecuting()) {
        // Stop the transfer first (on the network thread, waiting, holding no lock), so the
        // offset counts every byte the stream got and the rest is asked from exactly there.
        auto self = std::static_pointer_cast<ULHTTPRequestOperation>(shared_from_this());
        networkRequestThread()->performBlock([self] { self->stopConnection(); }, true);
    }
    {
        std::lock_guard guard(lock());
        // Checked again because no lock was held while the transfer was being stopped, and the
        // operation may have finished or been cancelled meanwhile.
        if (isPaused() || isFinished() || isCancelled())
            return;
        uint64_t offset = receivedLength();
        NSURLRequest request = this->request();
        if (auto current = response())
            if (auto etag = current->valueForHTTPHeaderField("ETag"))
                request.setValueForHTTPHeaderField(*etag, "If-Range");
        // Byte positions count from zero, so the offset equals the count received: after 500
        // bytes, numbered 0 to 499, the header is "bytes=500-".
        request.setValueForHTTPHeaderField("bytes=" + std::to_string(offset) + "-", "Range");
        setRequest(std::move(request));
    }
    // Comes last, so the operation is marked paused only once its request already asks for the
    // remainder.
    ULURLConnectionOperation::pause();
}

std::optional<Error> ULHTTPRequestOperation::validateIncomingResponse(const NSHTTPURLResponse& response, bool resumed)
{
    // A failing status after a pause must not land in the body received so far: it fails the
    // operation with the error the serializer gives that status.
    if (!resumed || response.statusCode() == 206)
        return std::nullopt;
    std::optional<Error> error;
    responseSerializer()->validateResponse(response, Data(), error);
    return error;
}

std::shared_ptr<ULURLConnectionOperation> ULHTTPRequestOperation::copy() const
{
    // The copy starts from the current request and takes the completion queue and group, but not
    // the completion blocks or the parsed object. The serializer is copied too, so the two
    // operations do not share its settings.
    auto copy = make(request());
    copy->setResponseSerializer(responseSerializer()->copy());
    copy->setCompletionQueue(completionQueue());
    copy->setCompletionGroup(completionGroup());
    return copy;
}

Value ULHTTPRequestOperation::archive()
{
    Value out = ULURLConnectionOperation::archive();
    // Only the class name is written, so a serializer's own settings are not part of this form;
    // the coder methods below store the serializer object itself.
    out.set("responseSerializer", Value(responseSerializer()->className()));
    return out;
}

TARVO_REGISTER_CLASS(ULHTTPRequestOperation, ULURLConnectionOperation);

void ULHTTPRequestOperation::encodeWithCoder(NSCoder& coder) const
{
    ULURLConnectionOperation::encodeWithCoder(coder);
    coder.encodeObject(std::static_pointer_cast<Object>(responseSerializer()), "responseSerializer");
}

bool ULHTTPRequestOperation::initWithCoder(NSCoder& coder)
{
    if (!ULURLConnectionOperation::initWithCoder(coder))
        return false;
    // When no serializer can be decoded, the operation keeps the one it already has.
    if (auto serializer = coder.decodeObjectOfClass<ULHTTPResponseSerializer>("ULHTTPResponseSerializer", "responseSerializer"))
        setResponseSerializer(serializer);
    return true;
}

std::shared_ptr<ULHTTPRequestOperation> ULHTTPRequestOperation::unarchive(const Value& archive)
{
    // The base class's result is used only for its request, which is needed to make an operation
    // of this class; the rest is then restored from the same archive.
    auto base = ULURLConnectionOperation::unarchive(archive);
    auto operation = make(base->request());
    operation->restore(archive);
    // A name not listed here, or none, leaves the plain HTTP serializer set by the constructor. A
    // new serializer class must be added to this chain to survive archiving.
    std::string serializer = archive["responseSerializer"].stringValue();
    if (serializer == "ULJSONResponseSerializer")
        operation->setResponseSerializer(ULJSONResponseSerializer::serializer());
    else if (serializer == "ULPropertyListResponseSerializer")
        operation->setResponseSerializer(ULPropertyListResponseSerializer::serializer());
    else if (serializer == "ULXMLParserResponseSerializer")
        operation->setResponseSerializer(ULXMLParserResponseSerializer::serializer());
    else if (serializer == "ULImageResponseSerializer")
        operation->setResponseSerializer(ULImageResponseSerializer::serializer());
    return operation;
}
