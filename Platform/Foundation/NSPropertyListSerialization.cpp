/*
 * Converts between Value trees and XML or binary property list bytes, with a libplist node tree as
 * the middle step. Writing runs from toNode to serializePlistNode, reading from parsePlistNode to
 * toValue; binary bytes are handed to writeBinaryPlist and readBinaryPlist, while XML is checked
 * and patched here around libplist's own parser and writer. A PlistExtras travels with each tree
 * and holds what the nodes cannot: real date seconds by index, whole texts and array items by node
 * address. The same extras must therefore stay with a tree from its making to its last use.
 */
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include "Platform/Foundation/PlistNode.h"

#include <unicode/utf8.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Deeper trees are refused rather than risking the stack.
constexpr int kMaxDepth = 512;
constexpr const char* kUnwritableString = "A string with malformed UTF-8 cannot be written";
constexpr const char* kUnwritableKey = "A key with a NUL character or malformed UTF-8 cannot be written";

// The code picks the general description, read or write, while the reason goes under the debug
// key; plistReadError and plistWriteError supply the code.
Error withReason(long code, const std::string& reason)
{
    Value info;
    info.set("NSDebugDescription", reason);
    info.set(NSLocalizedDescriptionKey,
        code == NSPropertyListReadCorruptError
            ? "The data couldn't be read because it isn't in the correct format."
            : "The data couldn't be written because it isn't in the correct format.");
    return Error(NSCocoaErrorDomain, code, std::move(info));
}

// libplist keeps a date as a double but hands it in and out only as 32-bit seconds, which
// cannot hold a date before 1933 or after 2069. So every date passes through it as a stand-in:
// the i-th date becomes i seconds after 2001, and its real seconds since 2001 are kept in the
// extras and put into (or taken from) the bytes around libplist.
Result<PlistNode> toNode(const Value& value, int depth, PlistExtras& extras)
{
    // The root has depth 0, so a value at depth 512 still passes and one at 513 is refused.
    // toValue applies the same limit when reading.
    if (depth > kMaxDepth)
        return plistWriteError("Nesting too deep for a property list");
    switch (value.kind()) {
    case Value::Kind::Missing:
    case Value::Kind::Null:
        return plistWriteError("Property lists cannot hold null");
    case Value::Kind::Boolean:
        return PlistNode(plist_new_bool(*value.boolean()));
    case Value::Kind::Integer:
        // libplist keeps integers unsigned; the bits of a negative value are written as the
        // platform writes them (eight bytes, two's complement).
        if (value.isUnsignedInteger())
            return PlistNode(newUnsignedPlistInteger(uint64_t(*value.integer())));
        // For example, -1 is stored as 18446744073709551615, and the signed cast in toValue turns
        // it back into -1.
        return PlistNode(plist_new_uint(static_cast<uint64_t>(*value.integer())));
    case Value::Kind::Real:
        return PlistNode(plist_new_real(*value.real()));
    case Value::Kind::String:
        if (!isPlistWritableString(*value.string()))
            return plistWriteError(kUnwritableString);
        return PlistNode(newPlistString(value.string()->view(), extras));
    case Value::Kind::Data:
        return PlistNode(
            plist_new_data(reinterpret_cast<const char*>(value.data()->bytes()), value.data()->length()));
    case Value::Kind::Date: {
        double seconds = value.date()->timeIntervalSinceReferenceDate();
        if (!std::isfinite(seconds))
            return plistWriteError("Date out of the range a property list holds");
        // The index is handed to libplist as a signed 32-bit number of seconds, so it must not
        // grow past that range.
        if (extras.dates.size() >= size_t(std::numeric_limits<int32_t>::max()))
            return plistWriteError("Too many dates");
        extras.dates.push_back(seconds);
        return PlistNode(plist_new_date(int32_t(extras.dates.size() - 1), 0));
    }
    case Value::Kind::Array: {
        // The PlistNode owns the unfinished container, so an error in a later item frees what was
        // built so far. A finished child is released to its parent, which owns it from then on.
        PlistNode array(plist_new_array());
        for (const auto& item : *value.array()) {
            auto node = toNode(item, depth + 1, extras);
            if (!node)
                return node.error();
            plist_array_append_item(array.get(), node->release());
        }
        return array;
    }
    case Value::Kind::Dictionary: {
        PlistNode dict(plist_new_dict());
        for (const auto& [key, item] : *value.dictionary()) {
            // The key goes to libplist as a C string below, so a NUL inside it would cut it short
            // and could make two keys collide.
            if (!isPlistWritableKey(key))
                return plistWriteError(kUnwritableKey);
            auto node = toNode(item, depth + 1, extras);
            if (!node)
                return node.error();
            plist_dict_set_item(dict.get(), key.c_str(), node->release());
        }
        return dict;
    }
    }
    return plistWriteError("Unknown value");
}

// The reverse of toNode. It only borrows the node, and the extras must be those filled while this
// tree was made, because dates, texts and arrays are looked up in them.
Result<Value> toValue(plist_t node, int depth, const PlistExtras& extras)
{
    // plistArrayItem answers null when it has no item to give, and that ends up here as an error.
    if (!node)
        return plistReadError("Missing node");
    if (depth > kMaxDepth)
        return plistReadError("Nesting too deep");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Above INT64_MAX the same 64 bits may mean a negative number or a large unsigned one;
        // only the node's width tells which. Otherwise the cast below restores the negative value.
        if (u > uint64_t(INT64_MAX) && isUnsignedPlistInteger(node))
            return Value::unsignedInteger(u);
        return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY:
        return Value(plistText(node, extras));
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return Value(Data(bytes, bytes ? length : 0));
    }
    case PLIST_DATE: {
        int32_t index = -1, microseconds = 0;
        plist_get_date_val(node, &index, &microseconds);
        if (index < 0 || size_t(index) >= extras.dates.size() || microseconds != 0)
            return plistReadError("Unreadable date");
        // The kept seconds count from 2001; the offset moves them to the base that Date is
        // constructed from.
        return Value(Date { Date::referenceDateOffset + extras.dates[size_t(index)] });
    }
    case PLIST_UID: {
        // As the platform's XML shows a keyed archive's references.
        uint64_t uid = 0;
        // A reference with number 5 becomes a dictionary whose single entry CF$UID holds the
        // integer 5.
        plist_get_uid_val(node, &uid);
        return Value::makeDictionary({ { "CF$UID", static_cast<int64_t>(uid) } });
    }
    case PLIST_ARRAY: {
        ValueArray items;
        // Size and items are both read through the extras, because an array made by newPlistArray
        // keeps its items there and looks empty to libplist.
        size_t count = plistArraySize(node, extras);
        items.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            auto item = toValue(plistArrayItem(node, i, extras), depth + 1, extras);
            if (!item)
                return item.error();
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }
    case PLIST_DICT: {
        ValueDictionary dict;
        plist_dict_iter iter = nullptr;
        // The iterator is allocated by libplist and released with free, so each way out of the
        // loop below must free it.
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return plistReadError("Unreadable dictionary");
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            // A null item marks the end of the dictionary.
            if (!item) {
                free(key);
                break;
            }
            // libplist hands out a copy of the key; it is moved into a string and freed at once,
            // so the error return below has only the iterator left to free.
            std::string name = key ? key : "";
            free(key);
            auto converted = toValue(item, depth + 1, extras);
            if (!converted) {
                free(iter);
                return converted.error();
            }
            // Should a key occur twice, the later entry replaces the earlier one.
            dict.insert_or_assign(std::move(name), std::move(*converted));
        }
        free(iter);
        return Value(std::move(dict));
    }
    default:
        return plistReadError("Unknown node type");
    }
}

} // namespace

namespace {

// Decodes the text with ICU and fails at the first malformed sequence; a NUL fails only when
// allowNul is false. Empty text is valid.
bool isValidUTF8(std::string_view text, bool allowNul)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    // The unsigned subtraction in the loop below makes one comparison do two jobs: bytes 1 to 0x7F
    // pass, while 0 wraps to a huge number and stops the loop just as 0x80 and above do. A NUL
    // thus reaches the decoder, where allowNul is applied.
    int32_t i = 0;
    // Plain ASCII needs no decoding.
    while (i < length && s[i] - 1u < 0x7Fu)
        ++i;
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past the sequence it read and sets c negative when that sequence is
        // malformed.
        U8_NEXT(s, i, length, c);
        if (c < 0 || (c == 0 && !allowNul))
            return false;
    }
    return true;
}

} // namespace

// A NUL is allowed because newPlistString keeps the whole text in the extras.
bool isPlistWritableString(std::string_view text)
{
    return isValidUTF8(text, true);
}
// Keys have no place in the extras, so unlike strings they may not hold a NUL.
bool isPlistWritableKey(std::string_view text)
{
    return isValidUTF8(text, false);
}

// Looks in the extras first, since a node made from text with a NUL holds only the part before it.
// Reading such a node directly would silently lose the rest.
std::string plistText(plist_t node, const PlistExtras& extras)
{
    if (!extras.texts.empty()) {
        auto whole = extras.texts.find(node);
        if (whole != extras.texts.end())
            return whole->second;
    }
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return std::string(text ? text : "", text ? length : 0);
}

// Text without a NUL lives in the node alone. For "ab", NUL, "cd" the node holds "ab" and the
// extras hold all five bytes under the node's address, where plistText finds them.
plist_t newPlistString(std::string_view text, PlistExtras& extras)
{
    size_t nul = text.find('\0');
    if (nul == std::string_view::npos)
        return plist_new_string(std::string(text).c_str());
    plist_t node = plist_new_string(std::string(text.substr(0, nul)).c_str());
    extras.texts.emplace(node, std::string(text));
    return node;
}

// The node stays an empty libplist array and the extras own the items. Read it through
// plistArraySize and plistArrayItem, and keep the extras alive as long as the items are in use.
plist_t newPlistArray(std::vector<PlistNode> items, PlistExtras& extras)
{
    plist_t node = plist_new_array();
    extras.arrays.insert_or_assign(node, std::move(items));
    return node;
}

size_t plistArraySize(plist_t node, const PlistExtras& extras)
{
    if (!extras.arrays.empty()) {
        auto kept = extras.arrays.find(node);
        if (kept != extras.arrays.end())
            return kept->second.size();
    }
    return plist_array_get_size(node);
}

// The returned node is borrowed. An index past the end of a kept array gives null.
plist_t plistArrayItem(plist_t node, size_t index, const PlistExtras& extras)
{
    if (!extras.arrays.empty()) {
        auto kept = extras.arrays.find(node);
        if (kept != extras.arrays.end())
            return index < kept->second.size() ? kept->second[index].get() : nullptr;
    }
    // libplist takes a 32-bit index; a larger one gives null rather than wrapping round to another
    // item.
    return index <= UINT32_MAX ? plist_array_get_item(node, uint32_t(index)) : nullptr;
}

// Makes a node that isUnsignedPlistInteger can tell from a negative number with the same bits. Up
// to INT64_MAX there is nothing to tell apart, so a plain node does.
plist_t newUnsignedPlistInteger(uint64_t value)
{
    if (value <= uint64_t(INT64_MAX))
        return plist_new_uint(value);
    // libplist makes an integer node of the unsigned width only when it reads one.
    std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
    // Stays null if libplist cannot parse the text; the plain node with the same bits is then
    // returned instead.
    plist_t node = nullptr;
    plist_from_xml(xml.data(), uint32_t(xml.size()), &node);
    return node ? node : plist_new_uint(value);
}

// Compares the node with a plain one of the same value: if they differ although the values match,
// the widths must differ, so the node is of the unsigned width.
bool isUnsignedPlistInteger(plist_t node)
{
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    if (value <= uint64_t(INT64_MAX))
        return false;
    // Equal values of different widths compare unequal.
    PlistNode plain(plist_new_uint(value));
    return !plist_compare_node_value(node, plain.get());
}

Error plistReadError(const std::string& reason)
{
    return withReason(NSPropertyListReadCorruptError, reason);
}
Error plistWriteError(const std::string& reason)
{
    return withReason(NSPropertyListWriteInvalidError, reason);
}

namespace {

// libplist can build a dictionary whose keys are not strings from a corrupt binary list, and
// asserts when such a key is read later; check every key once, without recursion, before use.
bool hasOnlyStringKeys(plist_t root)
{
    // An explicit stack replaces recursion, so a deeply nested tree cannot exhaust the call stack;
    // the depth limit is applied only later, in toValue.
    std::vector<plist_t> pending { root };
    while (!pending.empty()) {
        plist_t node = pending.back();
        pending.pop_back();
        switch (plist_get_node_type(node)) {
        case PLIST_ARRAY: {
            uint32_t count = plist_array_get_size(node);
            for (uint32_t i = 0; i < count; ++i)
                pending.push_back(plist_array_get_item(node, i));
            break;
        }
        case PLIST_DICT: {
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            if (!iter)
                return false;
            bool valid = true;
            for (;;) {
                plist_t item = nullptr;
                // With no place given for the key, libplist is not asked to read it. The key
                // node's type is checked first, which is the point of this pass.
                plist_dict_next_item(node, iter, nullptr, &item);
                if (!item)
                    break;
                plist_t key = plist_dict_item_get_key(item);
                if (!key || plist_get_node_type(key) != PLIST_KEY) {
                    valid = false;
                    // Leaves only the entry loop, so that the iterator is freed before the
                    // function returns false.
                    break;
                }
                pending.push_back(item);
            }
            free(iter);
            if (!valid)
                return false;
            break;
        }
        // Entry keys are checked above and never pushed, so a key node met here stands where a
        // value belongs.
        case PLIST_KEY:
        case PLIST_NONE:
            return false;
        default:
            break;
        }
    }
    return true;
}

constexpr int64_t kUnixSecondsAt2001 = 978307200;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (valid for every year a double
// of seconds reaches here).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day at the end. For 2001-01-01 the year
    // becomes 2000, era 5, year of era 0 and day of year 306, giving 5 * 146097 + 306 - 719468 =
    // 11323 days; times 86400 that is kUnixSecondsAt2001.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // falls in era -1, as year 399 of it.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto yoe = unsigned(year - era * 400);
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 61 for May.
    unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day)
{
    // Undoes daysFromCivil. Day 0 becomes 719468, era 4 and day of era 135080, then year of era
    // 369 and day of year 306, which is month 1, day 1 of 1970.
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = unsigned(z - era * 146097);
    // The corrections take out the leap days passed so far in the era, so that dividing by 365
    // gives the right year.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the previous March-based year, so one is added back for them.
    year = int64_t(yoe) + era * 400 + (month <= 2);
}

// An XML date as the platform writes it: whole seconds, years 0001 to 9999.
std::optional<std::string> xmlDateText(double secondsSince2001)
{
    // Rounds down, not toward zero: -0.5 becomes -1, which is 2000-12-31T23:59:59Z. The negated
    // comparison below also turns away NaN.
    double whole = std::floor(secondsSince2001);
    // Beyond this no year has four digits; the check keeps the conversion to integer defined.
    if (!(std::fabs(whole) < 1e12))
        return std::nullopt;
    int64_t unix = int64_t(whole) + kUnixSecondsAt2001;
    // Rounds down for times before 1970 so the time of day is never negative: -1 gives day -1 and
    // second 86399, which is 23:59:59.
    int64_t days = (unix >= 0 ? unix : unix - 86399) / 86400;
    int64_t inDay = unix - days * 86400;
    int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    if (year < 1 || year > 9999)
        return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(year), month, day,
        int(inDay / 3600), int(inDay / 60 % 60), int(inDay % 60));
    return std::string(text);
}

// Reads an XML date: four digits of year, then optionally month, day, hour, minute and second,
// ending in "Z" (the forms the platform and other writers use). Seconds since 2001.
std::optional<double> parseXMLDate(std::string_view text)
{
    while (!text.empty() && std::strchr(" \t\r\n", text.front()))
        text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.back()))
        text.remove_suffix(1);
    size_t at = 0;
    // Reads exactly count digits at the current position and moves past them only if all are
    // digits.
    auto digits = [&](size_t count, int& out) {
        if (at + count > text.size())
            return false;
        out = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text[at + i];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        at += count;
        return true;
    };
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (!digits(4, year))
        return std::nullopt;
    // Each further field is introduced by its separator; the text ends at "Z".
    const char separators[] = { '-', '-', 'T', ':', ':' };
    // The loop stops at the first character that is not the expected separator, and fields not
    // reached keep their defaults: "2001-05Z" means midnight on 1 May 2001.
    int* fields[] = { &month, &day, &hour, &minute, &second };
    for (size_t f = 0; f < 5 && at < text.size() && text[at] == separators[f]; ++f) {
        ++at;
        if (!digits(2, *fields[f]))
            return std::nullopt;
    }
    // Whatever stopped the loop must be a final "Z"; trailing characters or a missing "Z" make the
    // date unreadable.
    if (at + 1 != text.size() || text[at] != 'Z')
        return std::nullopt;
    // February is listed with 29 days; the leap test below refuses the 29th in other years.
    static const unsigned monthDays[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || unsigned(day) > monthDays[month - 1]
        || (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int64_t unix
        = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
    return double(unix - kUnixSecondsAt2001);
}

// The reals of a tree in the order libplist's XML writer puts them out (depth first, a
// dictionary's entries in their order).
void collectReals(plist_t node, std::vector<double>& reals)
{
    // Children are pushed last to first, so the first one is popped next and the reals come out in
    // document order. xmlFixedUp pairs them with the elements by position alone.
    std::vector<plist_t> pending { node };
    while (!pending.empty()) {
        plist_t at = pending.back();
        pending.pop_back();
        switch (plist_get_node_type(at)) {
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(at, &d);
            reals.push_back(d);
            break;
        }
        case PLIST_ARRAY:
            for (uint32_t i = plist_array_get_size(at); i-- > 0;)
                pending.push_back(plist_array_get_item(at, i));
            break;
        case PLIST_DICT: {
            std::vector<plist_t> items;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(at, &iter);
            for (;;) {
                plist_t item = nullptr;
                plist_dict_next_item(at, iter, nullptr, &item);
                if (!item)
                    break;
                items.push_back(item);
            }
            free(iter);
            pending.insert(pending.end(), items.rbegin(), items.rend());
            break;
        }
        default:
            break;
        }
    }
}

// XML 1.0 holds no NUL and no other control character but tab, line feed and carriage return.
bool isXMLText(std::string_view text)
{
    // The unsigned type matters: as signed char, the bytes of a multi-byte UTF-8 character could
    // be negative and fail the test.
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// Run before the XML is written; gives the first offending text as an error, or nothing when all
// can be written.
std::optional<Error> checkXMLTexts(plist_t node, const PlistExtras& extras)
{
    std::vector<plist_t> pending { node };
    while (!pending.empty()) {
        plist_t at = pending.back();
        pending.pop_back();
        switch (plist_get_node_type(at)) {
        case PLIST_STRING:
            // plistText gives the whole text, so a NUL kept only in the extras is caught too; the
            // node alone would show just the harmless part before it.
            if (!isXMLText(plistText(at, extras)))
                return plistWriteError("A string with a control character cannot be written as XML");
            break;
        case PLIST_ARRAY:
            for (uint32_t i = 0, n = plist_array_get_size(at); i < n; ++i)
                pending.push_back(plist_array_get_item(at, i));
            break;
        case PLIST_DICT: {
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(at, &iter);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(at, iter, &key, &item);
                if (!item) {
                    free(key);
                    break;
                }
                bool valid = !key || isXMLText(key);
                // The key is a copy owned here, so it is freed before either outcome.
                free(key);
                if (!valid) {
                    free(iter);
                    return plistWriteError("A key with a control character cannot be written as XML");
                }
                pending.push_back(item);
            }
            free(iter);
            break;
        }
        default:
            break;
        }
    }
    return std::nullopt;
}

// libplist's XML with what it cannot write put right: each date stand-in replaced by its real
// date, a negative zero given its sign, and a carriage return written as a character reference
// (a reader turns a raw one into a line feed). libplist escapes "<" in strings and keys and writes
// data as base64, so every "<date>" and "<real>" in its output is such an element, and a carriage
// return can only come from a string or key.
Result<Data> xmlFixedUp(const Data& written, plist_t root, const PlistExtras& extras)
{
    std::vector<double> reals;
    collectReals(root, reals);
    std::string_view text(reinterpret_cast<const char*>(written.bytes()), written.length());
    std::string out;
    out.reserve(text.size() + extras.dates.size() * 4);
    constexpr std::string_view dateOpen = "<date>", dateClose = "</date>";
    constexpr std::string_view realOpen = "<real>", realClose = "</real>";
    size_t at = 0, realIndex = 0;
    // Jumps from one "<" or carriage return to the next and copies everything between them
    // unchanged.
    for (size_t found; (found = text.find_first_of("<\r", at)) != std::string_view::npos;) {
        out.append(text.substr(at, found - at));
        at = found;
        if (text[found] == '\r') {
            out += "&#13;";
            ++at;
            continue;
        }
        auto rest = text.substr(found);
        bool date = rest.starts_with(dateOpen), real = rest.starts_with(realOpen);
        if (!date && !real) {
            out += '<';
            ++at;
            continue;
        }
        size_t start = found + (date ? dateOpen.size() : realOpen.size());
        size_t end = text.find(date ? dateClose : realClose, start);
        if (end == std::string_view::npos)
            return plistWriteError("The property list could not be written");
        out.append(text.substr(found, start - found));
        if (real) {
            if (realIndex >= reals.size())
                return plistWriteError("The property list could not be written");
            // The index advances for each real element, even when its text is kept, to stay in
            // step with the list. Negative zero compares equal to 0, so only signbit reveals it.
            double d = reals[realIndex++];
            out += d == 0 && std::signbit(d) ? "-0.0" : text.substr(start, end - start);
        } else {
            auto placeholder = parseXMLDate(text.substr(start, end - start));
            double seconds = placeholder ? *placeholder : -1;
            if (seconds < 0 || seconds >= double(extras.dates.size()) || seconds != std::floor(seconds))
                return plistWriteError("The property list could not be written");
            auto dateText = xmlDateText(extras.dates[size_t(seconds)]);
            if (!dateText)
                return plistWriteError(
                    "Date out of the range an XML property list holds (years 0001 to 9999)");
            out += *dateText;
        }
        // Continue at the closing tag, which the next rounds copy like other markup.
        at = end;
    }
    out.append(text.substr(at));
    return Data(out.data(), out.size());
}

// The stand-ins for the dates of XML about to be read, in a copy of the bytes (empty when the
// bytes hold no date); `dates` gets the real seconds. Nullopt when a date is unreadable.
std::optional<std::vector<uint8_t>> withStandInDates(const Data& data, std::vector<double>& dates)
{
    // Date elements in comments, character data sections, processing instructions and the
    // document type are not dates and are left alone.
    std::string_view text(reinterpret_cast<const char*>(data.bytes()), data.length());
    std::string out;
    size_t at = 0, copied = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        auto rest = text.substr(at);
        // Moves past the given end mark, or to the end of the text if it is missing, which ends
        // the scan.
        auto skipTo = [&](std::string_view end) {
            size_t found = text.find(end, at + 1);
            at = found == std::string_view::npos ? text.size() : found + end.size();
        };
        // The order matters: the general "<!" prefix also matches comments and character data, so
        // those must be tried first.
        if (rest.starts_with("<!--"))
            skipTo("-->");
        else if (rest.starts_with("<![CDATA["))
            skipTo("]]>");
        else if (rest.starts_with("<?"))
            skipTo("?>");
        else if (rest.starts_with("<!"))
            skipTo(">");
        else if (rest.starts_with("<date") && rest.size() > 5 && std::strchr(" \t\r\n/", rest[5]))
            return std::nullopt; // an empty or attributed date element: no date the platform writes
        else if (rest.starts_with("<date>")) {
            size_t start = at + 6;
            size_t end = text.find("</date>", start);
            if (end == std::string_view::npos)
                return std::nullopt;
            auto seconds = parseXMLDate(text.substr(start, end - start));
            if (!seconds)
                return std::nullopt;
            // The first date is replaced by 2001-01-01T00:00:00Z, the next by a time one second
            // later. An index is far too small to leave the four-digit years, so xmlDateText has a
            // value here.
            dates.push_back(*seconds);
            out.append(text.substr(copied, start - copied));
            out += *xmlDateText(double(dates.size() - 1));
            // Skips the original date but not its closing tag, which is copied with the next
            // stretch.
            copied = end;
            at = end;
        } else
            ++at;
    }
    if (dates.empty())
        return std::vector<uint8_t>();
    out.append(text.substr(copied));
    return std::vector<uint8_t>(out.begin(), out.end());
}

} // namespace

// Gives an owning tree and fills the extras that go with it; toValue needs both. The format is
// written only on success, so the caller's variable is untouched after an error.
Result<PlistNode> parsePlistNode(const Data& data, PlistExtras& extras, NSPropertyListFormat* format)
{
    if (data.empty())
        return plistReadError("Empty data");
    // libplist takes lengths as 32-bit numbers; a larger one would be cut off in the casts below.
    if (data.length() > std::numeric_limits<uint32_t>::max())
        return plistReadError("Data too large");
    bool binary = plist_is_binary(reinterpret_cast<const char*>(data.bytes()), uint32_t(data.length()));
    if (binary) {
        auto root = readBinaryPlist(data.bytes(), data.length(), extras);
        if (root && format)
            *format = NSPropertyListFormat::Binary;
        return root;
    }
    auto standIns = withStandInDates(data, extras.dates);
    if (!standIns)
        return plistReadError("Unreadable date");
    // This may point into standIns, which has to stay alive until libplist has parsed the bytes.
    const char* bytes = !standIns->empty() ? reinterpret_cast<const char*>(standIns->data())
                                           : reinterpret_cast<const char*>(data.bytes());
    auto length = !standIns->empty() ? uint32_t(standIns->size()) : uint32_t(data.length());
    plist_t root = nullptr;
    plist_from_xml(bytes, length, &root);
    if (!root)
        return plistReadError("Not a readable XML property list");
    // Take ownership before the key check, so that a refused tree is freed on return.
    PlistNode owned(root);
    if (!hasOnlyStringKeys(root))
        return plistReadError("Dictionary with a key that is not a string");
    if (format)
        *format = NSPropertyListFormat::XML;
    return owned;
}

Result<Data> serializePlistNode(plist_t node, NSPropertyListFormat format, const PlistExtras& extras)
{
    if (format == NSPropertyListFormat::Binary)
        return writeBinaryPlist(node, extras);
    // Must come before writing, since XML has no way to hold these characters and the later fix-up
    // mends only dates, negative zeros and carriage returns.
    if (auto error = checkXMLTexts(node, extras))
        return *error;
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &bytes, &length);
    if (!bytes)
        return plistWriteError("The property list could not be written");
    // The Data needs its own copy of the bytes, because libplist's buffer is freed before
    // xmlFixedUp reads them.
    Data out(bytes, length);
    plist_to_xml_free(bytes);
    return xmlFixedUp(out, node, extras);
}

Result<Data> NSPropertyListSerialization::dataWithPropertyList(
    const Value& plist, NSPropertyListFormat format)
{
    // Filled by toNode and read again when the tree is serialized, so both steps must share this
    // one object.
    PlistExtras extras;
    auto node = toNode(plist, 0, extras);
    if (!node)
        return node.error();
    return serializePlistNode(node->get(), format, extras);
}

Result<Value> NSPropertyListSerialization::propertyListWithData(
    const Data& data, NSPropertyListFormat* format)
{
    // Declared before the tree so that it is destroyed after it; toValue still reads dates, texts
    // and array items from it.
    PlistExtras extras;
    auto root = parsePlistNode(data, extras, format);
    if (!root)
        return root.error();
    return toValue(root->get(), 0, extras);
}
