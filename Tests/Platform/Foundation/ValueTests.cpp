#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <gtest/gtest.h>

TEST(Value, MissingKeyIsNotNull)
{
    Value dict = Value::makeDictionary({ { "a", nullptr }, { "n", 3 } });
    EXPECT_TRUE(dict["a"].isNull());
    EXPECT_FALSE(dict["a"].isMissing());
    EXPECT_TRUE(dict["b"].isMissing());
    EXPECT_TRUE(dict["b"].isNil());
    EXPECT_EQ(dict.find("b"), nullptr);
}

TEST(Value, IntegerAndRealStayApart)
{
    EXPECT_TRUE(Value(3).isInteger());
    EXPECT_TRUE(Value(3.0).isReal());
    EXPECT_NE(Value(3), Value(3.0));
    EXPECT_EQ(Value(3.7).intValue(), 3);
    EXPECT_EQ(Value("42").intValue(), 42);
    EXPECT_DOUBLE_EQ(Value("2.5").doubleValue(), 2.5);
    EXPECT_EQ(Value(2.5).stringValue(), "2.5");
}

TEST(Value, LenientBoolMatchesThePlatform)
{
    struct Case {
        Value value;
        bool expected;
    } cases[] = { { "YES", true }, { "no", false }, { " 1", true }, { "0", false }, { "true", true },
        { 0, false }, { 2, true }, { 0.5, true }, { nullptr, false }, { Value(), false } };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.boolValue(), c.expected) << c.value.description();
}

TEST(Value, MutationTurnsNilIntoContainers)
{
    Value v;
    v.set("list", Value()).append(1);
    v.set("k", "v");
    EXPECT_EQ(v["list"].count(), 1u);
    EXPECT_EQ(v["list"][0].intValue(), 1);
    EXPECT_TRUE(v["list"][5].isMissing());
    v.remove("k");
    EXPECT_TRUE(v["k"].isMissing());
}

TEST(Error, CarriesDescriptionAndResult)
{
    Result<int> bad = Error::make("D", 7, "broken");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().localizedDescription(), "broken");
    Result<int> good = 5;
    EXPECT_EQ(*good, 5);
    EXPECT_EQ(Error("X", 1).localizedDescription(), "The operation couldn't be completed. (X error 1.)");
}
