/*
 * Assembles a URL request from values collected beforehand. finalRequest picks the GET or POST
 * path by type; both set the method, URL and header fields on the same stored request and return
 * it. GET puts the parameters into the query, while POST puts them into the body.
 */
#include "Networking/TRNSURLRequestBuilder.h"

#include "Platform/Foundation/NSJSONSerialization.h"

#include <cctype>

TRNSURLRequestBuilder::TRNSURLRequestBuilder()
{
    _urlRequest.setHTTPShouldHandleCookies(true);
    // Left empty until a type is applied, so an unsupported type comes back without a method.
    _urlRequest.setHTTPMethod("");
}

std::shared_ptr<TRNSURLRequestBuilder> TRNSURLRequestBuilder::make()
{
    return std::shared_ptr<TRNSURLRequestBuilder>(new TRNSURLRequestBuilder);
}

static const char* kHexDigits = "0123456789ABCDEF";

// Splits the byte into two hex digits: 0x20 gives 2 and 0, so a space becomes "%20". The byte must
// be unsigned, or a non-ASCII one would index outside the table.
static void appendEscaped(std::string& out, unsigned char byte)
{
    out.push_back('%');
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 15]);
}

std::string TRNSURLRequestBuilder::escapeComponent(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out.push_back(char(c));
        else
            appendEscaped(out, c);
    }
    return out;
}

std::string TRNSURLRequestBuilder::escapeURL(std::string_view text)
{
    static constexpr std::string_view allowed = "!$&'()*+,-./:;=?@_~#[]";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        // A "%" is kept only before two hex digits. So "a b%20c" becomes "a%20b%20c" without
        // double escaping, while the sign in "100%" becomes "%25".
        bool existingEscape = c == '%' && i + 2 < text.size()
            && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]));
        if (c < 0x80
            && (std::isalnum(c) || allowed.find(char(c)) != std::string_view::npos || existingEscape))
            out.push_back(char(c));
        else
            appendEscaped(out, c);
    }
    return out;
}

void TRNSURLRequestBuilder::applyHeaderFields()
{
    if (auto fields = _headerFieldInfo.dictionary()) {
        for (auto& [name, value] : *fields) {
            // Fields whose value is not text are skipped without notice.
            if (auto text = value.string())
                _urlRequest.setValueForHTTPHeaderField(*text, name);
        }
    }
}

NSMutableURLRequest TRNSURLRequestBuilder::finalRequest()
{
    if (_requestType == 1)
        return finalPOSTRequest();
    if (_requestType == 0)
        return finalGETRequest();
    return _urlRequest;
}

NSMutableURLRequest TRNSURLRequestBuilder::finalGETRequest()
{
    _urlRequest.setHTTPMethod("GET");
    std::string query;
    if (auto pairs = _parameters.dictionary()) {
        for (auto& [key, value] : *pairs) {
            // Numbers are skipped, so callers convert them first: a = "1" with b = 2 as a number
            // gives only "a=1&".
            if (auto text = value.string())
                query += escapeComponent(key) + "=" + escapeComponent(*text) + "&";
        }
    }
    // A request whose URL text is missing stays without a URL and fails in transport.
    if (!_urlString.empty())
        _urlRequest.setURL(escapeURL(_urlString) + "?" + query);
    applyHeaderFields();
    return _urlRequest;
}

NSMutableURLRequest TRNSURLRequestBuilder::finalPOSTRequest()
{
    _urlRequest.setHTTPMethod("POST");
    if (!_urlString.empty())
        _urlRequest.setURL(escapeURL(_urlString));
    // Text is tested first and sent unchanged, so a caller can supply a body it has already
    // encoded.
    if (auto text = _parameters.string()) {
        _urlRequest.setHTTPBody(Data::fromString(*text));
    } else if (_parameters.isArray() || _parameters.isDictionary()) {
        auto json = NSJSONSerialization::stringWithJSONObject(_parameters);
        if (json.ok())
            _urlRequest.setHTTPBody(Data::fromString(*json));
    }
    applyHeaderFields();
    return _urlRequest;
}
