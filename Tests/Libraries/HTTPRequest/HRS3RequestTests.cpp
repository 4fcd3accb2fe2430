// S3 requests: the published signing example, URLs and signed headers, and whole roads against a
// loopback stand-in that recomputes every signature and keeps buckets in memory.
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRNetworkQueue.h"
#include "Libraries/HTTPRequest/HRS3Request.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Net/CFHTTPReadStream.h"

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

namespace {

const std::string kHost = "s3.stand-in.test";
const std::string kAccess = "AKIDSTANDIN", kSecret = "stand-in secret/key";

// The S3 stand-in: routes on the Host header's bucket label, recomputes the signature of every
// request and answers from buckets in memory, always as application/xml.
class S3StandIn {
public:
    S3StandIn()
        : server([this](ScriptedConnection& c) { serve(c); })
    {
        for (auto name : { kHost, "photos." + kHost, "backup." + kHost, "broken." + kHost })
            CFHTTPReadStream::setHostOverride(name, "127.0.0.1");
    }
    std::atomic<int> timeoutsToSend { 0 };
    std::atomic<int> signatureFailures { 0 };
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> buckets; // bucket → key → (body, type)
    std::mutex mutex;
    ScriptedServer server;
    std::string url(const std::string& bucket) const { return bucket + "." + kHost; }

private:
    static std::string xml(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body; }
    static std::string unescape(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(text[i]);
            }
        }
        return out;
    }
    static std::map<std::string, std::string> query(const std::string& text)
    {
        std::map<std::string, std::string> out;
        for (size_t at = 0; at < text.size();) {
            auto amp = text.find('&', at);
            std::string item = text.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            auto eq = item.find('=');
            out[item.substr(0, eq)] = eq == std::string::npos ? "" : unescape(item.substr(eq + 1));
            if (amp == std::string::npos)
                break;
            at = amp + 1;
        }
        return out;
    }
    bool reply(ScriptedConnection& c, int status, const std::string& body, const std::string& extra = "")
    {
        return c.reply(status, body, "Content-Type: application/xml\r\n" + extra, status == 200 ? "OK" : "Error");
    }
    bool error(ScriptedConnection& c, int status, const std::string& code, const std::string& message)
    {
        return reply(c, status, xml("<Error><Code>" + code + "</Code><Message>" + message + "</Message></Error>"));
    }
    void serve(ScriptedConnection& c)
    {
        while (auto request = c.readRequest()) {
            std::string host = request->header("Host");
            auto colon = host.find(':');
            host = host.substr(0, colon);
            std::string bucket = host == kHost ? "" : host.substr(0, host.size() - kHost.size() - 1);
            auto q = request->target.find('?');
            std::string path = request->target.substr(0, q), queryText = q == std::string::npos ? "" : request->target.substr(q + 1);
            auto params = query(queryText);
            // The string to sign, from what arrived.
            std::string resource = bucket.empty() ? "/" : "/" + bucket + path;
            for (auto sub : { "acl", "torrent", "location", "logging", "versioning" })
                if (queryText == sub)
                    resource += std::string("?") + sub;
            std::string amz;
            for (auto& [name, value] : request->headers) {
                std::string lower = name;
                for (auto& ch : lower)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (lower.rfind("x-amz-", 0) == 0)
                    amz += lower + ":" + value + "\n";
            }
            std::string toSign = request->method + "\n" + request->header("Content-MD5") + "\n" + request->header("Content-Type") + "\n"
                + request->header("Date") + "\n" + amz + resource;
            std::string expected = "AWS " + kAccess + ":" + base64EncodedString(hmac(DigestAlgorithm::SHA1, kSecret, toSign));
            if (request->header("Authorization") != expected) {
                ++signatureFailures;
                if (!error(c, 403, "SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided."))
                    return;
                continue;
            }
            if (timeoutsToSend > 0) {
                --timeoutsToSend;
                if (!error(c, 400, "RequestTimeout", "Your socket connection to the server was not read from or written to within the timeout period."))
                    return;
                continue;
            }
            if (!answer(c, *request, bucket, unescape(path.size() > 1 ? path.substr(1) : ""), params))
                return;
        }
    }
    bool answer(ScriptedConnection& c, const RecordedRequest& request, const std::string& bucket, const std::string& key,
        std::map<std::string, std::string>& params)
    {
        std::lock_guard lock(mutex);
        if (bucket.empty()) {
            std::string list;
            for (auto& [name, objects] : buckets)
                list += "<Bucket><Name>" + name + "</Name><CreationDate>2006-02-03T16:45:09.000Z</CreationDate></Bucket>";
            return reply(c, 200,
                xml("<ListAllMyBucketsResult><Owner><ID>owner-1</ID><DisplayName>Member</DisplayName></Owner><Buckets>" + list
                    + "</Buckets></ListAllMyBucketsResult>"));
        }
        if (bucket == "broken")
            return reply(c, 200, "<ListBucketResult><Contents>not closed");
        if (key.empty()) {
            if (request.method == "PUT") {
                buckets[bucket];
                return reply(c, 200, "");
            }
            if (request.method == "DELETE") {
                buckets.erase(bucket);
                return c.reply(204, "");
            }
            auto it = buckets.find(bucket);
            if (it == buckets.end())
                return error(c, 404, "NoSuchBucket", "The specified bucket does not exist");
            std::string prefix = params["prefix"], marker = params["marker"], delimiter = params["delimiter"];
            int max = params.count("max-keys") ? std::stoi(params["max-keys"]) : 1000;
            std::string contents, common;
            std::vector<std::string> prefixes;
            int count = 0;
            bool truncated = false;
            for (auto& [name, object] : it->second) {
                if (name.rfind(prefix, 0) != 0 || name <= marker)
                    continue;
                if (!delimiter.empty()) {
                    auto at = name.find(delimiter, prefix.size());
                    if (at != std::string::npos) {
                        std::string p = name.substr(0, at + delimiter.size());
                        if (std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end())
                            prefixes.push_back(p);
                        continue;
                    }
                }
                if (count == max) {
                    truncated = true;
                    break;
                }
                ++count;
                contents += "<Contents><Key>" + name + "</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified><ETag>\"" + md5String(object.first)
                    + "\"</ETag><Size>" + std::to_string(object.first.size())
                    + "</Size><Owner><ID>owner-1</ID><DisplayName>Member</DisplayName></Owner></Contents>";
            }
            for (auto& p : prefixes)
                common += "<CommonPrefixes><Prefix>" + p + "</Prefix></CommonPrefixes>";
            return reply(c, 200,
                xml("<ListBucketResult><Name>" + bucket + "</Name><Prefix>" + prefix + "</Prefix><IsTruncated>" + (truncated ? "true" : "false")
                    + "</IsTruncated>" + contents + common + "</ListBucketResult>"));
        }
        auto& objects = buckets[bucket];
        if (request.method == "PUT") {
            auto source = request.header("x-amz-copy-source");
            if (!source.empty()) {
                auto slash = source.find('/');
                auto from = buckets[source.substr(0, slash)].find(unescape(source.substr(slash + 1)));
                if (from == buckets[source.substr(0, slash)].end())
                    return error(c, 404, "NoSuchKey", "The specified key does not exist.");
                objects[key] = from->second;
                return reply(c, 200, xml("<CopyObjectResult><ETag>\"" + md5String(from->second.first) + "\"</ETag></CopyObjectResult>"));
            }
            objects[key] = { request.body, request.header("Content-Type") };
            return c.reply(200, "", "ETag: \"" + md5String(request.body) + "\"\r\n");
        }
        auto it = objects.find(key);
        if (it == objects.end())
            return request.method == "HEAD" ? c.reply(404, "") : error(c, 404, "NoSuchKey", "The specified key does not exist.");
        if (request.method == "DELETE") {
            objects.erase(it);
            return c.reply(204, "");
        }
        if (request.method == "HEAD")
            return c.send("HTTP/1.1 200 OK\r\nContent-Type: " + it->second.second + "\r\nContent-Length: " + std::to_string(it->second.first.size())
                + "\r\n\r\n");
        return c.reply(200, it->second.first, "Content-Type: " + it->second.second + "\r\n");
    }
};

class S3 : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRS3Request::setS3Host(kHost + ":" + std::to_string(standIn.server.port()));
        HRS3Request::setSharedAccessKey(kAccess);
        HRS3Request::setSharedSecretAccessKey(kSecret);
    }
    void TearDown() override
    {
        EXPECT_EQ(standIn.signatureFailures.load(), 0) << "a request failed the stand-in's signature check";
        HRS3Request::setSharedAccessKey("");
        HRS3Request::setSharedSecretAccessKey("");
    }
    template <typename R>
    std::shared_ptr<R> run(std::shared_ptr<R> request)
    {
        request->startSynchronous();
        return request;
    }
    S3StandIn standIn;
};

TEST(S3Signing, ThePublishedExample)
{
    auto request = HRS3ObjectRequest::requestWithBucket("johnsmith", "photos/puppy.jpg");
    request->setAccessKey("AKIAIOSFODNN7EXAMPLE");
    request->setSecretAccessKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    request->setDateString("Tue, 27 Mar 2007 19:36:42 +0000");
    EXPECT_EQ(request->stringToSignForHeaders("", request->canonicalizedResource()), "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg");
    request->buildRequestHeaders();
    EXPECT_EQ(request->requestHeaders().at("Authorization"), "AWS AKIAIOSFODNN7EXAMPLE:bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
    EXPECT_EQ(request->requestHeaders().at("Date"), "Tue, 27 Mar 2007 19:36:42 +0000");
}

TEST(S3Signing, URLsResourcesAndHeaders)
{
    HRS3Request::setS3Host("s3.example.com");
    auto spaced = HRS3ObjectRequest::requestWithBucket("b", "photos/a b.jpg");
    spaced->buildURL();
    EXPECT_EQ(spaced->url()->absoluteString(), "http://b.s3.example.com/photos/a%20b.jpg");
    EXPECT_EQ(spaced->canonicalizedResource(), "/b/photos/a%20b.jpg");
    EXPECT_EQ(HRS3Request::stringByURLEncodingForS3Path(std::nullopt), "/");
    EXPECT_EQ(HRS3Request::stringByURLEncodingForS3Path("~x/y?#"), "/%7Ex/y%3F%23");

    struct Case {
        std::string subResource, prefix, marker, delimiter;
        int max;
        std::string url, resource;
    } cases[] = {
        { "", "a/b", "", "", 100, "http://b.s3.example.com?prefix=a%2Fb&max-keys=100", "/b/" },
        { "acl", "", "", "", 0, "http://b.s3.example.com/?acl", "/b/?acl" },
        { "acl", "p", "m", "/", 0, "http://b.s3.example.com/?acl&prefix=p&marker=m&delimiter=%2F", "/b/?acl" },
        // A count above 32767 stays positive.
        { "", "", "", "", 40000, "http://b.s3.example.com?max-keys=40000", "/b/" },
    };
    for (const auto& k : cases) {
        auto bucket = HRS3BucketRequest::requestWithBucket("b", k.subResource);
        bucket->prefix = k.prefix, bucket->marker = k.marker, bucket->delimiter = k.delimiter, bucket->maxResultCount = k.max;
        bucket->buildURL();
        EXPECT_EQ(bucket->url()->absoluteString(), k.url);
        EXPECT_EQ(bucket->canonicalizedResource(), k.resource);
    }
    auto acl = HRS3ObjectRequest::requestWithBucket("b", "k", "acl");
    acl->buildURL();
    EXPECT_EQ(acl->url()->absoluteString(), "http://b.s3.example.com/k?acl");
    EXPECT_EQ(acl->canonicalizedResource(), "/b/k?acl");

    // x-amz headers sign in name order; a file's PUT signs its type, a copy an empty type line.
    auto file = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".png");
    std::ofstream(file) << "png";
    auto put = HRS3ObjectRequest::PUTRequestForFile(file, "b", "k.png");
    put->storageClass = "REDUCED_REDUNDANCY";
    put->setAccessPolicy("public-read");
    put->setDateString("D");
    std::string amz;
    for (auto& [name, value] : put->S3Headers())
        amz += name + ":" + value + "\n";
    EXPECT_EQ(amz, "x-amz-acl:public-read\nx-amz-storage-class:REDUCED_REDUNDANCY\n");
    EXPECT_EQ(put->stringToSignForHeaders(amz, "/b/k.png"), "PUT\n\nimage/png\nD\n" + amz + "/b/k.png");
    EXPECT_EQ(put->requestHeaders().at("Content-Type"), "image/png");
    auto copy = HRS3ObjectRequest::COPYRequestFromBucket("src", "a b", "b", "k");
    copy->setDateString("D");
    EXPECT_EQ(copy->S3Headers().at("x-amz-copy-source"), "src/a%20b");
    EXPECT_EQ(copy->stringToSignForHeaders("", "/b/k"), "PUT\n\n\nD\n/b/k");
    (void)NSFileManager::defaultManager()->removeItemAtPath(file);
}

TEST_F(S3, ObjectsAndListingsAgainstTheStandIn)
{
    ASSERT_EQ(run(HRS3BucketRequest::PUTRequestWithBucket("photos"))->error(), nullptr);
    for (auto key : { "2024/spring/a.jpg", "2024/spring/b.jpg", "2024/summer/c.jpg", "readme.txt" }) {
        auto put = run(HRS3ObjectRequest::PUTRequestForData(Data::fromString(std::string("bytes of ") + key), "photos", key));
        ASSERT_EQ(put->error(), nullptr) << key;
    }
    auto file = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".png");
    std::ofstream(file) << "picture";
    ASSERT_EQ(run(HRS3ObjectRequest::PUTRequestForFile(file, "photos", "logo one.png"))->error(), nullptr);

    auto get = run(HRS3ObjectRequest::requestWithBucket("photos", "logo one.png"));
    ASSERT_EQ(get->error(), nullptr);
    EXPECT_EQ(get->responseString(), "picture");
    EXPECT_EQ(get->responseHeaders()->at("Content-Type"), "image/png");
    auto head = run(HRS3ObjectRequest::HEADRequestWithBucket("photos", "readme.txt"));
    EXPECT_EQ(head->responseStatusCode(), 200);

    auto listing = HRS3BucketRequest::requestWithBucket("photos");
    listing->prefix = "2024/";
    listing->delimiter = "/";
    run(listing);
    ASSERT_EQ(listing->error(), nullptr);
    EXPECT_TRUE(listing->objects().empty());
    EXPECT_EQ(listing->commonPrefixes(), (std::vector<std::string> { "2024/spring/", "2024/summer/" }));
    auto limited = HRS3BucketRequest::requestWithBucket("photos");
    limited->maxResultCount = 2;
    run(limited);
    ASSERT_EQ(limited->objects().size(), 2u);
    EXPECT_TRUE(limited->isTruncated());
    EXPECT_EQ(limited->objects()[0].key, "2024/spring/a.jpg");
    EXPECT_EQ(limited->objects()[0].size, std::string("bytes of 2024/spring/a.jpg").size());
    EXPECT_EQ(limited->objects()[0].ownerName, "Member");
    EXPECT_TRUE(limited->objects()[0].lastModified);
    EXPECT_EQ(limited->objects()[0].bucket, "photos");
    auto rest = HRS3BucketRequest::requestWithBucket("photos");
    rest->marker = limited->objects()[1].key;
    run(rest);
    EXPECT_EQ(rest->objects().size(), 3u);
    EXPECT_FALSE(rest->isTruncated());

    ASSERT_EQ(run(HRS3ObjectRequest::COPYRequestFromBucket("photos", "logo one.png", "photos", "copy.png"))->error(), nullptr);
    EXPECT_EQ(run(HRS3ObjectRequest::requestWithBucket("photos", "copy.png"))->responseString(), "picture");
    ASSERT_EQ(run(HRS3ObjectRequest::DELETERequestWithBucket("photos", "copy.png"))->error(), nullptr);

    auto service = run(HRS3ServiceRequest::serviceRequest());
    ASSERT_EQ(service->error(), nullptr);
    ASSERT_EQ(service->buckets().size(), 1u);
    EXPECT_EQ(service->buckets()[0].name, "photos");
    EXPECT_EQ(service->buckets()[0].ownerID, "owner-1");
    EXPECT_TRUE(service->buckets()[0].creationDate);
    (void)NSFileManager::defaultManager()->removeItemAtPath(file);
}

TEST_F(S3, ErrorsTimeoutsAndBrokenReplies)
{
    run(HRS3BucketRequest::PUTRequestWithBucket("backup"));
    auto missing = run(HRS3ObjectRequest::requestWithBucket("backup", "gone.txt"));
    ASSERT_NE(missing->error(), nullptr);
    EXPECT_EQ(missing->error()->code, HRRequestTimedOutErrorType);
    EXPECT_EQ(missing->error()->localizedDescription(), "The specified key does not exist.");

    // One RequestTimeout is retried on a new connection; a second fails with its message.
    run(HRS3ObjectRequest::PUTRequestForData(Data::fromString("x"), "backup", "k"));
    standIn.timeoutsToSend = 1;
    auto retried = run(HRS3ObjectRequest::requestWithBucket("backup", "k"));
    EXPECT_EQ(retried->error(), nullptr);
    EXPECT_EQ(retried->responseString(), "x");
    standIn.timeoutsToSend = 2;
    auto twice = run(HRS3ObjectRequest::requestWithBucket("backup", "k"));
    ASSERT_NE(twice->error(), nullptr);
    EXPECT_EQ(twice->error()->code, HRRequestTimedOutErrorType);

    auto broken = run(HRS3BucketRequest::requestWithBucket("broken"));
    ASSERT_NE(broken->error(), nullptr);
    EXPECT_EQ(broken->error()->code, HRConnectionFailureErrorType);
    EXPECT_EQ(broken->error()->localizedDescription(), "Parsing the resposnse failed");

    // Keys of the request's own win over the shared ones: a wrong one is refused by the stand-in.
    auto wrong = HRS3ObjectRequest::requestWithBucket("backup", "k");
    wrong->setSecretAccessKey("not the secret");
    run(wrong);
    EXPECT_NE(wrong->error(), nullptr);
    EXPECT_EQ(standIn.signatureFailures.exchange(0), 1);
}

// A queue measuring downloads asks with a HEAD of the request's own kind: signed with the
// request's keys, on the URL built from the copied bucket and key.
TEST_F(S3, AQueueMeasuresAnObjectWithASignedHeadOfItsOwnKind)
{
    run(HRS3BucketRequest::PUTRequestWithBucket("photos"));
    ASSERT_EQ(run(HRS3ObjectRequest::PUTRequestForData(Data::fromString(std::string(1000, 'x')), "photos", "a b.txt"))->error(), nullptr);
    // Only the request's own keys are right.
    HRS3Request::setSharedSecretAccessKey("not the secret");
    auto get = HRS3ObjectRequest::requestWithBucket("photos", "a b.txt");
    get->setAccessKey(kAccess);
    get->setSecretAccessKey(kSecret);
    auto head = std::dynamic_pointer_cast<HRS3ObjectRequest>(get->HEADRequest());
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->bucket, "photos");
    EXPECT_EQ(head->key, "a b.txt");
    EXPECT_EQ(head->secretAccessKey(), kSecret);
    EXPECT_EQ(head->requestMethod(), "HEAD");
    EXPECT_EQ(head->mainRequest(), get);

    auto queue = HRNetworkQueue::queue();
    queue->setShowAccurateProgress(true);
    queue->addOperation(get);
    EXPECT_EQ(queue->operationCount(), 2u);
    queue->go();
    ASSERT_TRUE(pumpUntil([&] { return get->isFinished(); }));
    EXPECT_EQ(get->error(), nullptr);
    EXPECT_EQ(get->responseString(), std::string(1000, 'x'));
    // The HEAD's size reaches the queue on a main-thread hop, which a busy machine may not have
    // run yet when the request is seen finished.
    pumpUntil([&] { return queue->totalBytesToDownload() != 0; });
    EXPECT_EQ(queue->totalBytesToDownload(), 1000u);
    auto bucketHead = std::dynamic_pointer_cast<HRS3BucketRequest>(HRS3BucketRequest::requestWithBucket("photos")->HEADRequest());
    ASSERT_NE(bucketHead, nullptr);
    EXPECT_EQ(bucketHead->bucket, "photos");
}

} // namespace
