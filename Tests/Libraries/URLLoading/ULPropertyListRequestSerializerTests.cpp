#include "Libraries/URLLoading/ULURLRequestSerialization.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include <gtest/gtest.h>

// An XML body can carry no control character but tab, line feed and carriage return: a text
// holding another one is refused through the error road, in a value or a key, at any depth.
TEST(ULPropertyListRequestSerializer, XMLBodiesWithControlCharactersAreRefused)
{
    auto serializer = ULPropertyListRequestSerializer::serializer();
    for (int c = 0x01; c <= 0x1F; ++c) {
        std::string text = std::string("a") + char(c) + "b";
        const Value cases[] = { Value::makeDictionary({ { "k", text } }),
            Value::makeDictionary({ { text, 1 } }),
            Value::makeArray({ 1, Value::makeDictionary({ { "deep", Value::makeArray({ text }) } }) }) };
        bool carried = c == '\t' || c == '\n' || c == '\r';
        for (const auto& parameters : cases) {
            std::optional<Error> error;
            auto request = serializer->requestWithMethod("POST", "http://h.test/p", parameters, &error);
            if (carried) {
                ASSERT_FALSE(error) << c << ": " << error->description();
                auto back = NSPropertyListSerialization::propertyListWithData(*request.HTTPBody());
                ASSERT_TRUE(back.ok()) << c;
                continue;
            }
            ASSERT_TRUE(error) << "control character " << c << " sent in " << request.HTTPBody()->toString();
            EXPECT_EQ(error->domain, NSCocoaErrorDomain);
            EXPECT_EQ(error->code, 3852);
            EXPECT_FALSE(request.HTTPBody()) << c;
        }
    }
    // The binary form holds them exactly.
    auto binary = ULPropertyListRequestSerializer::serializerWithFormat(200, 0);
    Value parameters = Value::makeDictionary({ { "k\x01", "\x02\x1f" } });
    std::optional<Error> error;
    auto request = binary->requestWithMethod("POST", "http://h.test/p", parameters, &error);
    ASSERT_FALSE(error);
    auto back = NSPropertyListSerialization::propertyListWithData(*request.HTTPBody());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, parameters);
}
