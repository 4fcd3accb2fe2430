// Request serializers: a method, a URL string and parameters become a request with the default
// headers, the query string or a form, JSON or property-list body, or a streamed multipart body.
// A serializer is configured on one thread and then read; it takes no lock. Failures come back
// through the error out-parameter; the request is always returned.
#pragma once

#include "Platform/Foundation/NSCoder.h"

#include "Libraries/URLLoading/ULMultipartFormData.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Net/NSURLRequest.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ULURLRequestSerialization {
public:
    virtual ~ULURLRequestSerialization() = default;
    virtual NSURLRequest requestBySerializingRequest(
        const NSURLRequest& request, const Value& parameters, std::optional<Error>* error) const = 0;
};

struct ULQueryStringPair {
    Value field;
    Value value;
    // An error (NSCocoaErrorDomain 517) when the encoding cannot hold the field or the value.
    Result<std::string> URLEncodedStringValueWithEncoding(NSStringEncoding encoding) const;
};

// Flattens parameters into pairs: dictionaries by sorted key as "key[nested]", arrays as
// "key[]", sets (arrays of a set's members are arrays here) member by member.
std::vector<ULQueryStringPair> ULFlattenedQueryPairs(const std::string& key, const Value& value);
// The pairs rendered and joined with "&"; the first pair the encoding cannot hold is an error.
Result<std::string> ULQueryStringFromParameters(
    const Value& parameters, NSStringEncoding encoding = NSUTF8StringEncodingValue);
// The default query-string escapes of the text's bytes in the encoding: everything but letters,
// digits and "-_.~" (and "[]" in keys); nullopt when the encoding cannot hold the text.
std::optional<std::string> ULPercentEscapedQueryKey(
    const std::string& text, NSStringEncoding encoding = NSUTF8StringEncodingValue);
std::optional<std::string> ULPercentEscapedQueryValue(
    const std::string& text, NSStringEncoding encoding = NSUTF8StringEncodingValue);
// The URL with the query added before any fragment, after "&" when it already has a query.
std::string ULURLStringAppendingQuery(const std::string& URLString, const std::string& query);

// Archived (NSCoding, keyed): the default headers ("mutableHTTPRequestHeaders") and the query
// style; subclasses add their options. Other settings come back as a new serializer has them.
class ULHTTPRequestSerializer : public Object, public ULURLRequestSerialization, public NSCoding {
public:
    using QueryStringSerialization = std::function<std::string(const NSURLRequest&, const Value&, std::optional<Error>*)>;

    static std::shared_ptr<ULHTTPRequestSerializer> serializer();
    static std::shared_ptr<ULHTTPRequestSerializer> make() { return serializer(); }
    virtual std::shared_ptr<ULHTTPRequestSerializer> copy() const;
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;

    void setValueForHTTPHeaderField(const std::optional<std::string>& value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    void setAuthorizationHeaderFieldWithUsername(const std::string& username, const std::string& password);
    void setAuthorizationHeaderFieldWithToken(const std::string& token);
    void clearAuthorizationHeader();

    void setQueryStringSerializationWithStyle(unsigned style);
    void setQueryStringSerializationWithBlock(QueryStringSerialization block);

    // An unparsable URL string gives a request without a URL and the error -1000.
    NSURLRequest requestWithMethod(const std::string& method, const std::string& URLString, const Value& parameters,
        std::optional<Error>* error = nullptr) const;
    NSURLRequest multipartFormRequestWithMethod(const std::string& method, const std::string& URLString,
        const Value& parameters, const std::function<void(ULMultipartFormData&)>& block,
        std::optional<Error>* error = nullptr) const;
    // Copies the request's body stream into the file in the background and returns the request
    // without its body stream at once; the handler runs on the main queue when the copy ends.
    NSURLRequest requestWithMultipartFormRequest(const NSURLRequest& request, const std::string& fileURL,
        std::function<void(const std::optional<Error>&)> completionHandler) const;

    NSURLRequest requestBySerializingRequest(
        const NSURLRequest& request, const Value& parameters, std::optional<Error>* error) const override;

    unsigned long stringEncoding() const { return _stringEncoding; }
    void setStringEncoding(unsigned long encoding) { _stringEncoding = encoding; }
    bool allowsCellularAccess() const { return _allowsCellularAccess; }
    void setAllowsCellularAccess(bool allows) { _allowsCellularAccess = allows; }
    NSURLRequestCachePolicy cachePolicy() const { return _cachePolicy; }
    void setCachePolicy(NSURLRequestCachePolicy policy) { _cachePolicy = policy; }
    bool HTTPShouldHandleCookies() const { return _HTTPShouldHandleCookies; }
    void setHTTPShouldHandleCookies(bool handle) { _HTTPShouldHandleCookies = handle; }
    bool HTTPShouldUsePipelining() const { return _HTTPShouldUsePipelining; }
    void setHTTPShouldUsePipelining(bool pipelining) { _HTTPShouldUsePipelining = pipelining; }
    unsigned long networkServiceType() const { return _networkServiceType; }
    void setNetworkServiceType(unsigned long type) { _networkServiceType = type; }
    double timeoutInterval() const { return _timeoutInterval; }
    void setTimeoutInterval(double seconds) { _timeoutInterval = seconds; }
    // The default headers, in the order first set.
    const ULHTTPHeaders& HTTPRequestHeaders() const { return _headers; }
    const std::set<std::string>& HTTPMethodsEncodingParametersInURI() const { return _methodsInURI; }
    void setHTTPMethodsEncodingParametersInURI(std::set<std::string> methods) { _methodsInURI = std::move(methods); }
    unsigned queryStringSerializationStyle() const { return _queryStringSerializationStyle; }

    ULHTTPRequestSerializer();

protected:
    // Mutable copy with the default headers the request lacks.
    NSURLRequest withDefaultHeaders(const NSURLRequest& request) const;
    bool encodesParametersInURI(const NSURLRequest& request) const;

private:
    unsigned long _stringEncoding { 4 };
    bool _allowsCellularAccess { true };
    NSURLRequestCachePolicy _cachePolicy { NSURLRequestUseProtocolCachePolicy };
    bool _HTTPShouldHandleCookies { true };
    bool _HTTPShouldUsePipelining { false };
    unsigned long _networkServiceType { 0 };
    double _timeoutInterval { 60 };
    ULHTTPHeaders _headers;
    std::set<std::string> _methodsInURI { "GET", "HEAD", "DELETE" };
    unsigned _queryStringSerializationStyle { 0 };
    QueryStringSerialization _queryStringSerialization;
};

class ULJSONRequestSerializer final : public ULHTTPRequestSerializer {
public:
    static std::shared_ptr<ULJSONRequestSerializer> serializer();
    static std::shared_ptr<ULJSONRequestSerializer> serializerWithWritingOptions(unsigned options);
    static std::shared_ptr<ULJSONRequestSerializer> make() { return serializer(); }
    std::shared_ptr<ULHTTPRequestSerializer> copy() const override;
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    NSURLRequest requestBySerializingRequest(
        const NSURLRequest& request, const Value& parameters, std::optional<Error>* error) const override;

    unsigned writingOptions() const { return _writingOptions; }
    void setWritingOptions(unsigned options) { _writingOptions = options; }

private:
    unsigned _writingOptions { 0 };
};

class ULPropertyListRequestSerializer final : public ULHTTPRequestSerializer {
public:
    // Format 100 is XML, 200 binary.
    static std::shared_ptr<ULPropertyListRequestSerializer> serializer();
    static std::shared_ptr<ULPropertyListRequestSerializer> serializerWithFormat(unsigned format, unsigned writeOptions);
    static std::shared_ptr<ULPropertyListRequestSerializer> make() { return std::make_shared<ULPropertyListRequestSerializer>(); }
    std::shared_ptr<ULHTTPRequestSerializer> copy() const override;
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    NSURLRequest requestBySerializingRequest(
        const NSURLRequest& request, const Value& parameters, std::optional<Error>* error) const override;

    unsigned format() const { return _format; }
    void setFormat(unsigned format) { _format = format; }
    unsigned writeOptions() const { return _writeOptions; }
    void setWriteOptions(unsigned options) { _writeOptions = options; }

private:
    unsigned _format { 0 };
    unsigned _writeOptions { 0 };
};

// The user's preferred languages, from LANGUAGE (a colon-separated list), else LANG.
std::vector<std::string> ULPreferredLanguages();
