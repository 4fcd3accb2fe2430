// A loopback server written in Python 3 (standard library only), for reference checks that need
// a peer nobody in this tree wrote: the script binds 127.0.0.1 on a port of its choosing, prints
// "port N" on its first line and serves until its standard input closes. The object starts it,
// reads the port, and on destruction closes the pipe and waits for the process it started.
#pragma once

#include "Tests/Support/HangGuard.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class PythonServer {
public:
    // `script` is a path under the source tree ("Tests/..."); `arguments` follow it.
    explicit PythonServer(const std::string& script, const std::vector<std::string>& arguments = {})
    {
        std::filesystem::path root = sourceRoot(script);
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        std::string path = (root / script).string();
        std::vector<std::string> words { "python3", path };
        words.insert(words.end(), arguments.begin(), arguments.end());
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            std::vector<char*> argv;
            for (auto& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        _input = toChild[1];
        _output = fromChild[0];
        // The first line names the port; a script that dies first leaves port 0.
        std::string line;
        char c;
        pollfd ready { _output, POLLIN, 0 };
        while (
            ::poll(&ready, 1, int(hangGuardSeconds * 1000)) == 1 && ::read(_output, &c, 1) == 1 && c != '\n')
            line += c;
        if (line.rfind("port ", 0) == 0)
            _port = std::atoi(line.c_str() + 5);
    }
    ~PythonServer()
    {
        if (_input >= 0)
            ::close(_input);
        if (_pid > 0) {
            int status = 0;
            ::waitpid(_pid, &status, 0);
        }
        if (_output >= 0)
            ::close(_output);
    }
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;

    int port() const { return _port; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }

    static std::filesystem::path sourceRoot(const std::string& script)
    {
        if (const char* sourceDir = std::getenv("TARVO_SOURCE_DIR"))
            return sourceDir;
        std::error_code ignored;
        for (auto at = std::filesystem::current_path(ignored); !at.empty(); at = at.parent_path()) {
            if (std::filesystem::exists(at / script, ignored))
                return at;
            if (at == at.parent_path())
                break;
        }
        return {};
    }

private:
    pid_t _pid { -1 };
    int _input { -1 };
    int _output { -1 };
    int _port { 0 };
};

// How many seeded cases a reference check runs: `fallback` unless the environment variable names
// another count (a long run).
inline int referenceCaseCount(const char* variable, int fallback)
{
    const char* text = std::getenv(variable);
    int count = text ? std::atoi(text) : 0;
    return count > 0 ? count : fallback;
}
