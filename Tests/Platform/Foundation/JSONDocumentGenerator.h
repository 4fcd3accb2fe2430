// Valid JSON documents for the reader's reference check (JSONReference.h), one per seed or per
// string of choices: replies of repeated records, shapes nested in shapes, keys in any order,
// texts with every kind of escape, numbers at the edges. Now and then a text ours refuses on
// purpose (a number beyond its range, a lone low surrogate, nesting past the limit).
#pragma once

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// A document keeps a pool of object shapes (key lists) that most of its
// objects take, as is, reordered or changed by a key, so shapes recur at every depth and nested
// objects meet new shapes while an object of a known one is being read.
class JSONDocumentGenerator {
public:
    explicit JSONDocumentGenerator(uint64_t seed)
        : _random(seed)
    {
    }
    // The first choices taken from `choices`, one byte each (so a fuzzer steers the document),
    // the rest from a generator seeded by them.
    explicit JSONDocumentGenerator(std::string_view choices)
        : _random(hash(choices))
        , _choices(choices)
    {
    }

    std::string document()
    {
        _spaces = below(4);
        _budget = chance(2) ? 300 : 10 + below(40);
        size_t shapes = 1 + below(14);
        for (size_t i = 0; i < shapes; ++i)
            _shapes.push_back(freshShape());
        // Now and then a text ours refuses on purpose; the check then expects the refusal.
        _refusable = below(40) == 0;
        if (below(200) == 0) { // about as deep as ours reads, or a little deeper
            std::string closers;
            for (size_t depth = 1000 + below(40); depth > 0; --depth) {
                bool inArray = chance(50);
                _out += inArray ? "[" : "{\"d\":";
                closers += inArray ? ']' : '}';
            }
            value(kDeepest);
            _out.append(closers.rbegin(), closers.rend());
            return _out;
        }
        if (below(20) == 0)
            _out += "\xEF\xBB\xBF"; // a byte-order mark, which a reader may skip
        space();
        if (below(8) == 0)
            value(kDeepest); // a fragment
        else if (below(2))
            object(0);
        else
            array(0);
        space();
        return _out;
    }

private:
    static constexpr size_t kDeepest = 14;

    static uint64_t hash(std::string_view bytes)
    {
        uint64_t h = 14695981039346656037u;
        for (unsigned char c : bytes)
            h = (h ^ c) * 1099511628211u;
        return h;
    }
    uint64_t next()
    {
        if (_choices.empty())
            return _random();
        uint64_t choice = static_cast<unsigned char>(_choices[0]);
        _choices.remove_prefix(1);
        return choice;
    }
    size_t below(size_t n) { return size_t(next() % n); }
    bool chance(size_t percent) { return below(100) < percent; }

    void space()
    {
        static const char spaces[] = { ' ', '\t', '\n', '\r' };
        if (!_spaces || below(4 - _spaces))
            return;
        for (size_t n = 1 + below(3); n > 0; --n)
            _out += spaces[below(4)];
    }

    std::string key()
    {
        switch (below(10)) {
        case 0:
            return std::string(1, char('a' + below(4))); // few, so they repeat
        case 1:
            return "";
        case 2:
            return "名" + std::to_string(below(5));
        case 3:
            return std::string(8 + below(9), 'k')
                + char('a' + below(3)); // word compares, the last byte differs
        case 4:
            return std::string(17 + below(16), 'q') + char('0' + below(3));
        case 5:
            return std::string(33 + below(40), 'x') + char('0' + below(3));
        case 6:
            return text(1 + below(6));
        default: {
            static const char* words[] = { "_id", "name", "title", "location", "tag", "details", "beginDate",
                "userId", "content", "time", "followMembers", "phone", "userFace", "code", "msg", "body" };
            return words[below(16)];
        }
        }
    }

    std::vector<std::string> freshShape()
    {
        size_t count = chance(3) ? 30 + below(12) : below(9);
        std::vector<std::string> keys;
        for (size_t i = 0; i < count; ++i) {
            std::string k = key();
            bool repeated = false;
            for (const auto& existing : keys)
                repeated |= existing == k;
            if (!repeated)
                keys.push_back(k);
        }
        return keys;
    }

    std::vector<std::string> keysForObject()
    {
        std::vector<std::string> keys = _shapes[below(_shapes.size())];
        switch (below(20)) {
        case 0: // the same keys in another order
            for (size_t i = keys.size(); i > 1; --i)
                std::swap(keys[i - 1], keys[below(i)]);
            break;
        case 1: // one key changed in its last byte
            if (!keys.empty()) {
                std::string& k = keys[below(keys.size())];
                if (!k.empty() && k.find('\\') == std::string::npos
                    && std::isalnum(static_cast<unsigned char>(k.back())))
                    k.back() = char(k.back() ^ 1);
                else
                    k += '1';
            }
            break;
        case 2: // one key fewer or one more
            if (!keys.empty() && chance(50))
                keys.erase(keys.begin() + std::ptrdiff_t(below(keys.size())));
            else
                keys.push_back(key());
            break;
        case 3: // a key repeated: the last value stays
            if (!keys.empty())
                keys.insert(keys.begin() + std::ptrdiff_t(below(keys.size() + 1)), keys[below(keys.size())]);
            break;
        case 4:
        case 5: // a shape of its own, remembered by the document from now on
            keys = freshShape();
            if (chance(50))
                _shapes[below(_shapes.size())] = keys;
            break;
        default:
            break;
        }
        return keys;
    }

    void object(size_t depth) { object(depth, keysForObject()); }

    void object(size_t depth, const std::vector<std::string>& keys)
    {
        _out += '{';
        for (size_t i = 0; i < keys.size(); ++i) {
            space();
            if (i)
                _out += ',';
            space();
            quoted(keys[i]);
            space();
            _out += ':';
            space();
            value(depth + 1);
        }
        space();
        _out += '}';
    }

    void array(size_t depth)
    {
        _out += '[';
        size_t count = below(6);
        int kind = int(below(4));
        if (kind == 0)
            count = 2 + below(8); // records of one shape, as a reply's list
        else if (kind == 1)
            count = 6 + below(8); // a burst of new shapes while an outer object is read
        std::vector<std::string> record = keysForObject();
        for (size_t i = 0; i < count; ++i) {
            space();
            if (i)
                _out += ',';
            space();
            if (kind == 0 && depth < kDeepest) {
                object(depth + 1, record);
            } else if (kind == 1 && depth < kDeepest) {
                std::vector<std::string> keys = freshShape();
                _out += '{';
                for (size_t k = 0; k < keys.size(); ++k) {
                    _out += k ? ",\"" : "\"";
                    _out += keys[k] + std::to_string(next() % 1000) + "\":";
                    chance(20) ? value(depth + 1) : number();
                }
                _out += '}';
            } else {
                value(depth + 1);
            }
        }
        space();
        _out += ']';
    }

    void value(size_t depth)
    {
        if (_budget)
            --_budget;
        bool leaf = depth >= kDeepest || !_budget;
        size_t pick = below(leaf ? 5 : 9);
        switch (pick) {
        case 0:
            _out += "null";
            return;
        case 1:
            _out += chance(50) ? "true" : "false";
            return;
        case 2:
        case 3:
            number();
            return;
        case 4:
            quoted(text(below(4) == 0 ? 20 + below(50) : below(12)));
            return;
        case 5:
        case 6:
            object(depth);
            return;
        default:
            array(depth);
            return;
        }
    }

    // The characters of a text, as raw UTF-8 or in any escape JSON allows.
    std::string text(size_t length)
    {
        std::string out;
        for (size_t i = 0; i < length; ++i) {
            switch (below(24)) {
            case 0: {
                const char* escapes[] = { "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t" };
                out += escapes[below(8)];
                break;
            }
            case 1: { // a control character or any other BMP character, in either case of hex
                unsigned code = chance(30) ? unsigned(below(0x20))
                    : chance(80)           ? unsigned(below(0xD800))
                                           : 0xE000 + unsigned(below(0x2000));
                char buf[8];
                std::snprintf(buf, sizeof buf, chance(50) ? "\\u%04x" : "\\u%04X", code);
                out += buf;
                break;
            }
            case 2: { // a pair of surrogates
                unsigned code = 0x10000 + unsigned(below(0x100000));
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u%04X\\u%04x", 0xD800 + ((code - 0x10000) >> 10),
                    0xDC00 + ((code - 0x10000) & 0x3FF));
                out += buf;
                break;
            }
            case 3: {
                const char* raw[] = { "é", "张", "伟", "😀", "ß", "€", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF" };
                out += raw[below(8)];
                break;
            }
            case 4:
                if (_refusable && chance(5)) {
                    out += "\\udc0" + std::to_string(below(10)); // a low surrogate alone
                    break;
                }
                [[fallthrough]];
            default:
                out += char(chance(10) ? ' ' + below(95) : 'a' + below(26));
                if (out.back() == '"' || out.back() == '\\')
                    out.back() = '_';
            }
        }
        return out;
    }

    void quoted(const std::string& text)
    {
        _out += '"';
        _out += text;
        _out += '"';
    }

    void number()
    {
        static const char* edges[] = { "0", "-0", "-0.0", "0.0", "1.0", "1e2", "1E+2", "1e-2", "0.5e-3",
            "1e007", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
            "18446744073709551615", "9007199254740993", "-9007199254740993", "1.7976931348623157e308",
            "-1.7976931348623157e308", "2.2250738585072014e-308", "2.2250738585072011e-308",
            "4.9406564584124654e-324", "5e-324", "2.4703282292062328e-324", "2.4703282292062327e-324",
            "1e-400", "-1e-400", "0e400", "-0E+999", "0.001e310",
            "3.14159265358979323846264338327950288419716939937510",
            "1.00000000000000011102230246251565404236316680908203125" };
        char buf[64];
        switch (below(8)) {
        case 0:
            _out += std::to_string(int64_t(below(2000)) - 200);
            return;
        case 1:
            _out += edges[below(sizeof edges / sizeof *edges)];
            return;
        case 2:
            _out += std::to_string(int64_t(next()));
            return;
        case 3:
            _out += std::to_string(uint64_t(1) << 63 | next());
            return;
        case 4: { // any finite double, in the shortest and in other precisions
            double d;
            do {
                uint64_t bits = next();
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            int precision = chance(50) ? 17 : int(1 + below(17));
            std::snprintf(buf, sizeof buf, chance(30) ? "%.*e" : "%.*g", precision, d);
            _out += buf;
            return;
        }
        case 5: { // many digits around a point, or after leading zeros
            std::string digits(1, char('1' + below(9)));
            for (size_t n = below(40); n > 0; --n)
                digits += char('0' + below(10));
            bool point = digits.size() > 1 && chance(60);
            bool exponent = chance(40);
            if (point)
                digits.insert(1 + below(digits.size() - 1), ".");
            else if (chance(10))
                digits = "0." + std::string(below(30), '0') + digits;
            _out += chance(50) ? "-" : "";
            _out += digits;
            if (exponent) { // at most about 1e300, so never beyond the double range
                bool negative = chance(40);
                _out += chance(50) ? "e" : "E";
                _out += negative ? "-" : chance(50) ? "+" : "";
                _out += std::to_string(negative ? below(400) : below(260));
            }
            return;
        }
        case 6:
            if (_refusable && chance(10)) {
                _out += chance(50) ? std::string(309 + below(20), '9') : "-1.8e308";
                return;
            }
            if (chance(30)) { // an integer just past either end of 64 bits, or far past
                static const char* wide[] = { "18446744073709551616", "-9223372036854775809",
                    "18446744073709551617", "-18446744073709551616", "36893488147419103232" };
                _out += chance(50)
                    ? wide[below(5)]
                    : std::to_string(below(10) + 1) + std::string(19 + below(60), char('0' + below(10)));
                return;
            }
            [[fallthrough]];
        default:
            std::snprintf(
                buf, sizeof buf, "%.*f", int(below(6)), double(int64_t(below(200000)) - 100000) / 100);
            _out += buf;
            return;
        }
    }

    std::mt19937_64 _random;
    std::string_view _choices;
    std::string _out;
    std::vector<std::vector<std::string>> _shapes;
    size_t _spaces = 0;
    size_t _budget = 0;
    bool _refusable = false;
};
