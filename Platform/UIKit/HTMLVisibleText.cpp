#include "Platform/UIKit/HTMLVisibleText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";
// The longest named reference, its ";" included.
constexpr size_t kLongestName = 32;

bool isBlock(std::string_view name)
{
    static constexpr std::string_view blocks[] = { "p", "div", "br", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul",
        "ol", "tr", "table", "blockquote", "pre", "section", "article", "header", "footer", "img", "hr" };
    return std::find(std::begin(blocks), std::end(blocks), name) != std::end(blocks);
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

void appendUTF8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
size_t sequenceLength(std::string_view s, size_t at)
{
    auto byte = [&](size_t i) { return at + i < s.size() ? uint8_t(s[at + i]) : uint8_t(0); };
    auto trailing = [](uint8_t b) { return (b & 0xC0) == 0x80; };
    uint8_t b0 = byte(0);
    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return trailing(byte(1)) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        uint8_t b1 = byte(1);
        bool ok = trailing(b1) && !(b0 == 0xE0 && b1 < 0xA0) && !(b0 == 0xED && b1 >= 0xA0);
        return ok && trailing(byte(2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        uint8_t b1 = byte(1);
        bool ok = trailing(b1) && !(b0 == 0xF0 && b1 < 0x90) && !(b0 == 0xF4 && b1 >= 0x90);
        return ok && trailing(byte(2)) && trailing(byte(3)) ? 4 : 0;
    }
    return 0;
}

// The bytes at `at` that start a sequence but do not finish it (at least 1): a decoder replaces
// them with one U+FFFD, as browsers decode.
size_t invalidLength(std::string_view s, size_t at)
{
    uint8_t b0 = uint8_t(s[at]);
    size_t expected = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 1;
    size_t n = 1;
    while (n < expected && at + n < s.size()) {
        uint8_t b = uint8_t(s[at + n]);
        uint8_t low = 0x80, high = 0xBF;
        if (n == 1) {
            low = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
            high = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
        }
        if (b < low || b > high)
            break;
        ++n;
    }
    return n;
}

// The characters a numeric reference of 0x80 to 0x9F stands for: the Windows-1252 ones, which is
// what such text was written in (0 where that code page has none: the code is kept).
constexpr uint16_t kWindows1252[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
    0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };

// The visible text, with the web view's white-space and line rules.
class Writer {
public:
    void text(std::string_view bytes)
    {
        if (_hidden)
            return;
        for (size_t i = 0; i < bytes.size();) {
            char c = bytes[i];
            if (isSpace(c)) {
                if (!_out.empty() && _out.back() != ' ' && _out.back() != '\n')
                    _out += ' ';
                ++i;
            } else if (uint8_t(c) < 0x80) {
                // NUL is no text a browser shows.
                if (c != '\0')
                    _out += c;
                ++i;
            } else if (size_t n = sequenceLength(bytes, i)) {
                _out.append(bytes.substr(i, n));
                i += n;
            } else {
                // One replacement for the longest start of a sequence that could have been whole.
                _out += kReplacement;
                i += invalidLength(bytes, i);
            }
        }
    }
    // A block's start or end ends the line (a space at its end is no text), once.
    void lineBreak()
    {
        if (_hidden || _out.empty() || _out.back() == '\n')
            return;
        if (_out.back() == ' ')
            _out.pop_back();
        _out += '\n';
    }
    // Content that is parsed but never shown (a template's) nests: a count, not a stack.
    void hide() { ++_hidden; }
    void unhide()
    {
        if (_hidden)
            --_hidden;
    }
    std::string take() { return std::move(_out); }

private:
    std::string _out;
    size_t _hidden { 0 };
};

// Reads the character reference at `at` (an "&") into `writer`; the position after it.
size_t reference(std::string_view s, size_t at, Writer& writer)
{
    size_t i = at + 1;
    if (i < s.size() && s[i] == '#') {
        ++i;
        bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
        if (hex)
            ++i;
        size_t start = i;
        uint32_t code = 0;
        bool tooLarge = false;
        while (i < s.size() && (hex ? isHexDigit(s[i]) : isDigit(s[i]))) {
            uint32_t digit = isDigit(s[i]) ? uint32_t(s[i] - '0') : uint32_t(lower(s[i]) - 'a' + 10);
            if (!tooLarge) {
                code = code * (hex ? 16 : 10) + digit;
                tooLarge = code > 0x10FFFF;
            }
            ++i;
        }
        if (i == start) {
            // "&#" with no digits is text as it stands.
            writer.text("&");
            return at + 1;
        }
        if (i < s.size() && s[i] == ';')
            ++i;
        if (tooLarge || code == 0 || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        else if (code >= 0x80 && code <= 0x9F && kWindows1252[code - 0x80])
            code = kWindows1252[code - 0x80];
        std::string character;
        appendUTF8(character, code);
        writer.text(character);
        return i;
    }
    // The longest name of the table the text goes on with.
    auto begin = kHTMLNamedReferences, end = kHTMLNamedReferences + kHTMLNamedReferenceCount;
    for (size_t length = std::min(kLongestName, s.size() - i); length > 0; --length) {
        std::string_view name = s.substr(i, length);
        auto found = std::lower_bound(
            begin, end, name, [](const HTMLNamedReference& entry, std::string_view key) {
                return std::string_view(entry.name) < key;
            });
        if (found != end && std::string_view(found->name) == name) {
            writer.text(found->text);
            return i + length;
        }
    }
    writer.text("&");
    return at + 1;
}

// The end of the markup starting at `at` and ending with the next ">" (the input's end if none).
size_t pastNext(std::string_view s, size_t at, char c = '>')
{
    size_t found = s.find(c, at);
    return found == std::string_view::npos ? s.size() : found + 1;
}

// Reads a tag's name and attributes from `at` (the name's first byte) to past its ">"; npos when
// the input ends inside it (a browser drops such a tag).
size_t readTag(std::string_view s, size_t at, std::string& name)
{
    size_t i = at;
    while (i < s.size() && !isSpace(s[i]) && s[i] != '/' && s[i] != '>')
        name += lower(s[i++]);
    for (;;) {
        while (i < s.size() && (isSpace(s[i]) || s[i] == '/'))
            ++i;
        if (i >= s.size())
            return std::string_view::npos;
        if (s[i] == '>')
            return i + 1;
        // An attribute's name (its first byte may be "="), then perhaps a value.
        ++i;
        while (i < s.size() && !isSpace(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=')
            ++i;
        while (i < s.size() && isSpace(s[i]))
            ++i;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && isSpace(s[i]))
                ++i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                size_t close = s.find(s[i], i + 1);
                if (close == std::string_view::npos)
                    return std::string_view::npos;
                i = close + 1;
            } else {
                while (i < s.size() && !isSpace(s[i]) && s[i] != '>')
                    ++i;
            }
        }
    }
}

// Where the raw text of an element named `name` ends: its end tag's "<", or the input's end.
size_t rawTextEnd(std::string_view s, size_t at, std::string_view name)
{
    for (size_t i = s.find("</", at); i != std::string_view::npos; i = s.find("</", i + 2)) {
        size_t after = i + 2 + name.size();
        if (after > s.size())
            break;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k)
            same = lower(s[i + 2 + k]) == name[k];
        if (same && (after == s.size() || isSpace(s[after]) || s[after] == '/' || s[after] == '>'))
            return i;
    }
    return s.size();
}

enum class Content { Markup, HiddenRaw, ShownRaw, HiddenEscapable, ShownEscapable, PlainText };

Content contentOf(std::string_view name)
{
    if (name == "script" || name == "style" || name == "iframe" || name == "noembed" || name == "noframes"
        || name == "noscript")
        return Content::HiddenRaw;
    if (name == "xmp")
        return Content::ShownRaw;
    if (name == "title")
        return Content::HiddenEscapable;
    if (name == "textarea")
        return Content::ShownEscapable;
    if (name == "plaintext")
        return Content::PlainText;
    return Content::Markup;
}

template <size_t N>
bool among(std::string_view name, const std::string_view (&names)[N])
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool isVoid(std::string_view name)
{
    static constexpr std::string_view names[] = { "area", "base", "basefont", "bgsound", "br", "col", "embed",
        "frame", "hr", "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr" };
    return among(name, names);
}

// The elements whose end tag closes only themselves, never past another (the HTML "special" ones).
bool isSpecial(std::string_view name)
{
    static constexpr std::string_view names[] = { "address", "applet", "area", "article", "aside", "base",
        "basefont", "bgsound", "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd",
        "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame",
        "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img",
        "input", "keygen", "li", "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes",
        "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section", "select",
        "source", "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead",
        "title", "tr", "track", "ul", "wbr", "xmp" };
    return among(name, names);
}

bool isFormatting(std::string_view name)
{
    static constexpr std::string_view names[] = { "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
        "strike", "strong", "tt", "u" };
    return among(name, names);
}

bool isHeading(std::string_view name)
{
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Start tags that first close an open paragraph.
bool closesParagraph(std::string_view name)
{
    static constexpr std::string_view names[] = { "address", "article", "aside", "blockquote", "center", "details",
        "dialog", "dir", "div", "dl", "fieldset", "figcaption", "figure", "footer", "form", "header", "hgroup", "hr",
        "listing", "main", "menu", "nav", "ol", "p", "plaintext", "pre", "search", "section", "summary", "table",
        "ul", "xmp", "li", "dd", "dt" };
    return among(name, names) || isHeading(name);
}

// The open elements, as far as they decide where lines end: which end tags close what, and which
// are stray. Bounded: elements past kMaxDepth deep are not kept, and read as part of the deepest
// kept one (their text is shown all the same).
class OpenElements {
public:
    static constexpr size_t kMaxDepth = 512;

    explicit OpenElements(Writer& writer)
        : _writer(writer)
    {
    }

    void start(const std::string& name)
    {
        // A table's parts outside a table are no elements at all.
        if (isTablePart(name) && !tableOpen())
            return;
        if (closesParagraph(name))
            closeInScope("p", true);
        if (isHeading(name) && !_open.empty() && isHeading(_open.back()))
            pop();
        if (name == "li" || name == "dd" || name == "dt") {
            // An open item of the same kind ends, unless another list's element lies above it.
            for (size_t i = _open.size(); i-- > 0;) {
                const std::string& node = _open[i];
                bool same = name == "li" ? node == "li" : node == "dd" || node == "dt";
                if (same) {
                    popThrough(i);
                    break;
                }
                if (isSpecial(node) && node != "address" && node != "div" && node != "p")
                    break;
            }
        }
        if (isBlock(name))
            _writer.lineBreak();
        if (isVoid(name) || _open.size() >= kMaxDepth)
            return;
        _open.push_back(name);
        if (name == "template")
            _writer.hide();
    }

    void end(const std::string& name)
    {
        if (name == "br") {
            _writer.lineBreak(); // read as a "<br>"
            return;
        }
        if (name == "p") {
            // A stray "</p>" makes an empty paragraph: a line ends there either way.
            if (!closeInScope("p", true))
                _writer.lineBreak();
            return;
        }
        if (name == "body" || name == "html" || (isTablePart(name) && !tableOpen()))
            return;
        if (isFormatting(name)) {
            // The nearest one goes, wherever it is: what was opened inside it stays open.
            for (size_t i = _open.size(); i-- > 0;) {
                if (_open[i] == name) {
                    _open.erase(_open.begin() + long(i));
                    return;
                }
                if (isScopeBoundary(_open[i], false, false))
                    return;
            }
            return;
        }
        if (isHeading(name)) {
            // Any heading's end tag closes the nearest open heading, of whatever level.
            for (size_t i = _open.size(); i-- > 0;) {
                if (isHeading(_open[i])) {
                    popThrough(i);
                    return;
                }
                if (isScopeBoundary(_open[i], false, false))
                    return;
            }
            return;
        }
        if (isSpecial(name)) {
            closeInScope(name, false, name == "li");
            return;
        }
        // Any other element: the nearest of its name, unless a special one lies above it.
        for (size_t i = _open.size(); i-- > 0;) {
            if (_open[i] == name) {
                popThrough(i);
                return;
            }
            if (isSpecial(_open[i]))
                return;
        }
    }

private:
    static bool isTablePart(std::string_view name)
    {
        static constexpr std::string_view names[] = { "caption", "col", "colgroup", "tbody", "td", "tfoot", "th",
            "thead", "tr" };
        return among(name, names);
    }

    bool tableOpen() const
    {
        for (size_t i = _open.size(); i-- > 0;) {
            if (_open[i] == "table")
                return true;
            if (_open[i] == "template" || _open[i] == "html")
                return false;
        }
        return false;
    }

    static bool isScopeBoundary(std::string_view name, bool button, bool list)
    {
        static constexpr std::string_view names[] = { "applet", "caption", "html", "table", "td", "th", "marquee",
            "object", "template" };
        return among(name, names) || (button && name == "button") || (list && (name == "ol" || name == "ul"));
    }

    // Closes the nearest open `name` in scope with what lies above it; false when none is.
    bool closeInScope(std::string_view name, bool button, bool list = false)
    {
        for (size_t i = _open.size(); i-- > 0;) {
            if (_open[i] == name) {
                popThrough(i);
                return true;
            }
            if (isScopeBoundary(_open[i], button, list))
                return false;
        }
        return false;
    }

    void popThrough(size_t index)
    {
        while (_open.size() > index)
            pop();
    }

    void pop()
    {
        if (isBlock(_open.back()))
            _writer.lineBreak();
        if (_open.back() == "template")
            _writer.unhide();
        _open.pop_back();
    }

    Writer& _writer;
    std::vector<std::string> _open;
};

// The end of a comment whose "<!--" ends before `at`, as the HTML rules end one.
size_t commentEnd(std::string_view s, size_t at)
{
    if (s.substr(at, 1) == ">")
        return at + 1; // "<!-->"
    if (s.substr(at, 2) == "->")
        return at + 2; // "<!--->"
    size_t plain = s.find("-->", at), bang = s.find("--!>", at);
    if (plain == std::string_view::npos && bang == std::string_view::npos)
        return s.size();
    if (bang == std::string_view::npos || (plain != std::string_view::npos && plain < bang))
        return plain + 3;
    return bang + 4;
}

} // namespace

std::string HTMLVisibleText(std::string_view s)
{
    Writer writer;
    OpenElements open(writer);
    size_t i = 0;
    while (i < s.size()) {
        size_t next = s.find_first_of("&<", i);
        if (next == std::string_view::npos)
            next = s.size();
        writer.text(s.substr(i, next - i));
        i = next;
        if (i >= s.size())
            break;
        if (s[i] == '&') {
            i = reference(s, i, writer);
            continue;
        }
        // A "<": markup, or text when nothing markup-like follows.
        char d = i + 1 < s.size() ? s[i + 1] : '\0';
        if (d == '!') {
            if (s.substr(i, 4) == "<!--")
                i = commentEnd(s, i + 4);
            else
                i = pastNext(s, i + 2); // a doctype, CDATA or other declaration: nothing shown
            continue;
        }
        if (d == '?') {
            i = pastNext(s, i + 2);
            continue;
        }
        if (d == '/') {
            char e = i + 2 < s.size() ? s[i + 2] : '\0';
            if (e == '>') {
                i += 3;
                continue;
            }
            if (!isAlpha(e)) {
                if (i + 2 >= s.size()) {
                    writer.text("</");
                    i = s.size();
                } else {
                    i = pastNext(s, i + 2);
                }
                continue;
            }
            std::string name;
            size_t end = readTag(s, i + 2, name);
            if (end == std::string_view::npos)
                break;
            open.end(name);
            i = end;
            continue;
        }
        if (!isAlpha(d)) {
            writer.text("<");
            ++i;
            continue;
        }
        std::string name;
        size_t end = readTag(s, i + 1, name);
        if (end == std::string_view::npos)
            break;
        i = end;
        open.start(name);
        Content content = contentOf(name);
        if (content == Content::Markup)
            continue;
        if (content == Content::PlainText) {
            writer.text(s.substr(i));
            break;
        }
        size_t close = rawTextEnd(s, i, name);
        std::string_view inner = s.substr(i, close - i);
        if (content == Content::ShownRaw) {
            writer.text(inner);
        } else if (content == Content::ShownEscapable) {
            for (size_t k = 0; k < inner.size();) {
                size_t amp = inner.find('&', k);
                writer.text(inner.substr(k, (amp == std::string_view::npos ? inner.size() : amp) - k));
                if (amp == std::string_view::npos)
                    break;
                k = reference(inner, amp, writer);
            }
        }
        i = close; // its end tag is read as any other
    }
    return writer.take();
}
