/*
 * Sends a member's stored profile to the service. At launch request() copies the user's attributes
 * into a plain record on the main thread, then userInfoDictionary() maps that record to the
 * service's keys, with a rule per field for empty or missing values. A successful reply is passed
 * to the delegate without its body.
 */
#include "Networking/TRUpdateUserInfoRequest.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRURLConstants.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSThread.h"

#include <cmath>

std::shared_ptr<TRUpdateUserInfoRequest> TRUpdateUserInfoRequest::make()
{
    auto request = std::shared_ptr<TRUpdateUserInfoRequest>(new TRUpdateUserInfoRequest);
    request->setUp(Form::Property);
    return request;
}

// An attribute that userInfoDictionary() reads must be listed here, or it is absent from the
// record and never sent. The interest tags are the exception: they are copied separately.
static const char* const kUserAttributes[] = { "identifier", "associationID", "birthday", "constellation",
    "degree", "eduPlace", "school", "enterpriseName", "enterpriseDescription", "enterpriseFoundDate",
    "enterpriseIndustry", "enterpriseWebsite", "group", "identity", "job", "mail", "name", "phone",
    "profession", "score", "sex", "userFace", "changliao", "weibo" };

Value TRUpdateUserInfoRequest::storedUserRecord(const std::string& userID)
{
    // Stays an empty Value when the store has no user with this identifier.
    Value record;
    // Capturing by reference works because the lambda has finished before the function returns: it
    // runs directly or through a blocking sync. The thread test below is needed, as a sync onto
    // the main queue from the main thread would deadlock.
    auto read = [&] {
        auto user = TRDataCenter::mainCenter()->userWithIdentifier(userID);
        if (!user)
            return;
        record = Value::makeDictionary();
        for (auto name : kUserAttributes)
            record.set(name, user->valueForKey(name));
        record.set("interestTagsArray", user->interestTagsArray());
    };
    // The main store's objects belong to the main thread.
    if (NSThread::isMainThread())
        read();
    else
        DispatchQueue::main()->sync(read);
    return record;
}

// The value must hold a date, which the caller checks first. Truncation is toward zero: 1.2345 s
// gives 1234 and, for a date before 1970, -1.2345 s gives -1234.
static int64_t milliseconds(const Value& date)
{
    return int64_t(std::trunc(date.date()->timeIntervalSince1970 * 1000));
}

Value TRUpdateUserInfoRequest::userInfoDictionary(const Value& record)
{
    Value body = Value::makeDictionary();
    // Skips a missing, non-text or empty value, so these fields cannot be cleared through this
    // request.
    auto text = [&](const char* key, const char* attribute) {
        if (auto value = record[attribute].string(); value && !value->empty())
            body.set(key, *value);
    };
    // The texts the member types on the profile screens: one emptied there is sent empty, so the
    // service empties it too instead of keeping (and later bringing back) the old text. A text
    // that was never set stays unsent.
    auto editable = [&](const char* key, const char* attribute) {
        // The missing emptiness test is the difference from `text`: a stored "" is sent as "".
        if (auto value = record[attribute].string())
            body.set(key, *value);
    };
    // A value of another type is left out rather than converted; a zero is sent.
    auto number = [&](const char* key, const char* attribute) {
        if (record[attribute].isNumber())
            body.set(key, record[attribute]);
    };
    auto date = [&](const char* key, const char* attribute) {
        if (record[attribute].isDate())
            body.set(key, milliseconds(record[attribute]));
    };
    // Accepts a value of any type as long as there is one.
    auto present = [&](const char* key, const char* attribute) {
        if (!record[attribute].isNil())
            body.set(key, record[attribute]);
    };
    // The first argument is the service's key and the second the stored attribute. They can
    // differ, even only in case, as with "associationId" and "associationID".
    text("_id", "identifier");
    text("associationId", "associationID");
    date("birthday", "birthday");
    text("constellation", "constellation");
    number("degree", "degree");
    number("eduPlace", "eduPlace");
    editable("school", "school");
    editable("enterpriseName", "enterpriseName");
    editable("enterpriseDescription", "enterpriseDescription");
    date("enterpriseFoundDate", "enterpriseFoundDate");
    text("enterpriseIndustry", "enterpriseIndustry");
    editable("enterpriseWebsite", "enterpriseWebsite");
    editable("group", "group");
    editable("identity", "identity");
    editable("job", "job");
    editable("mail", "mail");
    text("name", "name");
    editable("phone", "phone");
    text("profession", "profession");
    present("score", "score");
    present("sex", "sex");
    text("userFace", "userFace");
    // Hobbies the member cleared go out as an empty list, like an emptied text; none ever set, none.
    if (record["interestTagsArray"].isArray())
        body.set("interests", record["interestTagsArray"]);
    editable("changliao", "changliao");
    editable("weibo", "weibo");
    return body;
}

NSURLRequest TRUpdateUserInfoRequest::request()
{
    // The property form calls this at launch, so the record holds the profile as stored then, not
    // as it was at make().
    Value record = _userID ? storedUserRecord(*_userID) : Value();
    return build(
        1, url(kTRUserSelfPath, _isFirst ? "?first=true" : ""), userInfoDictionary(record), headersJC());
}

void TRUpdateUserInfoRequest::didReceiveJSONObject(const Value&)
{
    // The delegate gets an empty Value whatever the reply's body held, so the call only signals
    // success.
    if (auto delegate = this->delegate())
        delegate->trUpdateUserInfoRequestDidReceiveJsonObject(*this, Value());
}
