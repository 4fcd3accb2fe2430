/*
 * Turns errors and responses into dictionary values, extends and searches chains of underlying
 * errors, and gives localised texts, media types and charsets. An underlying error is stored as
 * the dictionary ULErrorValue builds, and the chain search rebuilds it with ULErrorFromValue one
 * level at a time. The functions keep no state between calls, and a missing header or translation
 * gives an empty string or the key itself.
 */
#include "Libraries/URLLoading/ULNetworking.h"

#include "Platform/Foundation/NSBundle.h"

#include <algorithm>
#include <cctype>

Value ULErrorValue(const Error& error)
{
    return Value::makeDictionary({ { "domain", Value(error.domain) }, { "code", Value(error.code) }, { "userInfo", error.userInfo } });
}

std::optional<Error> ULErrorFromValue(const Value& value)
{
    // The domain string marks a dictionary as an error; a value without one gives none.
    if (!value.isDictionary() || !value["domain"].isString())
        return std::nullopt;
    return Error(value["domain"].stringValue(), long(value["code"].intValue()), value["userInfo"]);
}

Value ULResponseValue(const NSHTTPURLResponse& response)
{
    Value headers = Value::makeDictionary();
    for (auto& [name, value] : response.allHeaderFields())
        headers.set(name, Value(value));
    return Value::makeDictionary({ { "URL", Value(response.URL()) }, { "statusCode", Value(response.statusCode()) }, { "allHeaderFields", headers } });
}

std::optional<Error> ULAttachUnderlyingError(const std::optional<Error>& error, const std::optional<Error>& underlying)
{
    if (!error)
        return underlying;
    // An error that already names a cause keeps it, so the first one attached wins.
    if (!underlying || error->userInfo.find(NSUnderlyingErrorKey))
        return error;
    Error chained = *error;
    // A userInfo that is not a dictionary is dropped for an empty one, so there is a place for the
    // key.
    if (!chained.userInfo.isDictionary())
        chained.userInfo = Value::makeDictionary();
    chained.userInfo.set(NSUnderlyingErrorKey, ULErrorValue(*underlying));
    return chained;
}

bool ULErrorChainHasCode(const std::optional<Error>& error, long code)
{
    // For code 5 wrapping code 9, a search for 9 misses on the first pass and matches on the
    // second. Domains are not compared.
    std::optional<Error> current = error;
    // Chains are short; the bound only guards against a malformed one.
    for (int depth = 0; current && depth < 64; ++depth) {
        if (current->code == code)
            return true;
        const Value* underlying = current->userInfo.find(NSUnderlyingErrorKey);
        // A value that is not an error dictionary ends the walk as a missing key does.
        current = underlying ? ULErrorFromValue(*underlying) : std::nullopt;
    }
    return false;
}

std::string ULLocalizedString(const std::string& key)
{
    auto bundle = NSBundle::mainBundle();
    if (!bundle)
        return key;
    std::string text = bundle->localizedStringForKey(key, "", "ULNetworking");
    // An empty translation counts as none.
    return text.empty() ? key : text;
}

static std::string lowerTrimmed(std::string_view text)
{
    // The casts matter: isspace and tolower are undefined for a negative char, which bytes above
    // 127 can be.
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::string out(text.substr(begin, end - begin));
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string ULMIMEType(const NSHTTPURLResponse& response)
{
    auto type = response.valueForHTTPHeaderField("Content-Type");
    if (!type)
        return {};
    // Without a semicolon find gives npos and the whole header is kept; "Text/HTML; charset=utf-8"
    // gives "text/html".
    return lowerTrimmed(std::string_view(*type).substr(0, type->find(';')));
}

std::string ULTextEncodingName(const NSHTTPURLResponse& response)
{
    auto type = response.valueForHTTPHeaderField("Content-Type");
    if (!type)
        return {};
    size_t at = 0;
    while ((at = type->find(';', at)) != std::string::npos) {
        // Steps past the semicolon, or the next find would return the same one for ever.
        ++at;
        size_t end = type->find(';', at);
        std::string parameter(type->substr(at, end == std::string::npos ? std::string::npos : end - at));
        auto equals = parameter.find('=');
        if (equals != std::string::npos && lowerTrimmed(std::string_view(parameter).substr(0, equals)) == "charset") {
            std::string value = lowerTrimmed(std::string_view(parameter).substr(equals + 1));
            // The size test keeps a lone quote, both front and back, from passing as a pair. A
            // quoted "UTF-8" comes out as utf-8.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

std::string ULLocalizedStringForStatusCode(long statusCode)
{
    switch (statusCode) {
    case 100: return "continue";
    case 101: return "switching protocols";
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 203: return "non-authoritative information";
    case 204: return "no content";
    case 205: return "reset content";
    case 206: return "partial content";
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 305: return "needs proxy";
    case 307: return "temporarily redirected";
    case 308: return "permanently redirected";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 402: return "payment required";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 406: return "unacceptable";
    case 407: return "proxy authentication required";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 410: return "no longer exists";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request too large";
    case 414: return "requested URL too long";
    case 415: return "unsupported media type";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    case 505: return "unsupported version";
    // Codes without a phrase of their own fall to the ranges below: 418 gives "client error".
    default: break;
    }
    if (statusCode >= 100 && statusCode < 200)
        return "informational";
    if (statusCode >= 200 && statusCode < 300)
        return "success";
    if (statusCode >= 300 && statusCode < 400)
        return "redirected";
    if (statusCode >= 400 && statusCode < 500)
        return "client error";
    if (statusCode >= 500 && statusCode < 600)
        return "server error";
    // Codes outside 100 to 599, such as 0 or 700, get the same text as the 5xx range.
    return "server error";
}
