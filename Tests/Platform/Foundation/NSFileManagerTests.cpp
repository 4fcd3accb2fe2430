/*
 * Drives NSFileManager and the data reading and writing functions against real files under a
 * temporary home directory. The fixture's helpers set up files and read them back, and
 * expectPosixError checks that a failure carries the errno value and the path concerned. Most
 * tests look at the disk again after a refused operation, to show that nothing was lost or left
 * behind. Extended attributes are tested twice, once with the file system allowed to hold them and
 * once with a side record forced, and a last test feeds in damaged records.
 */
#include "Platform/Foundation/NSFileManager.h"

#include "Platform/Foundation/NSPathUtilities.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture for each test, so each one has its own home object and manager.
// The helpers take paths relative to that home.
class NSFileManagerTest : public ::testing::Test {
protected:
    // The ASSERT returns from this helper only. A failed write marks the test as failed, but the
    // test itself goes on.
    void write(const std::string& relative, const std::string& text)
    {
        auto done = writeToFile(Data::fromString(text), home.path(relative));
        ASSERT_TRUE(done) << done.error().description();
    }
    // A failure comes back as its message in angle brackets, so a comparison that fails shows the
    // reason in its output.
    std::string read(const std::string& relative)
    {
        auto data = dataWithContentsOfFile(home.path(relative));
        return data ? data->toString() : "<" + data.error().localizedDescription() + ">";
    }
    void mkdirs(const std::string& relative) { ASSERT_TRUE(manager->createDirectoryAtPath(home.path(relative), true)); }
    // The single name "<error>" keeps a failed listing apart from an empty directory, which gives
    // an empty vector.
    std::vector<std::string> list(const std::string& relative)
    {
        auto names = manager->contentsOfDirectoryAtPath(home.path(relative));
        return names ? *names : std::vector<std::string> { "<error>" };
    }

    TemporaryHome home;
    std::shared_ptr<NSFileManager> manager = NSFileManager::make();
};

// The path matters most for calls that take two: it tells whether the source or the destination
// was at fault.
void expectPosixError(const Error& error, int code, const std::string& path)
{
    EXPECT_EQ(error.domain, NSPOSIXErrorDomain);
    EXPECT_EQ(error.code, code) << error.description();
    EXPECT_EQ(error.userInfo[NSFilePathErrorKey].stringValue(), path);
}

TEST_F(NSFileManagerTest, CreatesDirectoriesWithAndWithoutIntermediates)
{
    auto deep = home.path("a/b/c");
    ASSERT_TRUE(manager->createDirectoryAtPath(deep, true));
    bool isDirectory = false;
    EXPECT_TRUE(manager->fileExistsAtPath(deep, &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_TRUE(manager->createDirectoryAtPath(deep, true)) << "an existing directory is fine";

    // Without intermediates the call is as strict as mkdir: an existing directory gives EEXIST,
    // and a missing parent, as for "x/y" below, gives ENOENT.
    auto again = manager->createDirectoryAtPath(deep, false);
    ASSERT_FALSE(again);
    expectPosixError(again.error(), EEXIST, deep);

    auto orphan = manager->createDirectoryAtPath(home.path("x/y"), false);
    ASSERT_FALSE(orphan);
    expectPosixError(orphan.error(), ENOENT, home.path("x/y"));

    write("file", "data");
    // A regular file stands where a parent directory is needed, so even with intermediates allowed
    // nothing can be made below it.
    auto blocked = manager->createDirectoryAtPath(home.path("file/sub"), true);
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(manager->fileExistsAtPath(home.path("file/sub")));
    // Accepting what already exists holds for directories only; a file of that name is still
    // EEXIST.
    auto onFile = manager->createDirectoryAtPath(home.path("file"), true);
    ASSERT_FALSE(onFile);
    expectPosixError(onFile.error(), EEXIST, home.path("file"));
    // isDirectory is still true from the check above, so this also shows that the call writes
    // false for a file.
    EXPECT_TRUE(manager->fileExistsAtPath(home.path("file"), &isDirectory));
    EXPECT_FALSE(isDirectory);
}

TEST_F(NSFileManagerTest, WritesAndReadsDataWithTheModeAsked)
{
    struct Case {
        unsigned options;
        mode_t mode;
    };
    const Case cases[] = {
        { NSDataWritingAtomic, 0600 },
        { NSDataWritingAtomic, 0644 },
        { 0, 0600 },
        { NSDataWritingAtomic | NSDataWritingWithoutOverwriting, 0640 },
        { NSDataWritingAtomic | NSDataWritingWithoutFlush, 0640 },
    };
    // This mask would take the group and other bits from a newly created file, turning 0644 or
    // 0640 into 0600. The modes below come out right only if the write sets them regardless of the
    // mask, which belongs to the whole process.
    mode_t previousMask = ::umask(0077);
    int index = 0;
    for (const auto& c : cases) {
        // Each case gets a new name, so the one that forbids overwriting meets no existing file.
        auto path = home.path("file" + std::to_string(index++));
        // The length is given because the text contains a zero byte; without it the string would
        // end after the 5 bytes of "bytes" instead of holding 14.
        std::string text("bytes\0with nul", 14);
        ASSERT_TRUE(writeToFile(Data::fromString(text), path, c.options, c.mode));
        auto back = dataWithContentsOfFile(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->toString(), text);
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // st_mode also holds the file type, which the mask 0777 removes before comparing.
        EXPECT_EQ(info.st_mode & 0777, c.mode) << "options " << c.options;
    }
    ::umask(previousMask);
    // No temporary files are left beside the targets.
    EXPECT_EQ(list(""), (std::vector<std::string> { "file0", "file1", "file2", "file3", "file4" }));
}

TEST_F(NSFileManagerTest, AtomicWriteReplacesWholeOrLeavesTheOldFile)
{
    // Without the flush to disk an atomic write still replaces whole or fails cleanly.
    for (unsigned atomic : { unsigned(NSDataWritingAtomic), unsigned(NSDataWritingAtomic | NSDataWritingWithoutFlush) }) {
        SCOPED_TRACE(atomic);
        // The option value goes into the directory name, so the second pass does not meet the
        // files of the first.
        std::string dir = "options" + std::to_string(atomic);
        mkdirs(dir);
        write(dir + "/prefs", "old contents");
        ASSERT_TRUE(writeToFile(Data::fromString("new"), home.path(dir + "/prefs"), atomic));
        EXPECT_EQ(read(dir + "/prefs"), "new");

        // This write is not atomic, the next one is. Both must refuse, and the atomic one needs
        // care of its own because a plain rename replaces an existing file without complaint.
        auto refused = writeToFile(Data::fromString("other"), home.path(dir + "/prefs"), NSDataWritingWithoutOverwriting);
        ASSERT_FALSE(refused);
        expectPosixError(refused.error(), EEXIST, home.path(dir + "/prefs"));
        auto refusedAtomic = writeToFile(
            Data::fromString("other"), home.path(dir + "/prefs"), atomic | NSDataWritingWithoutOverwriting);
        ASSERT_FALSE(refusedAtomic);
        EXPECT_EQ(read(dir + "/prefs"), "new");

        // The rename cannot replace a directory: the directory and its contents stay, and the
        // temporary file is gone.
        mkdirs(dir + "/taken");
        write(dir + "/taken/inner", "keep");
        auto failed = writeToFile(Data::fromString("x"), home.path(dir + "/taken"), atomic);
        ASSERT_FALSE(failed);
        // The error names the path the caller asked for, not that of the temporary file the rename
        // started from.
        EXPECT_EQ(failed.error().userInfo[NSFilePathErrorKey].stringValue(), home.path(dir + "/taken"));
        EXPECT_EQ(read(dir + "/taken/inner"), "keep");
        EXPECT_EQ(list(dir), (std::vector<std::string> { "prefs", "taken" }));

        // The missing parent stops the write before there is anything to rename, and the error
        // again carries the target path.
        auto missingDirectory = writeToFile(Data::fromString("x"), home.path(dir + "/none/file"), atomic);
        ASSERT_FALSE(missingDirectory);
        expectPosixError(missingDirectory.error(), ENOENT, home.path(dir + "/none/file"));
    }
}

TEST_F(NSFileManagerTest, ReadingFailuresCarryThePath)
{
    auto missing = dataWithContentsOfFile(home.path("missing"));
    ASSERT_FALSE(missing);
    expectPosixError(missing.error(), ENOENT, home.path("missing"));
    mkdirs("dir");
    // On Linux a directory can be opened for reading and only the read itself fails with EISDIR,
    // so an error at that later step has to be reported with the path as well.
    auto directory = manager->contentsAtPath(home.path("dir"));
    ASSERT_FALSE(directory);
    expectPosixError(directory.error(), EISDIR, home.path("dir"));
    ASSERT_TRUE(manager->createFileAtPath(home.path("empty"), Data()));
    auto empty = manager->contentsAtPath(home.path("empty"));
    // An empty file is a success holding no bytes, distinct from the failures above.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(NSFileManagerTest, RemovesFilesAndTrees)
{
    mkdirs("tree/a/b");
    write("tree/a/b/file", "1");
    write("tree/top", "2");
    // symlink does not check its target, so the link can be made before the directory it points
    // to. A removal that followed links would delete outside/kept.
    ASSERT_EQ(::symlink(home.path("outside").c_str(), home.path("tree/link").c_str()), 0);
    mkdirs("outside");
    write("outside/kept", "3");
    ASSERT_TRUE(manager->removeItemAtPath(home.path("tree")));
    EXPECT_FALSE(manager->fileExistsAtPath(home.path("tree")));
    EXPECT_EQ(read("outside/kept"), "3") << "a link's target is not removed";

    // Removing a tree that is already gone is an error, not a silent success.
    auto missing = manager->removeItemAtPath(home.path("tree"));
    ASSERT_FALSE(missing);
    expectPosixError(missing.error(), ENOENT, home.path("tree"));
}

TEST_F(NSFileManagerTest, MovesAndRefusesToOverwrite)
{
    mkdirs("src/sub");
    write("src/sub/file", "payload");
    ASSERT_TRUE(manager->moveItemAtPath(home.path("src"), home.path("dst")));
    EXPECT_FALSE(manager->fileExistsAtPath(home.path("src")));
    EXPECT_EQ(read("dst/sub/file"), "payload");

    write("other", "other");
    // A bare rename of a file onto a directory would fail with EISDIR. The move reports EEXIST
    // with the destination's path instead, and both sides keep their contents.
    auto clash = manager->moveItemAtPath(home.path("other"), home.path("dst"));
    ASSERT_FALSE(clash);
    expectPosixError(clash.error(), EEXIST, home.path("dst"));
    EXPECT_EQ(read("other"), "other");
    EXPECT_EQ(read("dst/sub/file"), "payload");

    // Here the source is at fault, so the error carries the source path.
    auto missing = manager->moveItemAtPath(home.path("nothing"), home.path("x"));
    ASSERT_FALSE(missing);
    expectPosixError(missing.error(), ENOENT, home.path("nothing"));
}

TEST_F(NSFileManagerTest, CopiesTreesWithLinksModesAndDates)
{
    mkdirs("src/sub");
    write("src/sub/file", "payload");
    ASSERT_EQ(::chmod(home.path("src/sub/file").c_str(), 0640), 0);
    // The target is relative and is resolved from the link's own directory, so the copied link
    // leads to dst/sub/file and not back into src.
    ASSERT_EQ(::symlink("sub/file", home.path("src/link").c_str()), 0);
    // A date well in the past, with half a second, shows that the copy takes over the old date: a
    // copy stamped with the current time, or cut to whole seconds, would miss the tolerance of a
    // millisecond.
    Date then = Date::fromTimeIntervalSince1970(1425719100.5);
    ASSERT_TRUE(manager->setAttributes(Value::makeDictionary({ { NSFileModificationDate, then } }),
        home.path("src/sub/file")));

    ASSERT_TRUE(manager->copyItemAtPath(home.path("src"), home.path("dst")));
    EXPECT_EQ(read("dst/sub/file"), "payload");
    EXPECT_EQ(read("src/sub/file"), "payload");
    auto copied = manager->attributesOfItemAtPath(home.path("dst/sub/file"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->posixPermissions, 0640u);
    EXPECT_NEAR(copied->modificationDate.timeIntervalSince1970, then.timeIntervalSince1970, 1e-3);
    // Attributes describe the link itself, whereas reading through it further down gives the
    // contents of the file it points to.
    auto link = manager->attributesOfItemAtPath(home.path("dst/link"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->fileType, NSFileTypeSymbolicLink);
    EXPECT_EQ(read("dst/link"), "payload");

    // Copying never overwrites here either, even when the existing file has the same contents.
    auto clash = manager->copyItemAtPath(home.path("src/sub/file"), home.path("dst/sub/file"));
    ASSERT_FALSE(clash);
    expectPosixError(clash.error(), EEXIST, home.path("dst/sub/file"));
}

TEST_F(NSFileManagerTest, ListsDirectoriesInNameOrder)
{
    mkdirs("dir/zeta");
    write("dir/beta", "");
    write("dir/alpha", "");
    write("dir/.hidden", "");
    // The names come back sorted and not in the order they were made: zeta was created first and
    // is last. Hidden files are included, and the dot sorts before the letters; the entries "."
    // and ".." are left out.
    EXPECT_EQ(list("dir"), (std::vector<std::string> { ".hidden", "alpha", "beta", "zeta" }));
    auto missing = manager->contentsOfDirectoryAtPath(home.path("none"));
    ASSERT_FALSE(missing);
    expectPosixError(missing.error(), ENOENT, home.path("none"));
    // Listing a regular file is refused with ENOTDIR instead of giving an empty list.
    auto file = manager->contentsOfDirectoryAtPath(home.path("dir/beta"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, ENOTDIR);
}

TEST_F(NSFileManagerTest, EnumeratesTreesWithAttributes)
{
    mkdirs("cache/a/deep");
    mkdirs("cache/b");
    write("cache/a/one", "1");
    write("cache/a/deep/three", "333");
    write("cache/b/two", "22");
    write("cache/.hidden", "hidden");

    struct Entry {
        std::string path;
        bool directory;
        uint64_t size;
        size_t level;
    };
    // Walks the cache directory to its end and notes what the enumerator says about each entry.
    // When it reaches the path given as skip, it tells the enumerator not to go into that
    // directory.
    auto walk = [&](unsigned options, const std::string& skip = "") {
        std::vector<Entry> seen;
        auto enumerator = manager->enumeratorAtPath(home.path("cache"), options);
        EXPECT_TRUE(enumerator);
        while (auto next = enumerator->nextObject()) {
            // Attributes and level belong to the entry nextObject returned last, so they are read
            // before the loop asks for another.
            const auto& attributes = enumerator->fileAttributes();
            // The size a directory reports depends on the file system, so it is recorded as 0.
            seen.push_back({ *next, attributes.isDirectory(), attributes.isDirectory() ? 0 : attributes.fileSize,
                enumerator->level() });
            // The skip applies to the directory just returned, so it has to be asked for before
            // the next call to nextObject goes into it.
            if (*next == skip)
                enumerator->skipDescendants();
        }
        return seen;
    };
    auto paths = [](const std::vector<Entry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.path);
        return out;
    };

    // A directory comes before its contents and siblings are in name order, so all of "a/deep" is
    // listed before "a/one".
    auto all = walk(0);
    EXPECT_EQ(paths(all),
        (std::vector<std::string> { ".hidden", "a", "a/deep", "a/deep/three", "a/one", "b", "b/two" }));
    ASSERT_EQ(all.size(), 7u);
    EXPECT_TRUE(all[1].directory);
    EXPECT_EQ(all[3].size, 3u);
    // The level counts the parts of the relative path: "a/deep/three" is at level 3.
    EXPECT_EQ(all[3].level, 3u);
    EXPECT_EQ(all[6].size, 2u);

    // Skipping below "a" leaves out "a/deep" and "a/one" but does not end the walk, as "b" is
    // still entered.
    EXPECT_EQ(paths(walk(NSDirectoryEnumerationSkipsHiddenFiles, "a")), (std::vector<std::string> { "a", "b", "b/two" }));
    EXPECT_EQ(paths(walk(NSDirectoryEnumerationSkipsSubdirectoryDescendants | NSDirectoryEnumerationSkipsHiddenFiles)),
        (std::vector<std::string> { "a", "b" }));
    // A missing directory gives no enumerator at all, so callers have to test the pointer before
    // using it.
    EXPECT_EQ(manager->enumeratorAtPath(home.path("missing")), nullptr);
}

TEST_F(NSFileManagerTest, ReportsAndSetsAttributes)
{
    std::string contents(10000, 'x');
    write("file", contents);
    auto attributes = manager->attributesOfItemAtPath(home.path("file"));
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->fileType, NSFileTypeRegular);
    EXPECT_EQ(attributes->fileSize, 10000u);
    // Disk space is given out in whole blocks, so this can exceed the file size: with blocks of
    // 4096 bytes, 10000 bytes take three, or 12288.
    EXPECT_GE(attributes->allocatedSize, 10000u);
    // The file was written just now; a minute of tolerance allows for a slow machine.
    EXPECT_NEAR(attributes->modificationDate.timeIntervalSinceNow(), 0, 60);
    EXPECT_LE(attributes->creationDate, attributes->modificationDate);

    // The two dates differ from each other and from the present, so mixing them up or ignoring one
    // would show. Their fractions, .25 and .75, are exact in binary.
    Date created = Date::fromTimeIntervalSince1970(1400000000.25);
    Date modified = Date::fromTimeIntervalSince1970(1425719100.75);
    ASSERT_TRUE(manager->setAttributes(Value::makeDictionary({ { NSFileCreationDate, created },
                                           { NSFileModificationDate, modified }, { NSFilePosixPermissions, 0600 } }),
        home.path("file")));
    // The attributes read earlier are a snapshot, so they have to be fetched again to show the
    // change.
    attributes = manager->attributesOfItemAtPath(home.path("file"));
    ASSERT_TRUE(attributes);
    EXPECT_NEAR(attributes->creationDate.timeIntervalSince1970, created.timeIntervalSince1970, 1e-6);
    EXPECT_NEAR(attributes->modificationDate.timeIntervalSince1970, modified.timeIntervalSince1970, 1e-6);
    EXPECT_EQ(attributes->posixPermissions, 0600u);
    auto dictionary = attributes->dictionary();
    EXPECT_EQ(dictionary[NSFileSize].intValue(), 10000);
    EXPECT_EQ(dictionary[NSFileType].stringValue(), NSFileTypeRegular);
    // The dictionary must hold exactly the date that was set, while the checks on the fields above
    // allow a microsecond.
    EXPECT_EQ(dictionary[NSFileCreationDate].date(), created);

    // A string where a date belongs is refused with EINVAL, not ignored or parsed.
    auto wrongKind = manager->setAttributes(Value::makeDictionary({ { NSFileModificationDate, "yesterday" } }),
        home.path("file"));
    ASSERT_FALSE(wrongKind);
    expectPosixError(wrongKind.error(), EINVAL, home.path("file"));
    auto missing = manager->attributesOfItemAtPath(home.path("missing"));
    ASSERT_FALSE(missing);
    expectPosixError(missing.error(), ENOENT, home.path("missing"));
    mkdirs("dir");
    EXPECT_TRUE(manager->attributesOfItemAtPath(home.path("dir"))->isDirectory());
}

// The same behaviour whether the file system keeps the attributes or the side record does.
class ExtendedAttributes : public NSFileManagerTest, public ::testing::WithParamInterface<bool> {
protected:
    // Runs before each test body. A parameter of true makes the manager treat extended attributes
    // as unsupported, which forces the side record; false lets it use the file system.
    void SetUp() override { manager->setExtendedAttributesUnsupported(GetParam()); }
};

TEST_P(ExtendedAttributes, SetGetRemove)
{
    write("Demo.log", "line\n");
    auto path = home.path("Demo.log");
    auto absent = manager->extendedAttribute(path, "logging.log.archived");
    // The result has two layers: the outer one tells whether the lookup worked, the inner one
    // whether the attribute exists. An absent attribute on an existing file is a success with
    // nothing inside.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());

    // Empty data is a value of its own. The attribute then exists with no bytes, which is how it
    // can serve as a plain flag.
    auto stored = manager->setExtendedAttribute(path, "logging.log.archived", Data());
    ASSERT_TRUE(stored) << stored.error().description();
    // The store is checked only when the side record is forced. Otherwise it depends on whether
    // the file system under the home directory supports attributes.
    if (GetParam()) {
        EXPECT_EQ(*stored, NSExtendedAttributeStore::SideRecord);
    }
    ASSERT_TRUE(manager->setExtendedAttribute(path, "other", Data::fromString("value")));
    // Setting a name a second time replaces its value.
    ASSERT_TRUE(manager->setExtendedAttribute(path, "other", Data::fromString("replaced")));

    auto flag = manager->extendedAttribute(path, "logging.log.archived");
    ASSERT_TRUE(flag && flag->has_value());
    EXPECT_TRUE((*flag)->empty());
    EXPECT_EQ((*manager->extendedAttribute(path, "other"))->toString(), "replaced");
    EXPECT_EQ(list(""), (std::vector<std::string> { "Demo.log" })) << "the side record stays out of listings";

    ASSERT_TRUE(manager->removeExtendedAttribute(path, "logging.log.archived"));
    EXPECT_FALSE(manager->extendedAttribute(path, "logging.log.archived")->has_value());
    // Reading an absent attribute succeeds, but removing one fails with ENODATA, so the caller can
    // tell that there was nothing to remove.
    auto again = manager->removeExtendedAttribute(path, "logging.log.archived");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ENODATA);

    // The file has to exist. With the side record this needs checking, since a record could
    // otherwise be written for a file that is not there.
    auto missingFile = manager->setExtendedAttribute(home.path("missing"), "a", Data());
    ASSERT_FALSE(missingFile);
    expectPosixError(missingFile.error(), ENOENT, home.path("missing"));
    // Here the outer layer fails, unlike the lookup of an absent attribute on an existing file.
    EXPECT_FALSE(manager->extendedAttribute(home.path("missing"), "a"));
}

TEST_P(ExtendedAttributes, FollowTheFileWhenMovedCopiedAndRemoved)
{
    write("a.log", "x");
    ASSERT_TRUE(manager->setExtendedAttribute(home.path("a.log"), "logging.log.archived", Data::fromString("1")));
    // Attributes held by the file system move with a rename, but a side record is a separate file
    // named after its owner, so the move has to carry it along.
    ASSERT_TRUE(manager->moveItemAtPath(home.path("a.log"), home.path("b.log")));
    EXPECT_EQ((*manager->extendedAttribute(home.path("b.log"), "logging.log.archived"))->toString(), "1");
    ASSERT_TRUE(manager->copyItemAtPath(home.path("b.log"), home.path("c.log")));
    EXPECT_EQ((*manager->extendedAttribute(home.path("c.log"), "logging.log.archived"))->toString(), "1");

    // A new file of a removed file's name starts without attributes.
    ASSERT_TRUE(manager->removeItemAtPath(home.path("b.log")));
    // A side record left behind by the removal would be taken for this new file's own, because it
    // is found by name.
    write("b.log", "fresh");
    EXPECT_FALSE(manager->extendedAttribute(home.path("b.log"), "logging.log.archived")->has_value());
}

// Runs each test of the suite with both values and puts the name of the store into the test name,
// so a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(Stores, ExtendedAttributes, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "SideRecord" : "FileSystem"; });

TEST_F(NSFileManagerTest, DamagedSideRecordIsAnErrorNotACrash)
{
    // Forces the side record, so that the damaged file written below is what the manager reads.
    manager->setExtendedAttributesUnsupported(true);
    write("file", "x");
    // The record for "file" lies beside it as ".file.xattr"; writing that name directly puts bad
    // contents in its place.
    write(".file.xattr", "garbage that is no record");
    auto read = manager->extendedAttribute(home.path("file"), "a");
    ASSERT_FALSE(read);
    // The error names the record and not the file it belongs to, since the record is what could
    // not be read.
    EXPECT_EQ(read.error().userInfo[NSFilePathErrorKey].stringValue(), home.path(".file.xattr"));
    // Setting an attribute fails as well, instead of starting a new record over the damaged one.
    EXPECT_FALSE(manager->setExtendedAttribute(home.path("file"), "a", Data()));

    // A record cut short inside an entry.
    std::string truncated("TXA1\x05\x00\x00\x00na", 10);
    // The string was built with its length of 10 because it contains zero bytes; without it only
    // the first five bytes would be written.
    write(".file.xattr", truncated);
    EXPECT_FALSE(manager->extendedAttribute(home.path("file"), "a"));
}

} // namespace
