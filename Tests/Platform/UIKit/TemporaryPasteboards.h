// Pasteboard fixtures shared by the UI kit's and the messaging library's tests.
// TemporaryPasteboards: a fresh pasteboard store ($TARVO_PASTEBOARDS) for the test's lifetime,
// which forked children and second processes share; removed afterwards.
// FailingPasteboardWriter: while it lives, writes of the chosen content files fail as a full
// disk would, leaving what was there.
#pragma once

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

class TemporaryPasteboards {
public:
    TemporaryPasteboards()
    {
        char pattern[] = "/tmp/tarvo-pasteboards-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        _root = made ? made : "";
        if (const char* old = std::getenv("TARVO_PASTEBOARDS"))
            _previous = old;
        ::setenv("TARVO_PASTEBOARDS", _root.c_str(), 1);
    }
    ~TemporaryPasteboards()
    {
        (void)NSFileManager::defaultManager()->removeItemAtPath(_root);
        if (_previous)
            ::setenv("TARVO_PASTEBOARDS", _previous->c_str(), 1);
        else
            ::unsetenv("TARVO_PASTEBOARDS");
    }
    TemporaryPasteboards(const TemporaryPasteboards&) = delete;
    TemporaryPasteboards& operator=(const TemporaryPasteboards&) = delete;

    const std::string& root() const { return _root; }

private:
    std::string _root;
    std::optional<std::string> _previous;
};

class FailingPasteboardWriter {
public:
    // Fails every content write whose path contains `pathPart` ("" fails them all).
    explicit FailingPasteboardWriter(std::string pathPart = "")
    {
        UIPasteboard::setWriteFaultForTesting([pathPart, this](const std::string& path, const Data&) -> std::optional<Error> {
            if (path.find(pathPart) == std::string::npos)
                return std::nullopt;
            ++failures;
            return Error::posix(ENOSPC, path);
        });
    }
    ~FailingPasteboardWriter() { UIPasteboard::setWriteFaultForTesting(nullptr); }
    FailingPasteboardWriter(const FailingPasteboardWriter&) = delete;
    FailingPasteboardWriter& operator=(const FailingPasteboardWriter&) = delete;

    int failures { 0 };
};
