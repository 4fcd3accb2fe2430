// CurlTransferEngine: runs the transfers of every URL session on one thread with libcurl's
// multi interface. Internal to the Net layer; sessions and tasks are its only callers.
// start() and cancel() may be called from any thread; they wake the loading thread, which
// owns every curl handle. Results go back through the task's transferDid... calls.
#pragma once

#include "Platform/Net/NSURLSessionConfiguration.h"
#include "Platform/Net/NSURLSessionTask.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CurlTransferEngine final {
public:
    // The process-wide engine; its thread starts on first use and runs until the process ends.
    static CurlTransferEngine& shared();

    void start(const std::shared_ptr<NSURLSessionTask>& task, const NSURLSessionConfiguration& configuration);
    void cancel(const std::shared_ptr<NSURLSessionTask>& task);
    // Holds or releases a running transfer in both directions.
    void setPaused(const std::shared_ptr<NSURLSessionTask>& task, bool paused);

private:
    struct Transfer;
    struct Start {
        std::shared_ptr<NSURLSessionTask> task;
        double idleTimeout;
        double resourceTimeout;
    };

    CurlTransferEngine();
    static size_t writeBody(char* bytes, size_t size, size_t count, void* context);
    static size_t readHeader(char* bytes, size_t size, size_t count, void* context);
    static size_t readBody(char* bytes, size_t size, size_t count, void* context);
    static int progress(void* context, long long downloadTotal, long long downloaded, long long uploadTotal, long long uploaded);
    static int sslContext(void* curl, void* context, void* transfer);
    static int verifyServerChain(void* store, void* transfer);
    void run();
    void begin(Start start);
    void finish(Transfer* transfer, int result);
    void abort(const std::shared_ptr<NSURLSessionTask>& task);

    void* _multi { nullptr };
    std::mutex _lock;
    std::vector<Start> _starts;
    std::vector<std::shared_ptr<NSURLSessionTask>> _cancels;
    std::vector<std::pair<std::shared_ptr<NSURLSessionTask>, bool>> _pauses;
    std::vector<Transfer*> _transfers; // owned by the loading thread
    // Easy handles of finished transfers, reset and used again (the loading thread's).
    std::vector<void*> _idleHandles;
    void releaseHandle(Transfer* transfer);
    std::thread _thread;
};
