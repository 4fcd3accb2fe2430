// MatchLocal: one match between two members, as the matching screens get it; not stored.
#pragma once

#include "Platform/Foundation/Object.h"

#include <optional>
#include <string>

class MatchLocal final : public Object {
public:
    // Each field from the key of its name when the value has the expected kind; anything but a
    // dictionary gives an empty record.
    static std::shared_ptr<MatchLocal> initWithJsonObject(const Value& json);

    std::optional<std::string> name1, name2, userFace1, userFace2, userId1, userId2, phone1, phone2;
    int64_t score { 0 };
    Value infos; // array, or missing

private:
    MatchLocal() = default;
};
