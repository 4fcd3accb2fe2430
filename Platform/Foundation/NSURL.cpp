/*
 * Cuts URL text into its RFC 3986 parts and joins parts back into text. Text comes in through
 * parse, which trims a working copy as it finds the fragment, scheme, query and authority; what is
 * left is the path. A parsed URL keeps its text as given, while resolved and file URLs get theirs
 * from rebuild. Equality compares that text, so code that changes a part must call rebuild
 * afterwards. Parts are stored undecoded, and path() decodes on request.
 */
#include "Platform/Foundation/NSURL.h"

#include "Platform/Foundation/NSString.h"

#include <algorithm>
#include <cctype>

namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte of 0x80 or more can be.
bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string input)
{
    // Moves one segment at a time from input to output. For "/a/b/../c" the output grows to
    // "/a/b", the "/.." cuts it back to "/a", and "/c" then gives "/a/c".
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../"))
            input.erase(0, 3);
        else if (input.starts_with("./"))
            input.erase(0, 2);
        else if (input.starts_with("/./"))
            input.erase(0, 2);
        else if (input == "/.")
            input = "/";
        else if (input.starts_with("/../") || input == "/..") {
            // The slash after the dots stays as the start of the next segment: "/../c" becomes
            // "/c", and a closing "/.." becomes "/", so the result still ends as a folder.
            input = input.size() == 3 ? "/" : input.substr(3);
            auto slash = output.rfind('/');
            // The last segment goes together with its slash. With nothing left to drop the output
            // stays empty, so "/../a" gives "/a" and cannot climb above the root.
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..")
            input.clear();
        else {
            // A leading slash belongs to the segment, so the search starts after it. This also
            // makes each pass consume at least one character, even for "//a", and the loop ends.
            size_t start = input[0] == '/' ? 1 : 0;
            auto next = input.find('/', start);
            if (next == std::string::npos)
                next = input.size();
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

} // namespace

std::optional<NSURL> NSURL::URLWithString(const std::string& text) { return parse(text); }

std::optional<NSURL> NSURL::parse(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    // Bytes of 0x80 and above pass, so unescaped UTF-8 is accepted.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{'
            || c == '|' || c == '}')
            return std::nullopt;
    NSURL url;
    std::string rest = text;
    // The fragment must go first, since it may itself hold ':', '/' or '?': "a?b#c?d" has the
    // query "b" and the fragment "c?d".
    auto hash = rest.find('#');
    if (hash != std::string::npos) {
        url._hasFragment = true;
        url._fragment = rest.substr(hash + 1);
        rest.erase(hash);
    }
    // A scheme needs a letter first and scheme characters up to the colon. "12:30" is therefore a
    // plain path, but "localhost:8080" reads as scheme "localhost" with path "8080".
    auto colon = rest.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))
        && std::all_of(rest.begin(), rest.begin() + colon, isSchemeChar)) {
        auto slash = rest.find_first_of("/?");
        if (slash == std::string::npos || slash > colon) {
            url._scheme = rest.substr(0, colon);
            rest.erase(0, colon + 1);
        }
    }
    auto question = rest.find('?');
    if (question != std::string::npos) {
        url._hasQuery = true;
        url._query = rest.substr(question + 1);
        rest.erase(question);
    }
    if (rest.starts_with("//")) {
        url._hasAuthority = true;
        auto end = rest.find('/', 2);
        std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? "" : rest.substr(end);
        // The last '@' divides, so "a@b@h" has user "a@b" and host "h". Below, the first colon
        // divides user from password, so a password may contain colons.
        auto at = authority.rfind('@');
        if (at != std::string::npos) {
            std::string info = authority.substr(0, at);
            authority.erase(0, at + 1);
            url._hasUser = true;
            auto c = info.find(':');
            if (c != std::string::npos) {
                url._hasPassword = true;
                url._password = info.substr(c + 1);
                info.erase(c);
            }
            url._user = info;
        }
        std::string portText;
        // An IPv6 address has colons of its own, so the port is looked for after the bracket. The
        // host is kept without brackets: "[::1]:80" gives "::1" and 80. rebuild and hostAndPort
        // put them back when they see a colon in the host.
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close == std::string::npos)
                return std::nullopt;
            url._host = authority.substr(1, close - 1);
            std::string after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    return std::nullopt;
                portText = after.substr(1);
            }
        } else {
            auto c = authority.rfind(':');
            if (c != std::string::npos) {
                portText = authority.substr(c + 1);
                authority.erase(c);
            }
            url._host = authority;
        }
        if (!portText.empty()) {
            if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit))
                return std::nullopt;
            // The five-character limit above keeps the number within an int; 65536 to 99999 are
            // left for the next check.
            int port = std::stoi(portText);
            if (port > 65535)
                return std::nullopt;
            url._port = port;
        }
    }
    url._path = rest;
    url._text = text;
    return url;
}

void NSURL::rebuild()
{
    // Relies on the flags rather than on empty strings, so an empty query or fragment keeps its
    // '?' or '#'. A port of 0 is written too, as -1 alone means none.
    std::string t;
    if (!_scheme.empty())
        t += _scheme + ":";
    if (_hasAuthority) {
        t += "//";
        if (_hasUser) {
            t += _user;
            if (_hasPassword)
                t += ":" + _password;
            t += "@";
        }
        t += _host.find(':') != std::string::npos ? "[" + _host + "]" : _host;
        if (_port >= 0)
            t += ":" + std::to_string(_port);
    }
    t += _path;
    if (_hasQuery)
        t += "?" + _query;
    if (_hasFragment)
        t += "#" + _fragment;
    _text = t;
}

std::optional<NSURL> NSURL::URLWithStringRelativeToURL(const std::string& text, const NSURL& base)
{
    auto ref = parse(text);
    if (!ref) {
        // parse refuses empty text, but as a reference it means the base itself, without its
        // fragment.
        if (text.empty()) {
            NSURL copy = base;
            copy._hasFragment = false;
            copy._fragment.clear();
            copy.rebuild();
            return copy;
        }
        return std::nullopt;
    }
    NSURL target;
    // A reference with a scheme of its own takes nothing from the base, even when the schemes are
    // equal.
    if (!ref->_scheme.empty()) {
        target = *ref;
        target._path = removeDotSegments(target._path);
    } else {
        target._scheme = base._scheme;
        if (ref->_hasAuthority) {
            target._hasAuthority = true;
            target._user = ref->_user, target._password = ref->_password;
            target._hasUser = ref->_hasUser, target._hasPassword = ref->_hasPassword;
            target._host = ref->_host, target._port = ref->_port;
            target._path = removeDotSegments(ref->_path);
            target._query = ref->_query, target._hasQuery = ref->_hasQuery;
        } else {
            target._hasAuthority = base._hasAuthority;
            target._user = base._user, target._password = base._password;
            target._hasUser = base._hasUser, target._hasPassword = base._hasPassword;
            target._host = base._host, target._port = base._port;
            if (ref->_path.empty()) {
                target._path = base._path;
                if (ref->_hasQuery)
                    target._query = ref->_query, target._hasQuery = true;
                else
                    target._query = base._query, target._hasQuery = base._hasQuery;
            } else {
                if (ref->_path[0] == '/')
                    target._path = removeDotSegments(ref->_path);
                else {
                    std::string merged;
                    if (base._hasAuthority && base._path.empty())
                        merged = "/" + ref->_path;
                    else {
                        // The reference replaces what follows the base's last slash: "/b/c/d" with
                        // "../g" merges to "/b/c/../g", which becomes "/b/g".
                        auto slash = base._path.rfind('/');
                        merged = (slash == std::string::npos ? "" : base._path.substr(0, slash + 1)) + ref->_path;
                    }
                    target._path = removeDotSegments(merged);
                }
                target._query = ref->_query, target._hasQuery = ref->_hasQuery;
            }
        }
    }
    // The base's fragment is not inherited in any branch.
    target._fragment = ref->_fragment, target._hasFragment = ref->_hasFragment;
    target.rebuild();
    return target;
}

NSURL NSURL::fileURLWithPath(const std::string& path)
{
    NSURL url;
    url._scheme = "file";
    url._hasAuthority = true;
    url._path = stringByAddingPercentEscapes(path);
    url.rebuild();
    return url;
}

std::string NSURL::path() const
{
    // When the escapes cannot be decoded, the raw path is returned instead of an error.
    auto decoded = stringByRemovingPercentEncoding(_path);
    return decoded ? *decoded : _path;
}

std::string NSURL::lastPathComponent() const
{
    // Works on the decoded path, so an escaped slash separates too. Trailing slashes are dropped,
    // "/a/b/" giving "b", while "/" stays "/".
    std::string p = path();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : (p.size() == 1 ? p : p.substr(slash + 1));
}

std::string NSURL::pathExtension() const
{
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".profile" gives "", as does "a.";
    // "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return "";
    return last.substr(dot + 1);
}

// The scheme is stored as written, so case is folded here; "FILE:" counts.
bool NSURL::isFileURL() const { return lower(_scheme) == "file"; }

// Uses the undecoded path and leaves out the fragment, which is not sent to a server.
std::string NSURL::requestTarget() const
{
    std::string t = _path.empty() ? "/" : _path;
    if (_hasQuery)
        t += "?" + _query;
    return t;
}

std::string NSURL::hostAndPort() const
{
    std::string h = _host.find(':') != std::string::npos ? "[" + _host + "]" : _host;
    if (_port >= 0)
        h += ":" + std::to_string(_port);
    return h;
}

int NSURL::effectivePort() const
{
    // A port in the URL wins over the scheme's default, even 0; a 0 can thus also mean an unknown
    // scheme.
    if (_port >= 0)
        return _port;
    std::string s = lower(_scheme);
    if (s == "http")
        return 80;
    if (s == "https")
        return 443;
    if (s == "socks5")
        return 1080;
    return 0;
}
