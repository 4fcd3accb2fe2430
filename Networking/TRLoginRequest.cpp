/*
 * Posts the login fields and extracts the session and user IDs from a dictionary reply. Both IDs
 * pass through identifierText, so the delegate gets text or none whatever type the service used.
 */
#include "Networking/TRLoginRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRLoginRequest> TRLoginRequest::make()
{
    auto request = std::shared_ptr<TRLoginRequest>(new TRLoginRequest);
    request->setUp(Form::Property);
    return request;
}

NSURLRequest TRLoginRequest::request()
{
    return build(1, url(kTRAccountLoginPath),
        keyByKey({ { "name", text(_name) }, { "password", text(_password) }, { "phone", text(_phone) } }),
        headersJ());
}

void TRLoginRequest::didReceiveJSONObject(const Value& body)
{
    if (body.isDictionary()) {
        // The callback runs even if an ID is missing; the delegate must check both.
        if (auto delegate = this->delegate())
            delegate->trLoginRequestSucceedWithSessionIDUserID(
                *this, identifierText(body["sessionId"]), identifierText(body["userId"]));
        return;
    }
    TR_REPORT_WRONG_BODY("BodyObject " + describe(body) + " is not kind of NSDictionary", true);
}

std::optional<std::string> TRLoginRequest::identifierText(const Value& value)
{
    if (auto text = value.string())
        return *text;
    if (value.isInteger())
        return std::to_string(*value.integer());
    if (value.isReal()) {
        char buffer[64];
        // Seventeen significant digits are enough to restore a double exactly: 1.5 gives "1.5",
        // but 0.1 gives "0.10000000000000001". The longest result is far below 64 characters.
        std::snprintf(buffer, sizeof buffer, "%.17g", *value.real());
        return std::string(buffer);
    }
    return std::nullopt;
}
