// Data: an immutable-by-convention byte buffer with value semantics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Owns its bytes in a vector, so a copy is a separate buffer, while a vector moved in is taken
// over without copying. Pointers and views from bytes(), mutableBytes() and stringView() borrow
// that storage and must not be used after the object is destroyed, assigned to or grown. Text is
// held as raw bytes with no terminator and no encoding check, so embedded zero bytes count in
// length() and survive toString().
class Data {
public:
    Data() = default;
    explicit Data(std::vector<uint8_t> bytes) : _bytes(std::move(bytes)) { }
    Data(const void* bytes, size_t length)
        : _bytes(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length) { }
    static Data fromString(std::string_view text) { return Data(text.data(), text.size()); }

    const uint8_t* bytes() const { return _bytes.data(); }
    uint8_t* mutableBytes() { return _bytes.data(); }
    size_t length() const { return _bytes.size(); }
    bool empty() const { return _bytes.empty(); }
    const std::vector<uint8_t>& vector() const { return _bytes; }
    std::vector<uint8_t>& vector() { return _bytes; }
    std::string_view stringView() const { return { reinterpret_cast<const char*>(_bytes.data()), _bytes.size() }; }
    std::string toString() const { return std::string(stringView()); }

    void append(const void* bytes, size_t length)
    {
        auto p = static_cast<const uint8_t*>(bytes);
        _bytes.insert(_bytes.end(), p, p + length);
    }
    void append(const Data& other) { append(other.bytes(), other.length()); }

    bool operator==(const Data&) const = default;

private:
    std::vector<uint8_t> _bytes;
};
