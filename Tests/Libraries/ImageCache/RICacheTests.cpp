#include "ImageCacheTestSupport.h"

#include "Libraries/ImageCache/RICache.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"

#include <algorithm>
#include <mutex>

using namespace ImageCacheTest;

namespace {

class RICacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _root = makeTemporaryDirectory();
        _directory = _root + "/RICache";
        _cache = RICache::initWithCacheDirectory(_directory);
    }
    void TearDown() override { (void)NSFileManager::defaultManager()->removeItemAtPath(_root); }

    std::string path(const std::string& key) const { return _directory + "/" + key; }
    // Stores become visible once their queued file write has landed.
    bool waitForKey(const std::string& key)
    {
        return pumpUntil([&] { return _cache->hasCacheForKey(key); });
    }
    Value indexOnDisk() const
    {
        auto data = dataWithContentsOfFile(path("RICache.plist"));
        if (!data.ok())
            return Value();
        auto plist = NSPropertyListSerialization::propertyListWithData(data.value());
        return plist.ok() ? plist.value() : Value();
    }

    std::string _root;
    std::string _directory;
    std::shared_ptr<RICache> _cache;
};

TEST_F(RICacheTest, ValuesOfEveryKindComeBackWhileTheirKeyLives)
{
    _cache->setData(Data::fromString("bytes"), "data", 60);
    _cache->setString("文字", "string", 60);
    _cache->setPlist(Value::makeDictionary({ { "n", 3 } }), "plist", 60);
    _cache->setObject(Value::makeArray({ "a", 1 }), "object", 60);
    _cache->setImage(UIImage::imageWithCGImage(solidPicture(4, 3, { 1, 2, 3, 255 })), "image", 60);
    for (auto key : { "data", "string", "plist", "object", "image" })
        ASSERT_TRUE(waitForKey(key)) << key;

    EXPECT_EQ(_cache->dataForKey("data"), Data::fromString("bytes"));
    EXPECT_EQ(_cache->stringForKey("string"), "文字");
    EXPECT_EQ(_cache->plistForKey("plist")["n"].intValue(), 3);
    EXPECT_EQ(_cache->objectForKey("object"), Value::makeArray({ "a", 1 }));
    // An image stored by the cache reads back as an image.
    auto image = _cache->imageForKey("image");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 4);
}

// A string is the data decoded as UTF-8: bytes that do not decode give none.
TEST_F(RICacheTest, StringsAreOnlyWellFormedUTF8)
{
    struct Case {
        const char* key;
        std::string bytes;
        bool isString;
    } cases[] = {
        { "ascii", "plain", true },
        { "empty", "", true },
        { "chinese", "\xE6\x96\x87\xE5\xAD\x97", true },
        { "emoji", "\xF0\x9F\x98\x80", true },
        { "latin1", "caf\xE9", false },
        { "cut", "\xE6\x96", false },
        { "overlong", "\xC0\xAF", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "beyond", "\xF4\x90\x80\x80", false },
        { "stray",
            "a\x80"
            "b",
            false },
    };
    for (auto& c : cases)
        _cache->setData(Data::fromString(c.bytes), c.key, 60);
    for (auto& c : cases) {
        ASSERT_TRUE(waitForKey(c.key)) << c.key;
        auto text = _cache->stringForKey(c.key);
        EXPECT_EQ(text.has_value(), c.isString) << c.key;
        if (c.isString && text) {
            EXPECT_EQ(*text, c.bytes) << c.key;
        }
        EXPECT_EQ(_cache->dataForKey(c.key), Data::fromString(c.bytes)) << c.key;
    }
}

TEST_F(RICacheTest, TheIndexFileIsAPropertyListOfExpiryDates)
{
    Date before = Date::now();
    _cache->setData(Data::fromString("x"), "key", 100);
    ASSERT_TRUE(pumpUntil([&] { return indexOnDisk()["key"].isDate(); }));
    Date expiry = *indexOnDisk()["key"].date();
    // The XML form keeps whole seconds.
    EXPECT_GE(expiry.timeIntervalSince1970, before.timeIntervalSince1970 + 100 - 1);
    EXPECT_LE(expiry.timeIntervalSince1970, Date::now().timeIntervalSince1970 + 100);
    // The file format is XML.
    EXPECT_TRUE(dataWithContentsOfFile(path("RICache.plist")).value().toString().starts_with("<?xml"));

    // A new cache object on the directory knows the key.
    auto reopened = RICache::initWithCacheDirectory(_directory);
    EXPECT_TRUE(reopened->hasCacheForKey("key"));
}

// Lifetimes far beyond 2038 and 2069 are saved and read back as they were; one meant as "never"
// is kept until the last second the index holds; none of them keeps the others from being saved.
TEST_F(RICacheTest, FarExpiriesSurviveARestartBesideShortOnes)
{
    constexpr double year = 365.25 * 86400;
    Date before = Date::now();
    _cache->setData(Data::fromString("1"), "oneYear", year);
    _cache->setData(Data::fromString("100"), "hundredYears", 100 * year);
    _cache->setData(Data::fromString("never"), "never", 1e13);
    for (auto key : { "oneYear", "hundredYears", "never" })
        ASSERT_TRUE(waitForKey(key)) << key;
    ASSERT_TRUE(pumpUntil([&] {
        return indexOnDisk().isDictionary() && indexOnDisk().dictionary()->size() == 3;
    })) << indexOnDisk().description();

    auto reopened = RICache::initWithCacheDirectory(_directory);
    const Value index(reopened->frozenCacheInfo());
    for (auto key : { "oneYear", "hundredYears", "never" })
        EXPECT_TRUE(reopened->hasCacheForKey(key)) << key;
    // The XML form keeps whole seconds.
    EXPECT_NEAR(index["hundredYears"].date()->timeIntervalSinceDate(before), 100 * year, 2);
    EXPECT_NEAR(index["oneYear"].date()->timeIntervalSinceDate(before), year, 2);
    EXPECT_EQ(*index["never"].date(), Date::fromTimeIntervalSince1970(253402300799.0));
    EXPECT_EQ(reopened->dataForKey("hundredYears"), Data::fromString("100"));
}

TEST_F(RICacheTest, AFailedSaveOfTheIndexIsReported)
{
    std::mutex lock;
    std::vector<std::string> lines;
    NSLogSetCaptureHook([&](const std::string& line) {
        std::lock_guard guard(lock);
        lines.push_back(line);
    });
    // A directory where the index goes: the file cannot replace it.
    ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(path("RICache.plist"), true).ok());
    _cache->setData(Data::fromString("v"), "k", 60);
    bool reported = pumpUntil([&] {
        std::lock_guard guard(lock);
        return std::any_of(lines.begin(), lines.end(),
            [](auto& l) { return l.find("RICache: cannot save") != std::string::npos; });
    });
    NSLogSetCaptureHook({});
    EXPECT_TRUE(reported);
}

TEST_F(RICacheTest, StartUpPurgesExpiredEntriesAndDropsForeignIndexKeys)
{
    ASSERT_TRUE(writeToFile(Data::fromString("old"), path("old")).ok());
    ASSERT_TRUE(writeToFile(Data::fromString("new"), path("new")).ok());
    ASSERT_TRUE(writeToFile(Data::fromString("keep"), _root + "/outside").ok());
    Value index;
    index.set("old", Date::now().dateByAddingTimeInterval(-1));
    index.set("new", Date::now().dateByAddingTimeInterval(3600));
    // A damaged index must never make the cache delete outside its directory.
    index.set("../outside", Date::now().dateByAddingTimeInterval(-1));
    index.set("notADate", "text");
    ASSERT_TRUE(writeToFile(
        NSPropertyListSerialization::dataWithPropertyList(index, NSPropertyListFormat::XML).value(),
        path("RICache.plist"))
                    .ok());

    auto cache = RICache::initWithCacheDirectory(_directory);
    EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(path("old")));
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(_root + "/outside"));
    EXPECT_TRUE(cache->hasCacheForKey("new"));
    EXPECT_EQ(cache->frozenCacheInfo().size(), 1u);
}

// Files the index does not list (stored just before a crash, before the index was saved; kept
// under a damaged index; stored with no lifetime) are never served: the next start removes them,
// with the temporaries killed writes left. Listed files, the index and folders stay.
TEST_F(RICacheTest, StartUpRemovesFilesTheIndexDoesNotList)
{
    struct Planted {
        const char* name;
        bool listed;
        bool stays;
    } planted[] = {
        { "listed", true, true },
        { "unlisted", false, false },
        { ".hidden-key", false, false },
        { ".00c0ffee00c0ffee.7.tmp", false, false }, // a killed write's temporary
        { "RICache.plist", false, true },
    };
    Value index = Value::makeDictionary();
    for (auto& p : planted)
        if (p.listed)
            index.set(p.name, Date::now().dateByAddingTimeInterval(3600));
    for (auto& p : planted) {
        if (std::string(p.name) != "RICache.plist") {
            ASSERT_TRUE(writeToFile(Data::fromString(p.name), path(p.name)).ok());
        }
    }
    ASSERT_TRUE(writeToFile(
        NSPropertyListSerialization::dataWithPropertyList(index, NSPropertyListFormat::XML).value(),
        path("RICache.plist"))
                    .ok());
    ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(path("folder"), true).ok());

    auto cache = RICache::initWithCacheDirectory(_directory);
    for (auto& p : planted)
        EXPECT_EQ(NSFileManager::defaultManager()->fileExistsAtPath(path(p.name)), p.stays) << p.name;
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(path("folder")));
    EXPECT_TRUE(cache->hasCacheForKey("listed"));

    // Under a damaged index nothing is listed.
    ASSERT_TRUE(writeToFile(Data::fromString("<plist>garbage"), path("RICache.plist")).ok());
    auto afterDamage = RICache::initWithCacheDirectory(_directory);
    EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(path("listed")));
}

TEST_F(RICacheTest, ADamagedIndexGivesAnEmptyCache)
{
    ASSERT_TRUE(writeToFile(Data::fromString("<plist>garbage"), path("RICache.plist")).ok());
    auto cache = RICache::initWithCacheDirectory(_directory);
    EXPECT_TRUE(cache->frozenCacheInfo().empty());
    cache->setData(Data::fromString("v"), "k", 60);
    EXPECT_TRUE(pumpUntil([&] { return cache->hasCacheForKey("k"); }));
}

TEST_F(RICacheTest, ALifetimeOfZeroWritesTheFileWithoutAnEntry)
{
    _cache->setData(pngData(), "zero", 0);
    _cache->setData(Data::fromString("x"), "known", 60);
    ASSERT_TRUE(waitForKey("known"));
    ASSERT_TRUE(pumpUntil([&] { return NSFileManager::defaultManager()->fileExistsAtPath(path("zero")); }));
    EXPECT_FALSE(_cache->hasCacheForKey("zero"));
    EXPECT_FALSE(_cache->dataForKey("zero"));
    // imageForKey reads the file whatever the index says.
    EXPECT_TRUE(_cache->imageForKey("zero"));

    _cache->clearCache();
    EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(path("known")));
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(path("zero")));
}

TEST_F(RICacheTest, AnExpiredImageIsStillReadUntilThePurge)
{
    _cache->setData(pngData(), "short", 0.2);
    ASSERT_TRUE(waitForKey("short"));
    ASSERT_TRUE(pumpUntil([&] { return !_cache->hasCacheForKey("short"); }));
    EXPECT_TRUE(_cache->imageForKey("short"));
    EXPECT_FALSE(_cache->dataForKey("short"));
}

// A decoded image is kept, but never outlives its file: every way the file changes, by this
// cache or by another writer of the directory, shows at the next read.
TEST_F(RICacheTest, AKeptImageFollowsEveryChangeOfItsFile)
{
    auto colourOf = [&] {
        auto image = _cache->imageForKey("photo");
        return image ? std::optional<RGBA8>(image->CGImage()->pixelAt(0, 0)) : std::nullopt;
    };
    const RGBA8 red { 200, 30, 30, 255 }, blue { 10, 20, 220, 255 }, green { 10, 200, 20, 255 },
        grey { 90, 90, 90, 255 };
    _cache->setData(pngData(4, 3, red), "photo", 60);
    ASSERT_TRUE(waitForKey("photo"));
    auto kept = _cache->imageForKey("photo");
    ASSERT_TRUE(kept);
    EXPECT_EQ(_cache->imageForKey("photo"), kept);
    // A memory warning lets it go: the file is decoded again.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        "UIApplicationDidReceiveMemoryWarningNotification");
    auto again = _cache->imageForKey("photo");
    ASSERT_TRUE(again);
    EXPECT_NE(again, kept);
    EXPECT_EQ(again->CGImage()->pixelAt(0, 0), red);

    // Another cache on the directory writes a picture of the same size.
    auto other = RICache::initWithCacheDirectory(_directory);
    other->setData(pngData(4, 3, blue), "photo", 60);
    EXPECT_TRUE(pumpUntil([&] { return colourOf() == blue; }));

    ASSERT_TRUE(writeToFile(pngData(4, 3, green), _root + "/green").ok());
    _cache->copyFilePath(_root + "/green", "photo", 60);
    EXPECT_TRUE(pumpUntil([&] { return colourOf() == green; }));

    _cache->setImage(UIImage::imageWithCGImage(solidPicture(4, 3, grey)), "photo", 60);
    EXPECT_TRUE(pumpUntil([&] { return colourOf() == grey; }));

    other->removeCacheForKey("photo");
    EXPECT_TRUE(pumpUntil([&] { return !colourOf(); }));
    _cache->setData(pngData(4, 3, red), "photo", 60);
    EXPECT_TRUE(pumpUntil([&] { return colourOf() == red; }));
    _cache->clearCache();
    EXPECT_FALSE(colourOf());
}

// A photo whose decoded pixels pass the whole memory limit (2900 x 2900 x 4 bytes, past 32 MB) is
// decoded for its reader but not kept, and the pictures kept before stay kept.
TEST_F(RICacheTest, APhotoPastTheMemoryLimitLeavesTheKeptPicturesInPlace)
{
    _cache->setData(pngData(4, 3), "avatar", 60);
    _cache->setData(pngData(2900, 2900, { 10, 20, 220, 255 }), "photo", 60);
    ASSERT_TRUE(waitForKey("avatar"));
    ASSERT_TRUE(waitForKey("photo"));
    auto avatar = _cache->imageForKey("avatar");
    ASSERT_TRUE(avatar);
    auto photo = _cache->imageForKey("photo");
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size().width, 2900);
    EXPECT_EQ(_cache->imageForKey("avatar"), avatar) << "kept, not decoded again";
}

TEST_F(RICacheTest, KeysThatAreNoFileNamesAreRefused)
{
    const std::string keys[]
        = { "", ".", "..", "a/b", "../escape", "RICache.plist", std::string("nul\0x", 5) };
    for (const auto& key : keys) {
        _cache->setData(Data::fromString("x"), key, 60);
        _cache->copyFilePath(_root + "/missing", key, 60);
        _cache->removeCacheForKey(key);
        EXPECT_FALSE(_cache->hasCacheForKey(key)) << key;
        EXPECT_FALSE(_cache->dataForKey(key)) << key;
        EXPECT_FALSE(_cache->imageForKey(key)) << key;
    }
    _cache->setData(Data::fromString("x"), "sentinel", 60);
    ASSERT_TRUE(waitForKey("sentinel"));
    EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(_root + "/escape"));
    EXPECT_EQ(_cache->frozenCacheInfo().size(), 1u);
}

// A lifetime given to a key that is no file name is refused too: were it kept in the index,
// clearing would remove the key's "file", the cache's own folder ("") or the one above it ("..").
TEST_F(RICacheTest, ARefusedKeyGetsNoLifetimeSoClearingRemovesOnlyTheCachesFiles)
{
    ASSERT_TRUE(writeToFile(Data::fromString("keep"), _root + "/beside").ok());
    _cache->setData(Data::fromString("x"), "kept", 60);
    ASSERT_TRUE(waitForKey("kept"));
    for (const auto& key : { "", ".", "..", "a/b", "RICache.plist" })
        _cache->setCacheTimeoutInterval(3600, key);
    EXPECT_EQ(_cache->frozenCacheInfo().size(), 1u);
    _cache->clearCache();
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(_root + "/beside"));
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(_directory));
    _cache->setData(Data::fromString("y"), "after", 60);
    EXPECT_TRUE(waitForKey("after"));
}

TEST_F(RICacheTest, OperationsOnOneKeyLandInTheOrderTheyWereMade)
{
    // Store, remove and store again, many times: the last store must be what stays, with its
    // entry; disk work of one key never overtakes earlier work of the same key.
    for (int round = 0; round < 60; ++round) {
        _cache->setData(Data::fromString("first" + std::to_string(round)), "key", 60);
        _cache->removeCacheForKey("key");
        _cache->setData(Data::fromString("last" + std::to_string(round)), "key", 60);
    }
    EXPECT_TRUE(pumpUntil([&] { return _cache->dataForKey("key") == Data::fromString("last59"); }));
}

TEST_F(RICacheTest, CopyingAFileReplacesWhatTheKeyHeld)
{
    ASSERT_TRUE(writeToFile(Data::fromString("one"), _root + "/one").ok());
    ASSERT_TRUE(writeToFile(Data::fromString("two"), _root + "/two").ok());
    _cache->copyFilePath(_root + "/one", "copied", 60);
    ASSERT_TRUE(waitForKey("copied"));
    _cache->copyFilePath(_root + "/two", "copied", 60);
    ASSERT_TRUE(pumpUntil([&] { return _cache->dataForKey("copied") == Data::fromString("two"); }));
    // No temporary copy is left behind.
    auto names = NSFileManager::defaultManager()->contentsOfDirectoryAtPath(_directory).value();
    for (const auto& name : names)
        EXPECT_TRUE(name == "copied" || name == "RICache.plist") << name;
}

TEST_F(RICacheTest, TheOldDirectoryIsRemovedUnlessItIsTheLiveOne)
{
    auto fileManager = NSFileManager::defaultManager();
    std::string caches = _root + "/Caches";
    ASSERT_TRUE(fileManager->createDirectoryAtPath(caches + "/Tool/RICache", true).ok());
    ASSERT_TRUE(writeToFile(Data::fromString("old"), caches + "/Tool/RICache/k").ok());
    auto cache = RICache::makeInCachesDirectory(caches, "Tool", "com.example.tool");
    EXPECT_FALSE(fileManager->fileExistsAtPath(caches + "/Tool/RICache"));
    EXPECT_EQ(cache->directory(), caches + "/com.example.tool/RICache");
    EXPECT_EQ(cache->defaultTimeoutInterval(), 0);

    // Where the process name and the identifier agree, the old directory is the live one.
    cache->setData(Data::fromString("live"), "k", 60);
    ASSERT_TRUE(pumpUntil([&] { return cache->hasCacheForKey("k"); }));
    ASSERT_TRUE(
        pumpUntil([&] { return fileManager->fileExistsAtPath(cache->directory() + "/RICache.plist"); }));
    auto again = RICache::makeInCachesDirectory(caches, "com.example.tool", "com.example.tool");
    EXPECT_EQ(again->dataForKey("k"), Data::fromString("live"));
}

TEST(RICacheShared, TheGlobalCacheKeepsEntriesForADay)
{
    auto cache = RICache::globalCache();
    EXPECT_EQ(cache, RICache::currentCache());
    EXPECT_EQ(cache->defaultTimeoutInterval(), 86400);
    EXPECT_TRUE(cache->directory().ends_with("/com.tarvo.member/RICache"));
}

} // namespace
