// CurlTransferEngine: runs the transfers of every URL session on one thread with libcurl's
// multi interface. Internal to the Net layer; sessions and tasks are its only callers.
// start() and cancel() may be called from any thread; they wake the loading thread, which
// owns every curl handle. Results go back through the task's transferDid... calls.
#pragma once

#include "Platform/Net/NSURLAuthenticationChallenge.h"
#include "Platform/Net/NSURLSessionConfiguration.h"
#include "Platform/Net/NSURLSessionDelegate.h"
#include "Platform/Net/NSURLSessionTask.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class CurlTransferEngine final {
public:
    // The process-wide engine; its thread starts on first use and runs until the process ends.
    static CurlTransferEngine& shared();

    void start(const std::shared_ptr<NSURLSessionTask>& task, const NSURLSessionConfiguration& configuration);
    // With a handler (a download task), the partial file is kept and the handler gets resume
    // data, or none when the answer so far cannot be continued.
    void cancel(const std::shared_ptr<NSURLSessionTask>& task,
        std::function<void(std::optional<Data>)> resumeDataHandler = nullptr);
    // Runs a call on the loading thread (a delegate's answer coming back).
    void post(std::function<void()> call);
    // Tests reach loopback servers under other host names (a wildcard certificate's): a host
    // matching the pattern ("a.b" exactly, "*.b" any host ending in ".b") resolves to the address.
    static void setHostOverride(const std::string& pattern, const std::string& address);
    static void removeHostOverrides();
    // Stamps the idle clock of the transfer with this token on every handshake record of a
    // connection made with the TLS context (the loading thread's).
    static void countHandshakeRecords(void* context, uint64_t token);
    // Holds or releases a running transfer in both directions.
    void setPaused(const std::shared_ptr<NSURLSessionTask>& task, bool paused);
    // Tells the loading thread that work is waiting for it (any thread).
    void wake();

private:
    struct Transfer;
    struct Start {
        std::shared_ptr<NSURLSessionTask> task;
        double idleTimeout;
        double resourceTimeout;
        // A credential given for a 401 and the protection space it was given for: it is sent
        // only to that space (scheme, host, port), in the space's scheme.
        std::optional<NSURLCredential> credential {};
        std::optional<NSURLProtectionSpace> space {};
    };
    struct Cancel {
        std::shared_ptr<NSURLSessionTask> task;
        std::function<void(std::optional<Data>)> resumeDataHandler;
    };

    CurlTransferEngine();
    static size_t writeBody(char* bytes, size_t size, size_t count, void* context);
    static size_t readHeader(char* bytes, size_t size, size_t count, void* context);
    static size_t readBody(char* bytes, size_t size, size_t count, void* context);
    static int progress(void* context, long long downloadTotal, long long downloaded, long long uploadTotal,
        long long uploaded);
    static int sslContext(void* curl, void* context, void* transfer);
    static int verifyServerChain(void* store, void* transfer);
    void run();
    // After work, looks for more for a short while before the thread sleeps in its poll; true
    // when some came (bytes on a socket or work handed over).
    bool watchForWork(std::chrono::steady_clock::time_point lastWork);
    // Fails the transfers that were silent for their idle timeout when their sockets were last
    // read (`looked`); the nearest deadline of the others, if any.
    std::optional<std::chrono::steady_clock::time_point> expireIdleTransfers(
        std::chrono::steady_clock::time_point looked, bool& worked);
    void begin(Start start);
    // A transfer whose delegate decides trust: the chain's handshake, then the delegate's answer.
    static void verifyByDelegate(void* easy, Transfer* transfer);
    void startProbe(Transfer* transfer);
    void probeDone(Transfer* transfer, int result);
    void trustDecided(uint64_t token, bool trusted);
    void dropProbe(Transfer* transfer);
    // Takes the transfer's handles out of the multi handle before it ends early.
    void leaveMulti(Transfer* transfer);
    void finish(Transfer* transfer, int result);
    // After a held answer or a decision: asks for the response disposition if still due, else
    // completes.
    void settle(Transfer* transfer, int result);
    void complete(Transfer* transfer, int result);
    void abort(const Cancel& cancel);
    // Decisions a delegate takes while its transfer waits, parked outside the multi handle.
    void park(Transfer* transfer);
    Transfer* takeParked(uint64_t token);
    Transfer* takeParkedTask(NSURLSessionTask* task);
    void decideRedirect(Transfer* transfer);
    // Goes on with the delegate's (or the platform's) answer to a held redirect.
    void followRedirect(Transfer* transfer, const std::optional<NSURLRequest>& answer);
    void decideAuthentication(Transfer* transfer);
    void deliverHeld(Transfer* transfer);
    // Starts the task's current request again in a new transfer (a fresh body stream first when
    // the old one was used).
    void restart(Transfer* transfer, Start start);
    void answerDisposition(uint64_t token, NSURLSessionResponseDisposition disposition);

    void* _multi { nullptr };
    // The hand-over of work to the loading thread: set by wake(); while the thread watches for
    // work it sees the mark itself and the waker skips waking its poll.
    std::atomic<bool> _workWaiting { false };
    std::atomic<bool> _watching { false };
    std::mutex _lock;
    std::vector<Start> _starts;
    std::vector<Cancel> _cancels;
    std::vector<std::function<void()>> _posted;
    std::vector<Transfer*> _parked; // the loading thread's
    std::vector<std::pair<std::shared_ptr<NSURLSessionTask>, bool>> _pauses;
    std::vector<Transfer*> _transfers; // owned by the loading thread
    uint64_t _lastToken { 0 };         // the loading thread's
    // Easy handles of finished transfers, reset and used again (the loading thread's).
    std::vector<void*> _idleHandles;
    void releaseHandle(Transfer* transfer);
    std::thread _thread;
};
