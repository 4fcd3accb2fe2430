// The Cloud Files request family. `HRCloudFilesRequest::authenticate` fetches a token, the
// storage URL and the CDN management URL once for the process (a failure keeps the old ones);
// the factories of the container, object and CDN requests then build ready requests on those
// URLs carrying the token. Listings are asked for as XML and parsed on first access.
//
// Container names and object paths are percent-escaped into the URLs as S3 keys are ("/" kept),
// so a space, "#" or "?" in a name reaches the object it names; plain names are unchanged.
// Listing markers are escaped too. The authentication host is a class-wide setting.
#pragma once

#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/Foundation/NSXMLParser.h"

#include <map>
#include <mutex>

class HRCloudFilesContainer {
public:
    std::string name;
    uint64_t count { 0 };
    uint64_t bytes { 0 };
    bool cdnEnabled { false };
    uint32_t ttl { 0 };
    std::string cdnURL;
    bool logRetention { false };
    std::string referrerACL, useragentACL;
    static HRCloudFilesContainer container() { return {}; }
};

class HRCloudFilesObject {
public:
    std::string name;
    std::string hash; // the object's checksum
    uint64_t bytes { 0 };
    std::string contentType;
    std::optional<Date> lastModified;
    Data data;
    std::map<std::string, std::string> metadata;
    static HRCloudFilesObject object() { return {}; }
};

// Turns a container listing (of the account or of the CDN) into containers.
class HRCloudFilesContainerXMLParserDelegate : public NSXMLParserDelegate {
public:
    std::vector<HRCloudFilesContainer> containerObjects;
    std::string currentElement, currentContent;
    std::optional<HRCloudFilesContainer> currentObject;

    void parserDidStartElement(NSXMLParser& parser, const std::string& name, const std::map<std::string, std::string>& attributes) override;
    void parserDidEndElement(NSXMLParser& parser, const std::string& name) override;
    void parserFoundCharacters(NSXMLParser& parser, const std::string& characters) override;
};

class HRCloudFilesRequest : public HRHTTPRequest {
public:
    HRCloudFilesRequest(Private p, std::optional<NSURL> url) : HRHTTPRequest(p, std::move(url)) { }

    static void setUsername(std::string username);
    static std::string username();
    static void setApiKey(std::string key);
    static std::string apiKey();
    // host[:port] of the authentication endpoint (always https, path "/v1.0"); tests point it
    // at a stand-in.
    static void setAuthenticationHost(std::string host);
    static std::string authenticationHost();
    // A GET of the authentication endpoint with the user name and key.
    static std::shared_ptr<HRHTTPRequest> authenticationRequest();
    // Runs the authentication request synchronously; on success keeps the token and URLs.
    // Returns the request's error (none on success).
    static HRError authenticate();
    static std::string authToken();
    static std::string storageURL();
    static std::string cdnManagementURL();

    // A listing date ("yyyy-MM-dd'T'H:mm:ss.SSSSSS", the device's time zone).
    std::optional<Date> dateFromString(const std::string& text) const;

    // Percent-escapes a container name or object path ("/" kept), or a query value ("/" escaped).
    static std::string escapePath(const std::string& text);
    static std::string escapeQueryValue(const std::string& text);

protected:
    template <typename R>
    static std::shared_ptr<R> makeRequest(const std::string& method, const std::string& url)
    {
        auto request = std::make_shared<R>(Private {}, NSURL::URLWithString(url));
        request->setRequestMethod(method);
        request->addRequestHeader("X-Auth-Token", authToken());
        return request;
    }
    // A request for `base`, "/", the escaped container name and `rest`, that keeps the container's name.
    template <typename R>
    static std::shared_ptr<R> makeContainerRequest(const std::string& method, const std::string& base, const std::string& containerName,
        const std::string& rest)
    {
        auto request = makeRequest<R>(method, base + "/" + escapePath(containerName) + rest);
        request->containerName = containerName;
        return request;
    }
    // A reply header as a number (0 when missing or not a number).
    uint64_t headerNumber(const std::string& name) const;
    std::string headerText(const std::string& name) const;
};

class HRCloudFilesContainerRequest : public HRCloudFilesRequest {
public:
    using HRCloudFilesRequest::HRCloudFilesRequest;
    static std::shared_ptr<HRCloudFilesContainerRequest> storageRequestWithMethodContainerNameQueryString(const std::string& method,
        const std::string& containerName, const std::string& queryString);
    static std::shared_ptr<HRCloudFilesContainerRequest> storageRequestWithMethodQueryString(const std::string& method, const std::string& queryString);
    static std::shared_ptr<HRCloudFilesContainerRequest> storageRequestWithMethod(const std::string& method);
    static std::shared_ptr<HRCloudFilesContainerRequest> accountInfoRequest();
    static std::shared_ptr<HRCloudFilesContainerRequest> listRequest();
    static std::shared_ptr<HRCloudFilesContainerRequest> listRequestWithLimit(int limit, const std::string& marker);
    static std::shared_ptr<HRCloudFilesContainerRequest> createContainerRequest(const std::string& containerName);
    static std::shared_ptr<HRCloudFilesContainerRequest> deleteContainerRequest(const std::string& containerName);

    std::string containerName;
    uint64_t containerCount() const { return headerNumber("X-Account-Container-Count"); }
    uint64_t bytesUsed() const { return headerNumber("X-Account-Bytes-Used"); }
    // Parsed from the reply on the first call.
    std::vector<HRCloudFilesContainer> containers();
    std::shared_ptr<HRCloudFilesContainerXMLParserDelegate> xmlParserDelegate() const;

private:
    mutable std::mutex _parseLock;
    std::shared_ptr<HRCloudFilesContainerXMLParserDelegate> _xmlParserDelegate;
};

class HRCloudFilesObjectRequest : public HRCloudFilesRequest, public NSXMLParserDelegate {
public:
    using HRCloudFilesRequest::HRCloudFilesRequest;
    static std::shared_ptr<HRCloudFilesObjectRequest> storageRequestWithMethodContainerName(const std::string& method, const std::string& containerName);
    static std::shared_ptr<HRCloudFilesObjectRequest> storageRequestWithMethodContainerNameQueryString(const std::string& method,
        const std::string& containerName, const std::string& queryString);
    static std::shared_ptr<HRCloudFilesObjectRequest> storageRequestWithMethodContainerNameObjectPath(const std::string& method,
        const std::string& containerName, const std::string& objectPath);
    static std::shared_ptr<HRCloudFilesObjectRequest> containerInfoRequest(const std::string& containerName);
    static std::shared_ptr<HRCloudFilesObjectRequest> objectInfoRequest(const std::string& containerName, const std::string& objectPath);
    // `prefix` is accepted and not sent.
    static std::shared_ptr<HRCloudFilesObjectRequest> listRequestWithContainerLimitMarkerPrefixPath(const std::string& containerName, int limit,
        const std::string& marker, const std::string& prefix, const std::string& path);
    static std::shared_ptr<HRCloudFilesObjectRequest> listRequestWithContainer(const std::string& containerName);
    static std::string queryStringWithContainer(const std::string& containerName, int limit, const std::string& marker, const std::string& prefix,
        const std::string& path);
    static std::shared_ptr<HRCloudFilesObjectRequest> getObjectRequestWithContainer(const std::string& containerName, const std::string& objectPath);
    // `etag` is accepted and not sent.
    static std::shared_ptr<HRCloudFilesObjectRequest> putObjectRequestWithContainerObjectPathContentTypeObjectDataMetadataEtag(
        const std::string& containerName, const std::string& objectPath, const std::string& contentType, const Data& objectData,
        const std::map<std::string, std::string>& metadata, const std::string& etag);
    static std::shared_ptr<HRCloudFilesObjectRequest> putObjectRequestWithContainerObjectPathContentTypeFileMetadataEtag(
        const std::string& containerName, const std::string& objectPath, const std::string& contentType, const std::string& filePath,
        const std::map<std::string, std::string>& metadata, const std::string& etag);
    static std::shared_ptr<HRCloudFilesObjectRequest> putObjectRequestWithContainerObject(const std::string& containerName,
        const HRCloudFilesObject& object);
    static std::shared_ptr<HRCloudFilesObjectRequest> postObjectRequestWithContainerObjectPathMetadata(const std::string& containerName,
        const std::string& objectPath, const std::map<std::string, std::string>& metadata);
    static std::shared_ptr<HRCloudFilesObjectRequest> postObjectRequestWithContainerObject(const std::string& containerName,
        const HRCloudFilesObject& object);
    static std::shared_ptr<HRCloudFilesObjectRequest> deleteObjectRequestWithContainer(const std::string& containerName, const std::string& objectPath);

    std::string accountName, containerName;
    uint64_t containerObjectCount() const { return headerNumber("X-Container-Object-Count"); }
    uint64_t containerBytesUsed() const { return headerNumber("X-Container-Bytes-Used"); }
    // The object listing, parsed from the reply on the first call.
    std::vector<HRCloudFilesObject> objects();
    // The object of a GET reply: its name from the URL, checksum, size, type, date, metadata and bytes.
    HRCloudFilesObject object() const;

    void parserDidStartElement(NSXMLParser& parser, const std::string& name, const std::map<std::string, std::string>& attributes) override;
    void parserDidEndElement(NSXMLParser& parser, const std::string& name) override;
    void parserFoundCharacters(NSXMLParser& parser, const std::string& characters) override;

private:
    void addMetadataHeaders(const std::map<std::string, std::string>& metadata);
    mutable std::mutex _parseLock;
    std::optional<std::vector<HRCloudFilesObject>> _objects;
    std::string _currentElement, _currentContent;
    std::optional<HRCloudFilesObject> _currentObject;
};

class HRCloudFilesCDNRequest : public HRCloudFilesRequest {
public:
    using HRCloudFilesRequest::HRCloudFilesRequest;
    static std::shared_ptr<HRCloudFilesCDNRequest> cdnRequestWithMethodQuery(const std::string& method, const std::string& query);
    static std::shared_ptr<HRCloudFilesCDNRequest> cdnRequestWithMethodContainerName(const std::string& method, const std::string& containerName);
    static std::shared_ptr<HRCloudFilesCDNRequest> containerInfoRequest(const std::string& containerName);
    static std::shared_ptr<HRCloudFilesCDNRequest> listRequest();
    // `enabledOnly` is accepted and not sent.
    static std::shared_ptr<HRCloudFilesCDNRequest> listRequestWithLimit(int limit, const std::string& marker, bool enabledOnly);
    static std::shared_ptr<HRCloudFilesCDNRequest> putRequestWithContainer(const std::string& containerName);
    static std::shared_ptr<HRCloudFilesCDNRequest> putRequestWithContainerTtl(const std::string& containerName, int ttl);
    static std::shared_ptr<HRCloudFilesCDNRequest> postRequestWithContainer(const std::string& containerName);
    static std::shared_ptr<HRCloudFilesCDNRequest> postRequestWithContainerCdnEnabledTtl(const std::string& containerName, bool cdnEnabled, int ttl);

    std::string accountName, containerName;
    bool cdnEnabled() const;
    std::string cdnURI() const { return headerText("X-Cdn-Uri"); }
    uint64_t cdnTTL() const { return headerNumber("X-Ttl"); }
    std::vector<HRCloudFilesContainer> containers();
    std::shared_ptr<HRCloudFilesContainerXMLParserDelegate> xmlParserDelegate() const;

private:
    mutable std::mutex _parseLock;
    std::shared_ptr<HRCloudFilesContainerXMLParserDelegate> _xmlParserDelegate;
};
