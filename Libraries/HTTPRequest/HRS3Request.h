// The S3 request family: a base that builds URLs from bucket and key, signs every request with
// the "AWS" HMAC-SHA1 signature and parses XML replies (S3 error documents fail the request with
// code 2; "RequestTimeout" is retried once on a new connection), and requests for the service
// listing, buckets and objects. The endpoint host is a class-wide setting (`setS3Host`); buckets
// are its sub-domains.
#pragma once

#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/Foundation/NSXMLParser.h"

#include <map>

// One entry of the service listing. A value type: copies are independent of the request that
// parsed them.
class HRS3Bucket {
public:
    std::string name;
    std::optional<Date> creationDate;
    std::string ownerID, ownerName;
    // The braces fill the members in declaration order: name, creationDate, ownerID, ownerName.
    // Three of them are strings, so a reordering of the fields can still compile and put the
    // owner's ID in the wrong one.
    static HRS3Bucket bucketWithOwnerID(std::string ownerID, std::string ownerName) { return { "", std::nullopt, std::move(ownerID), std::move(ownerName) }; }
    std::string description() const;
};

// Declared ahead because HRS3BucketObject returns shared pointers to it, while the class itself
// needs HRS3Request, defined further down.
class HRS3ObjectRequest;

class HRS3BucketObject {
public:
    std::string bucket, key;
    std::optional<Date> lastModified;
    std::string ETag;
    // Stays 0 until set, so an unset size looks like that of an empty object. 64 bits are needed
    // because S3 objects can be larger than 4 GB.
    uint64_t size { 0 };
    std::string ownerID, ownerName;
    // Sets the bucket alone; the key must be filled in before the object can name anything in S3.
    static HRS3BucketObject objectWithBucket(std::string bucket)
    {
        HRS3BucketObject o;
        o.bucket = std::move(bucket);
        return o;
    }
    std::shared_ptr<HRS3ObjectRequest> GETRequest() const;
    std::shared_ptr<HRS3ObjectRequest> PUTRequestWithFile(const std::string& path) const;
    std::shared_ptr<HRS3ObjectRequest> DELETERequest() const;
    std::string description() const;
};

class HRS3Request : public HRHTTPRequest, public NSXMLParserDelegate {
public:
    // Public so that std::make_shared can call it; the Private argument marks it as meant for the
    // factories and makeRequestOfSameClass.
    HRS3Request(Private, std::optional<NSURL> url);

    std::string accessKey() const;
    void setAccessKey(std::string key);
    std::string secretAccessKey() const;
    void setSecretAccessKey(std::string key);
    std::string dateString() const;
    void setDateString(std::string value);
    void setDate(Date date);
    std::string accessPolicy() const;
    void setAccessPolicy(std::string policy);
    std::string requestScheme() const;
    void setRequestScheme(std::string scheme);

    static std::string sharedAccessKey();
    static void setSharedAccessKey(std::string key);
    static std::string sharedSecretAccessKey();
    static void setSharedSecretAccessKey(std::string key);
    // The endpoint host; tests point it at a stand-in.
    static std::string S3Host();
    static void setS3Host(std::string host);

    // The "x-amz-" headers to send, by name.
    virtual std::map<std::string, std::string> S3Headers();
    virtual std::string canonicalizedResource();
    // S3Headers returns a std::map, which iterates in name order, the order the signature needs
    // for the amz headers: "x-amz-acl" comes before "x-amz-copy-source".
    virtual std::string stringToSignForHeaders(const std::string& canonicalizedAmzHeaders, const std::string& canonicalizedResource);
    // Empty here, so a plain HRS3Request keeps the URL it was constructed with. The service,
    // bucket and object requests override it to derive the URL from their own fields.
    virtual void buildURL() { }
    void buildRequestHeaders() override;
    // A signed HEAD of the same kind, with this request's keys.
    std::shared_ptr<HRHTTPRequest> HEADRequest() override;

    // An HMAC-SHA1 digest is 20 raw bytes; the Authorization header carries it as Base64, which
    // makes 28 characters.
    static Data HMACSHA1withKey(const std::string& key, const std::string& string);
    static std::string stringByURLEncodingForS3Path(const std::optional<std::string>& key);
    static std::string encodeValue(const std::string& value);
    static std::string requestDateString(Date date);
    // The optional result keeps text that is no date apart from a real one, and fits creationDate
    // and lastModified as it is.
    static std::optional<Date> responseDate(const std::string& text);

    void parserDidStartElement(NSXMLParser& parser, const std::string& name, const std::map<std::string, std::string>& attributes) override;
    void parserDidEndElement(NSXMLParser& parser, const std::string& name) override;
    // NSXMLParser may hand over the text of one element in several calls, so the pieces have to be
    // joined before the value is used.
    void parserFoundCharacters(NSXMLParser& parser, const std::string& characters) override;
    void parserParseErrorOccurred(NSXMLParser& parser, const Error& error) override;

protected:
    void prepareToStart() override;
    bool prepareToFinish() override;
    // The keys, date, policy and scheme are private to this class, so a subclass cannot reach the
    // fields itself when it makes a copy.
    void copyS3PropertiesTo(HRS3Request& other) const;
    // An empty request of this one's class on its URL (for HEADRequest).
    virtual std::shared_ptr<HRS3Request> makeRequestOfSameClass() const { return std::make_shared<HRS3Request>(Private {}, url()); }
    // Parse state.
    std::string _currentXMLElementContent;
    // The enclosing elements matter because S3 uses one tag at two levels: in a bucket listing,
    // Prefix stands directly under ListBucketResult and also inside CommonPrefixes.
    std::vector<std::string> _currentXMLElementStack;
    // Kept per object, so a request from makeRequestOfSameClass starts with its retry unused.
    bool _retried { false };

private:
    // Mutable so that const getters can lock it. A mutex also makes the class uncopyable, which is
    // why copies go through copy() and copyS3PropertiesTo.
    mutable std::mutex _s3Lock;
    std::string _accessKey, _secretAccessKey, _dateString, _accessPolicy, _requestScheme { "http" };
};

class HRS3ServiceRequest : public HRS3Request {
public:
    using HRS3Request::HRS3Request;
    static std::shared_ptr<HRS3ServiceRequest> serviceRequest();
    void buildURL() override;
    // Without this override a HEAD would be a plain HRS3Request, whose buildURL does nothing.
    std::shared_ptr<HRS3Request> makeRequestOfSameClass() const override { return std::make_shared<HRS3ServiceRequest>(Private {}, url()); }
    std::vector<HRS3Bucket> buckets() const;
    std::string ownerID() const { return _ownerID; }
    std::string ownerName() const { return _ownerName; }
    void parserDidStartElement(NSXMLParser& parser, const std::string& name, const std::map<std::string, std::string>& attributes) override;
    void parserDidEndElement(NSXMLParser& parser, const std::string& name) override;

private:
    mutable std::mutex _resultLock;
    std::vector<HRS3Bucket> _buckets;
    // The bucket being assembled while its element is open; empty before the first one.
    std::optional<HRS3Bucket> _currentBucket;
    std::string _ownerID, _ownerName;
};

// Lists or manages one bucket. The public fields are the input and must be set before buildURL
// runs; the listing is gathered under _resultLock and handed out by value.
class HRS3BucketRequest : public HRS3Request {
public:
    using HRS3Request::HRS3Request;
    static std::shared_ptr<HRS3BucketRequest> requestWithBucket(const std::string& bucket);
    static std::shared_ptr<HRS3BucketRequest> requestWithBucket(const std::string& bucket, const std::string& subResource);
    static std::shared_ptr<HRS3BucketRequest> PUTRequestWithBucket(const std::string& bucket);
    static std::shared_ptr<HRS3BucketRequest> DELETERequestWithBucket(const std::string& bucket);
    std::shared_ptr<HRHTTPRequest> copy() const override;
    // A HEAD of the bucket: the bucket is copied so the URL can still be built.
    std::shared_ptr<HRHTTPRequest> HEADRequest() override;
    std::shared_ptr<HRS3Request> makeRequestOfSameClass() const override { return std::make_shared<HRS3BucketRequest>(Private {}, url()); }

    // S3 returns at most 1000 keys a page. When isTruncated is true, a further request with marker
    // set to the last key received continues after it. With delimiter "/", the keys "a/1" and
    // "a/2" come back as the single common prefix "a/".
    std::string bucket, subResource, prefix, marker, delimiter;
    int maxResultCount { 0 };
    std::vector<HRS3BucketObject> objects() const;
    std::vector<std::string> commonPrefixes() const;
    bool isTruncated() const { return _isTruncated; }

    void buildURL() override;
    std::string canonicalizedResource() override;
    void parserDidStartElement(NSXMLParser& parser, const std::string& name, const std::map<std::string, std::string>& attributes) override;
    void parserDidEndElement(NSXMLParser& parser, const std::string& name) override;

private:
    mutable std::mutex _resultLock;
    std::vector<HRS3BucketObject> _objects;
    std::vector<std::string> _commonPrefixes;
    std::optional<HRS3BucketObject> _currentObject;
    // Atomic so that isTruncated can read it without taking _resultLock.
    std::atomic<bool> _isTruncated { false };
};

// Works on a single object. It leaves the XML callbacks to the base class, since a successful GET
// returns the object's own bytes and not a listing.
class HRS3ObjectRequest : public HRS3Request {
public:
    using HRS3Request::HRS3Request;
    static std::shared_ptr<HRS3ObjectRequest> requestWithBucket(const std::string& bucket, const std::string& key);
    static std::shared_ptr<HRS3ObjectRequest> requestWithBucket(const std::string& bucket, const std::string& key, const std::string& subResource);
    static std::shared_ptr<HRS3ObjectRequest> PUTRequestForData(const Data& data, const std::string& bucket, const std::string& key);
    static std::shared_ptr<HRS3ObjectRequest> PUTRequestForFile(const std::string& path, const std::string& bucket, const std::string& key);
    static std::shared_ptr<HRS3ObjectRequest> DELETERequestWithBucket(const std::string& bucket, const std::string& key);
    static std::shared_ptr<HRS3ObjectRequest> HEADRequestWithBucket(const std::string& bucket, const std::string& key);
    // The source pair comes first, then the destination. All four are strings, so swapped pairs
    // still compile and copy the wrong way round.
    static std::shared_ptr<HRS3ObjectRequest> COPYRequestFromBucket(const std::string& sourceBucket, const std::string& sourceKey,
        const std::string& bucket, const std::string& key);
    std::shared_ptr<HRHTTPRequest> copy() const override;
    // Also copies the bucket and key, from which the HEAD builds its URL and resource.
    std::shared_ptr<HRHTTPRequest> HEADRequest() override;
    std::shared_ptr<HRS3Request> makeRequestOfSameClass() const override { return std::make_shared<HRS3ObjectRequest>(Private {}, url()); }

    std::string bucket, key, sourceBucket, sourceKey, subResource, storageClass;
    // The set type; else the body file's; else "application/octet-stream".
    std::string mimeType() const;
    void setMimeType(std::string type) { _mimeType = std::move(type); }

    void buildURL() override;
    std::string canonicalizedResource() override;
    std::map<std::string, std::string> S3Headers() override;
    // The "AWS" signature covers the Content-Type, so the type signed here must equal the one
    // sent, or S3 rejects the request.
    std::string stringToSignForHeaders(const std::string& canonicalizedAmzHeaders, const std::string& canonicalizedResource) override;

private:
    // Empty means that no type was set, which makes mimeType fall back to the body file or the
    // default.
    std::string _mimeType;
};
