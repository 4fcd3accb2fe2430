/*
 * Builds, signs and interprets S3 requests. Each kind of request supplies its URL, its canonical
 * resource and its extra headers, and the base class turns them into an Authorization header by
 * HMAC-SHA1. An XML reply goes through an event parser: the callbacks keep a stack of open
 * elements and the text of the latest one, and the subclasses make buckets or objects of them.
 * Keys come from the request or else from a shared pair. Fields must be set before the URL is
 * built, because a URL already present is kept.
 */
#include "Libraries/HTTPRequest/HRS3Request.h"

#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSTimeZone.h"

#include <cstdio>

namespace {

// Must be held while using the three strings below, as their functions hand out bare references.
// The strings are never freed, so a thread still working at exit finds them.
std::mutex sharedLock;
std::string& sharedKey()
{
    static auto* key = new std::string();
    return *key;
}
std::string& sharedSecret()
{
    static auto* key = new std::string();
    return *key;
}
std::string& host()
{
    static auto* value = new std::string("s3.amazonaws.com");
    return *value;
}

// Per thread, as formatters are not shared between threads.
NSDateFormatter& formatter(bool request)
{
    thread_local std::shared_ptr<NSDateFormatter> requestFormatter, responseFormatter;
    auto& slot = request ? requestFormatter : responseFormatter;
    if (!slot) {
        slot = NSDateFormatter::make();
        // A fixed locale keeps day and month names in English whatever the user's settings, as an
        // HTTP date needs.
        slot->setLocale("en_US_POSIX");
        slot->setTimeZone(NSTimeZone::timeZoneWithName("UTC"));
        // The reply pattern holds '.000Z' as literal text, so it describes whole seconds only.
        slot->setDateFormat(request ? "EEE, d MMM yyyy HH:mm:ss Z" : "yyyy-MM-dd'T'HH:mm:ss'.000Z'");
    }
    return *slot;
}

// Works byte by byte, so a UTF-8 character becomes several escapes: a space gives %20, an e with
// an acute accent %C3%A9. The test against 0x80 stops isalnum from passing bytes that some locale
// counts as letters. keepSlash leaves path separators readable.
std::string escape(const std::string& text, bool keepSlash)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '_' || (keepSlash && c == '/'))
            out.push_back(static_cast<char>(c));
        else
            out += { '%', hex[c >> 4], hex[c & 15] };
    }
    return out;
}

} // namespace

// MARK: Records

std::string HRS3Bucket::description() const
{
    return "Name: " + name + " creationDate: " + (creationDate ? HRS3Request::requestDateString(*creationDate) : std::string("(null)"))
        + " ownerID: " + ownerID + " ownerName: " + ownerName;
}

std::string HRS3BucketObject::description() const
{
    return "Key: " + key + " lastModified: " + (lastModified ? HRS3Request::requestDateString(*lastModified) : std::string("(null)"))
        + " ETag: " + ETag + " size: " + std::to_string(size) + " ownerID: " + ownerID + " ownerName: " + ownerName;
}

std::shared_ptr<HRS3ObjectRequest> HRS3BucketObject::GETRequest() const { return HRS3ObjectRequest::requestWithBucket(bucket, key); }

std::shared_ptr<HRS3ObjectRequest> HRS3BucketObject::PUTRequestWithFile(const std::string& path) const
{
    return HRS3ObjectRequest::PUTRequestForFile(path, bucket, key);
}

std::shared_ptr<HRS3ObjectRequest> HRS3BucketObject::DELETERequest() const { return HRS3ObjectRequest::DELETERequestWithBucket(bucket, key); }

// MARK: Base

HRS3Request::HRS3Request(Private p, std::optional<NSURL> url) : HRHTTPRequest(p, std::move(url))
{
    setPersistentConnectionTimeoutSeconds(20);
}

// Each accessor locks for its own field only, so two calls in a row are not one atomic read.
std::string HRS3Request::accessKey() const
{
    std::lock_guard lock(_s3Lock);
    return _accessKey;
}
void HRS3Request::setAccessKey(std::string key)
{
    std::lock_guard lock(_s3Lock);
    _accessKey = std::move(key);
}
std::string HRS3Request::secretAccessKey() const
{
    std::lock_guard lock(_s3Lock);
    return _secretAccessKey;
}
void HRS3Request::setSecretAccessKey(std::string key)
{
    std::lock_guard lock(_s3Lock);
    _secretAccessKey = std::move(key);
}
std::string HRS3Request::dateString() const
{
    std::lock_guard lock(_s3Lock);
    return _dateString;
}
void HRS3Request::setDateString(std::string value)
{
    std::lock_guard lock(_s3Lock);
    _dateString = std::move(value);
}
// Kept as text, so that the Date header and the signed string use the same characters.
void HRS3Request::setDate(Date date) { setDateString(requestDateString(date)); }
std::string HRS3Request::accessPolicy() const
{
    std::lock_guard lock(_s3Lock);
    return _accessPolicy;
}
void HRS3Request::setAccessPolicy(std::string policy)
{
    std::lock_guard lock(_s3Lock);
    _accessPolicy = std::move(policy);
}
std::string HRS3Request::requestScheme() const
{
    std::lock_guard lock(_s3Lock);
    return _requestScheme;
}
void HRS3Request::setRequestScheme(std::string scheme)
{
    std::lock_guard lock(_s3Lock);
    _requestScheme = std::move(scheme);
}

std::string HRS3Request::sharedAccessKey()
{
    std::lock_guard lock(sharedLock);
    return sharedKey();
}
void HRS3Request::setSharedAccessKey(std::string key)
{
    std::lock_guard lock(sharedLock);
    sharedKey() = std::move(key);
}
std::string HRS3Request::sharedSecretAccessKey()
{
    std::lock_guard lock(sharedLock);
    return sharedSecret();
}
void HRS3Request::setSharedSecretAccessKey(std::string key)
{
    std::lock_guard lock(sharedLock);
    sharedSecret() = std::move(key);
}
std::string HRS3Request::S3Host()
{
    std::lock_guard lock(sharedLock);
    return host();
}
void HRS3Request::setS3Host(std::string value)
{
    std::lock_guard lock(sharedLock);
    host() = std::move(value);
}

// The date string is not passed on here. A copy without one is dated when its own headers are
// built.
void HRS3Request::copyS3PropertiesTo(HRS3Request& other) const
{
    copyPropertiesTo(other);
    other.setAccessKey(accessKey());
    other.setSecretAccessKey(secretAccessKey());
    other.setAccessPolicy(accessPolicy());
    other.setRequestScheme(requestScheme());
}

// makeRequestOfSameClass is expected to give the caller's own class; the static casts in the two
// overrides below depend on that. The keys go along because the HEAD is signed on its own.
std::shared_ptr<HRHTTPRequest> HRS3Request::HEADRequest()
{
    auto head = makeRequestOfSameClass();
    setUpHEADRequest(*head);
    head->setAccessKey(accessKey());
    head->setSecretAccessKey(secretAccessKey());
    return head;
}

std::shared_ptr<HRHTTPRequest> HRS3BucketRequest::HEADRequest()
{
    auto head = std::static_pointer_cast<HRS3BucketRequest>(HRS3Request::HEADRequest());
    // The bucket is part of the signed resource, so it must match the request this HEAD stands
    // for.
    head->bucket = bucket;
    return head;
}

std::shared_ptr<HRHTTPRequest> HRS3ObjectRequest::HEADRequest()
{
    auto head = std::static_pointer_cast<HRS3ObjectRequest>(HRS3Request::HEADRequest());
    // Both parts of the signed path are needed here, the key as well as the bucket.
    head->key = key;
    head->bucket = bucket;
    return head;
}

// Gives the raw 20-byte digest; buildRequestHeaders turns it into Base64.
Data HRS3Request::HMACSHA1withKey(const std::string& key, const std::string& string) { return hmac(DigestAlgorithm::SHA1, key, string); }

// Escapes a key but keeps its slashes, and adds a leading one if missing: "my cat.jpg" gives
// "/my%20cat.jpg", "/a/b" stays as it is, and no key or an empty one gives "/". The URL and the
// signed resource both use this, which keeps them in step.
std::string HRS3Request::stringByURLEncodingForS3Path(const std::optional<std::string>& key)
{
    if (!key)
        return "/";
    std::string path = escape(*key, true);
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    return path;
}

// Slashes are escaped too, since this is for query values: "a/b" becomes "a%2Fb".
std::string HRS3Request::encodeValue(const std::string& value) { return escape(value, false); }

std::string HRS3Request::requestDateString(Date date) { return formatter(true).stringFromDate(date); }

std::optional<Date> HRS3Request::responseDate(const std::string& text) { return formatter(false).dateFromString(text); }

// What this returns is both signed and sent, so a header added in an override needs no other step.
// An empty policy adds nothing.
std::map<std::string, std::string> HRS3Request::S3Headers()
{
    std::map<std::string, std::string> headers;
    if (auto policy = accessPolicy(); !policy.empty())
        headers["x-amz-acl"] = policy;
    return headers;
}

// The root path, for a request that names no bucket.
std::string HRS3Request::canonicalizedResource() { return "/"; }

// The lines are method, Content-MD5, Content-Type and date; the middle two are empty here, hence
// three newlines after the method. Each x-amz line already ends in a newline, so the resource
// follows with no separator.
std::string HRS3Request::stringToSignForHeaders(const std::string& amzHeaders, const std::string& resource)
{
    return requestMethod() + "\n\n\n" + dateString() + "\n" + amzHeaders + resource;
}

// The URL waits until the start because the factories return a request whose fields the caller may
// still change.
void HRS3Request::prepareToStart()
{
    if (!url())
        buildURL();
}

// Signs the request. The date has to be fixed before the string to sign is made, and the extra
// headers are sent with the same values that were signed; a difference in either would make the
// service reject the signature.
void HRS3Request::buildRequestHeaders()
{
    // Headers can be asked for before the request starts, so the URL may still be missing.
    if (!url())
        buildURL();
    // Headers built earlier stay as they are, signature included, instead of being added twice.
    if (haveBuiltRequestHeaders())
        return;
    HRHTTPRequest::buildRequestHeaders();
    // The two keys fall back separately: a request with only an access key of its own is signed
    // with the shared secret.
    std::string access = accessKey().empty() ? sharedAccessKey() : accessKey();
    std::string secret = secretAccessKey().empty() ? sharedSecretAccessKey() : secretAccessKey();
    // A date set by the caller is kept; only an empty one is filled with the current time.
    if (dateString().empty())
        setDate(Date::now());
    addRequestHeader("Date", dateString());
    std::string resource = canonicalizedResource();
    std::string amz;
    // std::map keeps the names in ascending order.
    for (const auto& [name, value] : S3Headers()) {
        // The signed text needs lower-case names, while the header goes out as the map spells it.
        // A policy of "private" adds the line "x-amz-acl:private".
        std::string lower = name;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        amz += lower + ":" + value + "\n";
        addRequestHeader(name, value);
    }
    // For an object PUT, stringToSignForHeaders also adds the Content-Type header that it signs,
    // so this call does more than return text.
    std::string signature = base64forData(HMACSHA1withKey(secret, stringToSignForHeaders(amz, resource)));
    addRequestHeader("Authorization", "AWS " + access + ":" + signature);
}

// MARK: Replies

bool HRS3Request::prepareToFinish()
{
    // The result is false when the request has an error after parsing or is being tried again, and
    // true when it may finish.
    const auto& headers = responseHeaders();
    if (!headers)
        return true;
    auto type = headers->find("Content-Type");
    auto body = responseData();
    // Only a body labelled exactly application/xml is parsed. Other types and empty replies finish
    // untouched.
    if (type == headers->end() || type->second != "application/xml" || !body || body->empty())
        return true;
    // A retry comes through here again on the same object, and an aborted parse leaves open
    // elements on the stack, so the state is cleared first.
    _currentXMLElementStack.clear();
    _currentXMLElementContent.clear();
    _retried = false;
    auto parser = NSXMLParser::make(*body);
    parser->setDelegate(std::static_pointer_cast<HRS3Request>(shared_from_this()));
    parser->setShouldProcessNamespaces(false);
    parser->setShouldReportNamespacePrefixes(false);
    // Keeps a reply from making the parser load outside files or addresses.
    parser->setShouldResolveExternalEntities(false);
    parser->parse();
    // parse() returns after the callbacks have run, so both the retry flag and the error are
    // settled by now.
    return !_retried && !error();
}

void HRS3Request::parserDidStartElement(NSXMLParser&, const std::string& name, const std::map<std::string, std::string>&)
{
    // Clearing at each start means that, when an element without children ends, the text is its
    // own. Text of a parent is lost once a child opens, so only such leaf elements are read.
    _currentXMLElementContent.clear();
    _currentXMLElementStack.push_back(name);
}

// The parser may deliver one text in several pieces, so they are joined.
void HRS3Request::parserFoundCharacters(NSXMLParser&, const std::string& characters) { _currentXMLElementContent += characters; }

// Handles the error replies common to all requests and pops the ended element. Overrides pop for
// the names they take themselves and call this for the others, so that each element leaves the
// stack once.
void HRS3Request::parserDidEndElement(NSXMLParser& parser, const std::string& name)
{
    if (name == "Message") {
        failWithError(HRMakeError(HRRequestTimedOutErrorType, _currentXMLElementContent));
    } else if (name == "Code" && _currentXMLElementContent == "RequestTimeout") {
        // S3 sends Code ahead of Message, so aborting here keeps the Message from failing a
        // request that is being retried. If no retry is granted, parsing goes on and the Message
        // reports the failure.
        if (retryOnNewConnection()) {
            _retried = true;
            parser.abortParsing();
            return;
        }
    }
    if (!_currentXMLElementStack.empty())
        _currentXMLElementStack.pop_back();
}

void HRS3Request::parserParseErrorOccurred(NSXMLParser&, const Error& error)
{
    // The parser's own error travels along as the underlying one.
    failWithError(HRMakeError(HRConnectionFailureErrorType, "Parsing the resposnse failed", HRErrorValue(error)));
}

// MARK: Service

std::shared_ptr<HRS3ServiceRequest> HRS3ServiceRequest::serviceRequest()
{
    return std::make_shared<HRS3ServiceRequest>(Private {}, std::nullopt);
}

void HRS3ServiceRequest::buildURL() { setURL(NSURL::URLWithString(requestScheme() + "://" + S3Host())); }

std::vector<HRS3Bucket> HRS3ServiceRequest::buckets() const
{
    // Returns a copy made under the lock, as the parser callbacks may be adding buckets on another
    // thread.
    std::lock_guard lock(_resultLock);
    return _buckets;
}

void HRS3ServiceRequest::parserDidStartElement(NSXMLParser& parser, const std::string& name, const std::map<std::string, std::string>& attributes)
{
    // The owner is copied in at this point, so the reply must name the owner before its first
    // bucket.
    if (name == "Bucket")
        _currentBucket = HRS3Bucket::bucketWithOwnerID(_ownerID, _ownerName);
    HRS3Request::parserDidStartElement(parser, name, attributes);
}

void HRS3ServiceRequest::parserDidEndElement(NSXMLParser& parser, const std::string& name)
{
    // The bucket is published only when its element closes, so a reader of buckets() does not see
    // one half filled.
    if (name == "Bucket" && _currentBucket) {
        std::lock_guard lock(_resultLock);
        _buckets.push_back(*_currentBucket);
        _currentBucket.reset();
    } else if (name == "Name" && _currentBucket) {
        _currentBucket->name = _currentXMLElementContent;
    } else if (name == "CreationDate" && _currentBucket) {
        _currentBucket->creationDate = responseDate(_currentXMLElementContent);
    } else if (name == "ID") {
        _ownerID = _currentXMLElementContent;
    } else if (name == "DisplayName") {
        _ownerName = _currentXMLElementContent;
    } else {
        HRS3Request::parserDidEndElement(parser, name);
        // The base class has already popped the element; going on to the pop below would remove
        // its parent too.
        return;
    }
    if (!_currentXMLElementStack.empty())
        _currentXMLElementStack.pop_back();
}

// MARK: Buckets

std::shared_ptr<HRS3BucketRequest> HRS3BucketRequest::requestWithBucket(const std::string& bucket)
{
    auto request = std::make_shared<HRS3BucketRequest>(Private {}, std::nullopt);
    request->bucket = bucket;
    return request;
}

std::shared_ptr<HRS3BucketRequest> HRS3BucketRequest::requestWithBucket(const std::string& bucket, const std::string& subResource)
{
    auto request = requestWithBucket(bucket);
    // Goes into the URL and the signed resource as given, without escaping, so it must already be
    // fit for a URL.
    request->subResource = subResource;
    return request;
}

std::shared_ptr<HRS3BucketRequest> HRS3BucketRequest::PUTRequestWithBucket(const std::string& bucket)
{
    auto request = requestWithBucket(bucket);
    request->setRequestMethod("PUT");
    return request;
}

std::shared_ptr<HRS3BucketRequest> HRS3BucketRequest::DELETERequestWithBucket(const std::string& bucket)
{
    auto request = requestWithBucket(bucket);
    request->setRequestMethod("DELETE");
    return request;
}

std::shared_ptr<HRHTTPRequest> HRS3BucketRequest::copy() const
{
    // The current URL goes along. If it was already built, fields changed on the copy do not
    // rebuild it, because prepareToStart acts only when there is none. The listing results are not
    // copied.
    auto r = std::make_shared<HRS3BucketRequest>(Private {}, url());
    copyS3PropertiesTo(*r);
    r->bucket = bucket, r->subResource = subResource, r->prefix = prefix, r->marker = marker;
    r->maxResultCount = maxResultCount, r->delimiter = delimiter;
    return r;
}

std::vector<HRS3BucketObject> HRS3BucketRequest::objects() const
{
    std::lock_guard lock(_resultLock);
    return _objects;
}

std::vector<std::string> HRS3BucketRequest::commonPrefixes() const
{
    std::lock_guard lock(_resultLock);
    return _commonPrefixes;
}

// Puts the bucket in front of the host name and the listing options in the query. With prefix
// "a/b" and a count of 50 the query is "?prefix=a%2Fb&max-keys=50"; with a sub-resource "acl" it
// is "/?acl&prefix=a%2Fb&max-keys=50".
void HRS3BucketRequest::buildURL()
{
    std::string text = requestScheme() + "://" + bucket + "." + S3Host();
    if (!subResource.empty())
        text += "/?" + subResource;
    std::vector<std::string> parameters;
    if (!prefix.empty())
        parameters.push_back("prefix=" + encodeValue(prefix));
    if (!marker.empty())
        parameters.push_back("marker=" + encodeValue(marker));
    if (!delimiter.empty())
        parameters.push_back("delimiter=" + encodeValue(delimiter));
    // As an int: a count above 32767 must not wrap negative.
    if (maxResultCount > 0)
        parameters.push_back("max-keys=" + std::to_string(maxResultCount));
    if (!parameters.empty()) {
        std::string joined;
        for (size_t i = 0; i < parameters.size(); ++i)
            joined += (i ? "&" : "") + parameters[i];
        text += (subResource.empty() ? "?" : "&") + joined;
    }
    setURL(NSURL::URLWithString(text));
}

// Names the bucket as a path although the URL has it in the host, as the signing scheme asks.
// Listing options such as the prefix are left out and only the sub-resource is signed:
// "/photos/?acl".
std::string HRS3BucketRequest::canonicalizedResource() { return subResource.empty() ? "/" + bucket + "/" : "/" + bucket + "/?" + subResource; }

void HRS3BucketRequest::parserDidStartElement(NSXMLParser& parser, const std::string& name, const std::map<std::string, std::string>& attributes)
{
    if (name == "Contents")
        _currentObject = HRS3BucketObject::objectWithBucket(bucket);
    HRS3Request::parserDidStartElement(parser, name, attributes);
}

void HRS3BucketRequest::parserDidEndElement(NSXMLParser& parser, const std::string& name)
{
    // The ended element is still on top of the stack, so its parent is the one below. This tells a
    // Prefix inside CommonPrefixes from the one at the top of the reply that repeats the request's
    // own prefix.
    std::string parent = _currentXMLElementStack.size() >= 2 ? _currentXMLElementStack[_currentXMLElementStack.size() - 2] : "";
    // Everything that tests _currentObject applies only between the start and end of Contents; an
    // ID or DisplayName elsewhere falls through to the base class.
    if (name == "Contents" && _currentObject) {
        std::lock_guard lock(_resultLock);
        _objects.push_back(*_currentObject);
        _currentObject.reset();
    } else if (_currentObject && name == "Key") {
        _currentObject->key = _currentXMLElementContent;
    } else if (_currentObject && name == "ETag") {
        _currentObject->ETag = _currentXMLElementContent;
    } else if (_currentObject && name == "ID") {
        _currentObject->ownerID = _currentXMLElementContent;
    } else if (_currentObject && name == "DisplayName") {
        _currentObject->ownerName = _currentXMLElementContent;
    } else if (_currentObject && name == "LastModified") {
        _currentObject->lastModified = responseDate(_currentXMLElementContent);
    } else if (_currentObject && name == "Size") {
        // Read as 64 bits, so sizes above 4 GB fit. Text without a leading number gives 0.
        _currentObject->size = std::strtoull(_currentXMLElementContent.c_str(), nullptr, 10);
    } else if (name == "Prefix" && parent == "CommonPrefixes") {
        std::lock_guard lock(_resultLock);
        _commonPrefixes.push_back(_currentXMLElementContent);
    } else if (name == "IsTruncated") {
        _isTruncated = _currentXMLElementContent == "true";
    } else {
        HRS3Request::parserDidEndElement(parser, name);
        return;
    }
    if (!_currentXMLElementStack.empty())
        _currentXMLElementStack.pop_back();
}

// MARK: Objects

std::shared_ptr<HRS3ObjectRequest> HRS3ObjectRequest::requestWithBucket(const std::string& bucket, const std::string& key)
{
    auto request = std::make_shared<HRS3ObjectRequest>(Private {}, std::nullopt);
    request->bucket = bucket;
    request->key = key;
    return request;
}

std::shared_ptr<HRS3ObjectRequest> HRS3ObjectRequest::requestWithBucket(const std::string& bucket, const std::string& key, const std::string& subResource)
{
    auto request = requestWithBucket(bucket, key);
    request->subResource = subResource;
    return request;
}

std::shared_ptr<HRS3ObjectRequest> HRS3ObjectRequest::PUTRequestForData(const Data& data, const std::string& bucket, const std::string& key)
{
    auto request = requestWithBucket(bucket, key);
    request->appendPostData(data);
    request->setRequestMethod("PUT");
    return request;
}

std::shared_ptr<HRS3ObjectRequest> HRS3ObjectRequest::PUTRequestForFile(const std::string& path, const std::string& bucket, const std::string& key)
{
    auto request = requestWithBucket(bucket, key);
    request->setPostBodyFilePath(path);
    request->setShouldStreamPostDataFromDisk(true);
    request->setRequestMethod("PUT");
    // An unknown type is stored as empty, which leaves the choice to mimeType().
    request->setMimeType(mimeTypeForFileAtPath(path).value_or(""));
    return request;
}

std::shared_ptr<HRS3ObjectRequest> HRS3ObjectRequest::DELETERequestWithBucket(const std::string& bucket, const std::string& key)
{
    auto request = requestWithBucket(bucket, key);
    request->setRequestMethod("DELETE");
    return request;
}

std::shared_ptr<HRS3ObjectRequest> HRS3ObjectRequest::HEADRequestWithBucket(const std::string& bucket, const std::string& key)
{
    auto request = requestWithBucket(bucket, key);
    request->setRequestMethod("HEAD");
    return request;
}

// A copy is a PUT on the target whose source travels in a header. sourceKey must not be empty:
// S3Headers and stringToSignForHeaders both use it to tell a copy from an upload.
std::shared_ptr<HRS3ObjectRequest> HRS3ObjectRequest::COPYRequestFromBucket(const std::string& sourceBucket, const std::string& sourceKey,
    const std::string& bucket, const std::string& key)
{
    auto request = requestWithBucket(bucket, key);
    request->setRequestMethod("PUT");
    request->sourceBucket = sourceBucket;
    request->sourceKey = sourceKey;
    return request;
}

std::shared_ptr<HRHTTPRequest> HRS3ObjectRequest::copy() const
{
    auto r = std::make_shared<HRS3ObjectRequest>(Private {}, url());
    copyS3PropertiesTo(*r);
    r->bucket = bucket, r->key = key, r->_mimeType = _mimeType, r->sourceBucket = sourceBucket, r->sourceKey = sourceKey;
    return r;
}

// A type set by the caller wins, then one found from the body file, then the general binary type.
std::string HRS3ObjectRequest::mimeType() const
{
    if (!_mimeType.empty())
        return _mimeType;
    if (!postBodyFilePath().empty())
        if (auto type = mimeTypeForFileAtPath(postBodyFilePath()))
            return *type;
    return "application/octet-stream";
}

void HRS3ObjectRequest::buildURL()
{
    // The key is escaped by the same function as in canonicalizedResource, so the path sent and
    // the path signed agree.
    std::string text = requestScheme() + "://" + bucket + "." + S3Host() + stringByURLEncodingForS3Path(key);
    if (!subResource.empty())
        text += "?" + subResource;
    setURL(NSURL::URLWithString(text));
}

std::string HRS3ObjectRequest::canonicalizedResource()
{
    // Bucket "photos", key "my cat.jpg" and sub-resource "acl" give "/photos/my%20cat.jpg?acl".
    std::string resource = "/" + bucket + stringByURLEncodingForS3Path(key);
    return subResource.empty() ? resource : resource + "?" + subResource;
}

std::map<std::string, std::string> HRS3ObjectRequest::S3Headers()
{
    auto headers = HRS3Request::S3Headers();
    // The source is written as bucket and escaped key: "photos" and "a b.jpg" give
    // "photos/a%20b.jpg".
    if (!sourceKey.empty())
        headers["x-amz-copy-source"] = sourceBucket + stringByURLEncodingForS3Path(sourceKey);
    if (!storageClass.empty())
        headers["x-amz-storage-class"] = storageClass;
    return headers;
}

std::string HRS3ObjectRequest::stringToSignForHeaders(const std::string& amzHeaders, const std::string& resource)
{
    // An upload signs its content type, so the header is set here from the same mimeType() and the
    // two match. A copy takes the base form, where the type line is empty.
    if (requestMethod() == "PUT" && sourceKey.empty()) {
        addRequestHeader("Content-Type", mimeType());
        return "PUT\n\n" + mimeType() + "\n" + dateString() + "\n" + amzHeaders + resource;
    }
    return HRS3Request::stringToSignForHeaders(amzHeaders, resource);
}
