/*
 * Checks that the working folder's paths follow the signed-in user, though only from a reset on.
 * The tests share one singleton: updateLoggedinUserID changes the id, and resetWorkingFolder makes
 * the path getters answer for it. Expected paths are built under the fixture's _home.
 */
#include "DataModelFixture.h"

#include "Platform/Foundation/NSNotificationCenter.h"

#include <fstream>
#include <thread>

class WorkingFolder : public DataModelFixture { };

TEST_F(WorkingFolder, PathsFollowTheSignedInUserAndAreCreated)
{
    auto folder = TRWorkingFolder::sharedWorkingFolder();
    EXPECT_EQ(folder->loginUserID(), "TRTarvoDefaultUserID");
    TRUtility::updateLoggedinUserID("u42", "n", "p", "c");
    EXPECT_EQ(folder->loginUserID(), "TRTarvoDefaultUserID"); // until reset
    int resets = 0;
    // The count is read right after the reset, so the notification must arrive before
    // resetWorkingFolder returns.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        TRWorkingFolderResetNotification, nullptr, nullptr, [&](const NSNotification&) { ++resets; });
    folder->resetWorkingFolder();
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    EXPECT_EQ(resets, 1);
    auto root = (_home / "Library" / "u42").string();
    EXPECT_EQ(folder->rootPath(), root);
    EXPECT_EQ(folder->dataModelPath(), root + "/DataModel");
    EXPECT_EQ(folder->imagePath(), root + "/Images");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/Images"));
}

TEST_F(WorkingFolder, UserIdsNeverEscapeTheLibraryFolder)
{
    struct Case {
        const char* id;
        const char* component;
    };
    // Dots are escaped when they are the whole id, slashes wherever they stand. A "%" becomes
    // "%25", so "a%2Fb" cannot share a folder with "a/b", nor another id with the empty one's bare
    // "%".
    for (auto c : std::initializer_list<Case> { { "abc-123", "abc-123" }, { "..", "%2E%2E" }, { ".", "%2E" }, { "", "%" },
             { "../../etc", "..%2F..%2Fetc" }, { "a%2Fb", "a%252Fb" } })
        EXPECT_EQ(TRWorkingFolder::pathComponentForUserID(c.id), c.component) << c.id;
    TRUtility::updateLoggedinUserID("../escape", "n", "p", "c");
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    auto root = TRWorkingFolder::sharedWorkingFolder()->rootPath();
    EXPECT_EQ(std::filesystem::path(root).parent_path(), _home / "Library");
}

TEST_F(WorkingFolder, AFileInTheWayIsLoggedAndItsPathStillGiven)
{
    auto folder = TRWorkingFolder::sharedWorkingFolder();
    auto root = folder->rootPath();
    // The temporary stream closes with this statement, so the file is on disk before the reset
    // meets it.
    std::ofstream(root + "/Images") << "a file";
    folder->resetWorkingFolder();
    EXPECT_EQ(folder->imagePath(), root + "/Images");
    EXPECT_TRUE(logged("not a directory"));
}

TEST_F(WorkingFolder, ReadersOnOtherThreadsRaceNoReset)
{
    auto folder = TRWorkingFolder::sharedWorkingFolder();
    std::atomic<bool> stop { false };
    std::thread reader([&] {
        while (!stop)
            EXPECT_FALSE(folder->imagePath().empty());
    });
    for (int i = 0; i < 50; ++i) {
        TRUtility::updateLoggedinUserID(i % 2 ? "a" : "b", "n", "p", "c");
        folder->resetWorkingFolder();
        (void)folder->dataModelPath();
    }
    // The reader loops until it sees this flag; joining first would never return.
    stop = true;
    reader.join();
}
