// The request bodies made from stored records.
#include "Networking/TRAddActivityRequest.h"
#include "Networking/TRUpdateUserInfoRequest.h"

#include <gtest/gtest.h>

namespace {

TEST(TRUpdateUserInfoRequestBody, SendsEachAttributeThatIsSet)
{
    Value record = Value::makeDictionary({ { "identifier", "u1" }, { "associationID", "" },
        { "birthday", Date { 1.0 } }, { "enterpriseFoundDate", Date { 1.5 } }, { "degree", 2 },
        { "eduPlace", "not a number" }, { "score", 0 }, { "sex", Value::null() }, { "name", "张伟" },
        { "interestTagsArray", Value::makeArray({ "高尔夫" }) } });
    Value body = TRUpdateUserInfoRequest::userInfoDictionary(record);
    EXPECT_EQ(body,
        Value::makeDictionary(
            { { "_id", "u1" }, { "birthday", 1000 }, { "enterpriseFoundDate", 1500 }, { "degree", 2 },
                { "score", 0 }, { "name", "张伟" }, { "interests", Value::makeArray({ "高尔夫" }) } }));
}

TEST(TRUpdateUserInfoRequestBody, NoRecordOrNoTagsSendLess)
{
    EXPECT_EQ(TRUpdateUserInfoRequest::userInfoDictionary(Value()), Value::makeDictionary());
    Value record
        = Value::makeDictionary({ { "identifier", "" }, { "interestTagsArray", Value::makeArray() } });
    EXPECT_EQ(TRUpdateUserInfoRequest::userInfoDictionary(record), Value::makeDictionary());
}

TEST(TRAddActivityRequestBody, BeginDateGoesInMilliseconds)
{
    Value record = Value::makeDictionary({ { "identifier", "a1" }, { "beginDate", Date { 100.25 } },
        { "title", "沙龙" }, { "activityDescription", "d" }, { "fee", 50 }, { "maxMembers", "x" },
        { "albumInfo", Value::makeDictionary({ { "photos", Value::makeArray() } }) } });
    EXPECT_EQ(TRAddActivityRequest::activityInfoDictionary(record),
        Value::makeDictionary(
            { { "_id", "a1" }, { "beginDate", 100250 }, { "title", "沙龙" }, { "description", "d" },
                { "fee", 50 }, { "album", Value::makeDictionary({ { "photos", Value::makeArray() } }) } }));
    EXPECT_FALSE(TRAddActivityRequest::activityInfoDictionary(Value::makeDictionary({ { "title", "t" } }))
                     .find("beginDate"));
    EXPECT_TRUE(TRAddActivityRequest::activityInfoDictionary(Value()).isMissing());
}

} // namespace
