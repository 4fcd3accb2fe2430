// NewsCoverLocal: one cover picture of the news tab; not stored.
#pragma once

#include "Platform/Foundation/Object.h"

#include <optional>
#include <string>

class NewsCoverLocal final : public Object {
public:
    // A missing, empty or non-text "placeholder" or "url" gives ""; such a "description"
    // gives "描述"; "newsId" is kept when it is text.
    static std::shared_ptr<NewsCoverLocal> initWithJsonObject(const Value& json);

    std::string placeholder;
    std::string url;
    std::string coverDescription;
    std::optional<std::string> newsID;

private:
    NewsCoverLocal() = default;
};
