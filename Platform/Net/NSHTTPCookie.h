// NSHTTPCookie and the one shared NSHTTPCookieStorage (RFC 6265). Cookies are read from a
// response's Set-Cookie lines for the URL that answered; a cookie whose Domain does not
// domain-match that host is refused, as is one naming a public suffix (libpsl's list) other
// than the host itself; an address or a public suffix that names itself gets a host-only
// cookie, and an address matches no domain but its own. A Secure cookie comes only from https
// (or this machine). The storage
// keeps one cookie per (domain, path, name), drops expired ones and answers the cookies for a
// URL (domain and path match, secure only over https) longest path first. Any thread may call.
// URL sessions do not use this storage.
#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/Object.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NSHTTPCookie final : public Object {
    struct Private { };

public:
    struct Properties {
        std::string name, value, domain, path { "/" };
        std::optional<Date> expiresDate;
        bool secure { false };
        bool httpOnly { false };
        bool hostOnly { true };
    };
    static std::shared_ptr<NSHTTPCookie> make(Properties properties);
    // The cookies of Set-Cookie header lines, for the URL that sent them.
    static std::vector<std::shared_ptr<NSHTTPCookie>> cookiesWithResponseHeaderLines(
        const std::vector<std::string>& setCookieLines, const NSURL& url);
    explicit NSHTTPCookie(Private, Properties properties) : _p(std::move(properties)) { }

    const std::string& name() const { return _p.name; }
    const std::string& value() const { return _p.value; }
    const std::string& domain() const { return _p.domain; }
    const std::string& path() const { return _p.path; }
    std::optional<Date> expiresDate() const { return _p.expiresDate; }
    bool isSecure() const { return _p.secure; }
    bool isHTTPOnly() const { return _p.httpOnly; }
    bool isSessionOnly() const { return !_p.expiresDate.has_value(); }
    bool isHostOnly() const { return _p.hostOnly; }
    bool matchesURL(const NSURL& url) const;

private:
    Properties _p;
};

class NSHTTPCookieStorage final : public Object {
    struct Private { };

public:
    static std::shared_ptr<NSHTTPCookieStorage> sharedHTTPCookieStorage();
    explicit NSHTTPCookieStorage(Private) { }

    void setCookie(const std::shared_ptr<NSHTTPCookie>& cookie);
    // Stores the cookies an answer from the URL set (no URL: set by the app itself); a
    // plain-http URL may not shadow a Secure cookie. Returns the cookies taken.
    std::vector<std::shared_ptr<NSHTTPCookie>> setCookies(
        const std::vector<std::shared_ptr<NSHTTPCookie>>& cookies, const std::optional<NSURL>& url);
    void deleteCookie(const std::shared_ptr<NSHTTPCookie>& cookie);
    std::vector<std::shared_ptr<NSHTTPCookie>> cookies() const;
    std::vector<std::shared_ptr<NSHTTPCookie>> cookiesForURL(const NSURL& url) const;
    void removeAllCookies();

private:
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<NSHTTPCookie>> _cookies;
};
