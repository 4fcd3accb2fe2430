// NSURL: a URL value (RFC 3986). Parsing keeps the text as given (no normalisation beyond what
// resolution needs); a reference resolves against a base as section 5.2 says, dot segments
// removed. Parts are answered undecoded except `path()` (percent escapes decoded, as the
// platform does). File URLs are "file://" + an absolute path.
#pragma once

#include <optional>
#include <string>

class NSURL final {
public:
    NSURL() = default;
    // nullopt for text that is no URL reference (spaces, control bytes, a bad port, an empty text).
    static std::optional<NSURL> URLWithString(const std::string& text);
    // Resolves `text` against `base`; the result is absolute.
    static std::optional<NSURL> URLWithStringRelativeToURL(const std::string& text, const NSURL& base);
    static NSURL fileURLWithPath(const std::string& path);

    const std::string& absoluteString() const { return _text; }
    std::string description() const { return _text; }
    NSURL absoluteURL() const { return *this; }

    const std::string& scheme() const { return _scheme; }
    const std::string& host() const { return _host; }
    // -1 when the URL names no port.
    int port() const { return _port; }
    bool hasPort() const { return _port >= 0; }
    const std::string& user() const { return _user; }
    const std::string& password() const { return _password; }
    bool hasUser() const { return _hasUser; }
    bool hasPassword() const { return _hasPassword; }
    // The path, percent escapes decoded.
    std::string path() const;
    const std::string& rawPath() const { return _path; }
    const std::string& query() const { return _query; }
    bool hasQuery() const { return _hasQuery; }
    const std::string& fragment() const { return _fragment; }
    bool hasFragment() const { return _hasFragment; }
    bool hasAuthority() const { return _hasAuthority; }
    // The path's last component's extension ("" for none).
    std::string pathExtension() const;
    std::string lastPathComponent() const;
    bool isFileURL() const;
    // Path and query as sent on a request line ("/" for an empty path).
    std::string requestTarget() const;
    // host[:port] as a Host header names it.
    std::string hostAndPort() const;
    // The port, or the scheme's default (80, 443, 1080 for socks5), or 0.
    int effectivePort() const;

    bool operator==(const NSURL& other) const { return _text == other._text; }
    bool isValid() const { return !_text.empty(); }

private:
    static std::optional<NSURL> parse(const std::string& text);
    void rebuild();

    std::string _text;
    std::string _scheme;
    std::string _user, _password;
    bool _hasUser { false }, _hasPassword { false };
    std::string _host;
    int _port { -1 };
    bool _hasAuthority { false };
    std::string _path;
    std::string _query;
    bool _hasQuery { false };
    std::string _fragment;
    bool _hasFragment { false };
};
