/*
 * Chooses between two calls on the user directory by the special flag, with the request built
 * during make().
 */
#include "Networking/TRUpdateContactInfoRequest.h"

#include "Networking/TRURLConstants.h"

std::shared_ptr<TRUpdateContactInfoRequest> TRUpdateContactInfoRequest::make(
    std::optional<std::string> userID, bool special, std::optional<std::string> group)
{
    auto request = std::shared_ptr<TRUpdateContactInfoRequest>(new TRUpdateContactInfoRequest);
    // All three inputs must be stored before setUp(), which calls request() at once.
    request->_userID = std::move(userID);
    request->_special = special;
    request->_group = std::move(group);
    request->setUp(Form::Argument);
    return request;
}

NSURLRequest TRUpdateContactInfoRequest::request()
{
    // A missing group is just left out, but a missing user id empties the parameters, because
    // keyByKey() stops at the first gap.
    if (_special)
        return build(1, url(kTRUserDirectoryPath),
            keyByKey({ { "userId", text(_userID) }, { "special", Value(true) }, { "group", text(_group) } }),
            headersJC());
    return build(
        0, url(kTRUserDirectoryPath, "/delete"), keyByKey({ { "friendId", text(_userID) } }), headersJC());
}

void TRUpdateContactInfoRequest::didReceiveJSONObject(const Value& body)
{
    (void)body;
}
