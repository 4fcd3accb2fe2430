#include "Platform/Net/CurlTransferEngine.h"

#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Dispatch/DispatchWatch.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/HTTPContentDecoder.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/Net/SecTrust.h"
#include "Platform/RunLoop/NSThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

namespace {

// Reads a request's body stream on a thread of its own into a bounded buffer that libcurl's read
// callback drains, so a slow, sleeping or blocking stream holds up no other transfer: while the
// buffer is empty the transfer is paused, and the reader wakes the loading thread when it has
// bytes again.
class BodyPump {
public:
    BodyPump(std::shared_ptr<NSInputStream> stream, CurlTransferEngine& engine)
        : _stream(std::move(stream))
        , _engine(engine)
    {
        _thread = std::thread([this] { run(); });
    }
    ~BodyPump()
    {
        {
            std::lock_guard guard(_mutex);
            _stopping = true;
        }
        _changed.notify_all();
        _thread.join();
    }

    // From the read callback: bytes, 0 at the end, or nullopt for "nothing yet" (pause).
    std::optional<size_t> take(char* out, size_t capacity)
    {
        std::unique_lock lock(_mutex);
        size_t available = _buffer.size() - _head;
        if (available == 0) {
            if (_failed || _done)
                return 0;
            _waiting = true;
            return std::nullopt;
        }
        size_t n = std::min(capacity, available);
        std::copy_n(_buffer.data() + _head, n, out);
        _head += n;
        if (_head == _buffer.size()) {
            _buffer.clear();
            _head = 0;
        } else if (_head >= kChunk) {
            // Drop what was taken, so the buffer stays within its bound.
            _buffer.erase(_buffer.begin(), _buffer.begin() + std::ptrdiff_t(_head));
            _head = 0;
        }
        lock.unlock();
        _changed.notify_all();
        return n;
    }
    bool failed()
    {
        std::lock_guard guard(_mutex);
        return _failed;
    }
    std::optional<Error> error()
    {
        std::lock_guard guard(_mutex);
        return _error;
    }
    // Whether the transfer waits for the stream's next bytes (not for the server).
    bool starved()
    {
        std::lock_guard guard(_mutex);
        return _waiting;
    }
    // Whether a paused transfer may go on (bytes came, or the body ended).
    bool takeWakeUp()
    {
        std::lock_guard guard(_mutex);
        if (!_waiting || (_buffer.size() == _head && !_done && !_failed))
            return false;
        _waiting = false;
        return true;
    }

private:
    static constexpr size_t kChunk = 256 * 1024;
    static constexpr size_t kLimit = 4 * kChunk;

    void run()
    {
        _stream->open();
        std::vector<uint8_t> chunk(kChunk);
        for (;;) {
            {
                std::unique_lock lock(_mutex);
                _changed.wait(lock, [&] { return _stopping || _buffer.size() - _head < kLimit; });
                if (_stopping)
                    break;
            }
            long n = _stream->read(chunk.data(), chunk.size());
            bool wake;
            {
                std::lock_guard guard(_mutex);
                if (n < 0) {
                    _failed = true;
                    _error = _stream->streamError();
                } else if (n == 0) {
                    _done = true;
                } else {
                    _buffer.insert(_buffer.end(), chunk.begin(), chunk.begin() + n);
                }
                wake = _waiting;
            }
            if (wake)
                _engine.wake();
            if (n <= 0)
                break;
        }
        _stream->close();
    }

    std::shared_ptr<NSInputStream> _stream;
    CurlTransferEngine& _engine;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<uint8_t> _buffer;
    size_t _head { 0 };
    bool _done { false };
    bool _failed { false };
    bool _waiting { false };
    bool _stopping { false };
    std::optional<Error> _error;
    std::thread _thread;
};

} // namespace

struct CurlTransferEngine::Transfer {
    std::shared_ptr<NSURLSessionTask> task;
    // Names the transfer in the answers a delegate posts back: a late answer finds no transfer,
    // where a task's address could be a new task's by then.
    uint64_t token { 0 };
    CURL* easy { nullptr };
    curl_slist* headers { nullptr };
    Data body;
    // The header block of the response being read; a new status line starts a new block, so
    // after redirects and interim (1xx) replies only the final block is left.
    long status { 0 };
    std::vector<std::pair<std::string, std::string>> headerFields;
    bool skippingBody { false };
    FILE* file { nullptr };
    std::string filePath;
    bool writeFailed { false };
    // Body bytes held in memory (decoded) against the task's limit.
    int64_t bodyLimit { 0 };
    int64_t bodyHeld { 0 };
    bool bodyTooLarge { false };
    // The current header block's Content-Encoding, undone here (libcurl's own decoder keeps only
    // the first member of a gzip body and fails the rest): its decoder, or the coding it names
    // that cannot be undone.
    std::unique_ptr<HTTPContentDecoder> decoder;
    std::string unknownCoding;
    std::optional<std::string> decodeFailure;
    bool receivedData { false }; // bytes came in the current pass
    char errorText[CURL_ERROR_SIZE] {};
    std::unique_ptr<BodyPump> pump;
    bool paused { false };
    long long lastSent { -1 };
    long long lastWritten { -1 };
    // The request's idle timeout runs from the last byte either way (or the start, or the end of
    // a hold): libcurl's own low-speed check counts whole seconds over an averaged speed.
    std::chrono::steady_clock::time_point lastByte { std::chrono::steady_clock::now() };
    long long countedDown { 0 };
    long long countedUp { 0 };
    bool streamedBody { false };
    long long bodyLength { -1 };
    std::string host;
    int port { 0 };
    double trustTimeout { 60 };
    // A delegate decides trust off the loading thread: a connection-only handshake (`probe`) shows
    // it the chain first, and the transfer's own connection must then present the very chain it
    // decided on. While the delegate thinks, every other transfer goes on.
    bool decidesTrust { false };
    CURL* probe { nullptr };
    std::vector<Data> presented;
    std::optional<std::vector<Data>> decidedChain;
    bool awaitingTrust { false };
    std::chrono::steady_clock::time_point trustDeadline;
    std::chrono::steady_clock::time_point begun { std::chrono::steady_clock::now() };
    // What the transfer sends and how it was started (a restart reuses it).
    NSURLRequest request;
    double idleTimeout { 60 };
    double resourceTimeout { 0 };
    curl_slist* resolve { nullptr };
    // Decisions the delegate takes: a held header block (a redirect or a 401 it decides) keeps
    // its body aside; the response disposition holds the body until answered.
    bool asksRedirects { false };
    bool asksAuthentication { false };
    // The engine follows redirects itself (libcurl does not) whenever the delegate decides them
    // or may give credentials: each hop is then a request of its own, which gets a credential
    // only when it goes to the credential's space, and a 401 names the space it came from.
    bool followsRedirects { false };
    bool asksResponse { false };
    bool holding { false };
    Data heldBody;
    bool dispositionAsked { false };
    bool dispositionAnswered { false };
    bool awaitingDisposition { false };
    std::optional<NSURLCredential> credential;
    std::optional<NSURLProtectionSpace> space;
    // A download going on from resume data.
    long long resumeOffset { 0 };
    bool rangeRefused { false };
    bool responseDelivered { false };

    ~Transfer()
    {
        pump.reset();
        if (probe)
            curl_easy_cleanup(probe);
        if (easy)
            curl_easy_cleanup(easy);
        if (headers)
            curl_slist_free_all(headers);
        if (resolve)
            curl_slist_free_all(resolve);
        if (file)
            std::fclose(file);
    }
};

CurlTransferEngine& CurlTransferEngine::shared()
{
    // Never destroyed: sessions may still be finishing while the process exits.
    static CurlTransferEngine* engine = new CurlTransferEngine;
    return *engine;
}

CurlTransferEngine::CurlTransferEngine()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    _multi = curl_multi_init();
    _thread = std::thread([this] { run(); });
    _thread.detach();
}

void CurlTransferEngine::wake()
{
    // Paired with the loading thread's clearing of `_watching` before it sleeps (both sequentially
    // consistent): either it sees the mark, or this sees it no longer watching and wakes its poll.
    _workWaiting.store(true);
    if (!_watching.load())
        curl_multi_wakeup(static_cast<CURLM*>(_multi));
}

void CurlTransferEngine::start(
    const std::shared_ptr<NSURLSessionTask>& task, const NSURLSessionConfiguration& configuration)
{
    // A timeout the request was given holds, longer or shorter than its session's, as on the roads
    // that carry each request in a session of its own timeout; a request that kept the default
    // takes its session's (none in the session: the request's).
    const NSURLRequest& request = task->originalRequest();
    double own = request.timeoutInterval();
    double session = configuration.timeoutIntervalForRequest();
    double idle = (request.hasOwnTimeoutInterval() && own > 0) || !(session > 0) ? own : session;
    {
        std::lock_guard guard(_lock);
        _starts.push_back({ task, idle, configuration.timeoutIntervalForResource() });
    }
    wake();
}

void CurlTransferEngine::cancel(
    const std::shared_ptr<NSURLSessionTask>& task, std::function<void(std::optional<Data>)> resumeDataHandler)
{
    {
        std::lock_guard guard(_lock);
        _cancels.push_back({ task, std::move(resumeDataHandler) });
    }
    wake();
}

void CurlTransferEngine::post(std::function<void()> call)
{
    {
        std::lock_guard guard(_lock);
        _posted.push_back(std::move(call));
    }
    wake();
}

namespace {

std::mutex& hostOverridesLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<std::pair<std::string, std::string>>& hostOverrides()
{
    static auto* overrides = new std::vector<std::pair<std::string, std::string>>;
    return *overrides;
}

std::optional<std::string> overriddenAddress(const std::string& host)
{
    std::lock_guard guard(hostOverridesLock());
    for (auto& [pattern, address] : hostOverrides()) {
        if (strcasecmp(pattern.c_str(), host.c_str()) == 0)
            return address;
        if (pattern.rfind("*.", 0) == 0 && host.size() > pattern.size() - 1
            && strcasecmp(host.c_str() + host.size() - (pattern.size() - 1), pattern.c_str() + 1) == 0)
            return address;
    }
    return std::nullopt;
}

} // namespace

void CurlTransferEngine::setHostOverride(const std::string& pattern, const std::string& address)
{
    std::lock_guard guard(hostOverridesLock());
    hostOverrides().emplace_back(pattern, address);
}

void CurlTransferEngine::removeHostOverrides()
{
    std::lock_guard guard(hostOverridesLock());
    hostOverrides().clear();
}

void CurlTransferEngine::setPaused(const std::shared_ptr<NSURLSessionTask>& task, bool paused)
{
    {
        std::lock_guard guard(_lock);
        _pauses.emplace_back(task, paused);
    }
    wake();
}

size_t CurlTransferEngine::writeBody(char* bytes, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    size_t length = size * count;
    transfer->lastByte = std::chrono::steady_clock::now();
    if (transfer->skippingBody)
        return length;
    if (!transfer->holding) {
        if (transfer->rangeRefused)
            return 0;
        if (transfer->asksResponse && !transfer->dispositionAnswered) {
            // No body byte before the delegate allowed the response; libcurl keeps this chunk and
            // hands it again once the transfer is let go on.
            if (!transfer->dispositionAsked) {
                transfer->dispositionAsked = true;
                transfer->awaitingDisposition = true;
                auto task = transfer->task;
                uint64_t key = transfer->token;
                if (auto response = task->response())
                    task->askResponseDisposition(*response, [key](NSURLSessionResponseDisposition disposition) {
                        CurlTransferEngine::shared().post([key, disposition] {
                            CurlTransferEngine::shared().answerDisposition(key, disposition);
                        });
                    });
            }
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    // The decoded body, piece by piece: held, written or handed to the task.
    auto keep = [transfer](const uint8_t* piece, size_t n) {
        if (!transfer->file) {
            transfer->bodyHeld += int64_t(n);
            if (transfer->bodyLimit > 0 && transfer->bodyHeld > transfer->bodyLimit) {
                transfer->bodyTooLarge = true;
                return false;
            }
        }
        if (transfer->holding) {
            // A redirect or 401 the delegate decides: its body is the task's only if it becomes the answer.
            transfer->heldBody.append(piece, n);
            return true;
        }
        if (transfer->file) {
            if (std::fwrite(piece, 1, n, transfer->file) != n) {
                transfer->writeFailed = true;
                return false;
            }
            return true;
        }
        transfer->task->transferDidReceiveData(reinterpret_cast<const char*>(piece), n);
        transfer->receivedData = true;
        return true;
    };
    auto* raw = reinterpret_cast<const uint8_t*>(bytes);
    if (!transfer->unknownCoding.empty()) {
        transfer->decodeFailure = "The body's content coding \"" + transfer->unknownCoding + "\" cannot be read.";
        return 0;
    }
    if (!transfer->decoder)
        return keep(raw, length) ? length : 0;
    if (!transfer->decoder->decode(raw, length, keep)) {
        if (!transfer->bodyTooLarge && !transfer->writeFailed)
            transfer->decodeFailure = transfer->decoder->errorText();
        return 0;
    }
    return length;
}

size_t CurlTransferEngine::readBody(char* bytes, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    auto taken = transfer->pump->take(bytes, size * count);
    if (!taken)
        return CURL_READFUNC_PAUSE;
    if (*taken == 0 && transfer->pump->failed())
        return CURL_READFUNC_ABORT;
    return *taken;
}

int CurlTransferEngine::progress(
    void* context, long long downloadTotal, long long downloaded, long long, long long uploaded)
{
    auto* transfer = static_cast<Transfer*>(context);
    if (downloaded != transfer->countedDown || uploaded != transfer->countedUp) {
        transfer->countedDown = downloaded;
        transfer->countedUp = uploaded;
        transfer->lastByte = std::chrono::steady_clock::now();
    }
    if (uploaded != transfer->lastSent && uploaded > 0) {
        transfer->lastSent = uploaded;
        transfer->task->transferDidSendBodyData(uploaded, transfer->streamedBody ? -1 : transfer->bodyLength);
    }
    if (transfer->file && !transfer->holding && downloaded != transfer->lastWritten && downloaded > 0) {
        transfer->lastWritten = downloaded;
        long long offset = transfer->resumeOffset;
        transfer->task->transferDidWriteData(
            offset + downloaded, downloadTotal > 0 ? offset + downloadTotal : -1);
    }
    return 0;
}

// Replaces the chain verification of a connection whose trust the task's delegate decides: the
// probe's handshake keeps the chain for the delegate, the transfer's own must show the chain it
// trusted. Accepting must leave X509_V_OK in the store context, or libcurl fails the transfer
// after the handshake.
int CurlTransferEngine::verifyServerChain(void* storeContext, void* context)
{
    auto* store = static_cast<X509_STORE_CTX*>(storeContext);
    auto* transfer = static_cast<Transfer*>(context);
    std::vector<Data> chain;
    auto der = [](X509* certificate) {
        unsigned char* bytes = nullptr;
        int length = i2d_X509(certificate, &bytes);
        Data out;
        if (length > 0)
            out = Data(bytes, size_t(length));
        OPENSSL_free(bytes);
        return out;
    };
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf)
        chain.push_back(der(leaf));
    if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(store)) {
        for (int i = 0; i < sk_X509_num(untrusted); ++i) {
            Data certificate = der(sk_X509_value(untrusted, i));
            if (std::find(chain.begin(), chain.end(), certificate) == chain.end())
                chain.push_back(std::move(certificate));
        }
    }
    bool trusted;
    if (transfer->probe && !transfer->decidedChain) {
        // The handshake that only shows the chain to the delegate: no request byte goes on it.
        transfer->presented = std::move(chain);
        trusted = true;
    } else {
        // A server could show one chain to the delegate and another to the request.
        trusted = transfer->decidedChain && chain == *transfer->decidedChain;
    }
    X509_STORE_CTX_set_error(store, trusted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
    return trusted ? 1 : 0;
}

// Every handshake record that moves is a byte for the idle clock of the transfer that opened the
// connection, named by its token: a connection kept and taken by a later transfer finds none.
void CurlTransferEngine::countHandshakeRecords(void* context, uint64_t token)
{
    SSL_CTX_set_msg_callback(static_cast<SSL_CTX*>(context), [](int, int, int, const void*, size_t, SSL*, void* argument) {
        auto token = uint64_t(reinterpret_cast<uintptr_t>(argument));
        for (Transfer* transfer : shared()._transfers)
            if (transfer->token == token)
                transfer->lastByte = std::chrono::steady_clock::now();
    });
    SSL_CTX_set_msg_callback_arg(static_cast<SSL_CTX*>(context), reinterpret_cast<void*>(uintptr_t(token)));
}

// A connection libcurl verifies itself trusts the anchors added to the platform's store as well.
static CURLcode addTrustedAnchors(CURL*, void* context, void* token)
{
    SecTrust::addTrustedAnchorsTo(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context)));
    CurlTransferEngine::countHandshakeRecords(context, uint64_t(reinterpret_cast<uintptr_t>(token)));
    return CURLE_OK;
}

int CurlTransferEngine::sslContext(void*, void* context, void* transfer)
{
    auto* ssl = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_cert_verify_callback(
        ssl, [](X509_STORE_CTX* store, void* argument) { return verifyServerChain(store, argument); }, transfer);
    countHandshakeRecords(ssl, static_cast<Transfer*>(transfer)->token);
    return CURLE_OK;
}

// Whether a request to the URL goes to the protection space: same scheme, host and port.
static bool inSpace(const std::string& url, const NSURLProtectionSpace& space)
{
    auto parsed = NSURL::URLWithString(url);
    return parsed && strcasecmp(parsed->scheme().c_str(), space.protocol.c_str()) == 0
        && strcasecmp(parsed->host().c_str(), space.host.c_str()) == 0
        && parsed->effectivePort() == space.port;
}

static std::string trimmed(std::string_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin
        && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

size_t CurlTransferEngine::readHeader(char* bytes, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    size_t length = size * count;
    transfer->lastByte = std::chrono::steady_clock::now();
    std::string_view line(bytes, length);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->headerFields.clear();
        transfer->decoder.reset();
        transfer->unknownCoding.clear();
        transfer->skippingBody = false;
        transfer->holding = false;
        transfer->heldBody = Data();
        auto space = line.find(' ');
        transfer->status = space == std::string_view::npos
            ? 0
            : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        // End of a header block: the body of a redirect that is followed is not the task's.
        auto has = [&](const char* name) {
            return std::any_of(transfer->headerFields.begin(), transfer->headerFields.end(),
                [&](auto& field) { return strcasecmp(field.first.c_str(), name) == 0; });
        };
        std::string codings;
        for (auto& [name, value] : transfer->headerFields)
            if (strcasecmp(name.c_str(), "Content-Encoding") == 0)
                codings += (codings.empty() ? "" : ", ") + value;
        transfer->decoder = HTTPContentDecoder::make(codings, &transfer->unknownCoding);
        long status = transfer->status;
        bool redirect = status >= 300 && status < 400 && has("Location");
        bool interim = status >= 100 && status < 200;
        if (transfer->followsRedirects) {
            transfer->skippingBody = interim;
            transfer->holding = redirect && status != 304 && status != 300;
        } else {
            transfer->skippingBody = redirect || interim;
        }
        if (status == 401 && transfer->asksAuthentication && has("WWW-Authenticate"))
            transfer->holding = true;
        if (!transfer->skippingBody && !transfer->holding && status > 0) {
            // The final response: callers may look at it before the body arrives.
            char* url = nullptr;
            curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &url);
            NSHTTPURLResponse response(url ? url : "", status, transfer->headerFields);
            if (transfer->resumeOffset > 0 && transfer->file) {
                // Going on from resume data: a 206 must continue the kept file exactly; a 200 is
                // the whole body again, written from the start.
                long long offset = transfer->resumeOffset;
                if (status == 206) {
                    auto range = response.valueForHTTPHeaderField("Content-Range");
                    long long first = -1;
                    if (range && range->rfind("bytes ", 0) == 0)
                        first = std::strtoll(range->c_str() + 6, nullptr, 10);
                    if (first != offset) {
                        transfer->rangeRefused = true;
                        return 0;
                    }
                    long long total = -1;
                    if (auto slash = range->find('/');
                        slash != std::string::npos && (*range)[slash + 1] != '*')
                        total = std::strtoll(range->c_str() + slash + 1, nullptr, 10);
                    transfer->task->transferDidResume(offset, total);
                } else {
                    if (::ftruncate(::fileno(transfer->file), 0) != 0
                        || std::fseek(transfer->file, 0, SEEK_SET) != 0) {
                        transfer->writeFailed = true;
                        return 0;
                    }
                    transfer->resumeOffset = 0;
                    transfer->task->_resumeOffset = 0;
                    transfer->task->transferDidResume(0, response.expectedContentLength());
                }
            }
            transfer->responseDelivered = true;
            transfer->task->transferDidReceiveResponse(std::move(response));
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        transfer->headerFields.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    return length;
}

void CurlTransferEngine::begin(Start start)
{
    auto transfer = new Transfer;
    transfer->token = ++_lastToken;
    transfer->task = start.task;
    transfer->request = transfer->task->currentRequest();
    transfer->idleTimeout = start.idleTimeout;
    transfer->resourceTimeout = start.resourceTimeout;
    transfer->asksRedirects = transfer->task->delegateHandlesRedirects();
    transfer->asksAuthentication = transfer->task->delegateHandlesHTTPAuthentication();
    transfer->asksResponse = transfer->task->delegateHandlesResponses();
    // libcurl keeps a caller's Proxy-Authorization across origins when it follows on its own,
    // and a body's Content-Type on the GET that replaces it: such requests are redirected here
    // instead, where those go. A delegate that decides trust sees every hop's chain, an http URL
    // sent to https included. libcurl also sends a method other than GET, HEAD and POST on every
    // hop, after a 303 too, and after a 301 or 302 without the body it announces: every method
    // but GET and HEAD follows the platform's rule here.
    const std::string& verb = transfer->request.HTTPMethod();
    transfer->followsRedirects = transfer->asksRedirects || transfer->asksAuthentication
        || transfer->task->delegateHandlesServerTrust()
        || transfer->request.valueForHTTPHeaderField("Proxy-Authorization").has_value()
        || (verb != "GET" && verb != "HEAD");
    transfer->credential = start.credential;
    transfer->space = start.space;
    transfer->bodyLimit = transfer->task->maximumBodyLength();
    const NSURLRequest& request = transfer->request;
    // A handle of an earlier transfer, reset, saves making one; connections live in the multi
    // handle's cache either way.
    CURL* easy;
    if (!_idleHandles.empty()) {
        easy = static_cast<CURL*>(_idleHandles.back());
        _idleHandles.pop_back();
        curl_easy_reset(easy);
    } else {
        easy = curl_easy_init();
    }
    transfer->easy = easy;

    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    curl_easy_setopt(easy, CURLOPT_URL, request.URL().c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, transfer->followsRedirects ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The codings the engine undoes itself (HTTPContentDecoder); libcurl hands the body as sent.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "deflate, gzip");
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // The app configures no proxy; loopback tests must not go through one from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (auto url = NSURL::URLWithString(request.URL())) {
        std::string host = url->host();
        if (auto address = overriddenAddress(host)) {
            transfer->resolve = curl_slist_append(
                nullptr, (host + ":" + std::to_string(url->effectivePort()) + ":" + *address).c_str());
            curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer->resolve);
        }
    }
    if (transfer->credential && transfer->space && inSpace(request.URL(), *transfer->space)) {
        // libcurl computes the Digest answer (after the server's first 401) or sends Basic at once.
        bool digest = transfer->space->authenticationMethod == NSURLAuthenticationMethodHTTPDigest;
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, digest ? long(CURLAUTH_DIGEST) : long(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_USERNAME, transfer->credential->user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, transfer->credential->password.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);

    // The request timeout is an idle timeout: no byte either way for that long fails the
    // transfer (run() keeps the clock). Its clock starts again when the request goes out.
    curl_easy_setopt(
        easy, CURLOPT_PREREQFUNCTION, +[](void* context, char*, char*, int, int) {
            static_cast<Transfer*>(context)->lastByte = std::chrono::steady_clock::now();
            return int(CURL_PREREQFUNC_OK);
        });
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer);
    if (start.resourceTimeout > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::min(start.resourceTimeout * 1000, 2e9)));

    const std::string& method = request.HTTPMethod();
    const std::optional<Data>& body
        = transfer->task->_uploadBody ? transfer->task->_uploadBody : request.HTTPBody();
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (!transfer->task->_uploadBody && request.HTTPBodyStream()) {
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The stream's length is the request's Content-Length; without one the body goes chunked.
        long long length = -1;
        if (auto given = request.valueForHTTPHeaderField("Content-Length"))
            length = std::strtoll(given->c_str(), nullptr, 10);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(length));
        transfer->pump = std::make_unique<BodyPump>(request.HTTPBodyStream(), *this);
        transfer->streamedBody = true;
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(easy, CURLOPT_READDATA, transfer);
    } else {
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (body)
            transfer->body = *body;
        transfer->bodyLength = (long long)transfer->body.length();
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer->body.length()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
            transfer->body.empty() ? "" : reinterpret_cast<const char*>(transfer->body.bytes()));
    }
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer);

    // Whatever the scheme's case, or an "HTTPS://" URL would skip the delegate's trust decision.
    if (::strncasecmp(request.URL().c_str(), "https://", 8) == 0
        && transfer->task->delegateHandlesServerTrust()) {
        // A delegate decides trust: our verification replaces libcurl's host check, and since
        // libcurl would match neither a reused connection nor a resumed session against that
        // decision, this transfer takes a fresh connection and leaves none behind.
        if (auto url = NSURL::URLWithString(request.URL())) {
            transfer->host = url->host();
            if (transfer->host.size() > 2 && transfer->host.front() == '[')
                transfer->host = transfer->host.substr(1, transfer->host.size() - 2);
            transfer->port = url->effectivePort();
        }
        transfer->trustTimeout = request.timeoutInterval();
        transfer->decidesTrust = true;
        verifyByDelegate(easy, transfer);
    } else {
        // Also for http: libcurl may follow a redirect to https.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addTrustedAnchors);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void*>(uintptr_t(transfer->token)));
    }

    for (auto& [name, value] : request.allHTTPHeaderFields()) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    }
    // A body goes with the type its request gives, or none (not curl's form type).
    if (method != "GET" && method != "HEAD" && !request.valueForHTTPHeaderField("Content-Type"))
        transfer->headers = curl_slist_append(transfer->headers, "Content-Type:");
    // Bodies go at once: no "Expect: 100-continue" round trip.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    auto* download = dynamic_cast<NSURLSessionDownloadTask*>(transfer->task.get());
    if (download && download->_resumeOffset > 0) {
        // Resume data: the kept file grows from where it stopped.
        transfer->file = std::fopen(download->_resumePath.c_str(), "ab");
        if (!transfer->file) {
            auto task = transfer->task;
            delete transfer;
            task->transferDidFinish(std::nullopt,
                Error::make(NSURLErrorDomain, NSURLErrorCannotOpenFile, "cannot open the resumed file"), {});
            return;
        }
        transfer->filePath = download->_resumePath;
        transfer->resumeOffset = download->_resumeOffset;
    } else if (transfer->task->kind() == NSURLSessionTask::Kind::Download) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/URLDownload-XXXXXX";
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            auto task = transfer->task;
            delete transfer;
            task->transferDidFinish(std::nullopt,
                Error::make(NSURLErrorDomain, NSURLErrorCannotCreateFile, "cannot create file"), {});
            return;
        }
        transfer->file = ::fdopen(fd, "wb");
        transfer->filePath = pattern;
    }

    _transfers.push_back(transfer);
    if (transfer->decidesTrust)
        startProbe(transfer);
    else
        curl_multi_add_handle(static_cast<CURLM*>(_multi), easy);
}

// Both connections of a transfer whose delegate decides trust: the chain goes to verifyServerChain
// instead of libcurl's checks, and the connection is fresh and left for no one.
void CurlTransferEngine::verifyByDelegate(void* handle, Transfer* transfer)
{
    auto* easy = static_cast<CURL*>(handle);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, sslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer);
}

void CurlTransferEngine::startProbe(Transfer* transfer)
{
    CURL* probe = curl_easy_init();
    transfer->probe = probe;
    std::string host
        = transfer->host.find(':') != std::string::npos ? "[" + transfer->host + "]" : transfer->host;
    std::string url = "https://" + host + ":" + std::to_string(transfer->port) + "/";
    curl_easy_setopt(probe, CURLOPT_PRIVATE, transfer);
    curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
    curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(probe, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(probe, CURLOPT_PROXY, "");
    if (transfer->resolve)
        curl_easy_setopt(probe, CURLOPT_RESOLVE, transfer->resolve);
    // No connect timeout: it would count the time the handshake waits behind others on this
    // thread. The idle clock times it (expireIdleTransfers), from its last record either way.
    verifyByDelegate(probe, transfer);
    curl_multi_add_handle(static_cast<CURLM*>(_multi), probe);
}

void CurlTransferEngine::probeDone(Transfer* transfer, int result)
{
    dropProbe(transfer);
    if (result != CURLE_OK) {
        _transfers.erase(std::find(_transfers.begin(), _transfers.end(), transfer));
        complete(transfer, result);
        return;
    }
    // The answer comes back as a posted call; no answer within the request's timeout refuses
    // the chain (expireIdleTransfers keeps that clock).
    transfer->awaitingTrust = true;
    transfer->trustDeadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(transfer->trustTimeout > 0 ? transfer->trustTimeout : 60));
    uint64_t key = transfer->token;
    transfer->task->transferShouldTrustServer(
        SecTrust(transfer->presented, transfer->host), transfer->port, [key](bool trusted) {
            CurlTransferEngine::shared().post(
                [key, trusted] { CurlTransferEngine::shared().trustDecided(key, trusted); });
        });
}

void CurlTransferEngine::trustDecided(uint64_t key, bool trusted)
{
    auto it = std::find_if(_transfers.begin(), _transfers.end(),
        [&](Transfer* t) { return t->token == key && t->awaitingTrust; });
    if (it == _transfers.end())
        return; // cancelled meanwhile
    Transfer* transfer = *it;
    transfer->awaitingTrust = false;
    if (!trusted) {
        _transfers.erase(it);
        std::snprintf(transfer->errorText, sizeof transfer->errorText,
            "SSL certificate problem: application verification failure");
        complete(transfer, CURLE_PEER_FAILED_VERIFICATION);
        return;
    }
    transfer->decidedChain = std::move(transfer->presented);
    transfer->lastByte = std::chrono::steady_clock::now();
    if (transfer->resourceTimeout > 0) {
        // The handshake shown to the delegate and its answer took part of the resource's time.
        double spent
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer->begun).count();
        double left = std::max(0.001, transfer->resourceTimeout - spent);
        curl_easy_setopt(transfer->easy, CURLOPT_TIMEOUT_MS, long(std::min(left * 1000, 2e9)));
    }
    curl_multi_add_handle(static_cast<CURLM*>(_multi), transfer->easy);
}

void CurlTransferEngine::dropProbe(Transfer* transfer)
{
    if (!transfer->probe)
        return;
    curl_multi_remove_handle(static_cast<CURLM*>(_multi), transfer->probe);
    curl_easy_cleanup(transfer->probe);
    transfer->probe = nullptr;
}

void CurlTransferEngine::leaveMulti(Transfer* transfer)
{
    dropProbe(transfer);
    curl_multi_remove_handle(static_cast<CURLM*>(_multi), transfer->easy);
}

static Error errorForCurl(CURLcode code, const char* text)
{
    long urlCode;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        urlCode = NSURLErrorTimedOut;
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        urlCode = NSURLErrorCannotFindHost;
        break;
    case CURLE_COULDNT_CONNECT:
        urlCode = NSURLErrorCannotConnectToHost;
        break;
    case CURLE_URL_MALFORMAT:
        urlCode = NSURLErrorBadURL;
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        urlCode = NSURLErrorUnsupportedURL;
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        urlCode = NSURLErrorHTTPTooManyRedirects;
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        urlCode = NSURLErrorNetworkConnectionLost;
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        urlCode = NSURLErrorBadServerResponse;
        break;
    case CURLE_BAD_CONTENT_ENCODING:
        urlCode = NSURLErrorCannotDecodeContentData;
        break;
    case CURLE_WRITE_ERROR:
        urlCode = NSURLErrorCannotWriteToFile;
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        urlCode = NSURLErrorCancelled;
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        urlCode = NSURLErrorSecureConnectionFailed;
        break;
    default:
        urlCode = NSURLErrorUnknown;
        break;
    }
    std::string description = text && *text ? text : curl_easy_strerror(code);
    return Error::make(NSURLErrorDomain, urlCode, description);
}

void CurlTransferEngine::releaseHandle(Transfer* transfer)
{
    constexpr size_t keptHandles = 8;
    if (transfer->easy && _idleHandles.size() < keptHandles) {
        _idleHandles.push_back(transfer->easy);
        transfer->easy = nullptr;
    }
}

void CurlTransferEngine::finish(Transfer* transfer, int result)
{
    curl_multi_remove_handle(static_cast<CURLM*>(_multi), transfer->easy);
    _transfers.erase(std::find(_transfers.begin(), _transfers.end(), transfer));
    if (result == CURLE_OK && transfer->holding) {
        if (transfer->status == 401)
            decideAuthentication(transfer);
        else
            decideRedirect(transfer);
        return;
    }
    settle(transfer, result);
}

void CurlTransferEngine::settle(Transfer* transfer, int result)
{
    if (result == CURLE_OK && transfer->asksResponse && !transfer->dispositionAsked
        && transfer->responseDelivered) {
        // A response without a body byte still gets its disposition asked before it completes.
        transfer->dispositionAsked = true;
        park(transfer);
        auto task = transfer->task;
        uint64_t key = transfer->token;
        if (auto response = task->response())
            task->askResponseDisposition(*response, [key](NSURLSessionResponseDisposition disposition) {
                CurlTransferEngine::shared().post(
                    [key, disposition] { CurlTransferEngine::shared().answerDisposition(key, disposition); });
            });
        return;
    }
    complete(transfer, result);
}

void CurlTransferEngine::park(Transfer* transfer)
{
    _parked.push_back(transfer);
}

CurlTransferEngine::Transfer* CurlTransferEngine::takeParked(uint64_t token)
{
    auto it = std::find_if(_parked.begin(), _parked.end(), [&](Transfer* t) { return t->token == token; });
    if (it == _parked.end())
        return nullptr;
    Transfer* transfer = *it;
    _parked.erase(it);
    return transfer;
}

CurlTransferEngine::Transfer* CurlTransferEngine::takeParkedTask(NSURLSessionTask* task)
{
    auto it
        = std::find_if(_parked.begin(), _parked.end(), [&](Transfer* t) { return t->task.get() == task; });
    if (it == _parked.end())
        return nullptr;
    Transfer* transfer = *it;
    _parked.erase(it);
    return transfer;
}

static bool sameOrigin(const std::string& a, const std::string& b)
{
    auto x = NSURL::URLWithString(a), y = NSURL::URLWithString(b);
    return x && y && strcasecmp(x->scheme().c_str(), y->scheme().c_str()) == 0
        && strcasecmp(x->host().c_str(), y->host().c_str()) == 0 && x->effectivePort() == y->effectivePort();
}

static bool sameSpace(const NSURLProtectionSpace& a, const NSURLProtectionSpace& b)
{
    return strcasecmp(a.protocol.c_str(), b.protocol.c_str()) == 0
        && strcasecmp(a.host.c_str(), b.host.c_str()) == 0 && a.port == b.port && a.realm == b.realm
        && a.authenticationMethod == b.authenticationMethod;
}

void CurlTransferEngine::decideRedirect(Transfer* transfer)
{
    auto task = transfer->task;
    char* effective = nullptr;
    char* location = nullptr;
    curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
    curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &location);
    if (!location) {
        deliverHeld(transfer);
        return settle(transfer, CURLE_OK);
    }
    if (task->_redirectCount >= 16)
        return complete(transfer, CURLE_TOO_MANY_REDIRECTS);
    NSHTTPURLResponse response(effective ? effective : "", transfer->status, transfer->headerFields);
    // The request the platform sends next: 303 (and a POST after 301/302) becomes a GET without
    // its body; 307/308 keep method and body; the caller's credential headers (a cookie included)
    // never go to another scheme, host or port.
    NSURLRequest next = transfer->request;
    next.setURL(location);
    const std::string& method = transfer->request.HTTPMethod();
    long status = transfer->status;
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        next.setHTTPMethod("GET");
        next.setHTTPBody(std::nullopt);
        next.setHTTPBodyStream(nullptr);
        // The headers that describe the body go with it.
        for (const char* field :
            { "Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location" })
            next.removeValueForHTTPHeaderField(field);
    }
    if (!sameOrigin(transfer->request.URL(), location))
        for (const char* credential : { "Authorization", "Proxy-Authorization", "Cookie" })
            next.removeValueForHTTPHeaderField(credential);
    if (!transfer->asksRedirects)
        return followRedirect(transfer, next);
    park(transfer);
    uint64_t key = transfer->token;
    task->askRedirect(response, next, [key](std::optional<NSURLRequest> answer) {
        CurlTransferEngine::shared().post([key, answer] {
            auto& engine = CurlTransferEngine::shared();
            if (Transfer* transfer = engine.takeParked(key))
                engine.followRedirect(transfer, answer);
            // else cancelled meanwhile
        });
    });
}

void CurlTransferEngine::followRedirect(Transfer* transfer, const std::optional<NSURLRequest>& answer)
{
    if (!answer || answer->URL().empty()) {
        // No request: the redirect answer itself is the task's response.
        deliverHeld(transfer);
        return settle(transfer, CURLE_OK);
    }
    transfer->task->_redirectCount++;
    transfer->task->setCurrentRequest(*answer);
    // The credential goes along; begin() sends it only if the new address is in its space.
    restart(transfer,
        { transfer->task, transfer->idleTimeout, transfer->resourceTimeout, transfer->credential,
            transfer->space });
}

// The held header block becomes the task's answer, its body included.
void CurlTransferEngine::deliverHeld(Transfer* transfer)
{
    transfer->holding = false;
    char* url = nullptr;
    curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &url);
    transfer->responseDelivered = true;
    transfer->task->transferDidReceiveResponse(
        NSHTTPURLResponse(url ? url : "", transfer->status, transfer->headerFields));
    Data body = std::move(transfer->heldBody);
    transfer->heldBody = Data();
    if (body.empty())
        return;
    if (transfer->file) {
        if (std::fwrite(body.bytes(), 1, body.length(), transfer->file) != body.length())
            transfer->writeFailed = true;
    } else {
        transfer->task->transferDidReceiveData(reinterpret_cast<const char*>(body.bytes()), body.length());
    }
}

namespace {

// The strongest challenge we answer (Digest, else Basic) with its realm, from the 401's headers.
std::optional<std::pair<std::string, std::string>> strongestChallenge(
    const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::optional<std::pair<std::string, std::string>> basic, digest;
    for (auto& [name, value] : fields) {
        if (strcasecmp(name.c_str(), "WWW-Authenticate") != 0)
            continue;
        std::string realm;
        auto at = value.find("realm=");
        if (at != std::string::npos) {
            at += 6;
            if (at < value.size() && value[at] == '"') {
                auto end = value.find('"', at + 1);
                realm = value.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            } else {
                realm = value.substr(at, value.find_first_of(", ", at) - at);
            }
        }
        if (strncasecmp(value.c_str(), "Digest", 6) == 0 && !digest)
            digest = std::make_pair(std::string(NSURLAuthenticationMethodHTTPDigest), realm);
        else if (strncasecmp(value.c_str(), "Basic", 5) == 0 && !basic)
            basic = std::make_pair(std::string(NSURLAuthenticationMethodHTTPBasic), realm);
    }
    return digest ? digest : basic;
}

} // namespace

void CurlTransferEngine::decideAuthentication(Transfer* transfer)
{
    auto task = transfer->task;
    auto scheme = strongestChallenge(transfer->headerFields);
    auto url = NSURL::URLWithString(transfer->request.URL());
    if (!scheme || !url) {
        deliverHeld(transfer);
        return settle(transfer, CURLE_OK);
    }
    NSURLAuthenticationChallenge challenge;
    challenge.protectionSpace.host = url->host();
    challenge.protectionSpace.port = url->effectivePort();
    challenge.protectionSpace.protocol = url->scheme();
    challenge.protectionSpace.realm = scheme->second;
    challenge.protectionSpace.authenticationMethod = scheme->first;
    // Failures count per space: a credential refused elsewhere says nothing about this one.
    if (!transfer->space || !sameSpace(*transfer->space, challenge.protectionSpace))
        task->_authenticationFailures = 0;
    challenge.previousFailureCount = task->_authenticationFailures;
    char* effective = nullptr;
    curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
    challenge.failureResponse
        = NSHTTPURLResponse(effective ? effective : "", transfer->status, transfer->headerFields);
    auto storage = task->credentialStorage();
    if (storage)
        challenge.proposedCredential
            = storage->defaultCredentialForProtectionSpace(challenge.protectionSpace);
    park(transfer);
    uint64_t key = transfer->token;
    NSURLProtectionSpace space = challenge.protectionSpace;
    std::optional<NSURLCredential> stored = challenge.proposedCredential;
    long failures = challenge.previousFailureCount;
    task->askChallenge(challenge,
        [key, space, stored, failures](
            NSURLSessionAuthChallengeDisposition disposition, const std::optional<NSURLCredential>& given) {
            CurlTransferEngine::shared().post([key, space, stored, failures, disposition, given] {
                auto& engine = CurlTransferEngine::shared();
                Transfer* transfer = engine.takeParked(key);
                if (!transfer)
                    return;
                std::optional<NSURLCredential> credential;
                if (disposition == NSURLSessionAuthChallengeUseCredential && given && !given->trust)
                    credential = given;
                else if (disposition == NSURLSessionAuthChallengePerformDefaultHandling && failures == 0)
                    credential = stored; // the storage's credential, tried once
                if (disposition == NSURLSessionAuthChallengeCancelAuthenticationChallenge)
                    return engine.complete(transfer, CURLE_ABORTED_BY_CALLBACK);
                if (!credential) {
                    // Continue without a credential (or reject the space): the 401 is the answer.
                    engine.deliverHeld(transfer);
                    return engine.settle(transfer, CURLE_OK);
                }
                transfer->task->_authenticationFailures++;
                engine.restart(transfer,
                    { transfer->task, transfer->idleTimeout, transfer->resourceTimeout, credential, space });
            });
        });
}

void CurlTransferEngine::restart(Transfer* transfer, Start start)
{
    auto task = transfer->task;
    auto usedStream = transfer->request.HTTPBodyStream();
    NSURLRequest next = task->currentRequest();
    if (next.HTTPBodyStream() && next.HTTPBodyStream() == usedStream && !task->_uploadBody) {
        // The body goes again but its stream was read: the delegate gives a fresh one.
        park(transfer);
        uint64_t key = transfer->token;
        task->askNewBodyStream([key, start](std::shared_ptr<NSInputStream> stream) {
            CurlTransferEngine::shared().post([key, start, stream] {
                auto& engine = CurlTransferEngine::shared();
                Transfer* transfer = engine.takeParked(key);
                if (!transfer)
                    return;
                if (!stream) {
                    transfer->pump.reset();
                    Error error = Error::make(NSURLErrorDomain, NSURLErrorRequestBodyStreamExhausted,
                        "The request's body stream cannot be sent again.");
                    auto task = std::move(transfer->task);
                    engine.releaseHandle(transfer);
                    delete transfer;
                    return task->transferDidFinish(std::nullopt, error, {});
                }
                NSURLRequest request = transfer->task->currentRequest();
                request.setHTTPBodyStream(stream);
                transfer->task->setCurrentRequest(request);
                transfer->pump.reset();
                engine.releaseHandle(transfer);
                delete transfer;
                engine.begin(start);
            });
        });
        return;
    }
    if (transfer->file && transfer->resumeOffset == 0) {
        std::fclose(transfer->file);
        transfer->file = nullptr;
        ::unlink(transfer->filePath.c_str());
    }
    releaseHandle(transfer);
    delete transfer;
    begin(std::move(start));
}

void CurlTransferEngine::answerDisposition(uint64_t key, NSURLSessionResponseDisposition disposition)
{
    Transfer* transfer = takeParked(key);
    bool parked = transfer != nullptr;
    if (!transfer) {
        auto it = std::find_if(
            _transfers.begin(), _transfers.end(), [&](Transfer* t) { return t->token == key; });
        if (it == _transfers.end())
            return; // cancelled meanwhile
        transfer = *it;
    }
    if (disposition == NSURLSessionResponseCancel
        || (disposition != NSURLSessionResponseAllow && disposition != NSURLSessionResponseBecomeDownload)) {
        if (parked)
            return complete(transfer, CURLE_ABORTED_BY_CALLBACK);
        curl_multi_remove_handle(static_cast<CURLM*>(_multi), transfer->easy);
        _transfers.erase(std::find(_transfers.begin(), _transfers.end(), transfer));
        return complete(transfer, CURLE_ABORTED_BY_CALLBACK);
    }
    if (disposition == NSURLSessionResponseBecomeDownload) {
        auto session = [&] {
            std::lock_guard guard(transfer->task->_lock);
            return transfer->task->_session;
        }();
        std::shared_ptr<NSURLSessionDownloadTask> download
            = session ? session->becomeDownloadTask(transfer->task) : nullptr;
        if (download) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/URLDownload-XXXXXX";
            int fd = ::mkstemp(pattern.data());
            if (fd >= 0) {
                transfer->file = ::fdopen(fd, "wb");
                transfer->filePath = pattern;
            } else {
                transfer->writeFailed = true;
            }
            transfer->task = download;
        }
    }
    transfer->dispositionAnswered = true;
    transfer->awaitingDisposition = false;
    if (parked)
        return complete(transfer, CURLE_OK);
    if (!transfer->paused)
        curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
}

void CurlTransferEngine::complete(Transfer* transfer, int result)
{
    std::optional<NSHTTPURLResponse> response;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) {
        char* url = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &url);
        response = NSHTTPURLResponse(url ? url : "", status, std::move(transfer->headerFields));
    }
    std::optional<Error> error;
    auto code = static_cast<CURLcode>(result);
    if (code != CURLE_OK)
        error = errorForCurl(transfer->writeFailed ? CURLE_WRITE_ERROR : code,
            code == CURLE_ABORTED_BY_CALLBACK ? "cancelled" : transfer->errorText);
    if (transfer->rangeRefused)
        error = Error::make(NSURLErrorDomain, NSURLErrorBadServerResponse,
            "The server's range does not continue the kept file.");
    // A body that ends inside its compressed stream lost its end: it cannot be read.
    if (code == CURLE_OK && !transfer->decodeFailure && transfer->decoder && !transfer->holding
        && !transfer->decoder->finish())
        transfer->decodeFailure = "The body ends inside its compressed stream.";
    if (transfer->decodeFailure)
        error = Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData, *transfer->decodeFailure);
    if (transfer->bodyTooLarge)
        error = Error::make(NSURLErrorDomain, NSURLErrorDataLengthExceedsMaximum,
            "The reply's body is larger than " + std::to_string(transfer->bodyLimit)
                + " bytes, the most this session holds in memory.");
    if (!error && transfer->credential && transfer->space && status != 401
        && transfer->credential->persistence != NSURLCredentialPersistence::None)
        // A credential that worked is kept for the space, as its persistence asks.
        if (auto storage = transfer->task->credentialStorage())
            (void)storage->setDefaultCredential(*transfer->credential, *transfer->space);
    if (transfer->pump && transfer->pump->failed()) {
        // The body stream failed: the body can no longer be what the request announced.
        Value info = Value::makeDictionary(
            { { NSLocalizedDescriptionKey, Value("The request's body stream failed.") } });
        if (auto streamError = transfer->pump->error())
            info.set(NSUnderlyingErrorKey,
                Value::makeDictionary({ { "domain", Value(streamError->domain) },
                    { "code", Value(streamError->code) }, { "userInfo", streamError->userInfo } }));
        error = Error(NSURLErrorDomain, -1021, std::move(info));
    }
    if (transfer->file) {
        if (std::fclose(transfer->file) != 0 && !error)
            error = Error::make(NSURLErrorDomain, NSURLErrorCannotWriteToFile, "cannot write file");
        transfer->file = nullptr;
    }
    std::string path = transfer->filePath;
    if (error && !path.empty()) {
        ::unlink(path.c_str());
        path.clear();
    }
    auto task = std::move(transfer->task);
    releaseHandle(transfer);
    delete transfer;
    task->transferDidFinish(std::move(response), std::move(error), std::move(path));
}

void CurlTransferEngine::abort(const Cancel& cancel)
{
    const auto& task = cancel.task;
    auto giveResumeData = [&](std::optional<Data> data) {
        if (cancel.resumeDataHandler)
            task->onStrand([handler = cancel.resumeDataHandler, data] { handler(data); });
    };
    Transfer* transfer = takeParkedTask(task.get());
    if (!transfer) {
        auto it = std::find_if(
            _transfers.begin(), _transfers.end(), [&](Transfer* t) { return t->task == task; });
        if (it == _transfers.end()) {
            giveResumeData(std::nullopt);
            return; // already finished: its completion is on its way
        }
        transfer = *it;
        leaveMulti(transfer);
        _transfers.erase(it);
    }
    if (transfer->file) {
        std::optional<Data> resumeData;
        if (cancel.resumeDataHandler && transfer->responseDelivered
            && (transfer->status == 200 || transfer->status == 206) && transfer->request.HTTPMethod() == "GET"
            && std::fflush(transfer->file) == 0) {
            long length = std::ftell(transfer->file);
            if (length > 0) {
                // Our own resume data: what is needed to ask for the rest and where it goes.
                Value headers = Value::makeDictionary();
                for (auto& [name, value] : transfer->request.allHTTPHeaderFields())
                    if (strcasecmp(name.c_str(), "Range") != 0 && strcasecmp(name.c_str(), "If-Range") != 0)
                        headers.set(name, Value(value));
                Value plist = Value::makeDictionary(
                    { { "URL", Value(transfer->request.URL()) }, { "headers", headers },
                        { "path", Value(transfer->filePath) }, { "bytes", Value((long long)length) } });
                auto find = [&](const char* name) -> std::optional<std::string> {
                    for (auto& [field, value] : transfer->headerFields)
                        if (strcasecmp(field.c_str(), name) == 0)
                            return value;
                    return std::nullopt;
                };
                if (auto validator = find("ETag") ? find("ETag") : find("Last-Modified"))
                    plist.set("validator", Value(*validator));
                if (auto data
                    = NSPropertyListSerialization::dataWithPropertyList(plist, NSPropertyListFormat::XML);
                    data.ok())
                    resumeData = *data;
            }
        }
        std::fclose(transfer->file);
        transfer->file = nullptr;
        if (!resumeData && !transfer->filePath.empty())
            ::unlink(transfer->filePath.c_str());
        giveResumeData(resumeData);
    } else {
        giveResumeData(std::nullopt);
    }
    auto owner = std::move(transfer->task);
    releaseHandle(transfer);
    delete transfer;
    owner->transferDidFinish(
        std::nullopt, Error::make(NSURLErrorDomain, NSURLErrorCancelled, "cancelled"), {});
}

void CurlTransferEngine::run()
{
    NSThread::currentThread()->setName("URLLoading");
    auto* multi = static_cast<CURLM*>(_multi);
    auto lastWork = std::chrono::steady_clock::now();
    auto& pool = DispatchThreadPool::shared();
    for (;;) {
        std::vector<Start> starts;
        std::vector<Cancel> cancels;
        std::vector<std::pair<std::shared_ptr<NSURLSessionTask>, bool>> pauses;
        std::vector<std::function<void()>> posted;
        // Work handed over and bytes that came before this moment are taken in this pass: a
        // transfer silent since before it by its interval, or a trust decision unanswered by its
        // deadline, timed out, however long the work below keeps this thread.
        auto looked = std::chrono::steady_clock::now();
        {
            std::lock_guard guard(_lock);
            // Cleared before taking the lists: work added after this marks it again.
            _workWaiting.store(false);
            starts.swap(_starts);
            cancels.swap(_cancels);
            pauses.swap(_pauses);
            posted.swap(_posted);
        }
        for (auto& start : starts)
            begin(std::move(start));
        for (auto& call : posted)
            call();
        for (auto& cancel : cancels)
            abort(cancel);
        for (auto& [task, paused] : pauses) {
            for (Transfer* transfer : _transfers) {
                if (transfer->task != task || transfer->paused == paused)
                    continue;
                transfer->paused = paused;
                // A transfer waiting for its response disposition stays held either way.
                if (paused || !transfer->awaitingDisposition)
                    curl_easy_pause(transfer->easy, paused ? CURLPAUSE_ALL : CURLPAUSE_CONT);
            }
        }
        // A body stream that has bytes again lets its paused upload go on.
        for (Transfer* transfer : _transfers)
            if (transfer->pump && !transfer->paused && !transfer->awaitingDisposition
                && transfer->pump->takeWakeUp())
                curl_easy_pause(transfer->easy, CURLPAUSE_CONT);

        bool worked = !starts.empty() || !posted.empty() || !cancels.empty() || !pauses.empty();
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (message->easy_handle == transfer->probe)
                probeDone(transfer, message->data.result);
            else
                finish(transfer, message->data.result);
            worked = true;
        }
        // Bytes of transfers still running go out once per pass; finished ones went with their
        // completion.
        for (Transfer* transfer : _transfers) {
            if (transfer->receivedData) {
                transfer->receivedData = false;
                transfer->task->deliverReceivedData();
                worked = true;
            }
        }
        auto deadline = expireIdleTransfers(looked, worked);
        if (worked)
            lastWork = std::chrono::steady_clock::now();
        // Replies in flight, or a caller's next request likely: the completions will be handed
        // to the delegate queues' workers soon.
        pool.setWorkExpected(true);
        if (watchForWork(lastWork))
            continue;
        pool.setWorkExpected(!_transfers.empty());
        // Awake again by the nearest idle deadline, to the millisecond.
        int wait = 1000;
        if (deadline) {
            auto left
                = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            wait = int(std::clamp<long long>(left.count(), 0, wait));
        }
        curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    }
}

std::optional<std::chrono::steady_clock::time_point> CurlTransferEngine::expireIdleTransfers(
    std::chrono::steady_clock::time_point looked, bool& worked)
{
    auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> nearest;
    std::vector<Transfer*> expired;
    std::vector<Transfer*> unanswered;
    for (Transfer* transfer : _transfers) {
        if (transfer->awaitingTrust) {
            if (transfer->trustDeadline <= looked)
                unanswered.push_back(transfer);
            else if (!nearest || transfer->trustDeadline < *nearest)
                nearest = transfer->trustDeadline;
            continue;
        }
        if (!(transfer->idleTimeout > 0))
            continue;
        // Held by the caller, by a delegate deciding the response, or by a body stream with
        // nothing yet: the server is not the one keeping silent.
        if (transfer->paused || transfer->awaitingDisposition
            || (transfer->pump && transfer->pump->starved())) {
            transfer->lastByte = now;
            continue;
        }
        auto deadline = transfer->lastByte
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(transfer->idleTimeout));
        if (deadline <= looked)
            expired.push_back(transfer);
        else if (!nearest || deadline < *nearest)
            nearest = deadline;
    }
    for (Transfer* transfer : expired) {
        leaveMulti(transfer);
        _transfers.erase(std::find(_transfers.begin(), _transfers.end(), transfer));
        std::snprintf(transfer->errorText, sizeof transfer->errorText,
            "The request timed out: no byte came or went for %.3f s.", transfer->idleTimeout);
        complete(transfer, CURLE_OPERATION_TIMEDOUT);
        worked = true;
    }
    for (Transfer* transfer : unanswered) {
        trustDecided(transfer->token, false);
        worked = true;
    }
    return nearest;
}

bool CurlTransferEngine::watchForWork(std::chrono::steady_clock::time_point lastWork)
{
    // Work comes in bursts (a reply's bytes soon after its request, the caller's next request
    // soon after a reply, the next picture's download once the last is decoded, about 0.6 ms):
    // for a while after the last, the thread watches for more instead of sleeping.
    constexpr auto watchTime = std::chrono::milliseconds(1);
    auto* multi = static_cast<CURLM*>(_multi);
    auto until = lastWork + watchTime;
    bool ready = false;
    if (std::chrono::steady_clock::now() < until) {
        _watching.store(true);
        // The mark first: a hand-over is then taken at the first look after it, without a
        // poll of the sockets in between.
        ready = dispatchWatchUntil(until, [&] {
            if (_workWaiting.load())
                return true;
            int sockets = 0;
            curl_multi_poll(multi, nullptr, 0, 0, &sockets);
            return sockets > 0;
        });
        _watching.store(false);
    }
    // A waker that saw this thread watching did not wake its poll: look at the mark once more.
    return ready || _workWaiting.load();
}
