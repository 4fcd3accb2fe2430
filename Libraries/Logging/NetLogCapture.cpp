// Console capture: everything the process writes to standard output and standard error goes
// through pipes that a capture thread drains; each line becomes a log message of every capturing
// client, and the bytes still reach the original descriptors.
#include "Libraries/Logging/NetLogClientPrivate.h"

#include "Libraries/Logging/LKLogPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::mutex captureMutex;
std::vector<NetLogClient*> capturingClients;
int savedStdout = -1;
int savedStderr = -1;
int stdoutPipe[2] = { -1, -1 };
int stderrPipe[2] = { -1, -1 };

// The length of `bytes` up to the last character that is complete.
size_t completeUTF8Prefix(const std::string& bytes)
{
    size_t end = bytes.size();
    // Look back at most three bytes for the start of a sequence that runs past the end.
    for (size_t back = 1; back <= 3 && back <= end; ++back) {
        auto c = static_cast<unsigned char>(bytes[end - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return length > back ? end - back : end;
    }
    return end;
}

void logLines(const std::string& text, const char* tag)
{
    std::string body = text;
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    size_t start = 0;
    std::lock_guard lock(captureMutex);
    for (;;) {
        size_t newline = body.find('\n', start);
        std::string line = body.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
        for (auto* client : capturingClients)
            NetLogClientLogTagged(client, std::string(tag), 0, "%@", line);
        if (newline == std::string::npos)
            break;
        start = newline + 1;
    }
}

void captureThread()
{
    int readEnds[2];
    int originals[2];
    {
        std::lock_guard lock(captureMutex);
        readEnds[0] = stdoutPipe[0];
        readEnds[1] = stderrPipe[0];
        originals[0] = savedStdout;
        originals[1] = savedStderr;
    }
    const char* tags[2] = { "stdout", "stderr" };
    std::string carried[2];
    for (int fd : readEnds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        {
            std::lock_guard lock(captureMutex);
            if (capturingClients.empty())
                break;
        }
        pollfd fds[2] = { { readEnds[0], POLLIN, 0 }, { readEnds[1], POLLIN, 0 } };
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool failed = false;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char chunk[999];
            for (;;) {
                ssize_t got = ::read(readEnds[i], chunk, sizeof chunk);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    failed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
                if (originals[i] >= 0)
                    LKWriteFully(originals[i], chunk, size_t(got));
                // A character cut at the chunk's edge waits for the rest of its bytes.
                std::string text = carried[i] + std::string(chunk, size_t(got));
                size_t complete = completeUTF8Prefix(text);
                carried[i] = text.substr(complete);
                text.resize(complete);
                if (!text.empty())
                    logLines(text, tags[i]);
            }
        }
        if (failed)
            break;
    }
    // Nobody drains the pipes any more: give the process its own descriptors back.
    std::lock_guard lock(captureMutex);
    if (savedStdout >= 0)
        ::dup2(savedStdout, STDOUT_FILENO);
    if (savedStderr >= 0)
        ::dup2(savedStderr, STDERR_FILENO);
    LKSetConsoleDescriptor(STDERR_FILENO);
}

} // namespace

void NetLogInstallConsoleCapture(NetLogClient* client)
{
    std::lock_guard lock(captureMutex);
    capturingClients.push_back(client);
    if (savedStdout < 0) {
        savedStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        savedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    if (stdoutPipe[0] < 0) {
        if (::pipe2(stdoutPipe, O_CLOEXEC) == 0)
            ::dup2(stdoutPipe[1], STDOUT_FILENO);
    }
    if (stderrPipe[0] < 0) {
        if (::pipe2(stderrPipe, O_CLOEXEC) == 0)
            ::dup2(stderrPipe[1], STDERR_FILENO);
    }
    // Our own console lines go to the real standard error, never back into the capture.
    if (savedStderr >= 0)
        LKSetConsoleDescriptor(savedStderr);
    std::thread(captureThread).detach();
}
