// Every road that keeps a reply's body in memory refuses one past its limit, and what it cut
// short is read by nothing (its caller, a serializer, the parsed reply, a completion
// notification): every road of the roads' table, each fetching a body 1 MiB past its limit
// (1 MiB where the road lets it be set, else its own 128 MiB), sent plain and as a gzip body some
// hundred times smaller (past 128 MiB, as gzip only). Each road ends once, in failure, with
// nothing of the body left for a reader.
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSessionConfiguration.h"
#include "Tests/Networking/Roads/Roads.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/ListenBacklog.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <map>
#include <mutex>
#include <thread>

namespace refusedBodies {

constexpr int64_t kLimit = 1 << 20;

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
        widenListenBacklog(_server);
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

} // namespace refusedBodies

TEST(RefusedBodies, NoRoadReadsABodyItRefusedForItsSize)
{
    using namespace refusedBodies;
    BodyServer server;
    std::vector<RoadRow> rows = roadRows();
    for (const char* encoding : { "plain", "gzip" })
        for (auto& row : rows) {
            const Road& road = *row.road;
            int64_t limit = road.takesLimit ? kLimit : NSURLSessionConfiguration::kDefaultMaximumBodyLength;
            // A body past 128 MiB is sent compressed only: plain, it would cost seconds to send.
            if (limit > kLimit && encoding == std::string("plain"))
                continue;
            SCOPED_TRACE(std::string(road.name) + (row.inflatesAsItReads ? " inflating as it reads" : "")
                + ", " + encoding);
            Call call;
            call.url = server.url("/" + std::string(encoding) + "/" + std::to_string(limit + kLimit));
            call.limit = kLimit;
            // The server makes the body when asked, seconds of silence on a loaded machine.
            call.interval = hangGuardSeconds;
            call.inflatesAsItReads = row.inflatesAsItReads;
            Outcome outcome = runCalls(road, { call }).front();
            EXPECT_FALSE(outcome.answered);
            // The engine's errors are its own.
            if (!road.requestEngine) {
                EXPECT_EQ(outcome.code, NSURLErrorDataLengthExceedsMaximum) << outcome.error;
            }
            EXPECT_EQ(outcome.body.size(), 0u);
            EXPECT_EQ(outcome.readBytes, 0u);
            EXPECT_EQ(outcome.endings, 1);
        }
}
