/*
 * Turns a method, a URL and a tree of parameters into a ready request, writing the parameters as a
 * query string, form body, JSON, property list or multipart form. The base serializer keeps
 * default headers and settings; its request building copies the settings, adds headers the request
 * lacks, then puts the parameters in the URL or the body, depending on the method. The JSON and
 * property-list serializers hand URL methods back to the base and write their own bodies for the
 * rest. Failures come back through an optional error pointer beside a request that is still
 * returned, so callers must look at the error, not at the result.
 */
#include "Libraries/URLLoading/ULURLRequestSerialization.h"

#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/ClassRegistry.h"

#include "Libraries/URLLoading/ULNetworking.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace {

// What the platform prints for a parameter's value.
std::string describe(const Value& value)
{
    // Text is taken as it is; the branches below give other kinds a fixed written form. A boolean
    // becomes "1" or "0", not "true" or "false".
    if (auto* text = value.string())
        return *text;
    if (value.isBoolean())
        return value.boolValue() ? "1" : "0";
    if (value.isInteger())
        return std::to_string(value.intValue());
    if (value.isReal()) {
        char text[64];
        // Fifteen significant digits hide binary rounding noise and drop trailing zeros: 0.1 + 0.2
        // prints as "0.3" and 2.0 as "2".
        std::snprintf(text, sizeof text, "%.15g", value.doubleValue());
        return text;
    }
    if (auto* data = value.data())
        return data->toString();
    return value.description();
}

// The bytes of UTF-8 text in the encoding; nullopt when the encoding cannot hold a character of
// it (the caller reports that: bytes of another encoding under its label would be misread). UTF-16
// and UTF-32 are written big-endian with no byte-order mark, as a reader of the "utf-16" or
// "utf-32" label takes them without one: a mark in front of every escaped key and value would be
// part of the text.
constexpr NSStringEncoding NSUnicodeStringEncodingValue = 10, NSUTF16BigEndianStringEncodingValue = 0x90000100,
                           NSUTF32StringEncodingValue = 0x8c000100, NSUTF32BigEndianStringEncodingValue = 0x98000100;

std::optional<std::string> encoded(const std::string& text, NSStringEncoding encoding)
{
    // Text is already held as UTF-8, so this case needs no conversion and cannot fail.
    if (encoding == NSUTF8StringEncodingValue)
        return text;
    if (encoding == NSUnicodeStringEncodingValue)
        encoding = NSUTF16BigEndianStringEncodingValue;
    else if (encoding == NSUTF32StringEncodingValue)
        encoding = NSUTF32BigEndianStringEncodingValue;
    auto data = dataFromStringWithEncoding(text, encoding);
    if (!data)
        return std::nullopt;
    return data->toString();
}

// Meant for error messages: an encoding without a registered name still gets a readable label made
// from its number.
std::string charsetName(NSStringEncoding encoding)
{
    return IANACharsetNameForEncoding(encoding).value_or("encoding " + std::to_string(encoding));
}

// The platform's error for text that an encoding cannot hold.
Error inapplicableEncoding(const std::string& what, NSStringEncoding encoding)
{
    // The encoding's number travels in the error's dictionary too, so a handler can read it
    // without parsing the message.
    return Error(NSCocoaErrorDomain, 517,
        Value::makeDictionary({ { NSLocalizedDescriptionKey,
                                    Value(what + " cannot be written in " + charsetName(encoding) + ".") },
            { "NSStringEncoding", Value(int64_t(encoding)) } }));
}

// Escaping works on the encoded bytes, not on characters, so the result depends on the encoding.
// "é" gives "%C3%A9" in UTF-8, while "A" in UTF-16 is the bytes 00 41 and gives "%00A". A space
// becomes "%20", not "+". nullopt means the encoding cannot hold the text.
std::optional<std::string> percentEscaped(
    const std::string& text, bool keepBrackets, NSStringEncoding encoding)
{
    static const char* hex = "0123456789ABCDEF";
    auto bytes = encoded(text, encoding);
    if (!bytes)
        return std::nullopt;
    std::string out;
    out.reserve(bytes->size());
    // The bytes must be unsigned: with a signed char, a byte such as 0xC3 would be negative and
    // the shift below would index before the start of the hex table.
    for (unsigned char c : *bytes) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~' || (keepBrackets && (c == '[' || c == ']'));
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            // High four bits first, then the low four: "&" is 0x26, which gives "2" and "6", so
            // "%26".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool isASCII(const std::string& text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// Rewrites other scripts in Latin letters, strips accents, then removes whatever is still not
// ASCII, so "é" becomes "e". If ICU cannot build the transliterator the text comes back unchanged
// and may still hold non-ASCII characters.
std::string toASCII(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> transliterator(icu::Transliterator::createInstance(
        "Any-Latin; Latin-ASCII; [:^ASCII:] Remove", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !transliterator)
        return text;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    transliterator->transliterate(unicode);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// Builds "name/version (model; iOS version; Scale/2.00)". The name is the bundle's executable, or
// its identifier when there is none, or else empty. A result with non-ASCII characters, as from a
// localized executable name, goes through toASCII before it is used as a header value.
std::string userAgent()
{
    auto bundle = NSBundle::mainBundle();
    Value info = bundle ? bundle->infoDictionary() : Value();
    std::string name = info[kCFBundleExecutableKey].isString() ? info[kCFBundleExecutableKey].stringValue()
                                                                 : bundle ? bundle->bundleIdentifier().value_or("") : "";
    std::string version = info[kCFBundleVersionKey].isString() ? info[kCFBundleVersionKey].stringValue() : "";
    auto device = UIDevice::currentDevice();
    char scale[32];
    std::snprintf(scale, sizeof scale, "%0.2f", double(UIScreen::mainScreen()->scale()));
    std::string text = name + "/" + version + " (" + device->model() + "; iOS " + device->systemVersion() + "; Scale/" + scale + ")";
    return isASCII(text) ? text : toASCII(text);
}

// Overwrites these settings on the request with the serializer's own. It is applied while
// requestWithMethod builds a new request; a request handed straight to requestBySerializingRequest
// keeps the settings it came with.
NSURLRequest copiedSettings(const ULHTTPRequestSerializer& serializer, NSURLRequest request)
{
    request.setAllowsCellularAccess(serializer.allowsCellularAccess());
    request.setCachePolicy(serializer.cachePolicy());
    request.setHTTPShouldHandleCookies(serializer.HTTPShouldHandleCookies());
    request.setHTTPShouldUsePipelining(serializer.HTTPShouldUsePipelining());
    request.setNetworkServiceType(serializer.networkServiceType());
    request.setTimeoutInterval(serializer.timeoutInterval());
    return request;
}

std::string upper(std::string text)
{
    // std::toupper is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

} // namespace

std::vector<std::string> ULPreferredLanguages()
{
    // The device's own list, in its order; a device that lists none is taken as English.
    auto languages = NSLocale::preferredLanguages();
    // Keeps the list from ever being empty, so the Accept-Language header built from it has at
    // least one entry.
    if (languages.empty())
        languages.push_back("en");
    return languages;
}

// Brackets stay readable in names because they carry the nesting, as in "user[name]". In a value
// they are plain data, so ULPercentEscapedQueryValue writes them as "%5B" and "%5D".
std::optional<std::string> ULPercentEscapedQueryKey(const std::string& text, NSStringEncoding encoding)
{
    return percentEscaped(text, true, encoding);
}
std::optional<std::string> ULPercentEscapedQueryValue(const std::string& text, NSStringEncoding encoding)
{
    return percentEscaped(text, false, encoding);
}

// Renders one pair as "name=value". Name and value are escaped separately so that the "=" between
// them stays literal, and the error says which of the two could not be encoded.
Result<std::string> ULQueryStringPair::URLEncodedStringValueWithEncoding(NSStringEncoding encoding) const
{
    std::string name = describe(field);
    auto escapedField = ULPercentEscapedQueryKey(name, encoding);
    if (!escapedField)
        return inapplicableEncoding("The parameter name \"" + name + "\"", encoding);
    // A nil value gives the bare name with no "=", while an empty string gives "name=", so the two
    // stay distinct.
    if (value.isNil())
        return *escapedField;
    auto escapedValue = ULPercentEscapedQueryValue(describe(value), encoding);
    if (!escapedValue)
        return inapplicableEncoding("The value of the parameter \"" + name + "\"", encoding);
    return *escapedField + "=" + *escapedValue;
}

// Inserts an already escaped query before the fragment. "/p?a=1#top" with "b=2" becomes
// "/p?a=1&b=2#top", and "/p?" with "b=2" becomes "/p?b=2", because a "?" at the very end needs no
// "&" after it.
std::string ULURLStringAppendingQuery(const std::string& URLString, const std::string& query)
{
    // The query ends where the fragment begins; it joins one already there with "&".
    size_t fragment = URLString.find('#');
    std::string head = URLString.substr(0, fragment);
    size_t mark = head.find('?');
    if (mark == std::string::npos)
        head += "?";
    else if (mark + 1 < head.size())
        head += "&";
    head += query;
    return fragment == std::string::npos ? head : head + URLString.substr(fragment);
}

// Walks the tree depth first and gives one pair per leaf, with the path to it spelled in the name.
// {a: {b: 1}, c: [2, 3]} under an empty key gives a[b]=1, c[]=2, c[]=3. Empty dictionaries and
// arrays leave no pair at all.
std::vector<ULQueryStringPair> ULFlattenedQueryPairs(const std::string& key, const Value& value)
{
    std::vector<ULQueryStringPair> pairs;
    if (auto* dictionary = value.dictionary()) {
        // The dictionary's keys are kept in byte order: the plain comparison of their texts.
        for (auto& [nestedKey, nestedValue] : *dictionary) {
            // A missing entry is dropped, but a null is a leaf like any other and keeps its pair.
            if (nestedValue.isMissing())
                continue;
            // Outermost names stand without brackets; only deeper levels are wrapped in them.
            auto nested = ULFlattenedQueryPairs(key.empty() ? nestedKey : key + "[" + nestedKey + "]", nestedValue);
            pairs.insert(pairs.end(), nested.begin(), nested.end());
        }
    } else if (auto* array = value.array()) {
        for (auto& element : *array) {
            // Elements share one name and carry no index, so their order in the array is kept only
            // by the order of the pairs.
            auto nested = ULFlattenedQueryPairs(key + "[]", element);
            pairs.insert(pairs.end(), nested.begin(), nested.end());
        }
    } else {
        pairs.push_back({ Value(key), value });
    }
    return pairs;
}

// Stops at the first pair the encoding cannot hold and returns its error, so a caller never gets a
// query with parameters left out.
Result<std::string> ULQueryStringFromParameters(const Value& parameters, NSStringEncoding encoding)
{
    std::string query;
    // A flag is used because the first pair may render as empty text. An empty pair followed by
    // a=1 must give "&a=1"; testing whether the query is still empty would lose that "&".
    bool first = true;
    for (auto& pair : ULFlattenedQueryPairs("", parameters)) {
        auto rendered = pair.URLEncodedStringValueWithEncoding(encoding);
        if (!rendered)
            return rendered.error();
        // Joined as they are: an empty pair (a null under an empty key) keeps its place.
        if (!first)
            query += '&';
        first = false;
        query += *rendered;
    }
    return query;
}

// MARK: HTTP

ULHTTPRequestSerializer::ULHTTPRequestSerializer()
{
    std::string languages;
    auto preferred = ULPreferredLanguages();
    for (size_t i = 0; i < preferred.size(); ++i) {
        // Weights fall by 0.1 per language: "en;q=1, fr;q=0.9" and so on. The loop ends once 0.5
        // has been written, so at most six languages are listed.
        float q = 1.0f - 0.1f * float(i);
        char entry[128];
        std::snprintf(entry, sizeof entry, "%s;q=%0.1g", preferred[i].c_str(), double(q));
        if (!languages.empty())
            languages += ", ";
        languages += entry;
        if (q <= 0.5f)
            break;
    }
    setValueForHTTPHeaderField(languages, "Accept-Language");
    setValueForHTTPHeaderField(userAgent(), "User-Agent");
}

std::shared_ptr<ULHTTPRequestSerializer> ULHTTPRequestSerializer::serializer() { return std::make_shared<ULHTTPRequestSerializer>(); }

TARVO_REGISTER_CLASS(ULHTTPRequestSerializer, NSObject);
TARVO_REGISTER_CLASS(ULJSONRequestSerializer, ULHTTPRequestSerializer);
TARVO_REGISTER_CLASS(ULPropertyListRequestSerializer, ULHTTPRequestSerializer);

// Archives the headers and the style number; a custom query block is not written. The keys must
// match those read in initWithCoder.
void ULHTTPRequestSerializer::encodeWithCoder(NSCoder& coder) const
{
    Value headers = Value::makeDictionary();
    for (auto& [field, value] : _headers)
        headers.set(field, Value(value));
    coder.encodeObject(headers, "mutableHTTPRequestHeaders");
    coder.encodeInteger(_queryStringSerializationStyle, "queryStringSerializationStyle");
}

bool ULHTTPRequestSerializer::initWithCoder(NSCoder& coder)
{
    Value headers = coder.decodeObjectForKey("mutableHTTPRequestHeaders");
    if (headers.isDictionary()) {
        // The constructor has already put in its default headers. They are cleared so that the
        // archived set replaces them and a default the user had removed does not return. When the
        // archive holds no header dictionary, the defaults stay.
        _headers.clear();
        for (auto& [field, value] : *headers.dictionary())
            if (value.isString())
                _headers.emplace_back(field, value.stringValue());
    }
    _queryStringSerializationStyle = unsigned(coder.decodeIntegerForKey("queryStringSerializationStyle"));
    return true;
}

// The base writes its part into the same coder under its own keys, so a key added here must not
// repeat one of those.
void ULJSONRequestSerializer::encodeWithCoder(NSCoder& coder) const
{
    ULHTTPRequestSerializer::encodeWithCoder(coder);
    coder.encodeInteger(_writingOptions, "writingOptions");
}

bool ULJSONRequestSerializer::initWithCoder(NSCoder& coder)
{
    _writingOptions = unsigned(coder.decodeIntegerForKey("writingOptions"));
    return ULHTTPRequestSerializer::initWithCoder(coder);
}

void ULPropertyListRequestSerializer::encodeWithCoder(NSCoder& coder) const
{
    ULHTTPRequestSerializer::encodeWithCoder(coder);
    coder.encodeInteger(_format, "format");
    coder.encodeInteger(_writeOptions, "writeOptions");
}

// Reads its own two fields first and leaves the headers, the query style and the return value to
// the base.
bool ULPropertyListRequestSerializer::initWithCoder(NSCoder& coder)
{
    _format = unsigned(coder.decodeIntegerForKey("format"));
    _writeOptions = unsigned(coder.decodeIntegerForKey("writeOptions"));
    return ULHTTPRequestSerializer::initWithCoder(coder);
}

std::shared_ptr<ULHTTPRequestSerializer> ULHTTPRequestSerializer::copy() const
{
    auto copy = std::make_shared<ULHTTPRequestSerializer>();
    // The new object starts with the constructor's default headers; assigning the whole list
    // replaces them, so headers removed from the source stay removed in the copy. Settings not
    // assigned here, such as the string encoding, start as in a new serializer.
    copy->_headers = _headers;
    copy->_queryStringSerializationStyle = _queryStringSerializationStyle;
    copy->_queryStringSerialization = _queryStringSerialization;
    return copy;
}

// Names match without regard to case, so setting "user-agent" changes the existing "User-Agent"
// entry, which keeps its spelling and place, and adds no second one. nullopt removes the entry, or
// does nothing if there is none.
void ULHTTPRequestSerializer::setValueForHTTPHeaderField(const std::optional<std::string>& value, const std::string& field)
{
    auto it = std::find_if(_headers.begin(), _headers.end(), [&](auto& entry) { return strcasecmp(entry.first.c_str(), field.c_str()) == 0; });
    if (!value) {
        if (it != _headers.end())
            _headers.erase(it);
    } else if (it != _headers.end()) {
        it->second = *value;
    } else {
        _headers.emplace_back(field, *value);
    }
}

std::optional<std::string> ULHTTPRequestSerializer::valueForHTTPHeaderField(const std::string& field) const
{
    for (auto& [name, value] : _headers)
        if (strcasecmp(name.c_str(), field.c_str()) == 0)
            return value;
    return std::nullopt;
}

// Joins the two with a colon and encodes the result: "a" and "b" give "a:b", sent as "Basic YTpi".
// The username must hold no colon, since the reader splits at the first one.
void ULHTTPRequestSerializer::setAuthorizationHeaderFieldWithUsername(const std::string& username, const std::string& password)
{
    setValueForHTTPHeaderField("Basic " + base64EncodedString(Data::fromString(username + ":" + password)), "Authorization");
}

void ULHTTPRequestSerializer::setAuthorizationHeaderFieldWithToken(const std::string& token)
{
    // Uses the same header field as the Basic form, so whichever of the two was set last replaces
    // the other.
    setValueForHTTPHeaderField("Token token=\"" + token + "\"", "Authorization");
}

void ULHTTPRequestSerializer::clearAuthorizationHeader() { setValueForHTTPHeaderField(std::nullopt, "Authorization"); }

void ULHTTPRequestSerializer::setQueryStringSerializationWithStyle(unsigned style)
{
    _queryStringSerializationStyle = style;
    // A block takes precedence over the style, so it has to be dropped for the chosen style to
    // take effect.
    _queryStringSerialization = nullptr;
}

void ULHTTPRequestSerializer::setQueryStringSerializationWithBlock(QueryStringSerialization block)
{
    // The stored style is left alone, so passing an empty function goes back to it.
    _queryStringSerialization = std::move(block);
}

NSURLRequest ULHTTPRequestSerializer::requestWithMethod(
    const std::string& method, const std::string& URLString, const Value& parameters, std::optional<Error>* error) const
{
    NSURLRequest request;
    // A URL that does not parse does not end the call. The request goes on without a URL, still
    // gets its headers and serialized parameters, and the error is reported if the caller gave a
    // place for it.
    auto url = NSURL::URLWithString(URLString);
    if (url)
        request.setURL(url->absoluteString());
    else if (error)
        *error = Error(ULNetworkingErrorDomain, NSURLErrorBadURL,
            Value::makeDictionary({ { NSLocalizedDescriptionKey, Value("The URL is not valid: " + URLString) }, { NSURLErrorFailingURLStringErrorKey, Value(URLString) } }));
    request.setHTTPMethod(method);
    request = copiedSettings(*this, std::move(request));
    std::optional<Error> serializationError;
    NSURLRequest serialized = requestBySerializingRequest(request, parameters, &serializationError);
    // The first error wins: a bad URL reported above is not overwritten by a serialization failure
    // that follows it.
    if (serializationError && error && !*error)
        *error = serializationError;
    return serialized;
}

NSURLRequest ULHTTPRequestSerializer::withDefaultHeaders(const NSURLRequest& request) const
{
    NSURLRequest copy = request;
    // Defaults only fill gaps: a header the request already carries keeps its own value.
    for (auto& [field, value] : _headers)
        if (!request.valueForHTTPHeaderField(field))
            copy.setValueForHTTPHeaderField(value, field);
    return copy;
}

bool ULHTTPRequestSerializer::encodesParametersInURI(const NSURLRequest& request) const
{
    // The method is put in upper case before the lookup, so "get" counts as "GET". Entries of the
    // set must therefore be in upper case themselves.
    return _methodsInURI.count(upper(request.HTTPMethod())) != 0;
}

NSURLRequest ULHTTPRequestSerializer::requestBySerializingRequest(
    const NSURLRequest& request, const Value& parameters, std::optional<Error>* error) const
{
    NSURLRequest copy = withDefaultHeaders(request);
    // Without parameters the request gets the default headers and nothing more: no Content-Type,
    // body or change to the URL.
    if (parameters.isMissing())
        return copy;
    std::string query;
    if (_queryStringSerialization) {
        // The block is given the request as the caller passed it, without the default headers.
        query = _queryStringSerialization(request, parameters, error);
    } else if (_queryStringSerializationStyle == 0) {
        // A parameter the encoding cannot hold is refused: neither the query nor a body is written.
        auto built = ULQueryStringFromParameters(parameters, _stringEncoding);
        if (!built) {
            if (error)
                *error = built.error();
            return copy;
        }
        query = std::move(*built);
    }
    if (encodesParametersInURI(request)) {
        // A request built from a bad URL has an empty one; appending to it would produce a string
        // made of the query alone.
        if (!copy.URL().empty())
            copy.setURL(ULURLStringAppendingQuery(copy.URL(), query));
    } else {
        // The built-in query is plain ASCII after escaping, but a block may return any text, so
        // this step can still fail.
        auto body = encoded(query, _stringEncoding);
        if (!body) {
            if (error)
                *error = inapplicableEncoding("The form body", _stringEncoding);
            return copy;
        }
        // Replaces a Content-Type the request already had, so the charset named here is the one
        // the body bytes were written in.
        copy.setValueForHTTPHeaderField("application/x-www-form-urlencoded; charset=" + IANACharsetNameForEncoding(_stringEncoding).value_or("utf-8"), "Content-Type");
        copy.setHTTPBody(Data::fromString(*body));
    }
    return copy;
}

NSURLRequest ULHTTPRequestSerializer::multipartFormRequestWithMethod(const std::string& method, const std::string& URLString,
    const Value& parameters, const std::function<void(ULMultipartFormData&)>& block, std::optional<Error>* error) const
{
    // An empty Value is passed in place of the parameters to keep them out of the URL and the form
    // body; they are added as parts below, ahead of those the block appends.
    NSURLRequest request = requestWithMethod(method, URLString, Value(), error);
    ULStreamingMultipartFormData formData(request, 4);
    if (!parameters.isMissing()) {
        for (auto& pair : ULFlattenedQueryPairs("", parameters)) {
            Data data;
            if (auto* bytes = pair.value.data()) {
                // Raw data goes into its part byte for byte, with no text encoding. A null matches
                // neither branch and yields a part with a name and no content.
                data = *bytes;
            } else if (!pair.value.isNull()) {
                auto text = encoded(describe(pair.value), _stringEncoding);
                if (!text) {
                    // Refused, as a form body is: the field's bytes would not be its text.
                    if (error && !*error)
                        *error = inapplicableEncoding(
                            "The value of the parameter \"" + describe(pair.field) + "\"", _stringEncoding);
                    // Only this field is left out; the remaining ones are still added, and the
                    // first error is the one the caller sees.
                    continue;
                }
                data = Data::fromString(*text);
            }
            formData.appendPartWithFormData(data, describe(pair.field));
        }
    }
    if (block)
        block(formData);
    return formData.requestByFinalizingMultipartFormData();
}

// Copies the request's body stream to a file in the background and returns at once a request
// without the stream. The file is complete only when the completion handler runs, on the main
// queue, with no error. The request needs a body stream: without one it comes back unchanged and
// the handler is not called.
NSURLRequest ULHTTPRequestSerializer::requestWithMultipartFormRequest(const NSURLRequest& request, const std::string& fileURL,
    std::function<void(const std::optional<Error>&)> completionHandler) const
{
    NSURLRequest copy = request;
    if (!request.HTTPBodyStream())
        return copy;
    auto input = request.HTTPBodyStream();
    auto url = NSURL::URLWithString(fileURL);
    // Accepts either a file URL or a plain path; whatever does not parse as a file URL is used as
    // the path itself.
    std::string path = url && url->isFileURL() ? url->path() : fileURL;
    // The work outlives this call, so the stream, path and handler are captured by value.
    DispatchQueue::global()->async([input, path, completionHandler = std::move(completionHandler)] {
        auto output = NSOutputStream::outputStreamToFileAtPath(path, false);
        output->open();
        input->open();
        std::optional<Error> error;
        uint8_t buffer[1024];
        for (;;) {
            long read = input->read(buffer, sizeof buffer);
            if (read < 0 || input->streamError()) {
                error = input->streamError().value_or(Error::make(NSURLErrorDomain, NSURLErrorUnknown, "Reading the body failed."));
                break;
            }
            // Zero means the end of the body, not a failure; errors were handled just above.
            if (read == 0)
                break;
            // Everything read must reach the file: a short write is written again, not dropped.
            long written = 0;
            while (written < read) {
                long n = output->write(buffer + written, size_t(read - written));
                // A write of zero bytes counts as a failure as well, otherwise this loop could
                // spin forever. After a normal short write, say 600 of 1024 bytes, the next round
                // offers the remaining 424 from offset 600.
                if (n <= 0 || output->streamError()) {
                    error = output->streamError().value_or(Error::make(NSURLErrorDomain, NSURLErrorCannotWriteToFile, "Writing the file failed."));
                    break;
                }
                written += n;
            }
            // The break in the write loop leaves only that loop; this one ends the copying.
            if (error)
                break;
        }
        // Both streams are closed after a failure too, and before the handler is queued, so the
        // handler does not meet a file still open for writing.
        output->close();
        input->close();
        if (completionHandler)
            DispatchQueue::main()->async([completionHandler, error] { completionHandler(error); });
    });
    // The background copy consumes the stream, so the returned request must not try to send it as
    // well.
    copy.setHTTPBodyStream(nullptr);
    return copy;
}

// MARK: JSON

std::shared_ptr<ULJSONRequestSerializer> ULJSONRequestSerializer::serializer() { return serializerWithWritingOptions(0); }

std::shared_ptr<ULJSONRequestSerializer> ULJSONRequestSerializer::serializerWithWritingOptions(unsigned options)
{
    auto serializer = std::make_shared<ULJSONRequestSerializer>();
    serializer->_writingOptions = options;
    return serializer;
}

std::shared_ptr<ULHTTPRequestSerializer> ULJSONRequestSerializer::copy() const { return serializerWithWritingOptions(_writingOptions); }

NSURLRequest ULJSONRequestSerializer::requestBySerializingRequest(
    const NSURLRequest& request, const Value& parameters, std::optional<Error>* error) const
{
    // Methods that carry parameters in the URL have no JSON form here; they get the base's query
    // string.
    if (encodesParametersInURI(request))
        return ULHTTPRequestSerializer::requestBySerializingRequest(request, parameters, error);
    NSURLRequest copy = withDefaultHeaders(request);
    if (parameters.isMissing())
        return copy;
    // The charset is fixed and does not follow the serializer's string encoding. The header is set
    // before the data is written, so it is present even when writing fails and no body is set.
    copy.setValueForHTTPHeaderField("application/json; charset=utf-8", "Content-Type");
    Result<Data> body = NSJSONSerialization::dataWithJSONObject(parameters, _writingOptions);
    if (body)
        copy.setHTTPBody(std::move(body.value()));
    else if (error)
        *error = body.error();
    return copy;
}

// MARK: Property list

std::shared_ptr<ULPropertyListRequestSerializer> ULPropertyListRequestSerializer::serializer() { return serializerWithFormat(100, 0); }

// A format of 200 selects the binary form when the body is written; other numbers, including the
// default 100, give XML.
std::shared_ptr<ULPropertyListRequestSerializer> ULPropertyListRequestSerializer::serializerWithFormat(unsigned format, unsigned writeOptions)
{
    auto serializer = std::make_shared<ULPropertyListRequestSerializer>();
    serializer->_format = format;
    serializer->_writeOptions = writeOptions;
    return serializer;
}

std::shared_ptr<ULHTTPRequestSerializer> ULPropertyListRequestSerializer::copy() const { return serializerWithFormat(_format, _writeOptions); }

namespace {

// XML 1.0 has no form for the control characters other than tab, line feed and carriage return:
// a text holding one would make a body no reader accepts. (The binary form holds them.)
bool holdsControlCharacterXMLCannotCarry(const Value& root)
{
    auto unwritable = [](std::string_view text) {
        return std::any_of(text.begin(), text.end(), [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return byte >= 0x01 && byte <= 0x1F && byte != '\t' && byte != '\n' && byte != '\r';
        });
    };
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The
    // pointers refer into the caller's tree, which must stay unchanged during the walk.
    std::vector<const Value*> pending { &root };
    while (!pending.empty()) {
        const Value* value = pending.back();
        pending.pop_back();
        if (auto text = value->string()) {
            if (unwritable(*text))
                return true;
        } else if (auto items = value->array()) {
            for (const auto& item : *items)
                pending.push_back(&item);
        } else if (auto dict = value->dictionary()) {
            for (const auto& [key, item] : *dict) {
                // Dictionary keys are written into the document as text too, so they are held to
                // the same rule as values.
                if (unwritable(key))
                    return true;
                pending.push_back(&item);
            }
        }
    }
    return false;
}

} // namespace

NSURLRequest ULPropertyListRequestSerializer::requestBySerializingRequest(
    const NSURLRequest& request, const Value& parameters, std::optional<Error>* error) const
{
    if (encodesParametersInURI(request))
        return ULHTTPRequestSerializer::requestBySerializingRequest(request, parameters, error);
    NSURLRequest copy = withDefaultHeaders(request);
    copy.setValueForHTTPHeaderField("application/x-plist; charset=utf-8", "Content-Type");
    auto format = _format == 200 ? NSPropertyListFormat::Binary : NSPropertyListFormat::XML;
    // Checked before writing, and for XML alone: a string with a vertical tab (0x0B) is refused
    // here but goes through in the binary form. The refused request keeps its headers and gets no
    // new body.
    if (format == NSPropertyListFormat::XML && holdsControlCharacterXMLCannotCarry(parameters)) {
        if (error) {
            Value info;
            info.set("NSDebugDescription",
                "A string holds a control character that an XML property list cannot carry");
            info.set(NSLocalizedDescriptionKey,
                "The data couldn't be written because it isn't in the correct format.");
            *error = Error(NSCocoaErrorDomain, 3852, std::move(info));
        }
        return copy;
    }
    Result<Data> body = NSPropertyListSerialization::dataWithPropertyList(parameters, format);
    if (body)
        copy.setHTTPBody(std::move(body.value()));
    else if (error)
        *error = body.error();
    return copy;
}
