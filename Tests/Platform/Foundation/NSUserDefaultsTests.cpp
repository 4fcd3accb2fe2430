/*
 * Exercises a preferences store backed by one property list file: what is written, how values
 * convert when read, and what happens when the file is damaged, cannot be written or is used by
 * several threads. Most tests change one store and then open a second one on the same path, so
 * that the second shows what really reached the disk and not what the first holds in memory. The
 * files lie under a temporary home that belongs to the fixture, and gtest builds a new fixture for
 * each test.
 */
#include "Platform/Foundation/NSUserDefaults.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace {

class NSUserDefaultsTest : public ::testing::Test {
protected:
    std::string file() const { return home.path("Library/Preferences/test.plist"); }
    // Each call makes a separate store on the same file, so a test can hold two at once and
    // compare them.
    std::shared_ptr<NSUserDefaults> open() const { return NSUserDefaults::make(file()); }
    // The marker for an absent file keeps it apart from an empty one, which gives an empty string.
    std::string bytesOf(const std::string& path) const
    {
        auto data = dataWithContentsOfFile(path);
        return data ? data->toString() : "<missing>";
    }

    TemporaryHome home;
};

TEST_F(NSUserDefaultsTest, ValuesSurviveAReload)
{
    auto defaults = open();
    EXPECT_FALSE(defaults->loadError());
    defaults->setObject("13800000000", "TRPhoneNumberKey");
    defaults->setInteger(42, "count");
    defaults->setBool(true, "flag");
    defaults->setDouble(2.5, "ratio");
    defaults->setObject(Data::fromString("\x01\x02"), "blob");
    defaults->setObject(Value::makeArray({ "董事会", "理事会" }), "group");
    defaults->setObject(Value::makeDictionary({ { "a", 1 } }), "nested");
    defaults->setObject(Date::fromTimeIntervalSince1970(1425719100), "when");

    // Nothing has called synchronize and the first store is still alive, so this passes only if
    // the setters themselves wrote the file.
    auto again = open();
    EXPECT_EQ(again->dictionaryRepresentation(), defaults->dictionaryRepresentation());
    EXPECT_EQ(again->stringForKey("TRPhoneNumberKey"), "13800000000");
    EXPECT_EQ(again->integerForKey("count"), 42);
    EXPECT_TRUE(again->boolForKey("flag"));
    EXPECT_EQ(again->doubleForKey("ratio"), 2.5);
    EXPECT_EQ(again->dataForKey("blob"), Data::fromString("\x01\x02"));
    EXPECT_EQ(again->arrayForKey("group")->at(1).stringValue(), "理事会");
    EXPECT_EQ(again->dictionaryForKey("nested")->at("a").intValue(), 1);
    EXPECT_EQ(again->objectForKey("when").date(), Date::fromTimeIntervalSince1970(1425719100));

    // Starts as XML, the format not expected, so the check for Binary passes only if the reader
    // sets it.
    NSPropertyListFormat format = NSPropertyListFormat::XML;
    auto onDisk = NSPropertyListSerialization::propertyListWithData(*dataWithContentsOfFile(file()), &format);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(format, NSPropertyListFormat::Binary);
    struct stat info;
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits. Only the owner may read or write the file, since
    // preferences hold personal values such as a phone number.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The directory must hold the one file and nothing else: a write may leave no temporary file
    // behind.
    EXPECT_EQ(*NSFileManager::defaultManager()->contentsOfDirectoryAtPath(home.path("Library/Preferences")),
        std::vector<std::string> { "test.plist" });
}

TEST_F(NSUserDefaultsTest, TypedGettersConvertLikeThePlatform)
{
    auto defaults = open();
    // One stored value and what each typed getter must make of it.
    struct Case {
        const char* key;
        Value value;
        std::optional<std::string> string;
        int64_t integer;
        bool boolean;
        double real;
    };
    // The getters convert separately: "YES" is true as a boolean yet 0 as a number, 1.5 is cut to
    // 1 as an integer, and true reads as the string "1". Arrays and data have no scalar form, so
    // they give no string, zero and false, just like a key that is absent.
    const Case cases[] = {
        { "text", "hello", "hello", 0, false, 0 },
        { "numericText", "12", "12", 12, true, 12 },
        { "yesText", "YES", "YES", 0, true, 0 },
        { "int", 7, "7", 7, true, 7 },
        { "zero", 0, "0", 0, false, 0 },
        { "real", 1.5, "1.5", 1, true, 1.5 },
        { "true", true, "1", 1, true, 1 },
        { "array", Value::makeArray({ 1 }), std::nullopt, 0, false, 0 },
        { "data", Data::fromString("5"), std::nullopt, 0, false, 0 },
        { "absent", Value(), std::nullopt, 0, false, 0 },
    };
    for (const auto& c : cases) {
        defaults->setObject(c.value, c.key);
        EXPECT_EQ(defaults->stringForKey(c.key), c.string) << c.key;
        EXPECT_EQ(defaults->integerForKey(c.key), c.integer) << c.key;
        EXPECT_EQ(defaults->boolForKey(c.key), c.boolean) << c.key;
        EXPECT_EQ(defaults->doubleForKey(c.key), c.real) << c.key;
    }
    // Unlike the scalar getters, those for arrays, dictionaries and data convert nothing: a value
    // of another type gives an empty result.
    EXPECT_FALSE(defaults->arrayForKey("text"));
    EXPECT_FALSE(defaults->dictionaryForKey("array"));
    EXPECT_FALSE(defaults->dataForKey("text"));
    EXPECT_TRUE(defaults->objectForKey("absent").isMissing());
}

TEST_F(NSUserDefaultsTest, RemovingAndMissingValues)
{
    auto defaults = open();
    for (const char* key : { "TRUserIDKey", "TRUserNameKey", "TRPhoneNumberKey", "TRPasscodeKey", "u1" })
        defaults->setObject("value", key);
    for (const char* key : { "TRUserIDKey", "TRPasscodeKey", "TRPhoneNumberKey", "TRUserNameKey" })
        defaults->removeObjectForKey(key);
    // Removing a key that was never set must do no harm.
    defaults->removeObjectForKey("never-set");
    defaults->setObject("x", "cleared");
    // Storing a missing Value removes the key. That differs from Value::null(), which the store
    // refuses with an exception.
    defaults->setObject(Value(), "cleared");
    auto again = open();
    EXPECT_EQ(again->dictionaryRepresentation(), Value::makeDictionary({ { "u1", "value" } }));
}

TEST_F(NSUserDefaultsTest, NullIsNoPropertyList)
{
    auto defaults = open();
    EXPECT_THROW(defaults->setObject(Value::null(), "k"), NSException);
    // The check has to reach inside containers: a null at any of these places makes the whole
    // value unfit for a property list.
    EXPECT_THROW(defaults->setObject(Value::makeArray({ "a", nullptr }), "k"), NSException);
    EXPECT_THROW(defaults->setObject(Value::makeDictionary({ { "a", nullptr } }), "k"), NSException);
    // The exception must come before any change, so the key stays unset and the store can still be
    // synchronized.
    EXPECT_TRUE(defaults->objectForKey("k").isMissing());
    EXPECT_TRUE(defaults->synchronize());
}

TEST_F(NSUserDefaultsTest, DamagedFileIsKeptAsideOnlyWhenChanged)
{
    struct Case {
        const char* what;
        std::string contents;
    };
    // The binary case gives its length, 8 bytes of header and 3 more, and stops there. The array
    // is a well-formed property list, but the top level must be a dictionary. An empty file counts
    // as damaged, while a file that does not exist is a normal first start without a loadError.
    const Case cases[] = {
        { "garbage", "this is not a property list" },
        { "truncated binary", std::string("bplist00\xd1\x01\x02", 11) },
        { "array at the top", NSPropertyListSerialization::dataWithPropertyList(Value::makeArray({ 1 }),
                                  NSPropertyListFormat::XML)->toString() },
        { "empty", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(home.path("Library/Preferences"), true));
        ASSERT_TRUE(writeToFile(Data::fromString(c.contents), file()));
        auto defaults = open();
        ASSERT_TRUE(defaults->loadError());
        EXPECT_EQ(defaults->loadError()->userInfo[NSFilePathErrorKey].stringValue(), file());
        EXPECT_EQ(defaults->dictionaryRepresentation().count(), 0u);
        EXPECT_TRUE(defaults->objectForKey("anything").isMissing());
        EXPECT_TRUE(defaults->synchronize());
        EXPECT_EQ(bytesOf(file()), c.contents) << "reading and synchronizing leave the file alone";

        // The first change is what moves the damaged bytes to the .corrupt file and puts a good
        // file in their place. Until then the original stays as it was, so merely opening a store
        // loses nothing.
        defaults->setObject("v", "k");
        EXPECT_EQ(bytesOf(file() + ".corrupt"), c.contents);
        auto again = open();
        EXPECT_FALSE(again->loadError());
        EXPECT_EQ(again->dictionaryRepresentation(), Value::makeDictionary({ { "k", "v" } }));
        // Clears both the new file and the .corrupt one, so the next case cannot pass on what this
        // one left.
        ASSERT_TRUE(NSFileManager::defaultManager()->removeItemAtPath(home.path("Library/Preferences")));
    }
}

TEST_F(NSUserDefaultsTest, FailedWriteKeepsTheChangeUntilSynchronizeSucceeds)
{
    // A file where the Preferences directory should be makes every write fail.
    ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(home.path("Library"), true));
    ASSERT_TRUE(writeToFile(Data::fromString("blocker"), home.path("Library/Preferences")));
    auto defaults = open();
    defaults->setObject("kept", "k");
    // The failed write does not undo the change: the store still answers from memory.
    EXPECT_EQ(defaults->stringForKey("k"), "kept");
    auto failed = defaults->synchronize();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().domain, NSPOSIXErrorDomain);

    ASSERT_TRUE(NSFileManager::defaultManager()->removeItemAtPath(home.path("Library/Preferences")));
    // No setter has run since the failure, so synchronize itself must remember the unsaved change,
    // create the directory and write the file.
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(open()->stringForKey("k"), "kept");
}

TEST_F(NSUserDefaultsTest, StandardStoreLivesInTheHomesPreferences)
{
    // Drops the shared store, so that the next call builds one for the home now in force. Without
    // this, a store from an earlier test could still point at another home.
    NSUserDefaults::resetStandardUserDefaults();
    auto standard = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(standard, NSUserDefaults::standardUserDefaults());
    EXPECT_EQ(standard->filePath(), home.path("Library/Preferences/com.tarvo.member.plist"));
    standard->setObject("loginMark", "user-1");
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(standard->filePath()));

    {
        // While this second home lives it is the current one. The end of the block brings back the
        // first, where the saved value must be found again.
        TemporaryHome otherDevice;
        NSUserDefaults::resetStandardUserDefaults();
        EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->objectForKey("user-1").isMissing());
    }
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("user-1"), "loginMark");
    // Leaves no shared store bound to this test's home for the tests that follow.
    NSUserDefaults::resetStandardUserDefaults();
}

TEST_F(NSUserDefaultsTest, ConcurrentWritersLoseNothing)
{
    auto defaults = open();
    std::vector<std::thread> writers;
    // The thread number is captured by value because the loop goes on changing it. It is part of
    // each key, so the 4 threads write 10 keys each without overlap, 40 in all.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                auto key = "k" + std::to_string(t) + "-" + std::to_string(i);
                defaults->setInteger(i, key);
                EXPECT_EQ(defaults->integerForKey(key), i);
            }
        });
    for (auto& writer : writers)
        writer.join();
    // Counts in a newly opened store, since an update lost between two file writes would not show
    // in the shared one.
    EXPECT_EQ(open()->dictionaryRepresentation().count(), 40u);
}

} // namespace
