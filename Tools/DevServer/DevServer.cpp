/*
 * Runs an HTTP server on loopback that answers the app's calls from records in a DevStore, serves
 * stored pictures and share pages, and can be told to delay, spoil or hold replies. make opens the
 * store and seeds it when it has no users, start binds a port and runs the accept loop on its own
 * thread, and stop lets held replies go, ends the loop and joins the thread. A request enters
 * through handle, which logs it, applies a fault set for its path, looks up the session cookie,
 * has route produce a Reply and wraps that in an envelope of code, msg and body. route tests
 * "METHOD path" keys in turn, and the matching branch works on the store and returns. _lock guards
 * the request log and the fault, body and hold tables, which the worker threads share with the
 * thread controlling the server; it is not held while route runs.
 */
#include "Tools/DevServer/DevServer.h"

#include "Tools/DevServer/ListenBacklog.h"

#include "Platform/Graphics/UIImage.h"

#include "Platform/Foundation/NSJSONSerialization.h"
#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/Seed.h"
#include "Tools/DevServer/SeedContacts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <httplib.h>
#include <random>
#include <set>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// These values travel in the envelope's code field. The HTTP status of a refused call is still 200
// unless a fault sets another one; only the picture and share page replies use the HTTP status
// itself.
constexpr long kOK = 200;
constexpr long kBadRequest = 400;
constexpr long kUnauthorized = 401;
constexpr long kForbidden = 403;
constexpr long kNotFound = 404;
// The number of connections that can be served at one time. A delayed or held reply keeps its
// worker busy for the whole wait, so it counts against this number too.
constexpr size_t kWorkers = 64;

// The HTTP library's stop ends the accept loop, but each kept connection's worker goes on waiting
// for a next request until its keep-alive time (five seconds) runs out, and the stop waits for it:
// every process that ran the stand-in paid that at exit. The library does not hand out its
// connections, so the stop finds them among the process's sockets (those whose local end is the
// stand-in's port) and shuts them down; their workers then end at once.
void shutDownAcceptedConnections(int port)
{
    // With an error code, a directory that cannot be opened gives an empty loop instead of an
    // exception. That matters because the destructor gets here through stop.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        // The entries are named by descriptor number, so "17" gives 17. The descriptor the
        // iterator itself reads from is listed as well; it is no socket, so getsockname fails on
        // it and it is passed over.
        int fd = std::atoi(entry.path().filename().c_str());
        // A duplicate of our own: the number may be closed and handed to another socket meanwhile.
        int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // The descriptor was closed after the directory listed it, so there is nothing left to
        // shut down.
        if (own < 0)
            continue;
        // The local port tells the two ends apart when a client lives in the same process: an
        // accepted socket has the server's port as its local end, a client's socket has it only as
        // its peer and is left alone. The duplicate refers to the same connection, so shutdown
        // acts on the connection itself, while close gives up only the duplicate number.
        sockaddr_in address {};
        socklen_t length = sizeof address;
        if (::getsockname(own, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET
            && ntohs(address.sin_port) == port)
            ::shutdown(own, SHUT_RDWR);
        ::close(own);
    }
}

// Wall-clock time in milliseconds since the Unix epoch, the unit in which addTime, beginDate and
// deadLine are stored and compared.
int64_t nowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Gives exactly the asked number of lowercase hex characters, four random bits in each. It names
// new records, sessions and uploads.
std::string randomHex(size_t digits)
{
    // One generator for each thread, seeded on the thread's first call, so workers can draw at the
    // same time without a lock.
    static thread_local std::mt19937_64 generator(std::random_device {}());
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < digits; ++i)
        text.push_back(hex[generator() % 16]);
    return text;
}

// Replaces the address placeholder in every string of a reply.
Value expand(const Value& value, const std::string& base)
{
    // Rebuilds the value recursively and leaves its argument unchanged, so stored records keep the
    // placeholder and only the outgoing copy carries an address.
    if (auto text = value.string()) {
        std::string out = *text;
        // The search goes on after the inserted base, not at its start. A base that itself
        // contained the placeholder would otherwise be replaced again without end.
        for (size_t at = out.find(kBasePlaceholder); at != std::string::npos; at = out.find(kBasePlaceholder, at + base.size()))
            out.replace(at, std::string(kBasePlaceholder).size(), base);
        return out;
    }
    if (auto items = value.array()) {
        ValueArray out;
        for (const auto& item : *items)
            out.push_back(expand(item, base));
        return out;
    }
    // Only the values are expanded; the keys are copied as they stand.
    if (auto dict = value.dictionary()) {
        ValueDictionary out;
        for (const auto& [key, item] : *dict)
            out.emplace(key, expand(item, base));
        return out;
    }
    // Whatever is neither text, array nor dictionary holds no placeholder and comes back
    // unchanged.
    return value;
}

// A value that is not an array counts as an empty list, so a record that lacks the field simply
// gives false.
bool contains(const Value& list, const std::string& item)
{
    if (auto items = list.array())
        return std::any_of(items->begin(), items->end(), [&](const Value& v) { return v.stringValue() == item; });
    return false;
}

// Builds a new array, dropping each entry equal to the item, duplicates included. A value that is
// not an array gives an empty array, so a caller can append to the result without checking first.
Value without(const Value& list, const std::string& item)
{
    Value out = Value::makeArray();
    if (auto items = list.array())
        for (const auto& v : *items)
            if (v.stringValue() != item)
                out.append(v);
    return out;
}

// The records [offset, offset + size) of a list.
Value slice(const std::vector<Value>& items, int64_t offset, int64_t size)
{
    // A negative offset means the start; one past the end gives an empty array.
    offset = std::max<int64_t>(offset, 0);
    Value out = Value::makeArray();
    // The test is i - offset < size and not i < offset + size, because the sum could overflow for
    // a very large size. With 5 records, offset 3 and size 20, it copies records 3 and 4 and stops
    // at the end of the list.
    for (int64_t i = offset; i < int64_t(items.size()) && i - offset < size; ++i)
        out.append(items[size_t(i)]);
    return out;
}

// One page of a list: "page" is the position of the first wanted record, counted from 1
// (0 and 1 both mean the start), as the client's list screens send it.
Value page(const std::vector<Value>& items, int64_t position, int64_t size, bool fromZero = false)
{
    // A size of zero or less would give an empty page, so it is replaced by 20.
    if (size <= 0)
        size = 20;
    // With fromZero the position is the number of records to skip, otherwise it counts from 1.
    // Position 21 with size 20 gives offset 20 and so the 21st to 40th records; with fromZero,
    // position 20 gives the same page. Negative positions are raised to 0 in slice.
    return slice(items, fromZero || position <= 0 ? position : position - 1, size);
}

// The pixel size a PNG or JPEG header declares; nullopt for any other bytes.
std::optional<std::pair<uint64_t, uint64_t>> pictureSize(const std::string& bytes)
{
    // The step through uint8_t keeps a byte such as 0xFF from turning negative where char is
    // signed, and the 64-bit result leaves room for the shifts below.
    auto byte = [&](size_t i) { return uint64_t(uint8_t(bytes[i])); };
    static const char png[] = "\x89PNG\r\n\x1a\n";
    // A PNG has an 8-byte signature, then the IHDR chunk: its length at 8, its type at 12, the
    // width at 16 and the height at 20, each four bytes with the highest first. 24 bytes are
    // therefore the least that hold both sizes. Width bytes 00 00 02 80 give 640.
    if (bytes.size() >= 24 && bytes.compare(0, 8, png, 8) == 0 && bytes.compare(12, 4, "IHDR") == 0)
        return std::pair { byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23) };
    // A JPEG starts with FF D8. The length is tested first, so the byte reads stay inside the
    // data.
    if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return std::nullopt;
    // Walks the JPEG segments from just after the start marker until a frame header turns up. The
    // loop needs four bytes at a time: the marker and its two-byte length.
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (byte(at) != 0xFF)
            return std::nullopt;
        uint64_t marker = byte(at + 1);
        // A marker may be preceded by extra FF fill bytes; moving one byte on makes the last of
        // them the marker's own FF.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // The length counts its own two bytes but not the two of the marker. A segment at 2 with
        // length 16 therefore ends at 20, which is why the step below adds 2 + length.
        size_t length = size_t(byte(at + 2) << 8 | byte(at + 3));
        // Markers C0 to CF open a frame and carry the picture size, except C4 (Huffman tables), C8
        // (reserved) and CC (arithmetic coding conditioning), which are stepped over like other
        // segments.
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > bytes.size())
                return std::nullopt;
            // After marker, length and one precision byte, the height is at at + 5 and the width
            // at at + 7. They are swapped here so that the pair is width first, as in the PNG
            // case.
            return std::pair { byte(at + 7) << 8 | byte(at + 8), byte(at + 5) << 8 | byte(at + 6) };
        }
        // A length that counts itself cannot be below 2, so the data is malformed.
        if (length < 2)
            return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

// An uploaded part's file name as stored: its last path component, letters, digits, ".", "-"
// and "_" only.
std::string uploadFileName(const std::string& name)
{
    // Both kinds of slash end a directory, so "C:\pics\a b.jpg" is cut to "a b.jpg" and then
    // becomes "a_b.jpg".
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    std::string clean;
    // The cast to unsigned char is required: isalnum is undefined for the negative values that
    // bytes above 127 have where char is signed.
    for (char c : base)
        clean += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    // A name that ended in a slash leaves nothing, and "." and ".." stand for directories, so
    // these three get a fixed name.
    return clean.empty() || clean == "." || clean == ".." ? "upload.jpg" : clean;
}

// Page numbers counted from 1 (0 is the first page too), as the comment threads send them.
Value numberedPage(const std::vector<Value>& items, int64_t number, int64_t size)
{
    if (size <= 0)
        size = 10;
    number = std::max<int64_t>(number, 1);
    // Compared by division before anything is multiplied, so a huge page number cannot overflow
    // the product below. With 25 records and size 10, page 3 passes (2 > 2 is false) and gives the
    // last five, while page 4 (3 > 2) gives an empty array.
    if (number - 1 > int64_t(items.size()) / size)
        return Value::makeArray();
    return slice(items, (number - 1) * size, size);
}

} // namespace

// What a branch of route hands back before handle wraps it. The defaults mean success with a null
// body, so a branch that only stores something returns it untouched, and failure changes only the
// code and the message.
struct DevServer::Reply {
    Value body { Value::null() };
    long code { kOK };
    std::string msg { "成功" };
    static Reply failure(long code, std::string msg)
    {
        Reply reply;
        reply.code = code;
        reply.msg = std::move(msg);
        return reply;
    }
};

// One request as route sees it. It refers to the library's request object instead of copying it,
// so it must not outlive the handle call that made it.
struct DevServer::Call {
    const httplib::Request& request;
    std::string key; // "GET /app/user"
    std::string userId; // the signed-in member, when the cookie carries a live session
    std::string cookie; // the value after "u="
    Value json;

    std::string param(const std::string& name) const
    {
        // An absent parameter and an empty one both give an empty string; the branches cannot tell
        // them apart.
        return request.has_param(name.c_str()) ? request.get_param_value(name.c_str()) : std::string();
    }
    int64_t number(const std::string& name, int64_t fallback = 0) const
    {
        // The fallback stands in only for an absent or empty parameter. A number that is present
        // is used as sent, zero and negative values included, and the paging helpers deal with
        // those.
        auto text = param(name);
        return text.empty() ? fallback : Value(text).intValue();
    }
    // Only the exact text "true" counts; "1" and "TRUE" are false.
    bool flag(const std::string& name) const { return param(name) == "true"; }
};

Result<std::unique_ptr<DevServer>> DevServer::make(Options options)
{
    auto store = DevStore::open(options.databasePath);
    if (!store.ok())
        return store.error();
    std::unique_ptr<DevServer> server(new DevServer(std::move(options), std::move(store.value())));
    // Only a store without users is seeded, so a database kept from an earlier run comes back with
    // the changes made to it.
    if (server->_store->count("user") == 0)
        server->seed();
    return server;
}

DevServer::DevServer(Options options, std::unique_ptr<DevStore> store)
    : _options(std::move(options)), _store(std::move(store)), _server(std::make_unique<httplib::Server>())
{
}

// The server thread uses this object, so it has to be joined before the members go. stop also
// copes with a server that was never started.
DevServer::~DevServer() { stop(); }

// Called from make for a store without users, so extraMembers has no effect on a database that is
// already filled.
void DevServer::seed()
{
    seedAssociation(*_store, nowMilliseconds());
    if (_options.extraMembers > 0)
        seedGeneratedMembers(*_store, _options.extraMembers);
}

// Returns the port actually bound, which a caller that passed 0 needs in order to reach the
// server. A failed bind gives an error, and no thread has been started by then.
Result<int> DevServer::start(int port)
{
    // One handler takes every path, so the choice of what to do lies in handle and route, not in
    // the library's table. It captures this, which is why the thread must end before the object
    // does.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    _server->Get(".*", handler);
    _server->Post(".*", handler);
    // A reply goes out as headers then body; without this the body waits for the client's
    // delayed acknowledgement of the headers, some tens of milliseconds per call on loopback.
    _server->set_tcp_nodelay(true);
    // Each connection holds a worker while it stays open (keep-alive idles up to five seconds),
    // and the app keeps several sessions' connections open at once: with a worker per core a
    // new connection could wait out another's idle time, long enough for a client to give up.
    _server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // Port 0 lets the system pick a free one. bind_to_port only tells success or failure, so a
    // failure is turned into -1 and both ways share the test below.
    _port = port == 0 ? _server->bind_to_any_port("127.0.0.1") : (_server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (_port <= 0)
        return Error::make("DevServer", 1, "cannot listen on 127.0.0.1:" + std::to_string(port));
    widenListenBacklog(*_server);
    // The socket already accepts; connections wait in its backlog until the loop runs.
    _thread = std::thread([this] { _server->listen_after_bind(); });
    return _port;
}

void DevServer::stop()
{
    // This comes first because a worker sitting in waitWhileHeld would otherwise keep the join
    // waiting until its time limit.
    releaseHeldReplies();
    // Not joinable means never started or already stopped, so a second call does nothing more than
    // release replies.
    if (_thread.joinable()) {
        // A stop before the loop has started would be lost, and the join would hang.
        while (!_server->is_running())
            std::this_thread::yield();
        _server->stop();
        // Has to come after the server's stop and before the join: the loop has then been told to
        // end, and the join waits for the workers these shutdowns wake.
        shutDownAcceptedConnections(_port);
        _thread.join();
    }
}

// A path has one fault at a time, and a later call replaces the earlier one. The key is the path
// without the method or the query, so GET and POST on one path share it.
void DevServer::setFault(const std::string& path, DevServerFault fault)
{
    std::lock_guard guard(_lock);
    _faults[path] = fault;
}

// The body takes the place of what route returned, with the success code and message. route has
// still run by then, so the call's effects on the store happen. It stays in force until
// clearFaults.
void DevServer::setReplyBody(const std::string& path, Value body)
{
    std::lock_guard guard(_lock);
    _replyBodies[path] = std::move(body);
}

void DevServer::clearFaults()
{
    {
        // The block gives the lock up before releaseHeldReplies, which takes the same lock itself.
        std::lock_guard guard(_lock);
        _faults.clear();
        _replyBodies.clear();
        _holds.clear();
    }
    releaseHeldReplies();
}

// Counts add up: a call with 2 followed by one with 1 holds the next three replies on the path.
void DevServer::holdReplies(const std::string& path, int count)
{
    std::lock_guard guard(_lock);
    _holds[path] += count;
}

// Counts the replies waiting at this moment. A reply is held only after route has run, so a count
// above zero also tells that such a call's work on the store is done.
int DevServer::heldReplyCount() const
{
    std::lock_guard guard(_lock);
    return _heldCount;
}

void DevServer::releaseHeldReplies()
{
    {
        std::lock_guard guard(_lock);
        // A counter and not a flag: each waiter compares it with the value it saw on arrival, so
        // one release frees those waiting now and later holds wait afresh, with nothing to reset.
        ++_releases;
    }
    _released.notify_all();
}

// Uses up one hold for the path and tells whether there was one. The entry goes when its count
// reaches zero, so the request after the last held one is answered at once.
bool DevServer::takeHold(const std::string& path)
{
    std::lock_guard guard(_lock);
    auto it = _holds.find(path);
    if (it == _holds.end())
        return false;
    if (--it->second == 0)
        _holds.erase(it);
    return true;
}

void DevServer::waitWhileHeld()
{
    std::unique_lock guard(_lock);
    // Read under the lock that wait_for gives up only while it sleeps, so a release cannot slip in
    // unseen. If this reads 4, the next release makes the counter 5 and ends the wait.
    uint64_t seen = _releases;
    ++_heldCount;
    // Bounded, so a test that forgets to let go cannot hang the server's stop.
    _released.wait_for(guard, std::chrono::seconds(60), [&] { return _releases != seen; });
    // wait_for returns with the lock taken again, after a release as well as after the time limit,
    // so this change is guarded too.
    --_heldCount;
}

std::optional<DevServerFault> DevServer::takeFault(const std::string& path)
{
    std::lock_guard guard(_lock);
    auto it = _faults.find(path);
    if (it == _faults.end())
        return std::nullopt;
    // Copied before the countdown, because the erase below destroys the entry.
    DevServerFault fault = it->second;
    // A positive times is the number of requests the fault still applies to: with 2, the first
    // request leaves 1, the second gets the fault and removes it, the third is answered normally.
    // With zero or less it stays until clearFaults.
    if (it->second.times > 0 && --it->second.times == 0)
        _faults.erase(it);
    return fault;
}

std::optional<std::string> DevServer::passcodeFor(const std::string& phone) const
{
    // There is one record for each phone number, so a newly sent passcode replaces the one before.
    // Signing in does not remove it.
    auto issued = _store->get("passcode", phone);
    if (!issued || !(*issued)["code"].isString())
        return std::nullopt;
    return (*issued)["code"].stringValue();
}

std::vector<DevServerRequest> DevServer::requests() const
{
    std::lock_guard guard(_lock);
    // Returns a copy, so the caller can go through it while workers go on adding requests.
    return _requests;
}

void DevServer::clearRequests()
{
    std::lock_guard guard(_lock);
    _requests.clear();
}

// Holds the placeholder and not an address, because the port can differ from run to run while
// stored records remain. expand fills in the current address when a reply goes out.
std::string DevServer::pictureURL(const std::string& name) const { return std::string(kBasePlaceholder) + "/app/files/" + name; }

void DevServer::handle(const httplib::Request& request, httplib::Response& response)
{
    // Logged before any fault is applied, so requests that end in a dropped connection or a long
    // delay are in the log as well.
    DevServerRequest recorded { request.method, request.path, {}, {}, {}, request.body };
    // The library splits the query into decoded parameters; the undecoded text is cut from the
    // request target for callers that need to see it exactly as sent.
    auto queryAt = request.target.find('?');
    if (queryAt != std::string::npos)
        recorded.query = request.target.substr(queryAt + 1);
    // Each name keeps one value, so of a repeated parameter or header the last one remains.
    for (const auto& [name, value] : request.params)
        recorded.params[name] = value;
    for (const auto& [name, value] : request.headers)
        recorded.headers[name] = value;
    {
        std::lock_guard guard(_lock);
        _requests.push_back(recorded);
    }

    // Taken once for each request, and the copy serves every later step. Clearing the faults
    // during the delay does not change a reply already under way, and the lock is not held while
    // sleeping.
    auto fault = takeFault(request.path);
    if (fault && fault->delayMilliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMilliseconds));
    if (fault && fault->dropConnection) {
        // Promise a body and close the connection before any of it: the client sees the
        // connection dropped in the middle of the reply.
        response.set_content_provider(
            1024, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }

    // Pictures are answered before the cookie is looked at, so they load without a session. They
    // also return before the hold and the given reply bodies, which do not apply to them.
    if (request.method == "GET" && request.path.rfind("/app/files/", 0) == 0) {
        // 11 is the length of "/app/files/", so what remains is the stored name.
        auto name = request.path.substr(11);
        auto bytes = _store->file(name);
        // A seeded picture is made when it is first asked for and then stored, so later requests
        // find it as a file. A name that gives no bytes either way ends in the 404 below.
        if (!bytes && (bytes = seedPicture(*_store, name)))
            _store->putFile(name, *bytes);
        if (!bytes) {
            response.status = 404;
            return;
        }
        // Typed by the bytes: an upload keeps its part's name, whatever its extension.
        bool jpeg = bytes->size() >= 2 && uint8_t((*bytes)[0]) == 0xFF && uint8_t((*bytes)[1]) == 0xD8;
        // Whatever does not begin with the JPEG bytes FF D8 is announced as PNG.
        const char* type = jpeg ? "image/jpeg" : "image/png";
        if (fault && fault->delivery != DevServerFault::Delivery::Whole) {
            // The library calls the content provider after this function has returned, so the
            // bytes are held by a shared pointer that the lambdas keep alive.
            auto body = std::make_shared<std::string>(*bytes);
            // Rounds up, so the pieces number no more than asked: 10 bytes in 3 pieces give (10 +
            // 2) / 3 = 4, sent as 4, 4 and 2. The inner max avoids a division by zero and the
            // outer one keeps the piece at one byte or more for an empty body.
            size_t piece = std::max<size_t>(1, (body->size() + size_t(std::max(1, fault->pieces)) - 1) / size_t(std::max(1, fault->pieces)));
            auto pause = std::chrono::milliseconds(std::max(0, fault->pauseMilliseconds));
            auto write = [body, piece, pause](size_t offset, httplib::DataSink& sink) {
                // The chunked form has no length to stop at, so done is what tells the library
                // that the body is complete.
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                // The first piece goes out at once; the pause comes before each later one.
                if (offset > 0)
                    std::this_thread::sleep_for(pause);
                size_t length = std::min(piece, body->size() - offset);
                return sink.write(body->data() + offset, length);
            };
            // Trickled announces the full length up front, so the client knows how much is still
            // to come. The other form is chunked and gives no total.
            if (fault->delivery == DevServerFault::Delivery::Trickled)
                response.set_content_provider(body->size(), type, [write](size_t offset, size_t, httplib::DataSink& sink) { return write(offset, sink); });
            else
                response.set_chunked_content_provider(type, [write](size_t offset, httplib::DataSink& sink) { return write(offset, sink); });
            return;
        }
        response.set_content(*bytes, type);
        // A fault's status goes with the stored bytes, so tests can serve any body under it.
        if (fault && fault->httpStatus != 200)
            response.status = fault->httpStatus;
        return;
    }
    // Share pages also come before the session check, so a shared link opens without signing in.
    // They are plain HTML with real HTTP statuses, not an envelope.
    if (request.method == "GET" && (request.path == "/app/share/news" || request.path == "/app/share/activity")) {
        bool news = request.path == "/app/share/news";
        auto record = _store->get(news ? "news" : "activity", request.get_param_value("id"));
        if (!record) {
            response.status = 404;
            return;
        }
        // expand is called here because this reply does not pass through the envelope below, where
        // the other bodies get their addresses.
        auto html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + (*record)["title"].stringValue()
            + "</title></head><body><h1>" + (*record)["title"].stringValue() + "</h1>"
            + expand((*record)[news ? "content" : "description"], baseURL()).stringValue() + "</body></html>";
        response.set_content(html, "text/html; charset=utf-8");
        return;
    }

    Call call { request, request.method + " " + request.path, {}, {}, {} };
    // The cookie header has to begin with "u="; with another cookie in front, the value stays
    // empty and the call counts as not signed in.
    auto cookie = request.get_header_value("Cookie");
    if (cookie.rfind("u=", 0) == 0)
        call.cookie = cookie.substr(2);
    // A cookie without a session record leaves userId empty. That is no error yet: route decides,
    // since some calls need no session and others carry the registration token.
    if (auto session = _store->get("session", call.cookie))
        call.userId = (*session)["userId"].stringValue();
    // A body that does not parse leaves json at its default, and the branches refuse it through
    // their own checks on type or fields. Fragments are allowed, so a bare string or number at the
    // top level parses too.
    if (!request.body.empty()) {
        auto parsed = NSJSONSerialization::JSONObjectWithString(request.body, NSJSONReadingAllowFragments);
        if (parsed.ok())
            call.json = parsed.value();
    }

    Reply reply;
    // An exception in a branch becomes code 500 with its text as the message, so one failing call
    // still gets an ordinary envelope.
    try {
        reply = route(call);
    } catch (const std::exception& exception) {
        reply = Reply::failure(500, exception.what());
    }
    if (!_options.quiet)
        std::printf("[DevServer] %s %s -> %ld\n", request.method.c_str(), request.target.c_str(), reply.code), std::fflush(stdout);

    {
        // Done after route, so a given body replaces a failure as well: the fresh Reply brings
        // back the success code and message.
        std::lock_guard guard(_lock);
        if (auto given = _replyBodies.find(request.path); given != _replyBodies.end()) {
            reply = Reply {};
            reply.body = given->second;
        }
    }
    Value envelope;
    // A fault can set the envelope's code and the HTTP status independently, so a client's
    // handling of each can be tried alone.
    envelope.set("code", fault && fault->code ? *fault->code : reply.code);
    envelope.set("msg", reply.msg);
    // WrongType puts a plain string where the client expects the call's own kind of body, inside
    // an envelope that is otherwise well formed.
    envelope.set("body", fault && fault->body == DevServerFault::Body::WrongType ? Value("wrong type") : expand(reply.body, baseURL()));
    auto text = NSJSONSerialization::stringWithJSONObject(envelope);
    response.status = fault ? fault->httpStatus : 200;
    if (fault && fault->body == DevServerFault::Body::NotJSON)
        response.set_content("<html>Service unavailable</html>", "text/html");
    else
        response.set_content(text.ok() ? text.value() : "{}", "application/json; charset=utf-8");
    // The library sends the reply only once this function returns, so waiting here keeps a
    // finished reply back. Whatever route changed in the store can already be seen by other calls.
    if (takeHold(request.path))
        waitWhileHeld();
}

// Checks the right to call first, then tries the branches in order; the one whose key matches
// returns. Refusals are returned as Reply values, and handle turns them into envelopes.
DevServer::Reply DevServer::route(Call& call)
{
    const std::string& key = call.key;
    const auto& request = call.request;
    DevStore& store = *_store;

    // Calls made before sign-in, and those that carry the registration token instead of a session.
    // Never destroyed: a server a test leaves running may still answer while the process exits.
    static const auto& open = *new const std::set<std::string> { "POST /app/account/applogin", "GET /app/sys/sms" };
    static const auto& tokenOnly = *new const std::set<std::string> { "POST /app/account/register",
        "GET /app/association", "POST /app/association", "POST /app/news/add" };
    // These calls need the registration token as the whole cookie value. A signed-in member's
    // session does not open them, and the token does not stand in for a session elsewhere.
    if (tokenOnly.count(key)) {
        if (call.cookie != kRegistrationToken)
            return Reply::failure(kUnauthorized, "无效的令牌");
    } else if (!open.count(key) && call.userId.empty()) {
        return Reply::failure(kUnauthorized, "请重新登录");
    }
    // Empty for the open and the token calls. In the other branches it is the signed-in member's
    // id.
    const std::string& me = call.userId;

    Reply reply;
    // Account and system.
    if (key == "GET /app/sys/sms") {
        auto name = call.param("name"), phone = call.param("phone");
        if (name.empty() || phone.empty())
            return Reply::failure(kBadRequest, "请填写姓名和手机号");
        // The remainder lies between 0 and 899999, so the code runs from 100000 to 999999 and
        // always has six digits.
        std::string code = std::to_string(100000 + std::random_device {}() % 900000);
        // Kept with the records, so a restarted service still takes the passcode a member
        // stored for signing in again.
        store.put("passcode", phone, Value::makeDictionary({ { "code", code } }));
        if (!_options.quiet)
            std::printf("[DevServer] SMS to %s (%s): passcode %s\n", phone.c_str(), name.c_str(), code.c_str()), std::fflush(stdout);
        return reply;
    }
    if (key == "POST /app/account/applogin") {
        auto name = call.json["name"].stringValue(), phone = call.json["phone"].stringValue(),
             password = call.json["password"].stringValue();
        // Name and phone must both match the same member. The loop does not stop at the first
        // match, so the last one listed would win.
        std::optional<Value> user;
        for (const auto& candidate : store.list("user"))
            if (candidate["phone"].stringValue() == phone && candidate["name"].stringValue() == name)
                user = candidate;
        if (!user)
            return Reply::failure(kNotFound, "用户不存在");
        auto expected = passcodeFor(phone);
        if (!expected || *expected != password)
            return Reply::failure(kForbidden, "验证码错误");
        // Each sign-in makes a new session and leaves earlier ones in place, so a member can be
        // signed in on several clients at once.
        std::string session = randomHex(32);
        store.put("session", session, Value::makeDictionary({ { "userId", (*user)["_id"] } }));
        reply.body = Value::makeDictionary({ { "sessionId", session }, { "userId", (*user)["_id"] } });
        return reply;
    }
    if (key == "POST /app/account/register") {
        auto name = call.json["name"].stringValue();
        if (name.empty())
            return Reply::failure(kBadRequest, "请填写姓名");
        // Filed under the name, so a second registration with the same name replaces the first and
        // only renews its time.
        store.put("registration", name, Value::makeDictionary({ { "name", name }, { "time", nowMilliseconds() } }));
        return reply;
    }
    if (key == "POST /app/sys/feedback") {
        // The body is kept as the raw text received, whether or not it parsed as JSON.
        store.put("feedback", randomHex(12), Value::makeDictionary({ { "userId", me }, { "content", request.body } }));
        return reply;
    }
    if (key == "GET /app/sys/aboutTarvo" || key == "GET /app/sys/aboutSystem") {
        // 13 is the length of "GET /app/sys/", so the rest of the key, such as "aboutTarvo", is
        // the record's name. The call relies on that record having been seeded.
        reply.body = (*store.get("association", key.substr(13)))["text"];
        return reply;
    }

    // Association.
    if (key == "GET /app/association/organization") {
        reply.body = *store.get("association", "organization");
        return reply;
    }
    if (key == "GET /app/association/organizationOrder") {
        reply.body = (*store.get("association", "organizationOrder"))["list"];
        return reply;
    }
    if (key == "GET /app/association") {
        auto record = store.get("association", call.param("id").empty() ? "a001" : call.param("id"));
        if (!record)
            return Reply::failure(kNotFound, "协会不存在");
        reply.body = *record;
        return reply;
    }
    if (key == "POST /app/association") {
        auto record = *store.get("association", "a001");
        if (call.json["name"].stringValue().empty())
            return Reply::failure(kBadRequest, "请填写协会名称");
        // Only the name is taken from the body; the record's other fields stay as they were.
        record.set("name", call.json["name"]);
        store.put("association", "a001", record);
        return reply;
    }
    if (key == "GET /app/association/group") {
        // The set removes repeated group names and puts the rest in a fixed order, so the reply
        // does not depend on how members are listed.
        std::set<std::string> groups;
        for (const auto& user : store.list("user"))
            groups.insert(user["group"].stringValue());
        reply.body = Value::makeArray();
        for (const auto& group : groups)
            reply.body.append(group);
        return reply;
    }

    // Messages.
    if (key == "GET /app/message") {
        // Only what the member has not consumed yet.
        reply.body = Value::makeArray();
        for (const auto& message : store.list("message"))
            if (message["userId"].stringValue() == me && !message["read"].boolValue())
                reply.body.append(message);
        return reply;
    }
    if (key == "POST /app/message") {
        if (!call.json.isArray())
            return Reply::failure(kBadRequest, "参数错误");
        // Ids that are unknown or belong to another member's message are passed over, and the call
        // still succeeds. Marking a message read is what takes it out of the list and the counts.
        for (const auto& id : *call.json.array())
            if (auto message = store.get("message", id.stringValue()); message && (*message)["userId"].stringValue() == me) {
                message->set("read", true);
                store.put("message", id.stringValue(), *message);
            }
        return reply;
    }
    if (key == "GET /app/message/count") {
        int comment = 0, total = 0;
        for (const auto& message : store.list("message"))
            if (message["userId"].stringValue() == me && !message["read"].boolValue()) {
                ++total;
                // Adds 1 or 0 from the comparison, so comments are counted in both numbers: three
                // unread messages with one COMMENT among them give comment 1 and total 3.
                comment += message["messageType"].stringValue() == "COMMENT";
            }
        reply.body = Value::makeDictionary({ { "comment", comment }, { "total", total } });
        return reply;
    }

    // Members and the directory.
    if (key == "GET /app/user/self" || key == "GET /app/user") {
        auto id = key == "GET /app/user" ? call.param("userId") : me;
        auto user = store.get("user", id);
        if (!user)
            return Reply::failure(kNotFound, "用户不存在");
        reply.body = *user;
        return reply;
    }
    if (key == "POST /app/user/self") {
        if (!call.json.isDictionary())
            return Reply::failure(kBadRequest, "参数错误");
        auto user = *store.get("user", me);
        // Fields in the body are laid over the stored record and those not sent are kept. "_id" is
        // left out because the record is stored under it.
        for (const auto& [field, value] : *call.json.dictionary())
            if (field != "_id")
                user.set(field, value);
        if (call.flag("first"))
            user.set("firstCompleted", true);
        store.put("user", me, user);
        reply.body = user;
        return reply;
    }
    if (key == "GET /app/user/directory") {
        // A member's directory record maps another member's id to an entry with "special" and
        // "group". Without a record everyone is listed with plain values.
        auto directory = store.get("directory", me).value_or(Value::makeDictionary());
        auto own = store.get("user", me).value_or(Value())["associationId"];
        reply.body = Value::makeArray();
        // Taken by value: the fields set below belong to this member's view and must not reach the
        // shared user record.
        for (auto user : store.list("user")) {
            // The signed-in member comes too, as the service sends it; the app leaves it out.
            auto entry = directory[user["_id"].stringValue()];
            // Guests of another association are members the directory does not list.
            if (own.isString() && user["associationId"].isString() && user["associationId"] != own)
                continue;
            user.set("special", entry["special"].boolValue());
            if (entry["group"].isString())
                user.set("group", entry["group"]);
            reply.body.append(user);
        }
        return reply;
    }
    if (key == "POST /app/user/directory" || key == "GET /app/user/directory/delete") {
        bool follow = key == "POST /app/user/directory";
        auto id = follow ? call.json["userId"].stringValue() : call.param("friendId");
        if (!store.get("user", id))
            return Reply::failure(kNotFound, "用户不存在");
        auto directory = store.get("directory", me).value_or(Value::makeDictionary());
        // Unfollowing keeps the entry and only turns "special" off, so a group chosen earlier
        // remains.
        Value entry = directory[id].isDictionary() ? directory[id] : Value::makeDictionary();
        entry.set("special", follow && call.json["special"].boolValue());
        if (follow && call.json["group"].isString())
            entry.set("group", call.json["group"]);
        directory.set(id, entry);
        store.put("directory", me, directory);
        return reply;
    }

    // Activities.
    auto activityFor = [&](const std::string& id) -> std::optional<Value> { return store.get("activity", id); };
    // The begin date alone divides the lists: an activity moves from ongoing to history the moment
    // it begins.
    auto isPast = [](const Value& activity) { return activity["beginDate"].intValue() < nowMilliseconds(); };
    if (key == "GET /app/activity/ongoing" || key == "GET /app/activity/history") {
        bool history = key.ends_with("history");
        auto tag = call.param("tag");
        std::vector<Value> picked;
        for (const auto& activity : store.list("activity"))
            if (isPast(activity) == history && (tag.empty() || activity["tag"].stringValue() == tag))
                picked.push_back(activity);
        std::sort(picked.begin(), picked.end(), [](const Value& a, const Value& b) { return a["beginDate"].intValue() > b["beginDate"].intValue(); });
        reply.body = page(picked, call.number("page", 1), call.number("size", 20));
        return reply;
    }
    if (key == "GET /app/activity/user" || key == "GET /app/feature/vote/user" || key == "GET /app/feature/help/user") {
        // A member's trail: what they joined, followed or offered, newest first.
        auto user = call.param("userId");
        if (user.empty())
            return Reply::failure(kBadRequest, "缺少 userId");
        std::vector<Value> trail;
        if (key == "GET /app/activity/user") {
            for (auto activity : store.list("activity")) {
                // joinMembers is a dictionary keyed by member id, while followMembers is a plain
                // list, hence the two tests. For a member who did both, the entry below is marked
                // JOIN.
                bool joined = !activity["joinMembers"][user].isMissing(), followed = contains(activity["followMembers"], user);
                if (!joined && !followed)
                    continue;
                activity.set("activityId", activity["_id"]);
                activity.set("time", activity["addTime"]);
                activity.set("activityDate", activity["beginDate"]);
                // One path feeds both the trend feed and the own activity list: "type" carries the
                // trail's action, so the own list shows the action as the activity's kind.
                activity.set("type", joined ? "JOIN" : "FOLLOW");
                trail.push_back(activity);
            }
        } else if (key == "GET /app/feature/vote/user") {
            for (const auto& vote : store.list("vote"))
                if (!vote["voters"][user].isMissing())
                    trail.push_back(Value::makeDictionary({ { "voteId", vote["_id"] }, { "time", vote["addTime"] }, { "type", "JOIN" }, { "title", vote["title"] } }));
        } else {
            for (const auto& help : store.list("help"))
                if (help["userId"].stringValue() == user)
                    trail.push_back(Value::makeDictionary({ { "helpId", help["_id"] }, { "time", help["addTime"] }, { "type", "SPONSER" }, { "title", help["title"] } }));
        }
        reply.body = page(trail, call.number("page"), call.number("size", 20));
        return reply;
    }
    if (key == "GET /app/activity/self") {
        std::vector<Value> mine;
        for (const auto& activity : store.list("activity"))
            if (!activity["joinMembers"][me].isMissing() || activity["sponsorUserId"].stringValue() == me)
                mine.push_back(activity);
        // This list takes its page size from "count", where the ongoing and history lists use
        // "size".
        reply.body = page(mine, call.number("page", 1), call.number("count", 20));
        return reply;
    }
    if (key == "GET /app/activity") {
        auto activity = activityFor(call.param("activityId"));
        if (!activity)
            return Reply::failure(kNotFound, "活动不存在");
        reply.body = *activity;
        return reply;
    }
    if (key == "GET /app/activity/concern" || key == "GET /app/activity/join") {
        auto id = call.param("activityId");
        auto activity = activityFor(id);
        if (!activity)
            return Reply::failure(kNotFound, "活动不存在");
        bool now;
        if (key.ends_with("concern")) {
            // A toggle: the reply gives the new state, so two calls in a row answer true and then
            // false. The member is taken out first and added again if wanted, so the list cannot
            // hold the id twice.
            now = !contains((*activity)["followMembers"], me);
            Value members = without((*activity)["followMembers"], me);
            if (now)
                members.append(me);
            activity->set("followMembers", members);
            reply.body = Value::makeDictionary({ { "concern", now } });
        } else {
            // Joining is a toggle too. The entry's value is the part the member joined for, "all"
            // when none was given, and leaving removes it.
            Value members = (*activity)["joinMembers"].isDictionary() ? (*activity)["joinMembers"] : Value::makeDictionary();
            now = members[me].isMissing();
            if (now)
                members.set(me, call.param("part").empty() ? "all" : call.param("part"));
            else
                members.remove(me);
            activity->set("joinMembers", members);
            reply.body = Value::makeDictionary({ { "join", now } });
        }
        store.put("activity", id, *activity);
        return reply;
    }
    if (key == "POST /app/activity/invite" || key == "POST /app/activity/upload") {
        auto id = call.param("activityId");
        auto activity = activityFor(id);
        if (!activity)
            return Reply::failure(kNotFound, "活动不存在");
        if (!call.json.isArray())
            return Reply::failure(kBadRequest, "参数错误");
        if (key.ends_with("invite")) {
            Value invitees = (*activity)["invitees"].isArray() ? (*activity)["invitees"] : Value::makeArray();
            for (const auto& invitee : *call.json.array()) {
                invitees.append(invitee);
                // Each invited member gets an unread message, which then shows in that member's
                // message list. It carries the activity's id along with the text.
                Value message = Value::makeDictionary({ { "_id", "m" + randomHex(12) }, { "userId", invitee },
                    { "messageType", "INVITE" }, { "addTime", nowMilliseconds() }, { "read", false }, { "importance", 0 }, { "force", 0 },
                    { "content", Value::makeDictionary({ { "msg", "您收到一个活动邀请：" + (*activity)["title"].stringValue() }, { "activityId", id } }) } });
                store.put("message", message["_id"].stringValue(), message);
            }
            activity->set("invitees", invitees);
        } else {
            // Only pictures this service stored (uploaded or seeded) may be attached.
            for (const auto& url : *call.json.array()) {
                std::string text = url.isString() ? url.stringValue() : std::string();
                std::string name;
                // An address may come in the form this server sent out or with the placeholder
                // still in it. With neither prefix the name stays empty and the upload is refused;
                // the whole list is checked before any photo is added.
                for (const std::string& prefix : { baseURL() + "/app/files/", std::string(kBasePlaceholder) + "/app/files/" })
                    if (text.rfind(prefix, 0) == 0)
                        name = text.substr(prefix.size());
                if (name.empty() || (!store.file(name) && !seedPicture(store, name)))
                    return Reply::failure(kBadRequest, "参数错误");
            }
            // The album is keyed by member id, so each member's photos form a list of their own
            // and new ones go to its end.
            Value album = (*activity)["album"].isDictionary() ? (*activity)["album"] : Value::makeDictionary();
            Value photos = album[me].isArray() ? album[me] : Value::makeArray();
            for (const auto& url : *call.json.array())
                photos.append(url);
            album.set(me, photos);
            activity->set("album", album);
        }
        store.put("activity", id, *activity);
        return reply;
    }
    if (key == "POST /app/activity") {
        if (!call.json.isDictionary())
            return Reply::failure(kBadRequest, "参数错误");
        Value activity = call.json;
        if (activity["_id"].stringValue().empty())
            activity.set("_id", "act" + randomHex(10));
        // The sponsor and the time are set here whatever the body says. An "_id" in the body is
        // kept, and one is made only when it is empty.
        activity.set("sponsorUserId", me);
        activity.set("addTime", nowMilliseconds());
        store.put("activity", activity["_id"].stringValue(), activity);
        reply.body = activity;
        return reply;
    }

    // Comments.
    static const auto& commentPaths = *new const std::map<std::string, std::string> { { "POST /app/news/comment", "news" },
        { "POST /app/activity/comment", "activity" }, { "POST /app/feature/vote/comment", "vote" },
        { "POST /app/feature/help/detail/comment/add", "help" } };
    // Four calls share this branch and differ only in the kind of record the comment belongs to.
    if (auto path = commentPaths.find(key); path != commentPaths.end()) {
        auto topic = call.json["topicId"].stringValue(), content = call.json["content"].stringValue();
        if (topic.empty() || content.empty())
            return Reply::failure(kBadRequest, "评论内容不能为空");
        // Help posts and discussions are commented on through one path; the isDiscuss parameter
        // decides which type the comment is filed under, and loading comments applies the same
        // rule.
        std::string topicType = path->second == "help" && call.flag("isDiscuss") ? "discussion" : path->second;
        auto author = *store.get("user", me);
        // Copies the member's details into the comment, so it goes on showing the name and picture
        // from the time of writing.
        auto info = [](const Value& user) {
            return Value::makeDictionary({ { "name", user["name"] }, { "userFace", user["userFace"] }, { "userId", user["_id"] }, { "phone", user["phone"] } });
        };
        Value comment = Value::makeDictionary({ { "_id", "c" + randomHex(12) }, { "topicId", topic }, { "topicType", topicType },
            { "content", content }, { "addTime", nowMilliseconds() }, { "commentUserId", me }, { "commentUserInfo", info(author) }, { "isDeleted", 0 } });
        auto answered = call.json["commentedUserId"].stringValue();
        // Answering someone is optional: with an empty or unknown id both fields are left out and
        // the comment is still stored.
        if (auto user = store.get("user", answered)) {
            comment.set("commentedUserId", answered);
            comment.set("commentedUserInfo", info(*user));
        }
        store.put("comment", comment["_id"].stringValue(), comment);
        // Discussions are kept among the "help" records, so the topic type "discussion" falls
        // through to "help" for the count.
        const char* kind = topicType == "news" ? "news" : topicType == "activity" ? "activity" : topicType == "vote" ? "vote" : "help";
        if (auto owner = store.get(kind, topic)) {
            owner->set("commentCount", (*owner)["commentCount"].intValue() + 1);
            store.put(kind, topic, *owner);
        }
        reply.body = comment;
        return reply;
    }
    if (key == "GET /app/comment/load") {
        auto topic = call.param("topicId");
        std::string type = call.param("topicType");
        if (type == "help" && call.flag("isDiscuss"))
            type = "discussion";
        std::vector<Value> comments;
        for (const auto& comment : store.list("comment"))
            if (comment["topicId"].stringValue() == topic && (type.empty() || comment["topicType"].stringValue() == type))
                comments.push_back(comment);
        std::sort(comments.begin(), comments.end(), [](const Value& a, const Value& b) { return a["addTime"].intValue() > b["addTime"].intValue(); });
        // These pages are numbered, unlike the position-based lists. The size is taken from
        // "count", then from "size", then 10.
        reply.body = numberedPage(comments, call.number("page"), call.number("count", call.number("size", 10)));
        return reply;
    }

    // Help posts and discussions.
    auto helpFor = [&](const std::string& id, bool discuss) -> std::optional<Value> {
        auto help = store.get("help", id);
        if (!help || (*help)["isDiscuss"].boolValue() != discuss)
            return std::nullopt;
        return help;
    };
    if (key == "POST /app/feature/help/detail/comment/top" || key == "POST /app/feature/help/detail/comment/focus") {
        auto id = call.param("helpId");
        auto help = helpFor(id, call.flag("isDiscuss"));
        if (!help)
            return Reply::failure(kNotFound, "帖子不存在");
        if (key.ends_with("top")) {
            auto commentId = call.param("commentId");
            auto comment = store.get("comment", commentId);
            if (!comment || (*comment)["topicId"].stringValue() != id)
                return Reply::failure(kNotFound, "评论不存在");
            // Rebuilds the pinned list without this comment and appends it only if it was not
            // there, which makes the call a toggle. The list holds a copy of the comment, not a
            // reference.
            Value pinned = Value::makeArray();
            bool wasPinned = false;
            for (const auto& item : *(*help)["topCommentList"].array()) {
                if (item["_id"].stringValue() == commentId)
                    wasPinned = true;
                else
                    pinned.append(item);
            }
            if (!wasPinned)
                pinned.append(*comment);
            help->set("topCommentList", pinned);
            reply.body = Value::makeDictionary({ { "top", !wasPinned } });
        } else {
            bool following = !contains((*help)["focusUserIds"], me);
            Value members = without((*help)["focusUserIds"], me);
            if (following)
                members.append(me);
            help->set("focusUserIds", members);
            // Set from the new list in the same write, so the number always agrees with the ids it
            // counts.
            help->set("attentionNum", int64_t(members.count()));
            reply.body = Value::makeDictionary({ { "focus", following }, { "attentionNum", int64_t(members.count()) } });
        }
        store.put("help", id, *help);
        return reply;
    }
    if (key == "GET /app/feature/help") {
        bool discuss = call.flag("isDiscuss");
        // Without a type the value is -1, and posts are compared with that. Discussions ignore the
        // type.
        auto type = call.number("type", -1);
        std::vector<Value> helps;
        for (const auto& help : store.list("help")) {
            if (help["isDiscuss"].boolValue() != discuss)
                continue;
            if (!discuss && help["type"].intValue() != type)
                continue;
            // Posts with status 2 are shown to everyone, others only to their author. A new post
            // starts with status 1, so its author sees it in the list while other members do not.
            if (help["status"].intValue() != 2 && help["userId"].stringValue() != me)
                continue;
            helps.push_back(help);
        }
        std::sort(helps.begin(), helps.end(), [](const Value& a, const Value& b) { return a["addTime"].intValue() > b["addTime"].intValue(); });
        reply.body = page(helps, call.number("page"), call.number("size", 20));
        return reply;
    }
    if (key == "GET /app/feature/help/detail") {
        auto help = helpFor(call.param("helpId"), call.flag("isDiscuss"));
        if (!help)
            return Reply::failure(kNotFound, "帖子不存在");
        reply.body = *help;
        return reply;
    }
    if (key == "POST /app/feature/help/add" || key == "POST /app/feature/help/update") {
        if (!call.json.isDictionary())
            return Reply::failure(kBadRequest, "参数错误");
        bool discuss = call.flag("isDiscuss");
        Value help;
        // An update starts from the stored record, so fields that are not sent keep their values;
        // a new post starts from a full set of defaults, including the two empty lists the pin and
        // focus calls work on.
        if (key.ends_with("update")) {
            auto existing = helpFor(call.param("helpId"), discuss);
            if (!existing)
                return Reply::failure(kNotFound, "帖子不存在");
            if ((*existing)["userId"].stringValue() != me)
                return Reply::failure(kForbidden, "只能编辑自己的帖子");
            help = *existing;
        } else {
            auto author = *store.get("user", me);
            help = Value::makeDictionary({ { "_id", (discuss ? "disc" : "help") + randomHex(10) }, { "id", "h" + randomHex(8) },
                { "isDiscuss", discuss }, { "status", 1 }, { "attentionNum", 0 }, { "commentCount", 0 }, { "addTime", nowMilliseconds() },
                { "userName", author["name"] }, { "userFace", author["userFace"] }, { "tips", "" },
                { "topCommentList", Value::makeArray() }, { "focusUserIds", Value::makeArray() } });
        }
        // Only these fields are taken from the body. Status, counters and lists cannot be set by
        // the client.
        for (const char* field : { "associationId", "title", "content", "isEmergency", "type", "typeDetail" })
            if (!call.json[field].isNil())
                help.set(field, call.json[field]);
        help.set("userId", me);
        store.put("help", help["_id"].stringValue(), help);
        reply.body = help;
        return reply;
    }
    if (key == "POST /app/feature/help/delete") {
        if (!call.json.isArray())
            return Reply::failure(kBadRequest, "参数错误");
        // Another member's post is refused as a whole: nothing is removed.
        for (const auto& id : *call.json.array())
            if (auto help = helpFor(id.stringValue(), call.flag("isDiscuss")); help && (*help)["userId"].stringValue() != me)
                return Reply::failure(kForbidden, "只能删除自己的帖子");
        // Ids that are unknown or of the other kind are skipped without failing the call.
        for (const auto& id : *call.json.array())
            if (helpFor(id.stringValue(), call.flag("isDiscuss")))
                store.remove("help", id.stringValue());
        return reply;
    }

    // Matching: a score from shared group, industry and hobbies, stable for a pair.
    auto match = [&](const Value& a, const Value& b) {
        Value infos = Value::makeArray();
        // Starts at 50; group adds 15, industry 20, star sign 5 and each shared hobby 5. A pair
        // alike in the first three has 90, so two shared hobbies bring it to 100, and a third
        // makes 105, which is cut to 100 below.
        int64_t score = 50;
        if (a["group"] == b["group"]) {
            score += 15;
            infos.append("同在" + a["group"].stringValue());
        }
        if (a["enterpriseIndustry"] == b["enterpriseIndustry"]) {
            score += 20;
            infos.append("同为" + a["enterpriseIndustry"].stringValue() + "行业");
        }
        // Members of one star sign match a little better: a pair alike in everything scores 100.
        if (a["constellation"].isString() && a["constellation"] == b["constellation"]) {
            score += 5;
            infos.append("同为" + a["constellation"].stringValue());
        }
        // Goes through the first member's interests, which must be an array; the second member's
        // may be absent, since contains then finds nothing.
        for (const auto& hobby : *a["interests"].array())
            if (contains(b["interests"], hobby.stringValue())) {
                score += 5;
                infos.append("都喜欢" + hobby.stringValue());
            }
        return Value::makeDictionary({ { "name1", a["name"] }, { "name2", b["name"] }, { "score", std::min<int64_t>(score, 100) },
            { "userFace1", a["userFace"] }, { "userFace2", b["userFace"] }, { "userId1", a["_id"] }, { "userId2", b["_id"] },
            { "phone1", a["phone"] }, { "phone2", b["phone"] }, { "infos", infos } });
    };
    auto byScore = [](std::vector<Value>& matches) {
        // A stable sort keeps equal scores in the order they were found, so the same store gives
        // the same ranking again.
        std::stable_sort(matches.begin(), matches.end(), [](const Value& a, const Value& b) { return a["score"].intValue() > b["score"].intValue(); });
    };
    if (key == "GET /app/feature/match" || key == "POST /app/feature/match" || key == "GET /app/feature/topmatch") {
        auto self = *store.get("user", me);
        std::vector<Value> matches;
        if (key == "POST /app/feature/match") {
            if (!call.json.isArray())
                return Reply::failure(kBadRequest, "参数错误");
            std::vector<Value> members;
            for (const auto& id : *call.json.array())
                if (auto user = store.get("user", id.stringValue()))
                    members.push_back(*user);
            // j starts after i, so no one is paired with themselves and each pair appears once:
            // four members give six matches. Unknown ids were dropped above.
            for (size_t i = 0; i < members.size(); ++i)
                for (size_t j = i + 1; j < members.size(); ++j)
                    matches.push_back(match(members[i], members[j]));
            byScore(matches);
            reply.body = Value::makeArray();
            for (auto& m : matches)
                reply.body.append(std::move(m));
            return reply;
        }
        // With a userId the reply is that single match as a dictionary; without one it is a list.
        auto other = call.param("userId");
        if (!other.empty()) {
            auto user = store.get("user", other);
            if (!user)
                return Reply::failure(kNotFound, "用户不存在");
            reply.body = match(self, *user);
            return reply;
        }
        for (const auto& user : store.list("user"))
            if (user["_id"].stringValue() != me)
                matches.push_back(match(self, user));
        byScore(matches);
        // Starts at offset 0, so this is the best count matches, ten when no count is given.
        reply.body = page(matches, 0, call.number("count", 10), true);
        return reply;
    }

    // News.
    if (key == "GET /app/news/paginate") {
        auto type = call.param("type");
        std::vector<Value> items;
        for (const auto& news : store.list("news"))
            if (type.empty() || news["type"].stringValue() == type)
                items.push_back(news);
        std::sort(items.begin(), items.end(), [](const Value& a, const Value& b) { return a["addTime"].intValue() > b["addTime"].intValue(); });
        // The news pages of these two types ask for the position of the next item counted
        // from 1 (the number received plus one); the news lists of the other types ask for
        // the number of items they already hold.
        bool byPosition = type == "association" || type == "enterprise";
        // For the same second page of 20, an "association" list sends page 21 and another type
        // sends page 20; both end up at offset 20.
        reply.body = page(items, call.number("page"), call.number("count", 20), !byPosition);
        return reply;
    }
    if (key == "GET /app/news/cover") {
        auto type = call.param("type");
        std::vector<Value> covers;
        for (const auto& cover : store.list("cover"))
            if (type.empty() || cover["type"].stringValue() == type)
                covers.push_back(cover);
        reply.body = page(covers, 0, call.number("count", 5), true);
        return reply;
    }
    if (key == "GET /app/news/load" || key == "GET /app/news/appreciate") {
        auto id = call.param("news_id");
        auto news = store.get("news", id);
        if (!news)
            return Reply::failure(kNotFound, "新闻不存在");
        if (key.ends_with("appreciate")) {
            // Not a toggle: a second call by the same member changes nothing, so the count rises
            // once for each member.
            if (!contains((*news)["appreciateUserIds"], me)) {
                Value ids = (*news)["appreciateUserIds"].isArray() ? (*news)["appreciateUserIds"] : Value::makeArray();
                ids.append(me);
                news->set("appreciateUserIds", ids);
                news->set("appreciateCount", (*news)["appreciateCount"].intValue() + 1);
                store.put("news", id, *news);
            }
            return reply;
        }
        reply.body = *news;
        return reply;
    }
    if (key == "POST /app/news/add") {
        for (const char* field : { "associationId", "type", "title", "overview", "content" })
            if (call.json[field].stringValue().empty())
                return Reply::failure(kBadRequest, std::string("缺少 ") + field);
        // The record starts from the whole body, then the id and both counters are set here so
        // that values sent for them do not count.
        Value news = call.json;
        news.set("_id", "news" + randomHex(10));
        // The body gives the time in seconds, possibly with a fraction, and the store keeps
        // milliseconds: 1500.25 becomes 1500250.
        news.set("addTime", int64_t(call.json["addTime"].doubleValue() * 1000));
        news.set("commentCount", 0);
        news.set("appreciateCount", 0);
        store.put("news", news["_id"].stringValue(), news);
        return reply;
    }

    // Votes.
    auto voteView = [&](Value vote) {
        // Works on its own copy. Whether this member has voted must be read before the voters are
        // removed; the client gets only that 0 or 1, not who voted.
        vote.set("userVoted", vote["voters"][me].isMissing() ? 0 : 1);
        vote.remove("voters");
        return vote;
    };
    if (key == "GET /app/feature/vote") {
        std::vector<Value> votes;
        for (const auto& vote : store.list("vote"))
            votes.push_back(voteView(vote));
        std::sort(votes.begin(), votes.end(), [](const Value& a, const Value& b) { return a["addTime"].intValue() > b["addTime"].intValue(); });
        reply.body = page(votes, call.number("page"), call.number("size", 20));
        return reply;
    }
    if (key == "GET /app/feature/vote/detail" || key == "GET /app/feature/vote/deletevote") {
        auto id = call.param("voteId");
        auto vote = store.get("vote", id);
        if (!vote)
            return Reply::failure(kNotFound, "投票不存在");
        if (key.ends_with("deletevote")) {
            if ((*vote)["userId"].stringValue() != me)
                return Reply::failure(kForbidden, "只能删除自己的投票");
            store.remove("vote", id);
            return reply;
        }
        reply.body = voteView(*vote);
        return reply;
    }
    if (key == "POST /app/feature/vote/commitvote") {
        auto id = call.param("voteId");
        auto vote = store.get("vote", id);
        if (!vote)
            return Reply::failure(kNotFound, "投票不存在");
        // The checks come before any change: one ballot for each member, then the deadline, then
        // the choice itself.
        if (!(*vote)["voters"][me].isMissing())
            return Reply::failure(kForbidden, "您已经投过票了");
        if ((*vote)["deadLine"].intValue() < nowMilliseconds())
            return Reply::failure(kForbidden, "投票已截止");
        const Value& chosen = call.json["voteIndex"];
        // More than one option is accepted only when the vote's "multiple" is set.
        if (!chosen.isArray() || chosen.count() == 0 || (chosen.count() > 1 && !(*vote)["multiple"].boolValue()))
            return Reply::failure(kBadRequest, "请选择投票选项");
        // A copy, so an invalid option further down the list returns with nothing counted in the
        // store.
        Value tally = (*vote)["optionVotes"];
        for (const auto& option : *chosen.array()) {
            auto name = std::to_string(option.intValue());
            if ((*vote)["options"][name].isMissing())
                return Reply::failure(kBadRequest, "无效的选项");
            tally.set(name, tally[name].intValue() + 1);
        }
        vote->set("optionVotes", tally);
        Value voters = (*vote)["voters"];
        voters.set(me, chosen);
        vote->set("voters", voters);
        // participants counts members and totalVote counts choices: a member who picks two options
        // adds 1 to the first and 2 to the second.
        vote->set("participants", (*vote)["participants"].intValue() + 1);
        vote->set("totalVote", (*vote)["totalVote"].intValue() + int64_t(chosen.count()));
        store.put("vote", id, *vote);
        // The view is made after the member was added to the voters, so userVoted is 1 in this
        // reply.
        reply.body = voteView(*vote);
        return reply;
    }
    if (key == "POST /app/feature/vote/addvote") {
        for (const char* field : { "userId", "associationId", "title", "content" })
            if (call.json[field].stringValue().empty())
                return Reply::failure(kBadRequest, std::string("缺少 ") + field);
        // The body must carry a userId, but the vote is credited to the signed-in member. The
        // deadline is seven days ahead: 7 * 86400000 = 604800000 milliseconds.
        Value vote = Value::makeDictionary({ { "_id", "vote" + randomHex(10) }, { "userId", me }, { "associationId", call.json["associationId"] },
            { "title", call.json["title"] }, { "description", call.json["content"] }, { "participants", 0 }, { "totalVote", 0 },
            { "multiple", 0 }, { "force", 0 }, { "addTime", nowMilliseconds() }, { "deadLine", nowMilliseconds() + 7 * 86400000LL },
            { "options", Value::makeDictionary() }, { "optionVotes", Value::makeDictionary() }, { "voters", Value::makeDictionary() } });
        store.put("vote", vote["_id"].stringValue(), vote);
        return reply;
    }

    // Picture upload: one multipart part named "file".
    if (key == "POST /app/upload") {
        if (!request.has_file("file"))
            return Reply::failure(kBadRequest, "没有上传文件");
        auto part = request.get_file_value("file");
        // Only a JPEG or PNG picture that decodes, of at most 10 MB and 25 megapixels, is kept.
        constexpr size_t kMaxBytes = 10 * 1024 * 1024;
        constexpr uint64_t kMaxPixels = 25'000'000;
        auto size = pictureSize(part.content);
        // The tests run from cheap to costly and stop at the first failure, so the size from the
        // header is judged before the picture is decoded. 5000 by 5000 is exactly the limit and
        // passes, 5000 by 5001 does not. Two 32-bit sides cannot overflow the 64-bit product.
        bool valid = !part.content.empty() && part.content.size() <= kMaxBytes && size && size->first > 0 && size->second > 0
            && size->first * size->second <= kMaxPixels
            && UIImage::decode(Data::fromString(part.content)).ok();
        if (!valid)
            return Reply::failure(kBadRequest, "不是有效的图片");
        // The random part keeps two uploads with the same file name apart, and the cleaned
        // original name stays readable at the end.
        std::string name = "upload-" + randomHex(16) + "-" + uploadFileName(part.filename);
        store.putFile(name, part.content);
        // The reply is the picture's address with the placeholder in it; handle puts in the
        // server's own before sending.
        reply.body = pictureURL(name);
        return reply;
    }

    // No key matched. Only signed-in callers get here, because an unknown path without a session
    // was already refused at the top.
    return Reply::failure(kNotFound, "未知的接口 " + key);
}
