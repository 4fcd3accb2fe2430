// Hostile service replies: a valid reply of the stand-in, changed in one seeded way (a field
// missing, null, of another kind, a number out of range, a huge text, list or nesting, a key
// given twice, the body cut, or a body that never ends), served from a loopback server of the
// test's own to the real endpoint requests. Shared by the seeded test and the fuzz target.
//
// HostileServer answers "METHOD target" with the reply set for it; a call with none set is
// passed to the stand-in and its reply kept as the valid one of that call.
#pragma once

#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/Value.h"
#include "Tests/Support/ScriptedServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace hostile {

// FailingStatus: the valid reply, success envelope and all, under a status that is no 2xx;
// FailedEnvelope: a 2xx status whose envelope's code says the call failed. Both are failures.
enum class Mutation { Missing, Null, WrongType, OutOfRange, Huge, Duplicated, Cut, NeverEnding, FailingStatus,
    FailedEnvelope };
inline constexpr Mutation kMutations[] = { Mutation::Missing, Mutation::Null, Mutation::WrongType,
    Mutation::OutOfRange, Mutation::Huge, Mutation::Duplicated, Mutation::Cut, Mutation::NeverEnding,
    Mutation::FailingStatus, Mutation::FailedEnvelope };

inline const char* name(Mutation mutation)
{
    switch (mutation) {
    case Mutation::Missing:
        return "missing";
    case Mutation::Null:
        return "null";
    case Mutation::WrongType:
        return "wrong type";
    case Mutation::OutOfRange:
        return "out of range";
    case Mutation::Huge:
        return "huge";
    case Mutation::Duplicated:
        return "duplicated";
    case Mutation::Cut:
        return "cut";
    case Mutation::NeverEnding:
        return "never ending";
    case Mutation::FailingStatus:
        return "failing status";
    case Mutation::FailedEnvelope:
        return "failed envelope";
    }
    return "?";
}

// What the server sends for one call.
struct Reply {
    enum class Framing {
        Whole, // the body under its Content-Length
        CutShort, // a Content-Length past the bytes sent, then the connection closes
        Trickle, // the bytes, then a byte now and then, never ending
        Stall, // the bytes, then nothing more, the connection kept open
    };
    std::string bytes;
    Framing framing { Framing::Whole };
    size_t cutAt { 0 }; // CutShort: the bytes sent before the connection closes
    int status { 200 };
    std::string what; // how the valid reply was changed, for the failure's message
};

// The seeded changes.
class Mutator {
public:
    explicit Mutator(uint64_t seed)
        : _random(seed)
    {
    }

    size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(_random) : 0; }

    Reply mutate(const std::string& valid, Mutation mutation)
    {
        Reply reply;
        reply.what = name(mutation);
        if (mutation == Mutation::Cut) {
            size_t at = valid.empty() ? 0 : below(valid.size());
            reply.bytes = valid.substr(0, at);
            reply.framing = below(2) ? Reply::Framing::CutShort : Reply::Framing::Whole;
            if (reply.framing == Reply::Framing::CutShort)
                reply.bytes = valid; // the server sends `at` bytes of it
            reply.what += " at byte " + std::to_string(at) + " of " + std::to_string(valid.size())
                + (reply.framing == Reply::Framing::CutShort ? " (connection closed)" : " (short length)");
            reply.cutAt = at;
            return reply;
        }
        if (mutation == Mutation::NeverEnding) {
            // The valid reply's opening, then no end: the body never closes its brackets.
            size_t at = valid.empty() ? 0 : below(valid.size());
            reply.bytes = valid.substr(0, at);
            reply.framing = below(2) ? Reply::Framing::Trickle : Reply::Framing::Stall;
            reply.what += reply.framing == Reply::Framing::Trickle ? " (trickled)" : " (stalled)";
            reply.what += " after byte " + std::to_string(at);
            return reply;
        }
        if (mutation == Mutation::FailingStatus) {
            // No status the client follows or reads without a body (3xx with a place, 304, 1xx).
            const int statuses[] = { 202, 300, 400, 401, 403, 404, 409, 410, 429, 500, 502, 503 };
            reply.status = statuses[below(std::size(statuses))];
            // A 202 is a 2xx but no 200: the service's success is a 200 only.
            reply.bytes = valid;
            reply.what += " " + std::to_string(reply.status) + " with the valid envelope";
            return reply;
        }
        auto parsed = NSJSONSerialization::JSONObjectWithString(valid, NSJSONReadingAllowFragments);
        if (!parsed.ok()) {
            reply.bytes = valid;
            reply.what += " (the valid reply is no JSON: sent as it was)";
            return reply;
        }
        Value root = std::move(parsed).value();
        if (mutation == Mutation::FailedEnvelope) {
            const int statuses[] = { 200, 200, 200, 201, 203 };
            const long codes[] = { 0, 199, 201, 400, 404, 500, 503, -1, 2000 };
            reply.status = statuses[below(std::size(statuses))];
            if (root.isDictionary()) {
                long code = codes[below(std::size(codes))];
                root.set("code", Value(code));
                if (below(2))
                    root.set("msg", Value("失败"));
                reply.what += " code " + std::to_string(code);
            }
            reply.what += " under " + std::to_string(reply.status);
            auto text = NSJSONSerialization::stringWithJSONObject(root, 0);
            reply.bytes = text.ok() ? text.value() : valid;
            return reply;
        }
        _raw.clear();
        std::vector<Path> entries;
        collect(root, {}, entries);
        if (entries.empty()) {
            reply.bytes = valid;
            reply.what += " (nothing to change)";
            return reply;
        }
        if (mutation == Mutation::OutOfRange) {
            // A number where the reply has one, when it has any.
            std::vector<Path> numbers;
            for (auto& path : entries)
                if (at(root, path).isNumber() && !at(root, path).isBoolean())
                    numbers.push_back(path);
            if (!numbers.empty() && below(4))
                entries = numbers;
        }
        // A few places at once (one for a huge value), none inside another.
        std::vector<Path> chosen;
        size_t sites = mutation == Mutation::Huge ? 1 : 1 + below(6);
        for (size_t tries = 0; chosen.size() < sites && tries < 4 * sites; ++tries) {
            const Path& path = entries[below(entries.size())];
            auto within = [](const Path& inner, const Path& outer) {
                return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
            };
            if (std::none_of(chosen.begin(), chosen.end(),
                    [&](const Path& other) { return within(path, other) || within(other, path); }))
                chosen.push_back(path);
        }
        for (const Path& path : chosen)
            change(root, path, mutation, reply.what);
        auto text = NSJSONSerialization::stringWithJSONObject(root, 0);
        reply.bytes = text.ok() ? text.value() : valid;
        for (auto& [marker, bytes] : _raw)
            for (size_t found = reply.bytes.find(marker); found != std::string::npos;
                 found = reply.bytes.find(marker, found + bytes.size()))
                reply.bytes.replace(found, marker.size(), bytes);
        return reply;
    }

private:
    using Step = std::variant<std::string, size_t>;
    using Path = std::vector<Step>;

    void change(Value& root, const Path& path, Mutation mutation, std::string& what)
    {
        what += " at " + describe(path);
        Value& target = at(root, path);
        switch (mutation) {
        case Mutation::Missing:
            remove(root, path);
            break;
        case Mutation::Null:
            target = Value::null();
            break;
        case Mutation::WrongType:
            target = otherKind(target);
            what += " (" + preview(target) + ")";
            break;
        case Mutation::OutOfRange: {
            static const char* numbers[] = { "1.5e308", "-1.5e308", "1e400", "18446744073709551615",
                "18446744073709551616", "9223372036854775808", "-9223372036854775809", "8640000000000001",
                "-8640000000000001", "2147483648", "-1", "0.5", "123456789012345678901234567890" };
            const char* number = numbers[below(std::size(numbers))];
            target = raw(number);
            what += std::string(" (") + number + ")";
            break;
        }
        case Mutation::Huge:
            huge(root, path, what);
            break;
        case Mutation::Duplicated: {
            // The entry's key given a second time in its dictionary, with another value.
            Path parent(path.begin(), path.end() - 1);
            Value& owner = at(root, parent);
            std::string key = std::get<std::string>(path.back());
            Value other = below(2) ? otherKind(owner[key]) : Value::null();
            std::string marker = rawMarker();
            _raw[marker] = "\"" + escaped(key) + "\"";
            owner.set(marker.substr(1, marker.size() - 2), other);
            what += " (again as " + preview(other) + ")";
            break;
        }
        default:
            break;
        }
    }

    // Every dictionary entry of the tree, by its path (at most a few thousand).
    void collect(const Value& node, Path path, std::vector<Path>& out)
    {
        if (out.size() > 4000 || path.size() > 12)
            return;
        if (auto dictionary = node.dictionary()) {
            for (auto& [key, value] : *dictionary) {
                Path next = path;
                next.push_back(std::string(key.view()));
                out.push_back(next);
                collect(value, next, out);
            }
        } else if (auto array = node.array()) {
            for (size_t i = 0; i < array->size() && i < 64; ++i) {
                Path next = path;
                next.push_back(i);
                collect((*array)[i], next, out);
            }
        }
    }
    static Value& at(Value& root, const Path& path)
    {
        Value* node = &root;
        for (auto& step : path) {
            if (auto key = std::get_if<std::string>(&step))
                node = &node->dictionary()->at(*key);
            else
                node = &(*node->array())[std::get<size_t>(step)];
        }
        return *node;
    }
    static void remove(Value& root, const Path& path)
    {
        Path parent(path.begin(), path.end() - 1);
        at(root, parent).remove(std::get<std::string>(path.back()));
    }
    static std::string describe(const Path& path)
    {
        std::string out;
        for (auto& step : path) {
            if (auto key = std::get_if<std::string>(&step))
                out += "." + *key;
            else
                out += "[" + std::to_string(std::get<size_t>(step)) + "]";
        }
        return out.empty() ? "(root)" : out;
    }
    static std::string preview(const Value& value)
    {
        std::string text = value.isMissing() ? "(missing)" : value.description();
        return text.size() > 60 ? text.substr(0, 60) + "..." : text;
    }
    static std::string escaped(const std::string& key)
    {
        auto text = NSJSONSerialization::stringWithJSONObject(Value(key), NSJSONReadingAllowFragments);
        return text.ok() && text.value().size() >= 2 ? text.value().substr(1, text.value().size() - 2) : key;
    }

    // A value of another kind than `value`.
    Value otherKind(const Value& value)
    {
        std::vector<Value> choices = { Value("12"), Value(int64_t(7)), Value(2.5), Value(true),
            Value::makeArray({ "x", 1 }), Value::makeDictionary({ { "_id", "x" }, { "n", 1 } }), Value("") };
        std::vector<Value> other;
        for (auto& choice : choices)
            if (choice.kind() != value.kind() && !(choice.isNumber() && value.isNumber()))
                other.push_back(choice);
        return other[below(other.size())];
    }

    // A marker the serialized text carries where raw bytes go.
    std::string rawMarker() { return "\"@@hostile-" + std::to_string(_raw.size()) + "@@\""; }
    Value raw(std::string bytes)
    {
        std::string marker = rawMarker();
        _raw[marker] = std::move(bytes);
        return Value(marker.substr(1, marker.size() - 2));
    }

    void huge(Value& root, const Path& path, std::string& what)
    {
        Value& target = at(root, path);
        switch (below(3)) {
        case 0: {
            // A text of half a megabyte to one, with escapes and characters of every width.
            size_t size = (size_t(1) << 19) + below(size_t(1) << 19);
            static const std::string piece = "会员a\"\\\n<b>&amp;\xF0\x9F\x98\x80 e\xCC\x81";
            std::string text;
            text.reserve(size + piece.size());
            while (text.size() < size)
                text += piece;
            target = Value(text);
            what += " (a text of " + std::to_string(text.size()) + " bytes)";
            break;
        }
        case 1: {
            // A list far longer than any page: copies of the nearest list's first record, each
            // under its own id when it has one.
            Value* list = nullptr;
            for (size_t n = path.size() + 1; n-- > 0 && !list;) {
                Value& node = at(root, Path(path.begin(), path.begin() + n));
                if (node.isArray() && node.count() > 0)
                    list = &node;
            }
            size_t count = 100 + below(300);
            if (!list) {
                Value many = Value::makeArray();
                for (size_t i = 0; i < count; ++i)
                    many.append(Value(int64_t(i)));
                target = many;
                what += " (a list of " + std::to_string(count) + " numbers)";
                break;
            }
            Value first = (*list)[0];
            Value many = Value::makeArray();
            for (size_t i = 0; i < count; ++i) {
                Value copy = first;
                if (copy.isDictionary() && copy["_id"].isString())
                    copy.set("_id", copy["_id"].stringValue() + "-many-" + std::to_string(i));
                many.append(copy);
            }
            *list = many;
            what = "huge (a list of " + std::to_string(count) + " records)";
            break;
        }
        default: {
            // Lists nested deeper than any reader goes.
            size_t depth = 2000 + below(20000);
            target = raw(std::string(depth, '[') + std::string(depth, ']'));
            what += " (" + std::to_string(depth) + " nested lists)";
            break;
        }
        }
    }

    std::mt19937_64 _random;
    std::map<std::string, std::string> _raw;
};

// A raw loopback server, one thread a connection (so a reply that never ends holds only its
// own), each request answered as set for its "METHOD target" and the connection closed. A call
// with no reply set goes to the stand-in, whose reply is passed on and kept.
class HostileServer {
public:
    HostileServer(std::string upstreamHost, int upstreamPort)
        : _upstreamHost(std::move(upstreamHost))
        , _upstreamPort(upstreamPort)
    {
        _listener = listenOnLoopback(1024, _port);
        _acceptor = std::thread([this] { acceptLoop(); });
    }
    ~HostileServer() { stop(); }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(_port); }

    void set(const std::string& key, Reply reply)
    {
        std::lock_guard guard(_lock);
        _replies[key] = std::move(reply);
    }
    void clear()
    {
        std::lock_guard guard(_lock);
        _replies.clear();
    }
    // The stand-in's reply to the call, once one was passed on.
    std::optional<std::string> valid(const std::string& key) const
    {
        std::lock_guard guard(_lock);
        auto found = _valid.find(key);
        return found == _valid.end() ? std::nullopt : std::optional(found->second);
    }
    // The calls passed on, in order of arrival.
    std::vector<std::string> passedOn() const
    {
        std::lock_guard guard(_lock);
        return _passedOn;
    }

    void stop()
    {
        if (_stopping.exchange(true))
            return;
        ::shutdown(_listener, SHUT_RDWR);
        _acceptor.join();
        ::close(_listener);
        std::unique_lock guard(_lock);
        for (int fd : _open)
            ::shutdown(fd, SHUT_RDWR);
        _idle.wait(guard, [&] { return _open.empty(); });
    }

private:
    void acceptLoop()
    {
        for (;;) {
            int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (_stopping)
                    return;
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                std::lock_guard guard(_lock);
                _open.push_back(fd);
            }
            std::thread([this, fd] {
                serve(fd);
                ::close(fd);
                std::lock_guard guard(_lock);
                std::erase(_open, fd);
                _idle.notify_all();
            }).detach();
        }
    }

    static bool sendAll(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }
    // Whether the peer has closed, waiting at most `milliseconds`.
    static bool peerClosed(int fd, int milliseconds)
    {
        timeval wait { 0, milliseconds * 1000 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte;
        ssize_t n = ::recv(fd, &byte, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    void serve(int fd)
    {
        std::string buffer;
        auto fill = [&] {
            char chunk[16384];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, size_t(n));
            return true;
        };
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return;
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::string line = head.substr(0, head.find("\r\n"));
        std::string method = line.substr(0, line.find(' '));
        std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        httplib::Headers headers;
        size_t length = 0;
        bool expectsContinue = false;
        for (size_t at = line.size() + 2; at < head.size();) {
            size_t next = std::min(head.find("\r\n", at), head.size());
            std::string field = head.substr(at, next - at);
            at = next + 2;
            auto colon = field.find(':');
            if (colon == std::string::npos)
                continue;
            std::string key = field.substr(0, colon), value = field.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            std::string lower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                [](unsigned char c) { return char(std::tolower(c)); });
            if (lower == "content-length")
                length = std::stoul(value);
            else if (lower == "expect")
                expectsContinue = true;
            else if (lower == "cookie" || lower == "content-type")
                headers.emplace(key, value);
        }
        if (expectsContinue && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        while (buffer.size() < length)
            if (!fill())
                return;
        std::string body = buffer.substr(0, length);

        std::string key = method + " " + target;
        std::optional<Reply> reply;
        {
            std::lock_guard guard(_lock);
            if (auto found = _replies.find(key); found != _replies.end())
                reply = found->second;
        }
        if (!reply)
            reply = passOn(key, method, target, headers, body);

        std::string status
            = "HTTP/1.1 " + std::to_string(reply->status) + " X\r\nContent-Type: application/json\r\n";
        switch (reply->framing) {
        case Reply::Framing::Whole:
            sendAll(fd,
                status + "Content-Length: " + std::to_string(reply->bytes.size())
                    + "\r\nConnection: close\r\n\r\n" + reply->bytes);
            peerClosed(fd, 2000);
            return;
        case Reply::Framing::CutShort:
            sendAll(fd,
                status + "Content-Length: " + std::to_string(reply->bytes.size())
                    + "\r\nConnection: close\r\n\r\n" + reply->bytes.substr(0, reply->cutAt));
            return;
        case Reply::Framing::Trickle:
            if (!sendAll(fd, status + "Connection: close\r\n\r\n" + reply->bytes))
                return;
            while (!_stopping && sendAll(fd, "0,") && !peerClosed(fd, 20)) { }
            return;
        case Reply::Framing::Stall:
            if (!sendAll(fd, status + "Connection: close\r\n\r\n" + reply->bytes))
                return;
            while (!_stopping && !peerClosed(fd, 50)) { }
            return;
        }
    }

    Reply passOn(const std::string& key, const std::string& method, const std::string& target,
        const httplib::Headers& headers, const std::string& body)
    {
        httplib::Client upstream(_upstreamHost, _upstreamPort);
        auto type = headers.find("Content-Type");
        std::string contentType = type == headers.end() ? "text/plain" : type->second;
        auto result = method == "POST" ? upstream.Post(target, headers, body, contentType)
                                       : upstream.Get(target, headers);
        Reply reply;
        if (!result) {
            reply.status = 502;
            return reply;
        }
        reply.status = result->status;
        reply.bytes = result->body;
        std::lock_guard guard(_lock);
        _valid[key] = reply.bytes;
        _passedOn.push_back(key);
        return reply;
    }

    std::string _upstreamHost;
    int _upstreamPort;
    int _listener { -1 };
    int _port { 0 };
    std::atomic<bool> _stopping { false };
    std::thread _acceptor;
    mutable std::mutex _lock;
    std::condition_variable _idle;
    std::vector<int> _open;
    std::map<std::string, Reply> _replies;
    std::map<std::string, std::string> _valid;
    std::vector<std::string> _passedOn;
};

} // namespace hostile
