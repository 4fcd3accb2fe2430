/*
 * Asks for an association by id and name with the headers from headersS(), and drops the reply
 * body without telling the delegate.
 */
#include "Networking/TRGetAssociationInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRGetAssociationInfoRequest> TRGetAssociationInfoRequest::make(
    std::optional<std::string> associationID, std::optional<std::string> name)
{
    auto request = std::shared_ptr<TRGetAssociationInfoRequest>(new TRGetAssociationInfoRequest);
    request->_associationID = std::move(associationID);
    request->_associationName = std::move(name);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRGetAssociationInfoRequest::request()
{
    // Both values go through text() as optionals, so a missing id or name does not stop the
    // request from being built.
    return build(0, url(kTRAssociationPath),
        keyByKey({ { "id", text(_associationID) }, { "name", text(_associationName) } }), headersS());
}

void TRGetAssociationInfoRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
}
