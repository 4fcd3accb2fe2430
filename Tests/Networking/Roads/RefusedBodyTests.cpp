// Every road that keeps a reply's body in memory refuses one past its limit, and what it cut
// short is read by nothing: the service's JSON requests, both URL loading managers, the
// connection both image loaders start and the request engine, each fetching a body 1 MiB past its
// limit (1 MiB where the road lets it be set, else its own 128 MiB), sent plain and as a gzip body
// some hundred times smaller (past 128 MiB, as gzip only). Each road ends once, in failure, with nothing of
// the body left for a reader.
#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Libraries/URLLoading/ULURLResponseSerialization.h"
#include "Networking/TRSessionManager.h"
#include "Networking/TRURLJSONRequest.h"
#include "Platform/Net/NSURLConnection.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/Net/NSURLSessionConfiguration.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Networking/Roads/Roads.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace refusedBodies {

constexpr int64_t kLimit = 1 << 20;

bool pumpUntil(const std::function<bool()>& done)
{
    return NSRunLoop::main()->runUntil(done, hangGuardSeconds);
}

// A whole envelope of the given size or a little more: cut anywhere, it is no JSON. Its message
// is 600 KB of letters that barely compress, so that a reader taking the gzip body in blocks
// keeps some of it before the rest inflates past the limit.
std::string envelope(size_t size)
{
    std::string message(600 << 10, 'a');
    uint32_t state = 88;
    for (char& c : message)
        c = char('a' + (state = state * 1103515245u + 12345u) % 26);
    std::string records = R"({"_id":"a0000001","title":"年会"},)";
    while (records.size() < size)
        records += records;
    return R"({"code":200,"msg":")" + message + R"(","body":[)" + records + R"({"_id":"last"}]})";
}

std::string gzip(const std::string& text)
{
    std::string out(compressBound(uLong(text.size())) + 64, '\0');
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Serves /plain/<bytes> and /gzip/<bytes>: an envelope of that size, as it is or gzipped.
class BodyServer {
public:
    // A type the server never compresses on its own: what is sent is what each row says.
    static constexpr const char* kType = "application/octet-stream";

    BodyServer()
    {
        _server.Get(
            R"(/(plain|gzip)/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
                bool packed = request.matches[1] == "gzip";
                const std::string& body = this->body(std::stoull(request.matches[2]), packed);
                if (packed)
                    response.set_header("Content-Encoding", "gzip");
                response.set_content(body, kType);
            });
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running())
            std::this_thread::yield();
    }
    ~BodyServer()
    {
        _server.stop();
        _thread.join();
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }

private:
    const std::string& body(size_t size, bool packed)
    {
        std::lock_guard guard(_lock);
        auto& made = _bodies[{ size, packed }];
        if (made.empty())
            made = packed ? gzip(envelope(size)) : envelope(size);
        return made;
    }

    httplib::Server _server;
    int _port { 0 };
    std::thread _thread;
    std::mutex _lock;
    std::map<std::pair<size_t, bool>, std::string> _bodies;
};

// MARK: The roads

// A service call of its own on the session manager's configuration, whose hook counts bodies.
class BodyCall final : public TRURLJSONRequest {
public:
    static std::shared_ptr<BodyCall> make(std::string url)
    {
        auto made = std::shared_ptr<BodyCall>(new BodyCall);
        made->_url = std::move(url);
        made->setUp(Form::Argument);
        return made;
    }
    void didReceiveJSONObject(const Value&) override { ++bodies; }
    std::atomic<int> bodies { 0 };

protected:
    NSURLRequest request() override { return NSURLRequest(_url); }

private:
    BodyCall() = default;
    std::string _url;
};

struct CallListener final : TRURLJSONRequestDelegate {
    std::mutex lock;
    int endings { 0 };
    bool failed { false };
    std::optional<Error> error;
    std::optional<Value> object;
    void trDataRequestSucceedReceiveData(TRURLDataRequest&, const Data&) override
    {
        std::lock_guard guard(lock);
        ++endings;
    }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>& e) override
    {
        std::lock_guard guard(lock);
        ++endings;
        failed = true;
        error = e;
        return true;
    }
    void trJSONRequestDidReceiveJSONObject(TRURLJSONRequest&, const Value& value) override
    {
        std::lock_guard guard(lock);
        object = value;
    }
};

// The bytes of a value a reader could still take the reply's body from.
size_t bytesIn(const Value& value)
{
    if (value.isNil())
        return 0;
    if (auto text = value.string())
        return text->size();
    return value.description().size();
}

Refusal serviceCall(const std::string& url)
{
    auto configuration = TRSessionManager::defaultManager()->defaultConfiguration();
    configuration->setMaximumBodyLength(kLimit);
    auto listener = std::make_shared<CallListener>();
    auto call = BodyCall::make(url);
    call->setDelegate(listener);
    EXPECT_TRUE(call->launch());
    EXPECT_TRUE(pumpUntil([&] {
        std::lock_guard guard(listener->lock);
        return listener->endings > 0 && listener->object.has_value();
    }));
    configuration->setMaximumBodyLength(NSURLSessionConfiguration::kDefaultMaximumBodyLength);
    call->finishSession();
    std::lock_guard guard(listener->lock);
    return { listener->failed && listener->error.has_value(), listener->error ? listener->error->code : 0,
        bytesIn(listener->object.value_or(Value())) + size_t(call->bodies.load()), listener->endings };
}

// The HTTP serializer, counting the bytes it is asked to read.
class CountingSerializer final : public ULHTTPResponseSerializer {
public:
    ULResponseObject responseObjectForResponse(const std::optional<NSHTTPURLResponse>& response,
        const Data& data, std::optional<Error>& error) const override
    {
        read += data.length();
        return ULHTTPResponseSerializer::responseObjectForResponse(response, data, error);
    }
    mutable std::atomic<size_t> read { 0 };
};

Refusal sessionManager(const std::string& url)
{
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    configuration->setMaximumBodyLength(kLimit);
    auto manager = ULHTTPSessionManager::makeWithBaseURL(std::nullopt, configuration);
    auto serializer = std::make_shared<CountingSerializer>();
    manager->setResponseSerializer(serializer);
    Refusal refusal;
    manager->GET(
        url, Value(), [&](const auto&, const ULResponseObject&) { ++refusal.endings; },
        [&](const auto&, const Error& error) {
            ++refusal.endings;
            refusal.failed = true;
            refusal.code = error.code;
        });
    EXPECT_TRUE(pumpUntil([&] { return refusal.endings > 0; }));
    std::atomic<bool> invalid { false };
    manager->setSessionDidBecomeInvalidBlock(
        [&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
    manager->invalidateSessionCancelingTasks(true);
    pumpUntil([&] { return invalid.load(); });
    refusal.bodyLeft = serializer->read;
    return refusal;
}

Refusal operationManager(const std::string& url)
{
    NSURLConnection::setMaximumBodyLength(kLimit);
    auto manager = ULHTTPRequestOperationManager::manager();
    auto serializer = std::make_shared<CountingSerializer>();
    manager->setResponseSerializer(serializer);
    Refusal refusal;
    size_t kept = 0;
    manager->GET(
        url, Value(), [&](const auto&, const auto&) { ++refusal.endings; },
        [&](const std::shared_ptr<ULHTTPRequestOperation>& operation, const Error& error) {
            ++refusal.endings;
            refusal.failed = true;
            refusal.code = error.code;
            kept = operation->responseData().value_or(Data()).length();
        });
    EXPECT_TRUE(pumpUntil([&] { return refusal.endings > 0; }));
    NSURLConnection::setMaximumBodyLength(NSURLSessionConfiguration::kDefaultMaximumBodyLength);
    refusal.bodyLeft = serializer->read + kept;
    return refusal;
}

// The connection both image loaders start: they decode only once it finished loading.
struct ConnectionEnd final : NSURLConnectionDelegate {
    Refusal refusal;
    void connectionDidFinishLoading(NSURLConnection&) override { ++refusal.endings; }
    void connectionDidFailWithError(NSURLConnection&, const Error& error) override
    {
        ++refusal.endings;
        refusal.failed = true;
        refusal.code = error.code;
    }
};

Refusal imageConnection(const std::string& url)
{
    NSURLConnection::setMaximumBodyLength(kLimit);
    auto listener = std::make_shared<ConnectionEnd>();
    auto connection = NSURLConnection::make(NSURLRequest(url), listener);
    EXPECT_TRUE(pumpUntil([&] { return listener->refusal.endings > 0; }));
    NSURLConnection::setMaximumBodyLength(NSURLSessionConfiguration::kDefaultMaximumBodyLength);
    return listener->refusal;
}

} // namespace refusedBodies

TEST(RefusedBodies, NoRoadReadsABodyItRefusedForItsSize)
{
    using namespace refusedBodies;
    BodyServer server;
    struct Road {
        const char* name;
        std::function<Refusal(const std::string&)> fetch;
        int64_t limit;
        long code; // why it failed; 0 for a road with error codes of its own
    } roads[] = {
        { "service call", serviceCall, kLimit, NSURLErrorDataLengthExceedsMaximum },
        { "session manager", sessionManager, kLimit, NSURLErrorDataLengthExceedsMaximum },
        // One session of the default configuration carries every operation.
        { "operation manager", operationManager, NSURLSessionConfiguration::kDefaultMaximumBodyLength,
            NSURLErrorDataLengthExceedsMaximum },
        { "image connection", imageConnection, kLimit, NSURLErrorDataLengthExceedsMaximum },
        { "request engine",
            [](const std::string& url) { return requestEngineRefusal(url, uint64_t(kLimit), false); }, kLimit,
            0 },
        { "request engine inflating as it reads",
            [](const std::string& url) { return requestEngineRefusal(url, uint64_t(kLimit), true); }, kLimit,
            0 },
    };
    for (const char* encoding : { "plain", "gzip" })
        for (auto& road : roads) {
            // A body past 128 MiB is sent compressed only: plain, it would cost seconds to send.
            if (road.limit > kLimit && encoding == std::string("plain"))
                continue;
            SCOPED_TRACE(std::string(road.name) + ", " + encoding);
            Refusal refusal = road.fetch(
                server.url("/" + std::string(encoding) + "/" + std::to_string(road.limit + kLimit)));
            EXPECT_TRUE(refusal.failed);
            if (road.code) {
                EXPECT_EQ(refusal.code, road.code);
            }
            EXPECT_EQ(refusal.bodyLeft, 0u);
            EXPECT_EQ(refusal.endings, 1);
        }
}
