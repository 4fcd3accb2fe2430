// The request bodies made from stored records.
#include "Networking/TRAddActivityRequest.h"
#include "Networking/TRUpdateUserInfoRequest.h"

#include <gtest/gtest.h>

namespace {

// An attribute counts as set by its type and content, not by its truth: score 0 is sent, while the
// null sex, the empty associationID and the text in the numeric eduPlace stay out.
TEST(TRUpdateUserInfoRequestBody, SendsEachAttributeThatIsSet)
{
    Value record = Value::makeDictionary({ { "identifier", "u1" }, { "associationID", "" },
        { "birthday", Date { 1.0 } }, { "enterpriseFoundDate", Date { 1.5 } }, { "degree", 2 },
        { "eduPlace", "not a number" }, { "score", 0 }, { "sex", Value::null() }, { "name", "张伟" },
        { "interestTagsArray", Value::makeArray({ "高尔夫" }) } });
    Value body = TRUpdateUserInfoRequest::userInfoDictionary(record);
    // Dates are held in seconds and sent in milliseconds, so 1.0 becomes 1000 and 1.5 becomes
    // 1500. "identifier" goes out as "_id" and "interestTagsArray" as "interests".
    EXPECT_EQ(body,
        Value::makeDictionary(
            { { "_id", "u1" }, { "birthday", 1000 }, { "enterpriseFoundDate", 1500 }, { "degree", 2 },
                { "score", 0 }, { "name", "张伟" }, { "interests", Value::makeArray({ "高尔夫" }) } }));
}

// Texts the member types on the profile screens: emptied there, they go out empty; never set,
// they stay out. The record's own keys still need a non-empty text.
TEST(TRUpdateUserInfoRequestBody, AnEmptiedEditableTextIsSentEmpty)
{
    // Each pair is the key in the body, then the attribute in the record.
    const char* editable[][2] = { { "phone", "phone" }, { "mail", "mail" }, { "job", "job" }, { "changliao", "changliao" },
        { "weibo", "weibo" }, { "group", "group" }, { "identity", "identity" }, { "school", "school" },
        { "enterpriseName", "enterpriseName" }, { "enterpriseWebsite", "enterpriseWebsite" },
        { "enterpriseDescription", "enterpriseDescription" } };
    for (auto& [key, attribute] : editable) {
        // Names the failing key, as the loop runs the same two checks for each pair.
        SCOPED_TRACE(key);
        Value emptied = Value::makeDictionary({ { "identifier", "u1" }, { attribute, "" } });
        EXPECT_EQ(TRUpdateUserInfoRequest::userInfoDictionary(emptied), Value::makeDictionary({ { "_id", "u1" }, { key, "" } }));
        // Null stands for never set. Sending "" for it would make an untouched field look like one
        // the member had emptied.
        Value unset = Value::makeDictionary({ { "identifier", "u1" }, { attribute, Value::null() } });
        EXPECT_EQ(TRUpdateUserInfoRequest::userInfoDictionary(unset), Value::makeDictionary({ { "_id", "u1" } }));
    }
    // For these four an empty text counts as unset, so even "_id" is dropped and nothing remains.
    Value keys = Value::makeDictionary({ { "identifier", "" }, { "associationID", "" }, { "name", "" }, { "userFace", "" } });
    EXPECT_EQ(TRUpdateUserInfoRequest::userInfoDictionary(keys), Value::makeDictionary());
}

TEST(TRUpdateUserInfoRequestBody, NoRecordOrNoTagsSendLess)
{
    EXPECT_EQ(TRUpdateUserInfoRequest::userInfoDictionary(Value()), Value::makeDictionary());
    // With an empty identifier there is no "_id", which leaves the tags as the one thing that can
    // appear in the body.
    Value record
        = Value::makeDictionary({ { "identifier", "" }, { "interestTagsArray", Value::null() } });
    EXPECT_EQ(TRUpdateUserInfoRequest::userInfoDictionary(record), Value::makeDictionary());
    // A list the member cleared is sent empty, so the service clears it too.
    record.set("interestTagsArray", Value::makeArray());
    EXPECT_EQ(TRUpdateUserInfoRequest::userInfoDictionary(record), Value::makeDictionary({ { "interests", Value::makeArray() } }));
}

// Also covers the renamed keys, activityDescription to "description" and albumInfo to "album".
TEST(TRAddActivityRequestBody, BeginDateGoesInMilliseconds)
{
    Value record = Value::makeDictionary({ { "identifier", "a1" }, { "beginDate", Date { 100.25 } },
        { "title", "沙龙" }, { "activityDescription", "d" }, { "fee", 50 }, { "maxMembers", "x" },
        { "albumInfo", Value::makeDictionary({ { "photos", Value::makeArray() } }) } });
    // 100.25 seconds become 100250, so the fraction survives. maxMembers holds text where a number
    // is needed and is left out.
    EXPECT_EQ(TRAddActivityRequest::activityInfoDictionary(record),
        Value::makeDictionary(
            { { "_id", "a1" }, { "beginDate", 100250 }, { "title", "沙龙" }, { "description", "d" },
                { "fee", 50 }, { "album", Value::makeDictionary({ { "photos", Value::makeArray() } }) } }));
    // A record without a date sends no key at all; a 0 would read as the epoch.
    EXPECT_FALSE(TRAddActivityRequest::activityInfoDictionary(Value::makeDictionary({ { "title", "t" } }))
                     .find("beginDate"));
    // No record gives a missing value here, whereas userInfoDictionary gives an empty dictionary.
    // Callers must not treat the two alike.
    EXPECT_TRUE(TRAddActivityRequest::activityInfoDictionary(Value()).isMissing());
}

} // namespace
