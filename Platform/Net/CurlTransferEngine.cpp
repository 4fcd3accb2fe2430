#include "Platform/Net/CurlTransferEngine.h"

#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSThread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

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

    ~Transfer()
    {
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
    } else {
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (body)
            transfer->body = *body;
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer->body.length()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
            transfer->body.empty() ? "" : reinterpret_cast<const char*>(transfer->body.bytes()));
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
        {
            std::lock_guard guard(_lock);
            starts.swap(_starts);
            cancels.swap(_cancels);
        }
        for (auto& start : starts)
            begin(std::move(start));
        for (auto& task : cancels)
            abort(task);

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
