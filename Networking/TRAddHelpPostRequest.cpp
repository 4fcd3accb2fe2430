/*
 * Adds or edits a help post or discussion with one body for both cases: request() chooses the URL
 * by whether a help id is present, and helpInfoDictionary() collects the fields. The help id and
 * discussion flag go in the query, not in the body.
 */
#include "Networking/TRAddHelpPostRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRAddHelpPostRequest> TRAddHelpPostRequest::make()
{
    auto request = std::shared_ptr<TRAddHelpPostRequest>(new TRAddHelpPostRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRAddHelpPostRequest::request()
{
    std::string discuss = boolText(_isDiscuss);
    // When hasText() rejects the id, the post is added as new.
    std::string target = hasText(_helpID)
        ? url(kTRHelpPath, "/update") + "?helpId=" + suffixValue(_helpID) + "&isDiscuss=" + discuss
        : url(kTRHelpPath, "/add?isDiscuss=" + discuss);
    return build(1, target, helpInfoDictionary(), headersJC());
}

void TRAddHelpPostRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trAddHelpPostRequestDidReceiveJsonObject(*this, body);
}

Value TRAddHelpPostRequest::helpInfoDictionary() const
{
    Value parameters = Value::makeDictionary();
    if (hasText(_userID))
        parameters.set("userId", *_userID);
    if (hasText(_associationID))
        parameters.set("associationId", *_associationID);
    if (hasText(_title))
        parameters.set("title", *_title);
    if (hasText(_content))
        parameters.set("content", *_content);
    // These three are sent even at their defaults of false, 0 and 0, while the texts above are
    // left out when missing.
    parameters.set("isEmergency", _isEmergency);
    parameters.set("type", _helpType);
    parameters.set("typeDetail", _helpTypeDetail);
    return parameters;
}
