// NSUUID: a random (version 4) UUID, a value. UUIDString is upper-case, as the platform writes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class NSUUID final {
public:
    NSUUID(); // a fresh random UUID
    // nullopt unless the text is 8-4-4-4-12 hexadecimal digits (either case).
    static std::optional<NSUUID> fromString(std::string_view text);

    std::string UUIDString() const;
    const std::array<uint8_t, 16>& bytes() const { return _bytes; }
    bool operator==(const NSUUID&) const = default;

private:
    explicit NSUUID(const std::array<uint8_t, 16>& bytes) : _bytes(bytes) { }
    std::array<uint8_t, 16> _bytes {};
};
