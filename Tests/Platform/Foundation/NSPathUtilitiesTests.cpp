/*
 * Checks helpers that split and join path strings, and then the directories reported for the
 * current home. The string tests run through tables of inputs and expected text. The home tests
 * create a TemporaryHome first so that paths resolve under a scratch root, and the last one
 * changes environment variables to reach the default location.
 */
#include "Platform/Foundation/NSPathUtilities.h"

#include "TemporaryHome.h"

#include <gtest/gtest.h>

namespace {

TEST(NSPathUtilities, PathComponentHelpers)
{
    struct Case {
        const char* path;
        const char* last;
        const char* deletingLast;
        const char* extension;
        const char* deletingExtension;
    };
    // Trailing slashes are ignored and repeated ones collapse: "/tmp/lock/" ends in "lock" under
    // "/tmp". The root is its own last component and its own parent. Only the text after the last
    // dot of the last component is an extension, so "b.tar.gz" gives "gz" and "/dir.d/file" gives
    // none. A dot that starts or ends the name gives none either.
    const Case cases[] = {
        { "/tmp/scratch.tiff", "scratch.tiff", "/tmp", "tiff", "/tmp/scratch" },
        { "/tmp/scratch", "scratch", "/tmp", "", "/tmp/scratch" },
        { "/tmp/", "tmp", "/", "", "/tmp" },
        { "/tmp/lock/", "lock", "/tmp", "", "/tmp/lock" },
        { "scratch///", "scratch", "", "", "scratch" },
        { "/", "/", "/", "", "/" },
        { "", "", "", "", "" },
        { "scratch.tiff", "scratch.tiff", "", "tiff", "scratch" },
        { "/tmp/scratch..tiff", "scratch..tiff", "/tmp", "tiff", "/tmp/scratch." },
        { "/dir.d/file", "file", "/dir.d", "", "/dir.d/file" },
        { "/home/.profile", ".profile", "/home", "", "/home/.profile" },
        { "/a//b.tar.gz", "b.tar.gz", "/a", "gz", "/a/b.tar" },
        { "Demo 2015-03-07 09-05.log", "Demo 2015-03-07 09-05.log", "", "log", "Demo 2015-03-07 09-05" },
        { "name.", "name.", "", "", "name." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lastPathComponent(c.path), c.last);
        EXPECT_EQ(stringByDeletingLastPathComponent(c.path), c.deletingLast);
        EXPECT_EQ(pathExtension(c.path), c.extension);
        EXPECT_EQ(stringByDeletingPathExtension(c.path), c.deletingExtension);
    }
}

TEST(NSPathUtilities, AppendingComponentsAndExtensions)
{
    struct Case {
        const char* path;
        const char* component;
        const char* joined;
    };
    // Exactly one slash ends up between the parts, whichever side brought one. An empty path adds
    // no slash, so the result stays relative, and an empty component leaves the path as it was.
    const Case components[] = {
        { "/tmp", "scratch.tiff", "/tmp/scratch.tiff" },
        { "/tmp/", "scratch.tiff", "/tmp/scratch.tiff" },
        { "/", "scratch.tiff", "/scratch.tiff" },
        { "", "scratch.tiff", "scratch.tiff" },
        { "/tmp", "", "/tmp" },
        { "/tmp", "/a/", "/tmp/a" },
        { "Library", "Caches/Logs", "Library/Caches/Logs" },
    };
    for (const auto& c : components)
        EXPECT_EQ(stringByAppendingPathComponent(c.path, c.component), c.joined) << c.path << " + " << c.component;

    EXPECT_EQ(stringByAppendingPathExtension("/tmp/scratch.old", "tiff"), "/tmp/scratch.old.tiff");
    // The trailing slash goes before the extension is added; otherwise the result would name a
    // hidden file inside the directory.
    EXPECT_EQ(stringByAppendingPathExtension("/tmp/", "tiff"), "/tmp.tiff");
    EXPECT_EQ(stringByAppendingPathExtension("scratch", "tiff"), "scratch.tiff");
    EXPECT_EQ(stringByAppendingPathExtension("", "tiff"), "");
}

TEST(NSPathUtilities, HomeLayoutFollowsTarvoHome)
{
    TemporaryHome home;
    EXPECT_EQ(NSHomeDirectory(), home.root());
    // The temporary directory is reported with a trailing slash, the home directory without one.
    EXPECT_EQ(NSTemporaryDirectory(), home.root() + "/tmp/");

    struct Case {
        NSSearchPathDirectory directory;
        const char* relative;
    };
    const Case cases[] = {
        { NSLibraryDirectory, "Library" },
        { NSCachesDirectory, "Library/Caches" },
        { NSDocumentDirectory, "Documents" },
    };
    auto manager = NSFileManager::defaultManager();
    for (const auto& c : cases) {
        auto paths = NSSearchPathForDirectoriesInDomains(c.directory, NSUserDomainMask, true);
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(paths[0], home.path(c.relative));
        bool isDirectory = false;
        // The call fills isDirectory before the right side of && reads it, and a missing path
        // skips that read.
        EXPECT_TRUE(manager->fileExistsAtPath(paths[0], &isDirectory) && isDirectory) << c.relative;
        // The last argument chooses whether the tilde is expanded; with false the path stays in
        // its "~/" form.
        EXPECT_EQ(NSSearchPathForDirectoriesInDomains(c.directory, NSUserDomainMask, false)[0],
            std::string("~/") + c.relative);
    }
    // A mask of 0 selects no domain, so there is nothing to return.
    EXPECT_TRUE(NSSearchPathForDirectoriesInDomains(NSCachesDirectory, 0, true).empty());
    EXPECT_EQ(stringByExpandingTildeInPath("~/Library/Caches"), home.path("Library/Caches"));
    EXPECT_EQ(stringByExpandingTildeInPath("~"), home.root());
    // A tilde is expanded only at the start of a path.
    EXPECT_EQ(stringByExpandingTildeInPath("/abs/~"), "/abs/~");
}

TEST(NSPathUtilities, DefaultHomeIsPerDeviceUnderTheDataDirectory)
{
    TemporaryHome scratch; // removes what the default home creates below
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied into a string because later setenv calls may invalidate the pointer from getenv. The
    // optional keeps "unset" apart from "set but empty", so the restore at the end can tell them
    // apart.
    std::optional<std::string> previousDataHome = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::unsetenv("TARVO_HOME");
    ::setenv("XDG_DATA_HOME", scratch.root().c_str(), 1);
    ::setenv("TARVO_DEVICE", "PhoneB", 1);
    EXPECT_EQ(NSHomeDirectory(), scratch.root() + "/Tarvo/PhoneB");
    ::unsetenv("TARVO_DEVICE");
    // The same process gets a different answer once the variable is gone, so the home directory
    // must be worked out afresh rather than remembered from the call above.
    EXPECT_EQ(NSHomeDirectory(), scratch.root() + "/Tarvo/Default");
    if (previousDataHome)
        ::setenv("XDG_DATA_HOME", previousDataHome->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace
