#include "Platform/Net/CurlTransferEngine.h"

#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/Net/SecTrust.h"
#include "Platform/RunLoop/NSThread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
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
    BodyPump(std::shared_ptr<NSInputStream> stream, void* multi)
        : _stream(std::move(stream))
        , _multi(multi)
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
                curl_multi_wakeup(static_cast<CURLM*>(_multi));
            if (n <= 0)
                break;
        }
        _stream->close();
    }

    std::shared_ptr<NSInputStream> _stream;
    void* _multi;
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
    bool receivedData { false }; // bytes came in the current pass
    char errorText[CURL_ERROR_SIZE] {};
    std::unique_ptr<BodyPump> pump;
    bool paused { false };
    long long lastSent { -1 };
    long long lastWritten { -1 };
    bool streamedBody { false };
    long long bodyLength { -1 };
    std::string host;
    int port { 0 };
    double trustTimeout { 60 };

    ~Transfer()
    {
        pump.reset();
        if (easy)
            curl_easy_cleanup(easy);
        if (headers)
            curl_slist_free_all(headers);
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

void CurlTransferEngine::start(
    const std::shared_ptr<NSURLSessionTask>& task, const NSURLSessionConfiguration& configuration)
{
    {
        std::lock_guard guard(_lock);
        _starts.push_back(
            { task, configuration.timeoutIntervalForRequest(), configuration.timeoutIntervalForResource() });
    }
    curl_multi_wakeup(static_cast<CURLM*>(_multi));
}

void CurlTransferEngine::cancel(const std::shared_ptr<NSURLSessionTask>& task)
{
    {
        std::lock_guard guard(_lock);
        _cancels.push_back(task);
    }
    curl_multi_wakeup(static_cast<CURLM*>(_multi));
}

void CurlTransferEngine::setPaused(const std::shared_ptr<NSURLSessionTask>& task, bool paused)
{
    {
        std::lock_guard guard(_lock);
        _pauses.emplace_back(task, paused);
    }
    curl_multi_wakeup(static_cast<CURLM*>(_multi));
}

size_t CurlTransferEngine::writeBody(char* bytes, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    size_t length = size * count;
    if (transfer->skippingBody)
        return length;
    if (transfer->file) {
        if (std::fwrite(bytes, 1, length, transfer->file) != length) {
            transfer->writeFailed = true;
            return 0;
        }
        return length;
    }
    transfer->task->transferDidReceiveData(bytes, length);
    transfer->receivedData = true;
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

int CurlTransferEngine::progress(void* context, long long downloadTotal, long long downloaded, long long, long long uploaded)
{
    auto* transfer = static_cast<Transfer*>(context);
    if (uploaded != transfer->lastSent && uploaded > 0) {
        transfer->lastSent = uploaded;
        transfer->task->transferDidSendBodyData(uploaded, transfer->streamedBody ? -1 : transfer->bodyLength);
    }
    if (transfer->file && downloaded != transfer->lastWritten && downloaded > 0) {
        transfer->lastWritten = downloaded;
        transfer->task->transferDidWriteData(downloaded, downloadTotal > 0 ? downloadTotal : -1);
    }
    return 0;
}

// Replaces the chain verification of one connection: the server's chain goes to the task's
// delegate (or the platform's evaluation) before any request byte leaves. Accepting must leave
// X509_V_OK in the store context, or libcurl fails the transfer after the handshake.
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
    bool trusted = transfer->task->transferShouldTrustServer(SecTrust(std::move(chain), transfer->host), transfer->port, transfer->trustTimeout);
    X509_STORE_CTX_set_error(store, trusted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
    return trusted ? 1 : 0;
}

int CurlTransferEngine::sslContext(void*, void* context, void* transfer)
{
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(context),
        [](X509_STORE_CTX* store, void* argument) { return verifyServerChain(store, argument); }, transfer);
    return CURLE_OK;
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
    std::string_view line(bytes, length);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->headerFields.clear();
        transfer->skippingBody = false;
        auto space = line.find(' ');
        transfer->status = space == std::string_view::npos
            ? 0
            : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        // End of a header block: the body of a redirect that is followed is not the task's.
        bool redirect = transfer->status >= 300 && transfer->status < 400
            && std::any_of(transfer->headerFields.begin(), transfer->headerFields.end(),
                [](auto& field) { return strcasecmp(field.first.c_str(), "Location") == 0; });
        transfer->skippingBody = redirect || (transfer->status >= 100 && transfer->status < 200);
        if (!transfer->skippingBody && transfer->status > 0) {
            // The final response: callers may look at it before the body arrives.
            char* url = nullptr;
            curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &url);
            transfer->task->transferDidReceiveResponse(NSHTTPURLResponse(url ? url : "", transfer->status, transfer->headerFields));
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
    transfer->task = std::move(start.task);
    const NSURLRequest& request = transfer->task->originalRequest();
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
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // The app configures no proxy; loopback tests must not go through one from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);

    // The request timeout is an idle timeout: no byte either way for that long fails the transfer.
    long idle = std::max(1L, long(std::ceil(start.idleTimeout)));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(start.idleTimeout * 1000));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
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
        transfer->pump = std::make_unique<BodyPump>(request.HTTPBodyStream(), _multi);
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

    if (request.URL().rfind("https://", 0) == 0 && transfer->task->delegateHandlesServerTrust()) {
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
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, sslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer);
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

    if (transfer->task->kind() == NSURLSessionTask::Kind::Download) {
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
    curl_multi_add_handle(static_cast<CURLM*>(_multi), easy);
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
        error = errorForCurl(transfer->writeFailed ? CURLE_WRITE_ERROR : code, transfer->errorText);
    if (transfer->pump && transfer->pump->failed()) {
        // The body stream failed: the body can no longer be what the request announced.
        Value info = Value::makeDictionary({ { NSLocalizedDescriptionKey, Value("The request's body stream failed.") } });
        if (auto streamError = transfer->pump->error())
            info.set(NSUnderlyingErrorKey, Value::makeDictionary({ { "domain", Value(streamError->domain) }, { "code", Value(streamError->code) }, { "userInfo", streamError->userInfo } }));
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

void CurlTransferEngine::abort(const std::shared_ptr<NSURLSessionTask>& task)
{
    auto it
        = std::find_if(_transfers.begin(), _transfers.end(), [&](Transfer* t) { return t->task == task; });
    if (it == _transfers.end())
        return; // already finished: its completion is on its way
    Transfer* transfer = *it;
    curl_multi_remove_handle(static_cast<CURLM*>(_multi), transfer->easy);
    _transfers.erase(it);
    if (!transfer->filePath.empty()) {
        std::fclose(transfer->file);
        transfer->file = nullptr;
        ::unlink(transfer->filePath.c_str());
    }
    auto owner = std::move(transfer->task);
    delete transfer;
    owner->transferDidFinish(
        std::nullopt, Error::make(NSURLErrorDomain, NSURLErrorCancelled, "cancelled"), {});
}

void CurlTransferEngine::run()
{
    NSThread::currentThread()->setName("URLLoading");
    auto* multi = static_cast<CURLM*>(_multi);
    for (;;) {
        std::vector<Start> starts;
        std::vector<std::shared_ptr<NSURLSessionTask>> cancels;
        std::vector<std::pair<std::shared_ptr<NSURLSessionTask>, bool>> pauses;
        {
            std::lock_guard guard(_lock);
            starts.swap(_starts);
            cancels.swap(_cancels);
            pauses.swap(_pauses);
        }
        for (auto& start : starts)
            begin(std::move(start));
        for (auto& task : cancels)
            abort(task);
        for (auto& [task, paused] : pauses) {
            for (Transfer* transfer : _transfers) {
                if (transfer->task != task || transfer->paused == paused)
                    continue;
                transfer->paused = paused;
                curl_easy_pause(transfer->easy, paused ? CURLPAUSE_ALL : CURLPAUSE_CONT);
            }
        }
        // A body stream that has bytes again lets its paused upload go on.
        for (Transfer* transfer : _transfers)
            if (transfer->pump && !transfer->paused && transfer->pump->takeWakeUp())
                curl_easy_pause(transfer->easy, CURLPAUSE_CONT);

        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            finish(transfer, message->data.result);
        }
        // Bytes of transfers still running go out once per pass; finished ones went with their
        // completion.
        for (Transfer* transfer : _transfers) {
            if (transfer->receivedData) {
                transfer->receivedData = false;
                transfer->task->deliverReceivedData();
            }
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}
