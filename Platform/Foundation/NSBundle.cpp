/*
 * Finds files under a bundle directory and serves localized strings and Info.plist values from it.
 * A lookup reads its file on first use, keeps the result in the bundle under one lock, and answers
 * later calls from memory. Strings files go through a small hand-written parser that yields a
 * whole table or an error with a line number. A missing or malformed file is kept as an empty
 * table or dictionary, so callers get their fallback and the file is not read again.
 */
#include "Platform/Foundation/NSBundle.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include <cstdio>
#include <cstdlib>

#ifndef TARVO_RESOURCES_DIR
// Used by mainBundle when the environment names no directory; a build may define its own value
// first.
#define TARVO_RESOURCES_DIR "Resources"
#endif

namespace {

// A single forward pass over the text: `_at` never moves back, and the first fault ends the parse,
// so no partial table gets out. It holds a view, so the caller's bytes must outlive the parser.
class StringsParser {
public:
    explicit StringsParser(std::string_view text) : _text(text)
    {
        if (_text.substr(0, 3) == "\xEF\xBB\xBF")
            _at = 3;
    }

    Result<NSStringsTable> parse()
    {
        NSStringsTable table;
        for (;;) {
            if (!skipSpaceAndComments())
                return fault("unterminated comment");
            // The end of the text is legal here, between entries. Further on, peek() gives '\0'
            // there, which matches neither '=' nor ';' and so ends in a fault.
            if (_at >= _text.size())
                return table;
            std::string key;
            if (!token(key))
                return fault("expected a quoted key");
            if (!skipSpaceAndComments())
                return fault("unterminated comment");
            std::string value = key; // `"key";` maps a key to itself
            if (peek() == '=') {
                ++_at;
                if (!skipSpaceAndComments())
                    return fault("unterminated comment");
                if (!token(value))
                    return fault("expected a quoted value");
                if (!skipSpaceAndComments())
                    return fault("unterminated comment");
            }
            if (peek() != ';')
                return fault("expected ';'");
            ++_at;
            // When a key is repeated, the later entry wins.
            table.insert_or_assign(std::move(key), std::move(value));
        }
    }

private:
    char peek() const { return _at < _text.size() ? _text[_at] : '\0'; }

    Error fault(const char* what) const
    {
        size_t line = 1;
        for (size_t i = 0; i < _at && i < _text.size(); ++i)
            line += _text[i] == '\n';
        return Error::make(NSCocoaErrorDomain, 2048 /* property list read corrupt */,
            std::string("Strings table, line ") + std::to_string(line) + ": " + what);
    }

    // Returns false just for a block comment with no end; reaching the end of the text is a
    // success, which parse() then judges by where it stands.
    bool skipSpaceAndComments()
    {
        while (_at < _text.size()) {
            char c = _text[_at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++_at;
            } else if (_text.substr(_at, 2) == "//") {
                auto end = _text.find('\n', _at);
                _at = end == std::string_view::npos ? _text.size() : end + 1;
            } else if (_text.substr(_at, 2) == "/*") {
                auto end = _text.find("*/", _at + 2);
                if (end == std::string_view::npos)
                    return false;
                _at = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Slash and colon are allowed, so an unquoted a//b is one token; "//" begins a comment just
    // where a token has not started.
    static bool isBare(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
            || c == '$' || c == '/' || c == ':' || c == '-';
    }

    // Reads a quoted string or a bare word into `out`, replacing what it held. An empty quoted
    // string is a valid token, while an empty bare word is a failure, as is a string with no
    // closing quote.
    bool token(std::string& out)
    {
        out.clear();
        if (peek() != '"') {
            while (_at < _text.size() && isBare(_text[_at]))
                out += _text[_at++];
            return !out.empty();
        }
        ++_at;
        while (_at < _text.size()) {
            char c = _text[_at++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (_at >= _text.size())
                return false;
            char e = _text[_at++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'U':
            case 'u': {
                uint32_t unit = 0;
                if (!hex4(unit))
                    return false;
                if (unit >= 0xD800 && unit < 0xDC00 && _text.substr(_at, 2) == "\\u") {
                    _at += 2;
                    uint32_t low = 0;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                    return false; // a lone surrogate has no UTF-8 form
                }
                appendUTF8(out, unit);
                break;
            }
            default: out += e; break; // \" \\ \' and the like stand for themselves
            }
        }
        return false;
    }

    bool hex4(uint32_t& out)
    {
        // `_at` is never beyond the size, so the subtraction cannot wrap. Four digits are
        // required: "00e9" gives 0xE9.
        if (_text.size() - _at < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = _text[_at++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Takes a code point with surrogates already joined or refused by token(). U+00E9 takes the
    // two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void appendUTF8(std::string& out, uint32_t code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    std::string_view _text;
    size_t _at { 0 };
};

} // namespace

NSBundle::NSBundle(std::string path) : _path(std::move(path)) { }

std::shared_ptr<NSBundle> NSBundle::mainBundle()
{
    // Built once, on the first call, even if several threads arrive together; a later change to
    // the environment variable has no effect. An empty variable counts as unset.
    static const std::shared_ptr<NSBundle> bundle = [] {
        const char* fromEnvironment = std::getenv("TARVO_RESOURCES");
        std::string path = fromEnvironment && *fromEnvironment ? fromEnvironment : TARVO_RESOURCES_DIR;
        return std::shared_ptr<NSBundle>(new NSBundle(stringByAppendingPathComponent(path, "")));
    }();
    return bundle;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path)
{
    // Unlike mainBundle, this gives null when the path is missing or is not a directory.
    bool isDirectory = false;
    if (!NSFileManager::defaultManager()->fileExistsAtPath(path, &isDirectory) || !isDirectory)
        return nullptr;
    return std::shared_ptr<NSBundle>(new NSBundle(stringByAppendingPathComponent(path, "")));
}

std::optional<std::string> NSBundle::pathForResource(
    const std::string& name, const std::string& type, const std::string& directory) const
{
    if (name.empty())
        return std::nullopt;
    std::string file = name;
    // The type may come with or without its dot: "icon" with "png" or ".png" both give "icon.png".
    if (!type.empty())
        file += type[0] == '.' ? type : "." + type;
    auto path = stringByAppendingPathComponent(stringByAppendingPathComponent(_path, directory), file);
    if (!NSFileManager::defaultManager()->fileExistsAtPath(path))
        return std::nullopt;
    return path;
}

std::string NSBundle::localizedStringForKey(
    const std::string& key, const std::string& value, const std::string& table) const
{
    const std::string tableName = table.empty() ? "Localizable" : table;
    // Held through loading and lookup, so two threads cannot load the same table twice or change
    // the map while it is searched.
    std::lock_guard guard(_lock);
    auto loaded = _tables.find(tableName);
    if (loaded == _tables.end()) {
        NSStringsTable entries;
        auto contents = dataWithContentsOfFile(stringByAppendingPathComponent(_path, tableName + ".strings"));
        if (contents) {
            auto parsed = parseStringsTable(contents->stringView());
            if (parsed)
                entries = std::move(*parsed);
            else
                std::fprintf(stderr, "NSBundle: %s.strings in %s: %s\n", tableName.c_str(), _path.c_str(),
                    parsed.error().localizedDescription().c_str());
        }
        // Stored even when the file was absent or failed to parse, so a parse error is printed
        // once per table and bundle, not at every lookup.
        loaded = _tables.emplace(tableName, std::move(entries)).first;
    }
    auto found = loaded->second.find(key);
    if (found != loaded->second.end())
        return found->second;
    // With no translation, the caller's value is used, or the key itself when that is empty, so
    // "OK" with no value shows as "OK".
    return value.empty() ? key : value;
}

Value NSBundle::infoDictionary() const
{
    std::lock_guard guard(_lock);
    if (!_info) {
        // Set before the file is read, so a missing or unusable Info.plist leaves an empty
        // dictionary and the dereference at the end is always valid.
        _info = Value(ValueDictionary {});
        if (auto contents = dataWithContentsOfFile(stringByAppendingPathComponent(_path, "Info.plist"))) {
            auto plist = NSPropertyListSerialization::propertyListWithData(*contents);
            if (plist && plist->isDictionary())
                _info = std::move(*plist);
            else
                std::fprintf(stderr, "NSBundle: Info.plist in %s is no property-list dictionary\n", _path.c_str());
        }
    }
    return *_info;
}

// Takes no lock of its own, since infoDictionary() does the locking.
Value NSBundle::objectForInfoDictionaryKey(const std::string& key) const { return infoDictionary()[key]; }

std::optional<std::string> NSBundle::bundleIdentifier() const
{
    auto identifier = objectForInfoDictionaryKey(kCFBundleIdentifierKey);
    // An empty identifier is treated as none.
    if (auto text = identifier.string(); text && !text->empty())
        return *text;
    return std::nullopt;
}

Result<NSStringsTable> NSBundle::parseStringsTable(std::string_view text) { return StringsParser(text).parse(); }
