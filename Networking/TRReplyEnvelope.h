// TRReplyEnvelope: what the service's reply bytes say. The service wraps every result in a JSON
// object {"code": number, "msg": text, "body": any}; "code" 200 means success.
// decode() never fails and never throws, whatever the bytes:
// - `object`: the bytes as UTF-8 text parsed as JSON (fragments allowed); the text itself when
//   it is not JSON; no value when the bytes are not UTF-8.
// - `isEnvelope`: `object` is a dictionary.
// - `code`: a numeric "code" as its signed integer (a real is cut to an integer); anything else
//   (text, boolean, missing) reads as 0.
// - `message`: "msg" only when it is a non-empty text.
// - `body`: "body" with a text body parsed again as JSON (the text itself when it is not JSON);
//   JSON null and a missing body both give no value.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TRReplyEnvelope {
    Value object;
    bool isEnvelope { false };
    int64_t code { 0 };
    std::optional<std::string> message;
    Value body;

    bool succeeded() const { return isEnvelope && code == 200; }

    static TRReplyEnvelope decode(const Data& bytes);
    // The parse a reply text goes through: JSON (fragments allowed), else the text itself.
    static Value JSONValue(std::string_view text);
};
