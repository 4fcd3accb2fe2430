// A fresh home root per test: TARVO_HOME points at a new temporary directory for the test's
// lifetime and the directory is removed afterwards.
#pragma once

#include "Platform/Foundation/NSFileManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

class TemporaryHome {
public:
    TemporaryHome()
    {
        char pattern[] = "/tmp/tarvo-home-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        _root = made ? made : "";
        if (const char* old = std::getenv("TARVO_HOME"))
            _previous = old;
        ::setenv("TARVO_HOME", _root.c_str(), 1);
    }
    ~TemporaryHome()
    {
        (void)NSFileManager::defaultManager()->removeItemAtPath(_root);
        if (_previous)
            ::setenv("TARVO_HOME", _previous->c_str(), 1);
        else
            ::unsetenv("TARVO_HOME");
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::string& root() const { return _root; }
    std::string path(const std::string& relative) const { return _root + "/" + relative; }

private:
    std::string _root;
    std::optional<std::string> _previous;
};
