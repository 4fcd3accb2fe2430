// ULHTTPRequestOperation: a connection operation for HTTP whose body becomes an object through a
// response serializer, decided on a shared concurrent processing queue, then reported to a
// success or a failure block on the completion queue. Pausing asks for the rest of the body when
// resumed ("Range: bytes=N-", with "If-Range" when the response had an ETag). The resumed answer
// is the operation's response: a status the serializer refuses fails the operation with the
// serializer's error at once; a 206 continues the body only from the received length; any other
// answer is the whole body and replaces the part received (memory and file streams alike).
#pragma once

#include "Libraries/URLLoading/ULURLConnectionOperation.h"
#include "Libraries/URLLoading/ULURLResponseSerialization.h"

class ULHTTPRequestOperation : public ULURLConnectionOperation {
public:
    using Success = std::function<void(const std::shared_ptr<ULHTTPRequestOperation>&, const ULResponseObject&)>;
    using Failure = std::function<void(const std::shared_ptr<ULHTTPRequestOperation>&, const Error&)>;

    static std::shared_ptr<ULHTTPRequestOperation> make(const NSURLRequest& request = NSURLRequest());

    std::shared_ptr<ULHTTPResponseSerializer> responseSerializer() const;
    void setResponseSerializer(std::shared_ptr<ULHTTPResponseSerializer> serializer);
    // Runs the serializer once, when the operation finished without an error.
    ULResponseObject responseObject();
    std::optional<Error> responseSerializationError() const;
    // The serializer's error when there is one, else the transfer's.
    std::optional<Error> error() const override;

    void setCompletionBlockWithSuccess(Success success, Failure failure);
    void pause() override;

    // Same request, a copy of the serializer, same completion queue and group; no blocks.
    std::shared_ptr<ULURLConnectionOperation> copy() const override;
    Value archive();
    static std::shared_ptr<ULHTTPRequestOperation> unarchive(const Value& archive);
    // The connection operation's fields plus the serializer object ("responseSerializer").
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;

    explicit ULHTTPRequestOperation(const NSURLRequest& request);

protected:
    std::optional<Error> validateIncomingResponse(const NSHTTPURLResponse& response, bool resumed) override;

private:
    std::shared_ptr<ULHTTPResponseSerializer> _responseSerializer;
    ULResponseObject _responseObject;
    bool _responseObjectMade { false };
    std::optional<Error> _responseSerializationError;
};
