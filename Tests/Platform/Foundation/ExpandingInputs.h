// Small inputs built to expand: binary property lists and keyed archives whose objects share one
// long string, and XML documents whose entities repeat one long text. Written byte by byte, so a
// test can make them without any writer sharing or refusing them first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace expanding {

inline std::string bigEndian(uint64_t value, int size)
{
    std::string out;
    for (int i = size - 1; i >= 0; --i)
        out += char(uint8_t(value >> (8 * i)));
    return out;
}

// Binary property-list objects, references two bytes wide.
inline std::string marker(int kind, uint64_t count)
{
    if (count < 15)
        return std::string(1, char(kind << 4 | int(count)));
    return std::string(1, char(kind << 4 | 0x0F)) + "\x12" + bigEndian(count, 4);
}
inline std::string ascii(const std::string& text)
{
    return marker(0x5, text.size()) + text;
}
inline std::string bytesObject(const std::string& bytes)
{
    return marker(0x4, bytes.size()) + bytes;
}
inline std::string integer(uint32_t value)
{
    return "\x12" + bigEndian(value, 4);
}
inline std::string uid(uint16_t value)
{
    return "\x81" + bigEndian(value, 2);
}
inline std::string array(const std::vector<uint64_t>& refs)
{
    std::string out = marker(0xA, refs.size());
    for (uint64_t ref : refs)
        out += bigEndian(ref, 2);
    return out;
}
inline std::string dictionary(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values)
{
    std::string out = marker(0xD, keys.size());
    for (uint64_t ref : keys)
        out += bigEndian(ref, 2);
    for (uint64_t ref : values)
        out += bigEndian(ref, 2);
    return out;
}
// The list of `objects` (each one's whole bytes), the first being the top.
inline std::string binaryList(const std::vector<std::string>& objects)
{
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    uint64_t table = out.size();
    for (uint64_t offset : offsets)
        out += bigEndian(offset, 4);
    out += std::string(6, '\0') + "\x04\x02" + bigEndian(objects.size(), 8) + bigEndian(0, 8)
        + bigEndian(table, 8);
    return out;
}

// An array of `times` references to one object.
inline std::vector<uint64_t> repeated(uint64_t ref, size_t times)
{
    return std::vector<uint64_t>(times, ref);
}

// [s, s, ... s]: one string of `length` bytes referenced `times` times.
inline std::string sharedStringList(size_t length, size_t times)
{
    return binaryList({ array(repeated(1, times)), ascii(std::string(length, 'x')) });
}

// {k0: s, k1: s, ...}: a dictionary whose `times` values are one string of `length` bytes.
inline std::string sharedStringDictionary(size_t length, size_t times)
{
    std::vector<uint64_t> keys;
    std::vector<std::string> objects { "", ascii(std::string(length, 'w')) };
    for (size_t i = 0; i < times; ++i) {
        keys.push_back(objects.size());
        objects.push_back(ascii("k" + std::to_string(i)));
    }
    objects[0] = dictionary(keys, repeated(1, times));
    return binaryList(objects);
}

// [a, a, ... a] where a = [s, s, ... s]: a shared container of a shared string.
inline std::string sharedArrayList(size_t length, size_t inner, size_t outer)
{
    return binaryList(
        { array(repeated(1, outer)), array(repeated(2, inner)), ascii(std::string(length, 'y')) });
}

// A keyed archive of an array whose `times` items are all one string of `length` bytes, written as
// an archive's objects list naming that string's object `times` times.
inline std::string sharedStringArchive(size_t length, size_t times)
{
    std::vector<uint64_t> items { 11, 12, 13 };
    items.insert(items.end(), times, 14);
    return binaryList({
        dictionary({ 5, 6, 7, 8 }, { 1, 2, 3, 4 }), // 0: the archive
        ascii("NSKeyedArchiver"), // 1
        integer(100000), // 2
        dictionary({ 9 }, { 10 }), // 3: $top
        array(items), // 4: $objects
        ascii("$archiver"), ascii("$version"), ascii("$top"), ascii("$objects"), ascii("root"), // 5-9
        uid(1), // 10
        ascii("$null"), // 11
        dictionary({ 15, 16 }, { 17, 18 }), // 12: the array's record
        dictionary({ 19, 20 }, { 21, 22 }), // 13: its class
        ascii(std::string(length, 'z')), // 14
        ascii("$class"), ascii("NS.objects"), uid(2), array(repeated(23, times)), // 15-18
        ascii("$classname"), ascii("$classes"), ascii("NSArray"), array({ 21, 24 }), // 19-22
        uid(3), ascii("NSObject"), // 23-24
    });
}

// An XML document whose one entity of `length` bytes is referenced `times` times in text.
inline std::string entityText(size_t length, size_t times)
{
    std::string refs;
    for (size_t i = 0; i < times; ++i)
        refs += "&e;";
    return "<!DOCTYPE r [<!ENTITY e \"" + std::string(length, 'x') + "\">]><r>" + refs + "</r>";
}

// The same in attribute values: `attributes` attributes of `times` references each.
inline std::string entityAttributes(size_t length, size_t attributes, size_t times)
{
    std::string refs;
    for (size_t i = 0; i < times; ++i)
        refs += "&e;";
    std::string out = "<!DOCTYPE r [<!ENTITY e \"" + std::string(length, 'x') + "\">]><r";
    for (size_t i = 0; i < attributes; ++i)
        out += " a" + std::to_string(i) + "=\"" + refs + "\"";
    return out + "/>";
}

// An XML property list of one string made of `times` references to an entity of `length` bytes.
inline std::string entityPropertyList(size_t length, size_t times)
{
    std::string refs;
    for (size_t i = 0; i < times; ++i)
        refs += "&e;";
    return "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"" + std::string(length, 'x')
        + "\">]><plist version=\"1.0\"><array><string>" + refs + "</string></array></plist>";
}

// An XML property list of `times` strings of `length` bytes, written out.
inline std::string plainPropertyList(size_t length, size_t times)
{
    std::string out = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
    for (size_t i = 0; i < times; ++i)
        out += "<string>" + std::string(length, 'p') + "</string>";
    return out + "</array></plist>";
}

// A default attribute value the document's DTD gives every element of a kind.
inline std::string defaultAttributes(size_t length, size_t elements)
{
    std::string out = "<!DOCTYPE r [<!ATTLIST i a CDATA \"" + std::string(length, 'x') + "\">]><r>";
    for (size_t i = 0; i < elements; ++i)
        out += "<i/>";
    return out + "</r>";
}

} // namespace expanding
