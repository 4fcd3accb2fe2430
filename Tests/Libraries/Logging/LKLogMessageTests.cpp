/*
 * Checks how a log message stores and derives its fields: the short name cut from a path, the
 * thread id as text, and string pointers that are either borrowed from the caller or held as
 * copies. The tests build messages directly, so no logger or queue takes part.
 */
#include "Libraries/Logging/LKLogMessage.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(FileNameWithoutExtension, Cases)
{
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        { "/Users/dev/App/Networking/TRLoginRequest.src", "TRLoginRequest" },
        { "main", "main" },
        { "archive.tar.gz", "archive.tar" },
        { "/a/b/TRLoginRequest.src", "TRLoginRequest" },
        // A dot in a directory does not cut the name of a file without one.
        { "/home/dev/app.v2/Makefile", "Makefile" },
        { "dir.d/name", "name" },
        { "/trailing/", "" },
        { "", "" },
    };
    for (auto& c : cases)
        EXPECT_EQ(FileNameWithoutExtension(c.path), std::string_view(c.name)) << c.path;
    EXPECT_EQ(FileNameWithoutExtension(nullptr), std::nullopt);
}

TEST(LKLogMessage, ThreadIDIsLowerCaseHex)
{
    auto message = LKLogMessage::makePlain();
    // 6659 is 4096 + 10 * 256 + 3, so its hex form has a letter in it and the case of the digits
    // shows.
    message->setMachThreadID(6659);
    EXPECT_EQ(message->threadID(), "1a03");
}

TEST(LKLogMessage, NullFileAndFunctionGiveNoNames)
{
    auto message = LKLogMessage::make(LKMakeLogText("t"), 0, 1, 0, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_EQ(message->fileName(), std::nullopt);
    EXPECT_EQ(message->methodName(), std::nullopt);
}

TEST(LKLogMessage, FileNameRefersToTheCallersBytes)
{
    static const char path[] = "/x/y/TRDataCenter.cpp";
    auto message = LKLogMessage::make(LKMakeLogText("t"), 0, 1, 0, path, "f", 1, nullptr, 0);
    EXPECT_EQ(message->file(), path);
    // "/x/y/" is five characters long. The equal address shows that the name is a view into the
    // caller's path, so it lasts only as long as that path does.
    EXPECT_EQ(message->fileName()->data(), path + 5);
}

TEST(LKLogMessage, CopyHoldsItsOwnFileText)
{
    char* file = strdup("/tmp/Owned.file");
    char* function = strdup("ownedFunction");
    auto original = LKLogMessage::make(LKMakeLogText("t"), 2, 4, 9, file, function, 12, nullptr,
        LogMessageOptionCopyFile | LogMessageOptionCopyFunction);
    // Freed before the copy is made, so the message must already hold its own strings.
    std::free(file);
    std::free(function);
    auto copy = original->copy();
    original.reset();
    EXPECT_STREQ(copy->file(), "/tmp/Owned.file");
    EXPECT_STREQ(copy->function(), "ownedFunction");
    EXPECT_EQ(copy->fileName(), "Owned");
    EXPECT_EQ(copy->logFlag(), 4);
    EXPECT_EQ(copy->logContext(), 9);
    EXPECT_EQ(copy->lineNumber(), 12);
}

TEST(LKLogMessage, CopyWithoutOptionsSharesThePointers)
{
    static const char file[] = "/f.c";
    auto original = LKLogMessage::make(LKMakeLogText("t"), 0, 1, 0, file, "fn", 1, nullptr, 0);
    auto copy = original->copy();
    // Both sides are plain char pointers, so this compares addresses and not text.
    EXPECT_EQ(copy->file(), file);
    EXPECT_EQ(copy->logMsg(), original->logMsg());
    EXPECT_EQ(copy->machThreadID(), original->machThreadID());
    EXPECT_EQ(copy->timestamp(), original->timestamp());
}

} // namespace
