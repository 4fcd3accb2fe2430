/*
 * Tests how log files are named, recognised, marked as archived, sorted and deleted, using real
 * files in temporary directories. A manager creates files and applies its limit to the archived
 * ones, while an LKLogFileInfo reads and changes the state of a single file. Changing the limit
 * queues a deletion pass on the logging queue, so tests run an empty sync block there before they
 * look at the directory. Switches that hide birth times or extended attributes outlive the objects
 * under test, so each test that sets one also turns it back.
 */
#include "FileLoggingTestSupport.h"

#include "Libraries/Logging/LKLog.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

namespace {

TEST(LKLogFileManagerDefault, RecognisesLogFileNames)
{
    TemporaryDirectory directory;
    auto manager = DemoLogFileManager::make(directory.path());
    // A valid name is the application name, a date, a time and optionally a number, separated by
    // spaces: three or four pieces. The bad names each miss this in their own way. "Dem" is even
    // shorter than the application name, and month 13 has the right shape but is no date.
    struct Case {
        const char* name;
        bool isLogFile;
    } cases[] = {
        { "Demo 2015-03-07 09-05.log", true },
        { "Demo 2015-03-07 09-05 2.log", true },
        { "Demo 2015-03-07.log", false },            // middle part too short
        { "Demo 2015-03-07 09-05.txt", false },
        { "Other 2015-03-07 09-05.log", false },
        { "Demo 2015-03-07 09-05 2 x.log", false },  // five pieces
        { "Demo 2015-13-07 09-05.log", false },      // no such month
        { "Demo.log", false },
        { "Dem", false },
        { "Demo 2015-03-07 09-05xx.log", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(manager->isLogFile(c.name), c.isLogFile) << c.name;
}

TEST(LKLogFileManagerDefault, FreshManagerUsesTheCachesLogsDirectory)
{
    TemporaryDirectory home;
    // Set before the manager is made, because its default directory depends on this variable, and
    // kept until the expected path has been looked up the same way. It is unset at the end so that
    // later tests do not inherit a deleted directory.
    setenv("TARVO_HOME", home.path().c_str(), 1);
    auto manager = LKLogFileManagerDefault::make();
    EXPECT_EQ(manager->maximumNumberOfLogFiles(), 5u);
    std::string expected = stringByAppendingPathComponent(
        NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true).front(), "Logs");
    EXPECT_EQ(manager->logsDirectory(), expected);
    bool isDirectory = false;
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(expected, &isDirectory));
    EXPECT_TRUE(isDirectory);
    unsetenv("TARVO_HOME");
}

TEST(LKLogFileManagerDefault, FilesAreNamedAfterTheBundleIdentifier)
{
    TemporaryDirectory directory;
    auto manager = LKLogFileManagerDefault::make(directory.path());
    EXPECT_EQ(manager->applicationName(), "com.tarvo.member");
    auto name = lastPathComponent(manager->createNewLogFile());
    // rfind with position 0 can match only at the start, so this is a prefix test. The "20" is the
    // beginning of the year.
    EXPECT_EQ(name.rfind("com.tarvo.member 20", 0), 0u) << name;
    EXPECT_TRUE(manager->isLogFile(name));
}

// Without birth times, files of one minute share their creation date (the name's minute): the
// number in the name tells which was made last, and the clean-up never takes the file just made.
TEST(LKLogFileManagerDefault, FilesOfOneMinuteWithoutBirthTimesSortByTheirNumber)
{
    TemporaryDirectory directory;
    LKLogFileInfo::setBirthTimeHiddenForTesting(true);
    auto manager = DemoLogFileManager::make(directory.path());
    manager->setMaximumNumberOfLogFiles(2);
    std::vector<std::string> made;
    for (int attempt = 0; attempt < 3 && made.size() < 4; ++attempt) {
        made.clear();
        // Files left by an earlier attempt would shift the numbering and count towards the limit,
        // so each attempt starts empty.
        for (auto& info : manager->sortedLogFileInfos())
            (void)NSFileManager::defaultManager()->removeItemAtPath(info->filePath());
        for (int i = 0; i < 4; ++i) {
            made.push_back(manager->createNewLogFile());
            // The file just made is current; once the next is made, it counts as archived.
            LKLogFileInfo::logFileWithPath(made.back())->setIsArchived(i < 3);
            if (!NSFileManager::defaultManager()->fileExistsAtPath(made.back())) {
                ADD_FAILURE() << "the file just made was deleted: " << made.back();
                break;
            }
        }
        // Four files of one minute end in " 4.log" on the first one's base name. Any other ending
        // means the run cannot be used, and the emptied list makes the loop go round again.
        if (lastPathComponent(made.back()) != stringByDeletingPathExtension(lastPathComponent(made.front())) + " 4.log")
            made.clear(); // the minute turned in between; try again
    }
    // Switched back before the ASSERT, which returns from the test at once when it fails and would
    // leave the switch on for later tests.
    LKLogFileInfo::setBirthTimeHiddenForTesting(false);
    ASSERT_EQ(made.size(), 4u) << "the minute kept turning";
    // The current file and the two newest archived ones stay; the oldest went.
    auto files = NSFileManager::defaultManager();
    // When the fourth file is made, the first three are archived. A limit of 2 keeps the second
    // and third, so only the first goes.
    EXPECT_FALSE(files->fileExistsAtPath(made[0]));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(files->fileExistsAtPath(made[size_t(i)])) << i;
    // Hidden again for the sort alone: the dates then tie and the order must come from the
    // numbers, 4, 3, 2.
    LKLogFileInfo::setBirthTimeHiddenForTesting(true);
    auto sorted = manager->sortedLogFilePaths();
    LKLogFileInfo::setBirthTimeHiddenForTesting(false);
    EXPECT_EQ(sorted, (std::vector<std::string> { made[3], made[2], made[1] }));
}

TEST(LKLogFileManagerDefault, FilesOfOneMinuteGetNumbers)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A fresh folder each time: a file left by an attempt the minute turned in would number the
        // next attempt's first file too.
        TemporaryDirectory directory;
        auto manager = DemoLogFileManager::make(directory.path());
        auto first = lastPathComponent(manager->createNewLogFile());
        auto second = lastPathComponent(manager->createNewLogFile());
        auto third = lastPathComponent(manager->createNewLogFile());
        std::string base = stringByDeletingPathExtension(first);
        // Names from the same minute share everything before the number, so a different prefix
        // means the clock moved on.
        if (second.compare(0, base.size(), base) != 0 || third.compare(0, base.size(), base) != 0)
            continue; // the minute turned between two files; try again
        // The first file carries no number, so counting starts at 2.
        EXPECT_EQ(second, base + " 2.log");
        EXPECT_EQ(third, base + " 3.log");
        EXPECT_TRUE(manager->isLogFile(first));
        EXPECT_TRUE(manager->isLogFile(third));
        EXPECT_EQ(manager->unsortedLogFileNames().size(), size_t(3));
        return;
    }
    FAIL() << "the minute kept turning";
}

// Files "Demo 2015-03-07 09-0N.log" made N minutes apart, oldest first; the last is unarchived.
std::vector<std::string> makeArchive(const TemporaryDirectory& directory, int count, bool newestArchived)
{
    // Names and creation dates both rise by a minute per file, so sorting by either gives the same
    // order. Keep count at 60 or below, or the minute in the name stops being valid. With
    // newestArchived the last file is marked too, leaving no current one.
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Demo 2015-03-07 09-%02d.log", i);
        std::string path = directory.file(name);
        makeFile(path, "line\n", Date::fromTimeIntervalSince1970(1425719100.0 + 60 * i));
        if (i < count - 1 || newestArchived)
            LKLogFileInfo::logFileWithPath(path)->setIsArchived(true);
        paths.push_back(path);
    }
    return paths;
}

TEST(LKLogFileManagerDefault, KeepsTheNewestArchivedFilesAndTheCurrentOne)
{
    TemporaryDirectory directory;
    auto paths = makeArchive(directory, 9, false);
    auto manager = DemoLogFileManager::make(directory.path());
    // Of nine files, eight are archived. The limit counts only those, so the oldest one goes and
    // seven archived files plus the current one make eight.
    manager->setMaximumNumberOfLogFiles(7);
    LKLog::loggingQueue()->sync([] { }); // the deletion pass the new limit queued
    auto files = NSFileManager::defaultManager();
    EXPECT_FALSE(files->fileExistsAtPath(paths[0]));
    for (size_t i = 1; i < paths.size(); ++i)
        EXPECT_TRUE(files->fileExistsAtPath(paths[i])) << i;
    auto sorted = manager->sortedLogFilePaths();
    ASSERT_EQ(sorted.size(), 8u);
    EXPECT_EQ(sorted.front(), paths.back());
}

TEST(LKLogFileManagerDefault, ANewestArchivedFileCountsAmongTheKept)
{
    TemporaryDirectory directory;
    auto paths = makeArchive(directory, 4, true);
    auto manager = DemoLogFileManager::make(directory.path());
    // All four files are archived here, so the limit covers each of them and exactly three stay,
    // with no extra current file.
    manager->setMaximumNumberOfLogFiles(3);
    LKLog::loggingQueue()->sync([] { });
    EXPECT_EQ(manager->unsortedLogFilePaths().size(), 3u);
    EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(paths[0]));
}

TEST(LKLogFileManagerDefault, LimitZeroKeepsEverythingAndAnUnchangedLimitDoesNothing)
{
    TemporaryDirectory directory;
    auto paths = makeArchive(directory, 8, false);
    auto manager = DemoLogFileManager::make(directory.path());
    // Zero means no limit, not that no archived file may stay.
    manager->setMaximumNumberOfLogFiles(0);
    // Called directly as well, so the deletion pass itself must respect zero, not just the setter.
    manager->deleteOldLogFiles();
    LKLog::loggingQueue()->sync([] { });
    EXPECT_EQ(manager->unsortedLogFilePaths().size(), 8u);

    // The same limit again queues no pass: files made meanwhile beyond a limit survive it.
    manager->setMaximumNumberOfLogFiles(0);
    LKLog::loggingQueue()->sync([] { });
    EXPECT_EQ(manager->unsortedLogFilePaths().size(), 8u);
}

TEST(LKLogFileInfo, ArchivedMarkAndAttributes)
{
    TemporaryDirectory directory;
    std::string path = directory.file("Demo 2015-03-07 09-05.log");
    makeFile(path, "12345");
    auto info = LKLogFileInfo::logFileWithPath(path);
    EXPECT_FALSE(info->isArchived());
    EXPECT_EQ(info->fileName(), "Demo 2015-03-07 09-05.log");
    EXPECT_EQ(info->fileSize(), 5u);
    EXPECT_LT(info->age(), 60);
    {
        ConsoleCapture console;
        info->setIsArchived(false); // no attribute there: nothing to say
        EXPECT_EQ(console.text(), "");
    }
    info->setIsArchived(true);
    EXPECT_TRUE(info->isArchived());
    // A second object for the same path sees the mark, so it is stored with the file and not just
    // in the first object.
    EXPECT_TRUE(LKLogFileInfo::logFileWithPath(path)->isArchived());
    info->setIsArchived(false);
    EXPECT_FALSE(info->isArchived());
    EXPECT_NE(info->description().find("Demo 2015-03-07 09-05.log"), std::string::npos);
}

TEST(LKLogFileInfo, WithoutExtendedAttributesTheMarkIsKeptInASideRecord)
{
    TemporaryDirectory directory;
    std::string path = directory.file("Demo 2015-03-07 09-05.log");
    makeFile(path, "x");
    auto files = NSFileManager::defaultManager();
    // The file manager is shared, so this affects every user of it until it is turned off below.
    // The results are collected in locals first, because the mark must be read while the switch is
    // still on.
    files->setExtendedAttributesUnsupported(true);
    ConsoleCapture console;
    auto info = LKLogFileInfo::logFileWithPath(path);
    info->setIsArchived(true);
    bool archived = info->isArchived();
    bool seenByAnother = LKLogFileInfo::logFileWithPath(path)->isArchived();
    std::string said = console.text();
    info->setIsArchived(false);
    bool unarchived = !info->isArchived();
    files->setExtendedAttributesUnsupported(false);
    EXPECT_TRUE(archived);
    EXPECT_TRUE(seenByAnother);
    EXPECT_TRUE(unarchived);
    EXPECT_NE(said.find("side record"), std::string::npos) << said;
}

TEST(LKLogFileInfo, MissingFileHasNoAttributes)
{
    auto info = LKLogFileInfo::logFileWithPath("/nonexistent/Demo 2015-03-07 09-05.log");
    EXPECT_FALSE(info->fileAttributes().has_value());
    EXPECT_EQ(info->creationDate(), std::nullopt);
    EXPECT_EQ(info->fileSize(), 0u);
    // With no creation date there is nothing to measure from, so the age is 0 and a missing file
    // never looks old.
    EXPECT_EQ(info->age(), 0);
}

TEST(LKLogFileInfo, DateInFileName)
{
    // 1425719100 is 32700 seconds past midnight UTC, which is 9 hours and 5 minutes, so the time
    // in a name is read as UTC.
    EXPECT_EQ(LKLogFileInfo::dateInFileName("Demo 2015-03-07 09-05.log"), Date::fromTimeIntervalSince1970(1425719100));
    // The application name may contain spaces, so the date cannot be found by counting pieces from
    // the front. The trailing number does not change it.
    EXPECT_EQ(LKLogFileInfo::dateInFileName("My App 2015-03-07 09-05 2.log"), Date::fromTimeIntervalSince1970(1425719100));
    EXPECT_EQ(LKLogFileInfo::dateInFileName("notes.log"), std::nullopt);
}

TEST(LKLogFileInfo, RenameFile)
{
    TemporaryDirectory directory;
    std::string path = directory.file("Demo 2015-03-07 09-05.log");
    makeFile(path, "mine");
    makeFile(directory.file("taken.log"), "old");
    auto info = LKLogFileInfo::logFileWithPath(path);
    // Renaming to the current name must do nothing. Clearing the target first, as for a taken
    // name, would delete the file itself.
    info->renameFile("Demo 2015-03-07 09-05.log");
    EXPECT_EQ(info->filePath(), path);
    // An existing file of that name is replaced, and the object follows its file to the new path.
    info->renameFile("taken.log");
    EXPECT_EQ(info->filePath(), directory.file("taken.log"));
    EXPECT_EQ(info->fileName(), "taken.log");
    EXPECT_EQ(readFile(directory.file("taken.log")), "mine");
    EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(path));
}

TEST(LKLogFileInfo, SortsNewestFirst)
{
    TemporaryDirectory directory;
    makeFile(directory.file("a"), "", Date::fromTimeIntervalSince1970(1000));
    makeFile(directory.file("b"), "", Date::fromTimeIntervalSince1970(2000));
    auto a = LKLogFileInfo::logFileWithPath(directory.file("a"));
    auto b = LKLogFileInfo::logFileWithPath(directory.file("b"));
    // The comparison is reversed: 1 puts a, dated 1000, after b, dated 2000, so an ascending sort
    // lists the newest first.
    EXPECT_EQ(a->reverseCompareByCreationDate(*b), 1);
    EXPECT_EQ(b->reverseCompareByCreationDate(*a), -1);
    EXPECT_EQ(a->reverseCompareByCreationDate(*a), 0);
    // Two separate objects for one path count as equal.
    EXPECT_TRUE(a->isEqual(*LKLogFileInfo::logFileWithPath(directory.file("a"))));
}

} // namespace
