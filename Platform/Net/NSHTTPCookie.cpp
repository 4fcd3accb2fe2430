/*
 * Turns Set-Cookie header lines into cookie objects and keeps them in a process-wide store that
 * answers which cookies go with a URL. Parsing starts from the URL's host and default path, lets
 * the attributes override them, and drops a cookie whose domain or Secure flag the origin has no
 * right to set. The store holds one cookie per domain, path and name, and its methods take _mutex
 * around their access to the list. Expiry is checked when a cookie is stored and again when
 * cookies are picked for a URL. The domain and path matching helpers serve parsing, URL matching
 * and the store's protection of Secure cookies alike.
 */
#include "Platform/Net/NSHTTPCookie.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <ctime>
#include <libpsl.h>
#include <strings.h>

namespace {

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s)
{
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 0x7f become where char is signed.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// RFC 6265 5.1.1, the parts a server sends in practice: "Wed, 09 Jun 2021 10:18:14 GMT" and
// the older "Wednesday, 09-Jun-21 10:18:14 GMT".
std::optional<Date> parseCookieDate(const std::string& text)
{
    static const char* months[]
        = { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };
    // -1 marks a field not found yet. Each field is filled once, so later tokens cannot overwrite
    // it, and the range check at the end turns a missing one into nullopt.
    int day = -1, month = -1, year = -1, hour = -1, minute = -1, second = -1;
    std::string token;
    auto flush = [&] {
        if (token.empty())
            return;
        int h, m, s;
        // The time must be tried before the plain number, since "10:18:14" also starts with a
        // digit and would otherwise be read as day 10.
        if (hour < 0 && std::sscanf(token.c_str(), "%d:%d:%d", &h, &m, &s) == 3) {
            hour = h, minute = m, second = s;
        } else if (month < 0 && token.size() >= 3 && std::isalpha(static_cast<unsigned char>(token[0]))) {
            // A weekday lands here too: "wed" equals no month name, so month stays -1 and the next
            // word is tried. "GMT" comes after the month and is ignored.
            std::string l = lower(token.substr(0, 3));
            for (int i = 0; i < 12; ++i)
                if (l == months[i])
                    month = i;
        } else if (std::isdigit(static_cast<unsigned char>(token[0]))) {
            int v = std::atoi(token.c_str());
            // The first number of one or two digits is the day, the next number the year:
            // "09-Jun-21" gives day 9 and year 21, "09 Jun 2021" gives day 9 and year 2021.
            if (day < 0 && token.size() <= 2)
                day = v;
            else if (year < 0)
                year = v;
        }
        token.clear();
    };
    for (char c : text) {
        // Only letters, digits and colons build a token, so spaces, commas and hyphens all
        // separate, and both date forms go through the same code.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == ':')
            token += c;
        else
            flush();
    }
    // The text may end without a separator, so the last token is still waiting here.
    flush();
    // Two-digit years are split at 70: 94 becomes 1994 and 21 becomes 2021. Years from 100 to 1600
    // stay as they are and fail the check below.
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    if (day < 1 || day > 31 || month < 0 || year < 1601 || hour < 0 || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;
    std::tm tm {};
    tm.tm_year = year - 1900, tm.tm_mon = month, tm.tm_mday = day;
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
    // timegm reads the fields as UTC; mktime would shift the expiry by the machine's time zone.
    return Date::fromTimeIntervalSince1970(static_cast<double>(::timegm(&tm)));
}

bool isIPAddress(const std::string& host)
{
    // Sixteen bytes hold the larger of the two results, an IPv6 address; inet_pton writes four for
    // IPv4.
    unsigned char address[16];
    // URLs write IPv6 hosts in brackets, which inet_pton does not accept, so "[::1]" is tested as
    // "::1".
    std::string bare = host.size() > 2 && host.front() == '[' && host.back() == ']'
        ? host.substr(1, host.size() - 2)
        : host;
    return inet_pton(AF_INET, bare.c_str(), address) == 1 || inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

// Where a Secure cookie may come from: https, or this machine itself, which no one on the
// network can stand in for.
bool isSecureOrigin(const NSURL& url)
{
    if (lower(url.scheme()) == "https")
        return true;
    std::string host = lower(url.host());
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    in_addr address {};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// An address names one host: no cookie domain stands for a group of addresses.
bool domainMatches(const std::string& host, const std::string& domain)
{
    std::string h = lower(host), d = lower(domain);
    if (h == d)
        return true;
    if (isIPAddress(h))
        return false;
    return h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

// The public suffix list the system installs (the newest one the library finds), else the one
// built into the library; loaded once and kept for the process.
const psl_ctx_t* publicSuffixes()
{
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

bool isPublicSuffix(const std::string& domain)
{
    const psl_ctx_t* list = publicSuffixes();
    return list && psl_is_public_suffix(list, domain.c_str());
}

// The host itself, or a parent longer than the host's public suffix.
bool cookieDomainAcceptable(const std::string& host, const std::string& domain)
{
    const psl_ctx_t* list = publicSuffixes();
    return !list || psl_is_cookie_domain_acceptable(list, host.c_str(), domain.c_str());
}

// The directory of the request path, without its final slash: "/a/b/c" gives "/a/b", and "/a"
// gives "/".
std::string defaultPath(const NSURL& url)
{
    std::string path = url.rawPath();
    if (path.empty() || path[0] != '/')
        return "/";
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath)
{
    if (requestPath == cookiePath)
        return true;
    if (!requestPath.starts_with(cookiePath))
        return false;
    // The request path is longer than the cookie path here, so the index is valid. "/docs" covers
    // "/docs/a" but not "/docsets", whose next character is "s". cookiePath must not be empty,
    // since back() is read; paths parsed from header lines begin with "/".
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

} // namespace

std::shared_ptr<NSHTTPCookie> NSHTTPCookie::make(Properties properties)
{
    if (properties.name.empty() && properties.value.empty())
        return nullptr;
    return std::make_shared<NSHTTPCookie>(Private {}, std::move(properties));
}

std::vector<std::shared_ptr<NSHTTPCookie>> NSHTTPCookie::cookiesWithResponseHeaderLines(
    const std::vector<std::string>& lines, const NSURL& url)
{
    std::vector<std::shared_ptr<NSHTTPCookie>> cookies;
    std::string host = lower(url.host());
    bool secureOrigin = isSecureOrigin(url);
    for (auto& line : lines) {
        auto semicolon = line.find(';');
        std::string pair = line.substr(0, semicolon);
        auto equals = pair.find('=');
        if (equals == std::string::npos)
            continue;
        Properties p;
        p.name = trim(pair.substr(0, equals));
        p.value = trim(pair.substr(equals + 1));
        if (p.name.empty())
            continue;
        p.domain = host;
        p.path = defaultPath(url);
        bool refused = false;
        // The last Domain counts: an earlier one, however wrong, is no part of the cookie.
        std::string domain;
        std::optional<Date> expires;
        std::optional<double> maxAge;
        std::string rest = semicolon == std::string::npos ? "" : line.substr(semicolon + 1);
        size_t start = 0;
        while (start <= rest.size() && !rest.empty()) {
            auto end = rest.find(';', start);
            std::string attribute
                = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            auto eq = attribute.find('=');
            // A flag such as "Secure" has no equals sign; eq is then npos and the whole attribute
            // becomes the key.
            std::string key = lower(trim(attribute.substr(0, eq)));
            std::string value = eq == std::string::npos ? "" : trim(attribute.substr(eq + 1));
            if (key == "domain" && !value.empty()) {
                domain = value;
            } else if (key == "path" && !value.empty() && value[0] == '/') {
                p.path = value;
            } else if (key == "expires") {
                expires = parseCookieDate(value);
            } else if (key == "max-age" && !value.empty()) {
                char* endp = nullptr;
                long long seconds = std::strtoll(value.c_str(), &endp, 10);
                // The number must reach the end of the value: "3600" counts, "3600s" leaves
                // Max-Age unset.
                if (endp && *endp == '\0')
                    maxAge = static_cast<double>(seconds);
            } else if (key == "secure") {
                p.secure = true;
            } else if (key == "httponly") {
                p.httpOnly = true;
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        if (!domain.empty()) {
            // A leading dot carries no meaning: ".example.com" and "example.com" give the same
            // cookie.
            if (domain[0] == '.')
                domain.erase(0, 1);
            domain = lower(domain);
            if (domain.find('.') == std::string::npos && domain != host)
                refused = true; // a top-level domain
            else if (!domainMatches(host, domain))
                refused = true;
            else if (!isIPAddress(host) && !cookieDomainAcceptable(host, domain))
                refused = true; // a cookie for every site under a public suffix
            else if (isIPAddress(host) || (domain == host && isPublicSuffix(domain))) {
                // Only this host itself: an address, or a name under which anyone may register.
                p.hostOnly = true;
            } else {
                p.domain = domain;
                p.hostOnly = false;
            }
        }
        // A plain-http answer could come from anyone on the way: it may not set what only
        // https is trusted with.
        if (refused || (p.secure && !secureOrigin))
            continue;
        // Max-Age wins over Expires, whichever came first in the line. Zero or less becomes a date
        // in the past, and the cookie is still returned, so that storing it removes the one it
        // replaces.
        if (maxAge)
            p.expiresDate = *maxAge <= 0
                ? Date::distantPast()
                : Date::fromTimeIntervalSince1970(Date::now().timeIntervalSince1970 + *maxAge);
        else if (expires)
            p.expiresDate = expires;
        if (auto cookie = make(std::move(p)))
            cookies.push_back(cookie);
    }
    return cookies;
}

bool NSHTTPCookie::matchesURL(const NSURL& url) const
{
    std::string host = lower(url.host());
    // A host-only cookie needs the very same host; the others also match hosts below their domain.
    if (_p.hostOnly ? host != lower(_p.domain) : !domainMatches(host, _p.domain))
        return false;
    std::string path = url.rawPath().empty() ? "/" : url.rawPath();
    if (!pathMatches(path, _p.path))
        return false;
    if (_p.secure && lower(url.scheme()) != "https")
        return false;
    return true;
}

std::shared_ptr<NSHTTPCookieStorage> NSHTTPCookieStorage::sharedHTTPCookieStorage()
{
    // The pointer is deliberately never deleted, so the store stays usable while other static
    // objects are destroyed at exit.
    static auto* storage
        = new std::shared_ptr<NSHTTPCookieStorage>(std::make_shared<NSHTTPCookieStorage>(Private {}));
    return *storage;
}

void NSHTTPCookieStorage::setCookie(const std::shared_ptr<NSHTTPCookie>& cookie)
{
    if (!cookie)
        return;
    std::lock_guard lock(_mutex);
    // Removal comes before the expiry check, because that is how an expired cookie deletes its
    // stored counterpart. A replacement goes to the end of the list.
    std::erase_if(_cookies, [&](auto& c) {
        return ::strcasecmp(c->domain().c_str(), cookie->domain().c_str()) == 0 && c->path() == cookie->path()
            && c->name() == cookie->name();
    });
    if (cookie->expiresDate()
        && cookie->expiresDate()->timeIntervalSince1970 <= Date::now().timeIntervalSince1970)
        return; // an expired cookie only removes the one it replaces
    _cookies.push_back(cookie);
}

std::vector<std::shared_ptr<NSHTTPCookie>> NSHTTPCookieStorage::setCookies(
    const std::vector<std::shared_ptr<NSHTTPCookie>>& cookies, const std::optional<NSURL>& url)
{
    std::vector<std::shared_ptr<NSHTTPCookie>> taken;
    // Without a URL the origin counts as secure, and the shadowing check below is skipped.
    bool secureOrigin = !url || isSecureOrigin(*url);
    for (auto& cookie : cookies) {
        if (!cookie)
            continue;
        if (!secureOrigin && !cookie->isSecure()) {
            // A plain-http answer may not replace or shadow a Secure cookie of the same name
            // whose domain overlaps and whose path covers it.
            std::lock_guard lock(_mutex);
            // Domains are compared both ways, as either may be the parent of the other. Paths go
            // one way: a Secure cookie on "/login" blocks a new one on "/login/en" but not one on
            // "/". The lock ends with this block, before setCookie takes it again.
            bool shadows = std::any_of(_cookies.begin(), _cookies.end(), [&](auto& c) {
                return c->isSecure() && c->name() == cookie->name()
                    && (domainMatches(c->domain(), cookie->domain())
                        || domainMatches(cookie->domain(), c->domain()))
                    && pathMatches(cookie->path(), c->path());
            });
            if (shadows)
                continue;
        }
        setCookie(cookie);
        // The result lists the cookies passed on to setCookie, including expired ones that only
        // removed something.
        taken.push_back(cookie);
    }
    return taken;
}

void NSHTTPCookieStorage::deleteCookie(const std::shared_ptr<NSHTTPCookie>& cookie)
{
    std::lock_guard lock(_mutex);
    // Matches the same object or another with equal domain, path and name, so a separately built
    // copy works too. The cookie must not be null.
    std::erase_if(_cookies, [&](auto& c) {
        return c == cookie
            || (c->domain() == cookie->domain() && c->path() == cookie->path()
                && c->name() == cookie->name());
    });
}

std::vector<std::shared_ptr<NSHTTPCookie>> NSHTTPCookieStorage::cookies() const
{
    std::lock_guard lock(_mutex);
    // The list is copied while the lock is held, so callers can iterate over it freely; the cookie
    // objects themselves are shared.
    return _cookies;
}

std::vector<std::shared_ptr<NSHTTPCookie>> NSHTTPCookieStorage::cookiesForURL(const NSURL& url) const
{
    std::vector<std::shared_ptr<NSHTTPCookie>> result;
    double now = Date::now().timeIntervalSince1970;
    {
        std::lock_guard lock(_mutex);
        // Expired cookies are passed over here but stay in the list.
        for (auto& c : _cookies)
            if (c->matchesURL(url) && (!c->expiresDate() || c->expiresDate()->timeIntervalSince1970 > now))
                result.push_back(c);
    }
    // Longer paths come first, so "/docs/api" precedes "/docs". The stable sort keeps cookies with
    // equally long paths in the order they were stored.
    std::stable_sort(
        result.begin(), result.end(), [](auto& a, auto& b) { return a->path().size() > b->path().size(); });
    return result;
}

void NSHTTPCookieStorage::removeAllCookies()
{
    std::lock_guard lock(_mutex);
    _cookies.clear();
}
