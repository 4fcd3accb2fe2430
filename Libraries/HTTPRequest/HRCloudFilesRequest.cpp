/*
 * Builds requests for a storage account, its containers, its objects and its CDN settings, and
 * turns the replies into container and object values. The name and key are set first, then
 * `authenticate` exchanges them for a token, a storage URL and a CDN URL, kept in one locked
 * record for the whole process. The factories read those URLs while building a request, so
 * authentication has to succeed before they are called. Listing replies are XML, parsed when first
 * asked for and then cached; a single object is read from its URL, reply headers and body.
 */
#include "Libraries/HTTPRequest/HRCloudFilesRequest.h"

#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSTimeZone.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace {

// Class-wide state: the caller's name and key, and what authentication gave back.
struct Account {
    // Recursive because `authenticate` holds it while calling `authenticationRequest`, which locks
    // it again on the same thread. A plain mutex would deadlock there.
    std::recursive_mutex lock;
    // The first two come from the caller, the other three from a successful `authenticate`, and
    // are empty until then.
    std::string username, apiKey, authToken, storageURL, cdnManagementURL;
    std::string authenticationHost { "auth.cloudfiles.invalid" };
};

// The record is created on first use and not deleted, so a request still running on another thread
// while the process exits can go on reading it.
Account& account()
{
    static auto* value = new Account;
    return *value;
}

// Returns a copy made under the lock. A reference would let the caller read the string while
// another thread replaces it. Two calls are two separate locks, so values read one after the other
// may come from different logins.
std::string read(std::string Account::*field)
{
    std::lock_guard lock(account().lock);
    return account().*field;
}

void write(std::string Account::*field, std::string value)
{
    std::lock_guard lock(account().lock);
    account().*field = std::move(value);
}

// Percent-encodes the text byte by byte, leaving ASCII letters, digits, "-", "." and "_" alone.
// With `keepSlash`, "a b/c" becomes "a%20b/c"; without it, "a%20b%2Fc". A two-byte UTF-8 character
// becomes two escapes, as in "%C3%A9".
std::string escape(const std::string& text, bool keepSlash)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: a negative char would index before the start of `hex` and is
    // not a valid argument for `isalnum`.
    for (unsigned char c : text) {
        if ((c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '_' || (keepSlash && c == '/'))
            out.push_back(static_cast<char>(c));
        else
            out += { '%', hex[c >> 4], hex[c & 15] };
    }
    return out;
}

// Reverses `escape` in a single pass. A "%" not followed by two hex digits is copied as it stands,
// so "50%" stays "50%".
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            // Skips the two digits just used, so decoded text is not decoded again: "%2541" gives
            // "%41", not "A".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Reads the leading decimal number after optional white space: " 42 " gives 42. Empty text, words
// and signed numbers give 0; the digit test matters because `strtoull` itself would accept "-5"
// and wrap it to a huge value.
uint64_t number(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at == text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        return 0;
    return std::strtoull(text.c_str() + at, nullptr, 10);
}

// Builds the query shared by the paged listings. A limit of 100 with marker "a b" gives
// "?format=xml&limit=100&marker=a%20b". A limit of 0 or an empty marker is left out, which leaves
// the plain listing query.
std::string limitAndMarker(int limit, const std::string& marker)
{
    std::string query = "?format=xml";
    if (limit != 0)
        query += "&limit=" + std::to_string(limit);
    if (!marker.empty())
        query += "&marker=" + HRCloudFilesRequest::escapeQueryValue(marker);
    return query;
}

// Treats an empty body like an absent one, so callers start the parser only when there is
// something to parse.
std::optional<Data> bodyOf(const HRHTTPRequest& request)
{
    auto body = request.responseData();
    if (!body || body->empty())
        return std::nullopt;
    return body;
}

// Runs the parser to its end before returning, so the delegate's results can be read straight
// afterwards.
void parse(const Data& body, const std::shared_ptr<NSXMLParserDelegate>& delegate)
{
    auto parser = NSXMLParser::make(body);
    parser->setDelegate(delegate);
    // With namespace processing off, element names arrive as written in the reply, which is the
    // form the delegates compare with.
    parser->setShouldProcessNamespaces(false);
    parser->setShouldReportNamespacePrefixes(false);
    // A listing is complete in itself, so nothing outside the reply is loaded while parsing it.
    parser->setShouldResolveExternalEntities(false);
    parser->parse();
}

// A container listing reply, parsed into `delegate` on the first call.
std::vector<HRCloudFilesContainer> containersOf(const HRHTTPRequest& request, std::mutex& lock,
    std::shared_ptr<HRCloudFilesContainerXMLParserDelegate>& delegate)
{
    // Held during the parse as well, so two threads asking at once get one parse, and the second
    // waits for the full list.
    std::lock_guard guard(lock);
    // The delegate doubles as the "already parsed" mark. It is set even when there is no body, so
    // ask only once the reply has arrived: an empty result is kept too.
    if (!delegate) {
        delegate = std::make_shared<HRCloudFilesContainerXMLParserDelegate>();
        if (auto body = bodyOf(request))
            parse(*body, delegate);
    }
    return delegate->containerObjects;
}

} // namespace

// MARK: Container listings

void HRCloudFilesContainerXMLParserDelegate::parserDidStartElement(NSXMLParser&, const std::string& name, const std::map<std::string, std::string>&)
{
    currentElement = name;
    // Drops the text of the previous element and any white space between tags, so each field
    // starts from nothing.
    currentContent.clear();
    if (name == "container")
        currentObject = HRCloudFilesContainer::container();
}

// The parser may deliver one element's text in several pieces, so they are joined here and used
// only at the end tag.
void HRCloudFilesContainerXMLParserDelegate::parserFoundCharacters(NSXMLParser&, const std::string& characters) { currentContent += characters; }

void HRCloudFilesContainerXMLParserDelegate::parserDidEndElement(NSXMLParser&, const std::string& name)
{
    if (name == "container") {
        if (currentObject)
            containerObjects.push_back(std::move(*currentObject));
        // Moving out of the optional leaves it engaged. Without the reset, elements outside a
        // container would be written into the moved-from value.
        currentObject.reset();
        return;
    }
    // Elements outside a container, such as the closing tag of the list itself, are ignored.
    if (!currentObject)
        return;
    auto& c = *currentObject;
    if (name == "name")
        c.name = currentContent;
    else if (name == "count")
        c.count = number(currentContent);
    else if (name == "bytes")
        c.bytes = number(currentContent);
    else if (name == "cdn_enabled")
        c.cdnEnabled = currentContent == "True";
    else if (name == "ttl")
        c.ttl = static_cast<uint32_t>(number(currentContent));
    else if (name == "cdn_url")
        c.cdnURL = currentContent;
    else if (name == "log_retention")
        c.logRetention = currentContent == "True";
    else if (name == "referrer_acl")
        c.referrerACL = currentContent;
    else if (name == "useragent_acl")
        c.useragentACL = currentContent;
}

// MARK: Base: the account and authentication

void HRCloudFilesRequest::setUsername(std::string username) { write(&Account::username, std::move(username)); }

std::string HRCloudFilesRequest::username() { return read(&Account::username); }

void HRCloudFilesRequest::setApiKey(std::string key) { write(&Account::apiKey, std::move(key)); }

std::string HRCloudFilesRequest::apiKey() { return read(&Account::apiKey); }

void HRCloudFilesRequest::setAuthenticationHost(std::string host) { write(&Account::authenticationHost, std::move(host)); }

std::string HRCloudFilesRequest::authenticationHost() { return read(&Account::authenticationHost); }

// One lock covers the host, name and key, so no setter can change one of them while the request is
// being put together.
std::shared_ptr<HRHTTPRequest> HRCloudFilesRequest::authenticationRequest()
{
    std::lock_guard lock(account().lock);
    auto request = HRHTTPRequest::requestWithURL(NSURL::URLWithString("https://" + account().authenticationHost + "/v1.0"));
    request->addRequestHeader("X-Auth-User", account().username);
    request->addRequestHeader("X-Auth-Key", account().apiKey);
    return request;
}

// Sends the login request and waits for it; returns null on success. The stored values change only
// after the reply has passed the checks.
HRError HRCloudFilesRequest::authenticate()
{
    // Held across the network call, so a factory on another thread that needs a stored URL waits
    // for the login to end and then sees its result.
    std::lock_guard lock(account().lock);
    auto request = authenticationRequest();
    request->startSynchronous();
    if (auto error = request->error())
        return error;
    // A refused key comes back as a plain 401 reply: that is a failure, and the token and
    // URLs of the last success stay.
    int status = request->responseStatusCode();
    // A success needs both a 2xx status and a token: a 204 with the token header passes, a 204
    // without it is reported as an authentication error.
    if (status < 200 || status >= 300 || !request->responseHeaders() || !request->responseHeaders()->count("X-Auth-Token"))
        return HRAuthenticationError();
    const auto& headers = request->responseHeaders();
    // A header missing from the reply reads as empty. A login that returns no CDN URL therefore
    // clears the one stored before.
    auto header = [&](const char* name) {
        auto it = headers ? headers->find(name) : HTTPHeaders::const_iterator();
        return headers && it != headers->end() ? it->second : std::string();
    };
    account().authToken = header("X-Auth-Token");
    account().storageURL = header("X-Storage-Url");
    account().cdnManagementURL = header("X-Cdn-Management-Url");
    return nullptr;
}

std::string HRCloudFilesRequest::authToken() { return read(&Account::authToken); }

std::string HRCloudFilesRequest::storageURL() { return read(&Account::storageURL); }

std::string HRCloudFilesRequest::cdnManagementURL() { return read(&Account::cdnManagementURL); }

// Parses the date form used in object listings, such as "2009-11-04T19:46:20.192723". The
// `Last-Modified` reply header has another form and goes through `dateFromRFC1123String` in
// `object`.
std::optional<Date> HRCloudFilesRequest::dateFromString(const std::string& text) const
{
    // Per thread, as formatters are not shared between threads.
    thread_local std::shared_ptr<NSDateFormatter> formatter;
    if (!formatter) {
        formatter = NSDateFormatter::make();
        // A fixed locale keeps the pattern independent of the user's region and 12 or 24 hour
        // setting.
        formatter->setLocale("en_US_POSIX");
        formatter->setTimeZone(NSTimeZone::localTimeZone());
        formatter->setDateFormat("yyyy-MM-dd'T'H:mm:ss.SSSSSS");
    }
    return formatter->dateFromString(text);
}

// Slashes stay because they separate the parts of an object path; a "?" or "#" in a name is
// escaped, so it cannot end the path.
std::string HRCloudFilesRequest::escapePath(const std::string& text) { return escape(text, true); }

std::string HRCloudFilesRequest::escapeQueryValue(const std::string& text) { return escape(text, false); }

// Gives empty text both when there are no reply headers yet and when this one is missing, so
// callers cannot tell these cases from an empty header.
std::string HRCloudFilesRequest::headerText(const std::string& name) const
{
    const auto& headers = responseHeaders();
    if (!headers)
        return "";
    auto it = headers->find(name);
    return it == headers->end() ? "" : it->second;
}

// A missing or non-numeric header counts as 0.
uint64_t HRCloudFilesRequest::headerNumber(const std::string& name) const { return number(headerText(name)); }

// MARK: Account and containers

std::shared_ptr<HRCloudFilesContainerRequest> HRCloudFilesContainerRequest::storageRequestWithMethodContainerNameQueryString(const std::string& method,
    const std::string& containerName, const std::string& queryString)
{
    return makeContainerRequest<HRCloudFilesContainerRequest>(method, storageURL(), containerName, queryString);
}

// The query is appended to the storage URL unchanged, so it must bring its own "?"; empty text
// addresses the account itself.
std::shared_ptr<HRCloudFilesContainerRequest> HRCloudFilesContainerRequest::storageRequestWithMethodQueryString(const std::string& method,
    const std::string& queryString)
{
    return makeRequest<HRCloudFilesContainerRequest>(method, storageURL() + queryString);
}

std::shared_ptr<HRCloudFilesContainerRequest> HRCloudFilesContainerRequest::storageRequestWithMethod(const std::string& method)
{
    return storageRequestWithMethodQueryString(method, "");
}

std::shared_ptr<HRCloudFilesContainerRequest> HRCloudFilesContainerRequest::accountInfoRequest() { return storageRequestWithMethod("HEAD"); }

std::shared_ptr<HRCloudFilesContainerRequest> HRCloudFilesContainerRequest::listRequest()
{
    return storageRequestWithMethodQueryString("GET", "?format=xml");
}

// For paging, pass the name of the last container received as the marker; the service continues
// after it.
std::shared_ptr<HRCloudFilesContainerRequest> HRCloudFilesContainerRequest::listRequestWithLimit(int limit, const std::string& marker)
{
    return storageRequestWithMethodQueryString("GET", limitAndMarker(limit, marker));
}

std::shared_ptr<HRCloudFilesContainerRequest> HRCloudFilesContainerRequest::createContainerRequest(const std::string& containerName)
{
    return storageRequestWithMethodContainerNameQueryString("PUT", containerName, "");
}

std::shared_ptr<HRCloudFilesContainerRequest> HRCloudFilesContainerRequest::deleteContainerRequest(const std::string& containerName)
{
    return storageRequestWithMethodContainerNameQueryString("DELETE", containerName, "");
}

std::vector<HRCloudFilesContainer> HRCloudFilesContainerRequest::containers() { return containersOf(*this, _parseLock, _xmlParserDelegate); }

// Null until `containers` has been called, since that call creates the delegate. The lock keeps
// this from reading the pointer while it is being set.
std::shared_ptr<HRCloudFilesContainerXMLParserDelegate> HRCloudFilesContainerRequest::xmlParserDelegate() const
{
    std::lock_guard lock(_parseLock);
    return _xmlParserDelegate;
}

// MARK: Objects

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::storageRequestWithMethodContainerName(const std::string& method,
    const std::string& containerName)
{
    return storageRequestWithMethodContainerNameQueryString(method, containerName, "");
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::storageRequestWithMethodContainerNameQueryString(const std::string& method,
    const std::string& containerName, const std::string& queryString)
{
    return makeContainerRequest<HRCloudFilesObjectRequest>(method, storageURL(), containerName, queryString);
}

// The escaped object path travels in the argument otherwise used for a query: "a b/c.txt" is
// passed on as "/a%20b/c.txt".
std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::storageRequestWithMethodContainerNameObjectPath(const std::string& method,
    const std::string& containerName, const std::string& objectPath)
{
    return makeContainerRequest<HRCloudFilesObjectRequest>(method, storageURL(), containerName, "/" + escapePath(objectPath));
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::containerInfoRequest(const std::string& containerName)
{
    return storageRequestWithMethodContainerName("HEAD", containerName);
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::objectInfoRequest(const std::string& containerName, const std::string& objectPath)
{
    return storageRequestWithMethodContainerNameObjectPath("HEAD", containerName, objectPath);
}

// Adds the path filter to the paging query. Its slashes are escaped because it is a query value:
// limit 10 and path "photos/2009" give "?format=xml&limit=10&path=photos%2F2009".
std::string HRCloudFilesObjectRequest::queryStringWithContainer(const std::string&, int limit, const std::string& marker, const std::string&,
    const std::string& path)
{
    std::string query = limitAndMarker(limit, marker);
    if (!path.empty())
        query += "&path=" + escapeQueryValue(path);
    return query;
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::listRequestWithContainerLimitMarkerPrefixPath(const std::string& containerName,
    int limit, const std::string& marker, const std::string& prefix, const std::string& path)
{
    return storageRequestWithMethodContainerNameQueryString("GET", containerName, queryStringWithContainer(containerName, limit, marker, prefix, path));
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::listRequestWithContainer(const std::string& containerName)
{
    return storageRequestWithMethodContainerNameQueryString("GET", containerName, "?format=xml");
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::getObjectRequestWithContainer(const std::string& containerName,
    const std::string& objectPath)
{
    return storageRequestWithMethodContainerNameObjectPath("GET", containerName, objectPath);
}

// Sends each entry as its own header, with the prefix that `object` strips again when it reads a
// reply.
void HRCloudFilesObjectRequest::addMetadataHeaders(const std::map<std::string, std::string>& metadata)
{
    // A line break in a name or value would end the header and let the caller's text write
    // headers (or a request) of its own; it is sent escaped instead.
    auto oneLine = [](const std::string& text) {
        std::string out;
        // Only the two line-break characters change: "a", newline, "b" is sent as "a%0Ab".
        // `object` does not undo this, so a value echoed by the server is read back in its escaped
        // form.
        for (char c : text)
            out += c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
        return out;
    };
    for (const auto& [name, value] : metadata)
        addRequestHeader("X-Object-Meta-" + oneLine(name), oneLine(value));
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::putObjectRequestWithContainerObjectPathContentTypeObjectDataMetadataEtag(
    const std::string& containerName, const std::string& objectPath, const std::string& contentType, const Data& objectData,
    const std::map<std::string, std::string>& metadata, const std::string&)
{
    auto request = storageRequestWithMethodContainerNameObjectPath("PUT", containerName, objectPath);
    request->addRequestHeader("Content-Type", contentType);
    request->addMetadataHeaders(metadata);
    request->appendPostData(objectData);
    return request;
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::putObjectRequestWithContainerObjectPathContentTypeFileMetadataEtag(
    const std::string& containerName, const std::string& objectPath, const std::string& contentType, const std::string& filePath,
    const std::map<std::string, std::string>& metadata, const std::string&)
{
    auto request = storageRequestWithMethodContainerNameObjectPath("PUT", containerName, objectPath);
    request->addRequestHeader("Content-Type", contentType);
    request->addMetadataHeaders(metadata);
    request->setShouldStreamPostDataFromDisk(true);
    // Only the path is handed over. The file is not opened here, so a missing one does not show
    // when the request is built.
    request->setPostBodyFilePath(filePath);
    return request;
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::putObjectRequestWithContainerObject(const std::string& containerName,
    const HRCloudFilesObject& object)
{
    // The object's hash, size and modification date are not sent; they are values read from
    // replies.
    return putObjectRequestWithContainerObjectPathContentTypeObjectDataMetadataEtag(containerName, object.name, object.contentType, object.data,
        object.metadata, "");
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::postObjectRequestWithContainerObjectPathMetadata(const std::string& containerName,
    const std::string& objectPath, const std::map<std::string, std::string>& metadata)
{
    auto request = storageRequestWithMethodContainerNameObjectPath("POST", containerName, objectPath);
    request->addMetadataHeaders(metadata);
    return request;
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::postObjectRequestWithContainerObject(const std::string& containerName,
    const HRCloudFilesObject& object)
{
    // Only the metadata goes out; the object's data and content type are left aside.
    return postObjectRequestWithContainerObjectPathMetadata(containerName, object.name, object.metadata);
}

std::shared_ptr<HRCloudFilesObjectRequest> HRCloudFilesObjectRequest::deleteObjectRequestWithContainer(const std::string& containerName,
    const std::string& objectPath)
{
    return storageRequestWithMethodContainerNameObjectPath("DELETE", containerName, objectPath);
}

// Parses the listing on the first call, with this request as the parser's delegate, and returns a
// copy of the cached list. Call it after the reply has arrived, because an empty result is cached
// as well.
std::vector<HRCloudFilesObject> HRCloudFilesObjectRequest::objects()
{
    std::lock_guard lock(_parseLock);
    if (!_objects) {
        // Set before parsing, so a reply without objects still counts as parsed and is not parsed
        // again.
        _objects.emplace();
        // `shared_from_this` requires the request to be owned by a shared pointer, as the
        // factories return it. The callbacks fill `_objects` without locking, relying on the lock
        // held here.
        if (auto body = bodyOf(*this))
            parse(*body, std::static_pointer_cast<HRCloudFilesObjectRequest>(shared_from_this()));
    }
    return *_objects;
}

void HRCloudFilesObjectRequest::parserDidStartElement(NSXMLParser&, const std::string& name, const std::map<std::string, std::string>&)
{
    _currentElement = name;
    _currentContent.clear();
    if (name == "object")
        _currentObject = HRCloudFilesObject::object();
}

void HRCloudFilesObjectRequest::parserFoundCharacters(NSXMLParser&, const std::string& characters) { _currentContent += characters; }

void HRCloudFilesObjectRequest::parserDidEndElement(NSXMLParser&, const std::string& name)
{
    if (name == "object") {
        if (_currentObject) {
            // `objects` has already created the list; this covers the callbacks being driven by a
            // parser started elsewhere.
            if (!_objects)
                _objects.emplace();
            _objects->push_back(std::move(*_currentObject));
        }
        _currentObject.reset();
        return;
    }
    // Fields count only between the start and end of an object, so a "name" element elsewhere in
    // the listing is skipped.
    if (!_currentObject)
        return;
    auto& o = *_currentObject;
    if (name == "name")
        o.name = _currentContent;
    else if (name == "hash")
        o.hash = _currentContent;
    else if (name == "bytes")
        o.bytes = number(_currentContent);
    else if (name == "content_type")
        o.contentType = _currentContent;
    else if (name == "last_modified")
        o.lastModified = dateFromString(_currentContent);
}

// Describes the one object this request addressed. The name comes from the request URL, since the
// reply headers read here do not carry it; the rest comes from the reply.
HRCloudFilesObject HRCloudFilesObjectRequest::object() const
{
    auto object = HRCloudFilesObject::object();
    if (auto address = url()) {
        // The path is the storage path, the escaped container, "/" and the escaped object path.
        const std::string& path = address->rawPath();
        // The container is escaped for the search because the path it is looked up in is still
        // escaped.
        std::string marker = "/" + escapePath(containerName) + "/";
        size_t from = 0;
        // Starts the search behind the storage path, which may contain the container's name. With
        // storage path "/v1/acct" and container "acct", "/v1/acct/acct/a.txt" is searched from
        // position 8 and gives "a.txt"; from 0 it would give "acct/a.txt". If the path does not
        // begin with the current storage path, the search covers all of it.
        if (auto storage = NSURL::URLWithString(storageURL()); storage && path.rfind(storage->rawPath(), 0) == 0)
            from = storage->rawPath().size();
        // Decodes only after cutting, so escaped characters cannot disturb the search. Without a
        // match, as for a request on a container alone, the name keeps its initial value.
        if (auto at = path.find(marker, from); at != std::string::npos)
            object.name = unescape(path.substr(at + marker.size()));
    }
    object.hash = headerText("ETag");
    // For a HEAD reply this is the only source of the size, as no body comes with it.
    object.bytes = headerNumber("Content-Length");
    object.contentType = headerText("Content-Type");
    object.lastModified = dateFromRFC1123String(headerText("Last-Modified"));
    static const std::string prefix = "X-Object-Meta-";
    if (const auto& headers = responseHeaders())
        for (const auto& [name, value] : *headers)
            if (name.size() > prefix.size() && strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0)
                object.metadata[name.substr(prefix.size())] = value;
    if (auto body = responseData()) {
        object.data = *body;
        // A gzip reply's Content-Length counts the compressed bytes, not the object's.
        if (isResponseCompressed())
            object.bytes = body->length();
    }
    return object;
}

// MARK: CDN

std::shared_ptr<HRCloudFilesCDNRequest> HRCloudFilesCDNRequest::cdnRequestWithMethodQuery(const std::string& method, const std::string& query)
{
    // Uses the CDN address from the login, not the storage one, so it needs a login whose reply
    // included that address.
    return makeRequest<HRCloudFilesCDNRequest>(method, cdnManagementURL() + query);
}

std::shared_ptr<HRCloudFilesCDNRequest> HRCloudFilesCDNRequest::cdnRequestWithMethodContainerName(const std::string& method,
    const std::string& containerName)
{
    return makeContainerRequest<HRCloudFilesCDNRequest>(method, cdnManagementURL(), containerName, "");
}

std::shared_ptr<HRCloudFilesCDNRequest> HRCloudFilesCDNRequest::containerInfoRequest(const std::string& containerName)
{
    return cdnRequestWithMethodContainerName("HEAD", containerName);
}

std::shared_ptr<HRCloudFilesCDNRequest> HRCloudFilesCDNRequest::listRequest() { return cdnRequestWithMethodQuery("GET", "?format=xml"); }

std::shared_ptr<HRCloudFilesCDNRequest> HRCloudFilesCDNRequest::listRequestWithLimit(int limit, const std::string& marker, bool)
{
    return cdnRequestWithMethodQuery("GET", limitAndMarker(limit, marker));
}

std::shared_ptr<HRCloudFilesCDNRequest> HRCloudFilesCDNRequest::putRequestWithContainer(const std::string& containerName)
{
    return cdnRequestWithMethodContainerName("PUT", containerName);
}

std::shared_ptr<HRCloudFilesCDNRequest> HRCloudFilesCDNRequest::putRequestWithContainerTtl(const std::string& containerName, int ttl)
{
    auto request = putRequestWithContainer(containerName);
    // The value is sent as given, 0 included, unlike in the POST variant.
    request->addRequestHeader("X-Ttl", std::to_string(ttl));
    return request;
}

std::shared_ptr<HRCloudFilesCDNRequest> HRCloudFilesCDNRequest::postRequestWithContainer(const std::string& containerName)
{
    return cdnRequestWithMethodContainerName("POST", containerName);
}

std::shared_ptr<HRCloudFilesCDNRequest> HRCloudFilesCDNRequest::postRequestWithContainerCdnEnabledTtl(const std::string& containerName,
    bool cdnEnabled, int ttl)
{
    auto request = postRequestWithContainer(containerName);
    // Here 0 means "leave the lifetime out of the request", so the flag can be changed alone.
    if (ttl != 0)
        request->addRequestHeader("X-Ttl", std::to_string(ttl));
    // Written with the capitalised words that the listing parser also expects.
    request->addRequestHeader("X-Cdn-Enabled", cdnEnabled ? "True" : "False");
    return request;
}

bool HRCloudFilesCDNRequest::cdnEnabled() const
{
    // Read as the platform reads a boolean from text: "Y", "y", "T", "t" or a non-zero digit.
    std::string text = headerText("X-Cdn-Enabled");
    size_t at = 0;
    // Skips white space, then one sign, then leading zeros, and judges by the character that
    // follows: " +01" reaches "1" and is true, "False" stops at "F" and is false.
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    // Stops at the last character, so "0" and "00" still leave a zero to judge, which counts as
    // false.
    while (at + 1 < text.size() && text[at] == '0')
        ++at;
    if (at == text.size())
        return false;
    char c = text[at];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Shares the parse-once helper with the storage listing; the CDN fields of each container, such as
// `ttl` and `cdnURL`, are filled by the same delegate.
std::vector<HRCloudFilesContainer> HRCloudFilesCDNRequest::containers() { return containersOf(*this, _parseLock, _xmlParserDelegate); }

std::shared_ptr<HRCloudFilesContainerXMLParserDelegate> HRCloudFilesCDNRequest::xmlParserDelegate() const
{
    // The same lock guards the parse, so a caller arriving during one waits and gets the filled
    // delegate.
    std::lock_guard lock(_parseLock);
    return _xmlParserDelegate;
}
