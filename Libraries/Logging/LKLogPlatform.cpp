#include "Libraries/Logging/LKLogPlatform.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/RunLoop/NSThread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Thread and process numbers are asked for on every log call; the kernel is asked once per
// thread (and again in a child after fork, where the numbers change).
std::atomic<unsigned> forkGeneration { 0 };
std::once_flag forkHandlerOnce;

struct ThreadNumbers {
    unsigned generation { ~0u };
    uint32_t thread { 0 };
    bool isMain { false };
};

const ThreadNumbers& threadNumbers()
{
    std::call_once(forkHandlerOnce, [] {
        pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
    });
    thread_local ThreadNumbers numbers;
    unsigned generation = forkGeneration.load(std::memory_order_relaxed);
    if (numbers.generation != generation) {
        numbers.thread = uint32_t(::gettid());
        numbers.isMain = ::gettid() == ::getpid();
        numbers.generation = generation;
    }
    return numbers;
}

} // namespace

uint32_t LKCurrentThreadNumber() { return threadNumbers().thread; }

bool LKIsMainThread() { return threadNumbers().isMain; }

std::string LKCurrentThreadName()
{
    // Only a name the program gave: the kernel's name is inherited from the creating thread, so
    // every unnamed pool thread would carry the process's name.
    return NSThread::currentThreadName();
}

std::string LKCurrentQueueLabel() { return DispatchQueue::currentLabel(); }

unsigned LKProcessorCount()
{
    long count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? unsigned(count) : 1;
}

bool LKWriteFully(int fd, const void* bytes, size_t length)
{
    auto* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t written = ::write(fd, p, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += written;
        length -= size_t(written);
    }
    return true;
}

bool LKWritevFully(int fd, struct iovec* pieces, int count)
{
    while (count > 0) {
        ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Skip what went out; resume inside a piece that went out only in part.
        auto left = size_t(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

static std::atomic<int> consoleDescriptor { STDERR_FILENO };

int LKConsoleDescriptor() { return consoleDescriptor.load(std::memory_order_acquire); }
void LKSetConsoleDescriptor(int fd) { consoleDescriptor.store(fd, std::memory_order_release); }

void LKConsoleLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length >= 0) {
        std::string line(size_t(length) + 1, '\0');
        std::vsnprintf(line.data(), line.size(), format, again);
        line.back() = '\n';
        LKWriteFully(LKConsoleDescriptor(), line.data(), line.size());
    }
    va_end(again);
}

NSFileManager& LKFileManager()
{
    static auto* manager = new std::shared_ptr<NSFileManager>(NSFileManager::defaultManager());
    return **manager;
}
