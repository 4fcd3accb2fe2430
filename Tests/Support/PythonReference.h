// Runs one of the tests' Python 3 scripts (a reference built on Python's standard library) over an
// input file and answers what it printed. The scripts live beside the tests that use them; python3
// is among the packages scripts/install-deps installs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct PythonRun {
    bool ran { false }; // the script ran and exited with 0
    std::string output; // its standard output and error
};

// `script` is a path under the source tree ("Tests/..."); `input` is written to a file the script
// gets as its only argument.
inline PythonRun runPythonReference(const std::string& script, const std::string& input)
{
    // The source tree: as CTest names it, else the nearest folder above this one that holds the
    // script (a test binary run by hand from its build tree).
    std::filesystem::path root;
    if (const char* sourceDir = std::getenv("TARVO_SOURCE_DIR")) {
        root = sourceDir;
    } else {
        std::error_code ignored;
        for (auto at = std::filesystem::current_path(ignored); !at.empty(); at = at.parent_path()) {
            if (std::filesystem::exists(at / script, ignored)) {
                root = at;
                break;
            }
            if (at == at.parent_path())
                break;
        }
    }
    std::string inputPath = (std::filesystem::temp_directory_path()
        / ("python-reference-" + std::to_string(::getpid()) + "-"
            + std::filesystem::path(script).stem().string()))
                                .string();
    {
        std::ofstream file(inputPath, std::ios::binary);
        file << input;
    }
    std::string command = "python3 '" + (root / script).string() + "' '" + inputPath + "' 2>&1";
    PythonRun run;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            run.output.append(buffer, n);
        int status = ::pclose(pipe);
        run.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::filesystem::remove(inputPath);
    return run;
}

// Documents as the scripts read them (ReferenceDocuments.py): each as its byte length on a line of
// its own, then its bytes.
inline std::string lengthFramed(const std::vector<std::string>& documents)
{
    std::string input;
    for (const auto& document : documents)
        input += std::to_string(document.size()) + "\n" + document;
    return input;
}

// Bytes as lower-case hex, the form the scripts take and give text in, so that no byte is lost to
// a shell, a line break or a decoding on the way.
inline std::string hexBytes(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The bytes of lower-case hex, as `hexBytes` and the scripts write them; a character that is not
// such a digit ends them.
inline std::string bytesFromHex(std::string_view hex)
{
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            break;
        out += char(high << 4 | low);
    }
    return out;
}
