/*
 * Turns an activity into the JSON body of an upload. request() collects the record's attributes
 * into a plain dictionary, renames them to the service's keys and hands the result to build(). The
 * id or the activity must be set before request() runs, since nothing is read from the store
 * earlier. The reply body goes to the delegate unchanged.
 */
#include "Networking/TRAddActivityRequest.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRURLConstants.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSThread.h"

#include <cmath>

std::shared_ptr<TRAddActivityRequest> TRAddActivityRequest::make()
{
    auto request = std::shared_ptr<TRAddActivityRequest>(new TRAddActivityRequest);
    request->setUp(Form::Property);
    return request;
}

Value TRAddActivityRequest::storedActivityRecord() const
{
    Value record;
    // Captures by reference, which holds because both paths below finish the read before record is
    // returned.
    auto read = [&] {
        // A non-empty id wins outright: if the store has no match, _activity is not tried and the
        // record stays without a value.
        auto activity = _activityID && !_activityID->empty()
            ? TRDataCenter::mainCenter()->activityWithIdentifier(*_activityID)
            : _activity;
        if (!activity)
            return;
        record = Value::makeDictionary();
        for (auto name : { "identifier", "tag", "type", "beginDate", "location", "title",
                 "activityDescription", "fee", "maxMembers" })
            record.set(name, activity->valueForKey(name));
        record.set("albumInfo", activity->albumInfo());
    };
    // A sync onto the main queue from the main thread would deadlock, so that case reads directly.
    if (NSThread::isMainThread())
        read();
    else
        DispatchQueue::main()->sync(read);
    return record;
}

Value TRAddActivityRequest::activityInfoDictionary(const Value& record)
{
    if (!record.isDictionary())
        return Value();
    Value body = Value::makeDictionary();
    auto text = [&](const char* key, const char* attribute) {
        if (auto value = record[attribute].string(); value && !value->empty())
            body.set(key, *value);
    };
    auto number = [&](const char* key, const char* attribute) {
        // Tests the kind, not the amount, so a fee of 0 is still sent.
        if (record[attribute].isNumber())
            body.set(key, record[attribute]);
    };
    text("_id", "identifier");
    text("tag", "tag");
    text("type", "type");
    // Seconds become whole milliseconds with the fraction dropped: 1.2345 gives 1234.5, then 1234.
    if (auto begin = record["beginDate"].date())
        body.set("beginDate", int64_t(std::trunc(begin->timeIntervalSince1970 * 1000)));
    text("location", "location");
    text("title", "title");
    text("description", "activityDescription");
    number("fee", "fee");
    number("maxMembers", "maxMembers");
    if (record["albumInfo"].isDictionary())
        body.set("album", record["albumInfo"]);
    return body;
}

NSURLRequest TRAddActivityRequest::request()
{
    return build(1, url(kTRActivityPath), activityInfoDictionary(storedActivityRecord()), headersJC());
}

void TRAddActivityRequest::didReceiveJSONObject(const Value& body)
{
    if (auto delegate = this->delegate())
        delegate->trAddActivityRequestDidReceiveJsonObject(*this, body);
}
