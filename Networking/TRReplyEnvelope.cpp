/*
 * Decodes reply bytes in stages (UTF-8 check, JSON parse, dictionary check, then the fields) and
 * returns at the first check that does not hold, leaving the later fields at their defaults.
 */
#include "Networking/TRReplyEnvelope.h"

#include "Platform/Foundation/NSJSONSerialization.h"

#include <cmath>
#include <simdjson.h>

Value TRReplyEnvelope::JSONValue(std::string_view text)
{
    auto parsed = NSJSONSerialization::JSONObjectWithString(text, NSJSONReadingAllowFragments);
    if (parsed.ok())
        return std::move(parsed).value();
    return Value(text);
}

static int64_t codeOf(const Value& code)
{
    if (auto integer = code.integer())
        return *integer;
    // The cast cuts toward zero, so 200.9 reads as 200; outside the int64_t range it would be
    // undefined, hence the bounds just inside it.
    if (auto real = code.real()) {
        // Out of range or not a number: no code the service would send.
        if (std::isfinite(*real) && *real > -9.2e18 && *real < 9.2e18)
            return int64_t(*real);
    }
    return 0;
}

TRReplyEnvelope TRReplyEnvelope::decode(const Data& bytes)
{
    TRReplyEnvelope envelope;
    auto text = bytes.stringView();
    if (!simdjson::validate_utf8(text.data(), text.size()))
        return envelope;
    envelope.object = JSONValue(text);
    if (!envelope.object.isDictionary())
        return envelope;
    envelope.isEnvelope = true;
    envelope.code = codeOf(envelope.object["code"]);
    if (auto message = envelope.object["msg"].string(); message && !message->empty())
        envelope.message = *message;
    const Value& body = envelope.object["body"];
    // A text body is parsed a second time: "[1,2]" becomes an array, while "hello" stays text.
    if (auto bodyText = body.string())
        envelope.body = JSONValue(*bodyText);
    else if (!body.isNil())
        envelope.body = body;
    return envelope;
}
