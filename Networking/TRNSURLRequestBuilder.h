// TRNSURLRequestBuilder: turns a call's method type, URL text, parameters and header fields into
// one URL request. Use: make(), the four build... calls in any order, then finalRequest() once.
// - Type 0 (GET): the text pairs of a parameter dictionary become the query "?k=v&k=v&" (always
//   a trailing "&" after the last pair, a bare "?" without pairs); pairs whose key or value is
//   not text are left out. Each key and value is percent-escaped on its own (UTF-8, only the
//   unreserved characters A-Z a-z 0-9 - . _ ~ stay), so "&", "+", "=" and "#" in user text
//   cannot split a pair or cut the URL.
// - Type 1 (POST): the body is the parameter text itself, or the JSON text of a dictionary or
//   array; no parameters (or ones that cannot be written as JSON) give no body.
// - Any other type leaves the request as made: no method set, no URL.
// The URL text is escaped for characters that may not appear in a URL (space, non-ASCII, a "%"
// that does not start an escape, ...); a clean URL comes out byte for byte as it went in.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Net/NSURLRequest.h"

#include <memory>
#include <string>
#include <string_view>

class TRNSURLRequestBuilder final : public Object {
public:
    static std::shared_ptr<TRNSURLRequestBuilder> make();

    void buildRequestType(unsigned type) { _requestType = type; }
    void buildRequestUrlString(std::string urlString) { _urlString = std::move(urlString); }
    void buildRequestParameters(Value parameters) { _parameters = std::move(parameters); }
    // A dictionary of header name -> text value.
    void buildRequestHeaderFieldInfo(Value headerFieldInfo) { _headerFieldInfo = std::move(headerFieldInfo); }

    NSMutableURLRequest finalRequest();
    NSMutableURLRequest finalGETRequest();
    NSMutableURLRequest finalPOSTRequest();

    unsigned requestType() const { return _requestType; }
    const std::string& urlString() const { return _urlString; }
    const Value& parameters() const { return _parameters; }
    const Value& headerFieldInfo() const { return _headerFieldInfo; }

    // Escapes one query key, value or path input: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
    static std::string escapeComponent(std::string_view text);
    // Escapes what may not stand in a URL and keeps its delimiters and existing %XX escapes.
    static std::string escapeURL(std::string_view text);

private:
    TRNSURLRequestBuilder();
    void applyHeaderFields();

    NSMutableURLRequest _urlRequest;
    unsigned _requestType { 0 };
    std::string _urlString;
    Value _parameters;
    Value _headerFieldInfo;
};
