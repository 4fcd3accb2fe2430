/*
 * Checks how TRReplyEnvelope::decode turns the bytes of a reply into a code, a message and a body,
 * first through a table of replies and then through the parsed object itself. Bytes that hold no
 * JSON object still decode: isEnvelope is false, the code 0 and the body equal to Value(). The
 * last test is about storage, where the body and the parsed reply share one array until a holder
 * changes its own value.
 */
#include "Networking/TRReplyEnvelope.h"

#include <gtest/gtest.h>

namespace {

TEST(TRReplyEnvelope, DecodesEveryKindOfReply)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool isEnvelope;
        // 0 stands for a code that gives no usable number: the text "200", true and 1e300, which
        // is beyond int64_t, all end there, while the real 200.0 becomes 200.
        int64_t code;
        // No value covers an absent "msg", an empty one and one that is not text.
        std::optional<std::string> message;
        // A text body is parsed once more, so "12" is expected as the number 12; "hello" is not
        // JSON and stays text.
        Value body;
    };
    std::vector<Case> cases {
        { "object body", R"({"code":200,"msg":"","body":{"a":1}})", true, 200, std::nullopt,
            Value::makeDictionary({ { "a", 1 } }) },
        { "text body holding JSON", R"({"code":200,"body":"{\"a\":1}"})", true, 200, std::nullopt,
            Value::makeDictionary({ { "a", 1 } }) },
        { "text body not JSON", R"({"code":200,"body":"hello"})", true, 200, std::nullopt, Value("hello") },
        { "text body holding a number", R"({"code":200,"body":"12"})", true, 200, std::nullopt, Value(12) },
        { "null body", R"({"code":200,"body":null})", true, 200, std::nullopt, Value() },
        { "no body", R"({"code":200})", true, 200, std::nullopt, Value() },
        { "service error with message", R"({"code":403,"msg":"无权限"})", true, 403, std::string("无权限"),
            Value() },
        { "empty message", R"({"code":403,"msg":""})", true, 403, std::nullopt, Value() },
        { "message not text", R"({"code":403,"msg":5})", true, 403, std::nullopt, Value() },
        { "negative code", R"({"code":-2})", true, -2, std::nullopt, Value() },
        { "real code", R"({"code":200.0,"body":1})", true, 200, std::nullopt, Value(1) },
        { "text code", R"({"code":"200","body":1})", true, 0, std::nullopt, Value(1) },
        { "boolean code", R"({"code":true})", true, 0, std::nullopt, Value() },
        { "huge code", R"({"code":1e300})", true, 0, std::nullopt, Value() },
        { "missing code", R"({"body":1})", true, 0, std::nullopt, Value(1) },
        { "HTML page", "<html>oops</html>", false, 0, std::nullopt, Value() },
        { "array", "[1,2]", false, 0, std::nullopt, Value() },
        { "empty", "", false, 0, std::nullopt, Value() },
        { "not UTF-8", "\xff\xfe{", false, 0, std::nullopt, Value() },
    };
    for (auto& c : cases) {
        auto envelope = TRReplyEnvelope::decode(Data::fromString(c.bytes));
        EXPECT_EQ(envelope.isEnvelope, c.isEnvelope) << c.name;
        EXPECT_EQ(envelope.code, c.code) << c.name;
        EXPECT_EQ(envelope.message, c.message) << c.name;
        EXPECT_EQ(envelope.body, c.body) << c.name;
    }
}

TEST(TRReplyEnvelope, TheParsedObjectIsTheTextWhenItIsNotJSON)
{
    EXPECT_EQ(TRReplyEnvelope::decode(Data::fromString("<html>")).object, Value("<html>"));
    EXPECT_EQ(TRReplyEnvelope::decode(Data::fromString("7")).object, Value(7));
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so there is no text to
    // fall back on either.
    EXPECT_TRUE(TRReplyEnvelope::decode(Data::fromString("\xc3\x28")).object.isMissing());
}

} // namespace

// The body handed out is the parsed reply's own, not a copy of it; changing it leaves the reply.
TEST(TRReplyEnvelope, TheBodySharesTheParsedReply)
{
    auto envelope = TRReplyEnvelope::decode(Data::fromString(R"({"code":200,"body":[{"id":1},{"id":2}]})"));
    ASSERT_TRUE(envelope.succeeded());
    ASSERT_TRUE(envelope.body.isArray());
    EXPECT_TRUE(envelope.body.array()->sharesStorageWith(*envelope.object["body"].array()));
    Value mine = envelope.body;
    // The append must give this value its own array first: it grows to 3 elements while the other
    // two holders keep 2.
    mine.append(3);
    EXPECT_EQ(envelope.object["body"].count(), 2u);
    EXPECT_EQ(envelope.body.count(), 2u);
}
