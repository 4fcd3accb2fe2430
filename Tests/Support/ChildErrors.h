// A child program's error output, kept in a file and read for a sanitizer's report when the child
// has ended. A report made while a child exits (another thread meeting what exit destroyed) seldom
// changes its exit status, so the report's words are what shows the fault: every test that runs a
// child sends its error output here and fails on a report in it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

class ChildErrors {
public:
    ChildErrors()
    {
        const char* folder = std::getenv("TMPDIR");
        _path = std::string(folder && *folder ? folder : "/tmp") + "/child-errors-XXXXXX";
        int fd = ::mkstemp(_path.data());
        if (fd >= 0)
            ::close(fd);
        else
            _path.clear();
    }
    ~ChildErrors()
    {
        if (!_path.empty())
            ::unlink(_path.c_str());
    }
    ChildErrors(const ChildErrors&) = delete;
    ChildErrors& operator=(const ChildErrors&) = delete;

    const std::string& path() const { return _path; }

    // In the child, between fork and exec (or the child's work): its error output goes to the
    // file. Only calls a forked child may make.
    void redirectInChild() const
    {
        int fd = ::open(_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            return;
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }

    std::string text() const
    {
        std::ifstream in(_path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // The report in `text` from the line it starts on, or empty when there is none.
    static std::string sanitizerReportIn(const std::string& text)
    {
        static constexpr std::array markers { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
            "WARNING: AddressSanitizer", "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
            "ERROR: UndefinedBehaviorSanitizer", "runtime error:", "SUMMARY: AddressSanitizer",
            "SUMMARY: ThreadSanitizer", "SUMMARY: UndefinedBehaviorSanitizer" };
        size_t first = std::string::npos;
        for (const char* marker : markers)
            first = std::min(first, text.find(marker));
        if (first == std::string::npos)
            return {};
        size_t lineStart = text.rfind('\n', first);
        return text.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
    }

    std::string sanitizerReport() const { return sanitizerReportIn(text()); }

private:
    std::string _path;
};

// Fails the test when the child's error output holds a sanitizer's report, showing it.
#define EXPECT_NO_CHILD_SANITIZER_REPORT(errors)                                                                      \
    do {                                                                                                               \
        std::string childReport_ = (errors).sanitizerReport();                                                         \
        EXPECT_TRUE(childReport_.empty()) << "the child program's sanitizer report:\n" << childReport_;               \
    } while (0)
