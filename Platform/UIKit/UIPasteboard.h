// UIPasteboard: the general pasteboard, holding one string.
#pragma once

#include "Platform/Foundation/Object.h"

#include <memory>
#include <string>

class UIPasteboard final : public Object {
public:
    static std::shared_ptr<UIPasteboard> generalPasteboard()
    {
        static auto board = std::shared_ptr<UIPasteboard>(new UIPasteboard());
        return board;
    }
    const std::string& string() const { return _string; }
    void setString(std::string string) { _string = std::move(string); }

private:
    UIPasteboard() = default;
    std::string _string;
};
