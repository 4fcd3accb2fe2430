/*
 * Posts a new association name, read at launch, and ignores the body of a successful reply.
 */
#include "Networking/TRUpdateAssociationInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRUpdateAssociationInfoRequest> TRUpdateAssociationInfoRequest::make()
{
    auto request = std::shared_ptr<TRUpdateAssociationInfoRequest>(new TRUpdateAssociationInfoRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRUpdateAssociationInfoRequest::request()
{
    // Only a name that was never set gives an empty request; an empty string is still sent.
    if (!_associationName)
        return NSURLRequest();
    return build(
        1, url(kTRAssociationPath), Value::makeDictionary({ { "name", *_associationName } }), headersJS());
}

void TRUpdateAssociationInfoRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
}
