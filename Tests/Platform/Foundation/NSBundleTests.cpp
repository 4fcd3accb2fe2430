/*
 * Checks how NSBundle finds resources, reads strings tables and reads Info.plist, using real files
 * in a temporary folder. The fixture fills the folder App before each test and opens it as the
 * bundle; a test that needs another Info.plist makes its own folder beside it. Lookups go through
 * the bundle, while the strings parser is also called directly so that its errors can be seen. The
 * last test uses no fixture and reads the running program's main bundle, so it depends on the
 * resources found there.
 */
#include "Platform/Foundation/NSBundle.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

namespace {

class NSBundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This one call makes both App and the folder inside it, so the writes below have their
        // folders in place.
        ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(home.path("App/CRCropEditor.bundle"), true));
        put("App/logo.png", "png");
        put("App/loading@2x.gif", "gif");
        put("App/contactors.plist", "plist");
        put("App/CRCropEditor.bundle/Localizable.strings", "\"Cancel\" = \"取消\";\n");
        put("App/Localizable.strings",
            "/* Titles */\n"
            "\"关注\" = \"Follow\";\n"
            "// line comment\n"
            "\"quote \\\"inside\\\"\" = \"tab\\there\\nnewline\";\n"
            "bare_key = \"\\u5173\\u6CE8 \\uD83D\\uDE00\";\n"
            "\"self\";\n");
        put("App/ULNetworking.strings", "\"Dismiss\" = \"关闭\";");
        put("App/Broken.strings", "\"a\" = \"b\"\n\"c\" = \"d\";");
        bundle = NSBundle::bundleWithPath(home.path("App"));
        ASSERT_TRUE(bundle);
    }
    void put(const std::string& relative, const std::string& text)
    {
        ASSERT_TRUE(writeToFile(Data::fromString(text), home.path(relative)));
    }

    TemporaryHome home;
    std::shared_ptr<NSBundle> bundle;
};

TEST_F(NSBundleTest, FindsResourcesByNameAndType)
{
    struct Case {
        const char* name;
        const char* type;
        const char* directory;
        const char* found; // relative to the bundle, or null
    };
    const Case cases[] = {
        { "logo", "png", "", "logo.png" },
        { "logo.png", "", "", "logo.png" },
        { "logo", ".png", "", "logo.png" },
        { "loading@2x", "gif", "", "loading@2x.gif" },
        { "contactors", "plist", "", "contactors.plist" },
        { "CRCropEditor", "bundle", "", "CRCropEditor.bundle" },
        { "Localizable", "strings", "CRCropEditor.bundle", "CRCropEditor.bundle/Localizable.strings" },
        { "loading", "gif", "", nullptr },
        { "logo", "jpg", "", nullptr },
        { "", "png", "", nullptr },
    };
    for (const auto& c : cases) {
        auto path = bundle->pathForResource(c.name, c.type, c.directory);
        if (c.found) {
            ASSERT_TRUE(path) << c.name;
            EXPECT_EQ(*path, home.path(std::string("App/") + c.found));
        } else {
            EXPECT_FALSE(path) << c.name << "." << c.type;
        }
    }
    EXPECT_EQ(NSBundle::bundleWithPath(home.path("App/logo.png")), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(home.path("missing")), nullptr);
    // App's own Localizable table has no Cancel, so the right answer proves that the inner bundle
    // reads its own table.
    auto inner = NSBundle::bundleWithPath(*bundle->pathForResource("CRCropEditor", "bundle"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->localizedStringForKey("Cancel", "", "Localizable"), "取消");
}

TEST_F(NSBundleTest, LocalizedStringsWithTheKeyAsFallback)
{
    struct Case {
        const char* key;
        const char* value;
        const char* table;
        const char* expected;
    };
    // An empty table name means Localizable. A key that is not found gives the passed value, or
    // the key itself when that value is empty. Broken.strings does hold a, but one fault voids the
    // table, so the answer is a and not b.
    const Case cases[] = {
        { "关注", "", "", "Follow" },
        { "关注", "", "Localizable", "Follow" },
        { "参加", "", "", "参加" },
        { "参加", "Join", "", "Join" },
        { "quote \"inside\"", "", "", "tab\there\nnewline" },
        { "bare_key", "", "", "关注 \xF0\x9F\x98\x80" },
        { "self", "", "", "self" },
        { "Dismiss", "", "ULNetworking", "关闭" },
        { "关注", "", "ULNetworking", "关注" },
        { "Dismiss", "", "NoSuchTable", "Dismiss" },
        { "a", "", "Broken", "a" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(bundle->localizedStringForKey(c.key, c.value, c.table), c.expected) << c.key << " in " << c.table;
}

TEST_F(NSBundleTest, StringsTableFaultsNameTheLine)
{
    const char* damaged[] = {
        "\"a\" = \"b\"\n\"c\" = \"d\";",
        "\"a\" = \"unterminated;",
        "\"a\" = ;",
        "/* open comment",
        "\"a\" = \"\\u12\";",
        "\"a\" = \"\\uD800\";",
        "= \"b\";",
    };
    for (const char* text : damaged) {
        auto parsed = NSBundle::parseStringsTable(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_NE(parsed.error().localizedDescription().find("line "), std::string::npos);
    }
    auto second = NSBundle::parseStringsTable("\"a\" = \"b\";\n\"c\" \"d\";");
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().localizedDescription().find("line 2"), std::string::npos);
    // A byte order mark, a comment and white space make a valid table without entries, not an
    // error.
    auto empty = NSBundle::parseStringsTable("\xEF\xBB\xBF /* nothing */ \n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(NSBundleTest, InformationValuesFromInfoPlist)
{
    EXPECT_TRUE(bundle->infoDictionary().isDictionary());
    EXPECT_FALSE(bundle->bundleIdentifier());
    EXPECT_TRUE(bundle->objectForInfoDictionaryKey("UIBackgroundModes").isMissing());

    auto info = Value::makeDictionary({ { "CFBundleIdentifier", "com.example.demo" },
        { "UIBackgroundModes", Value::makeArray({ "fetch" }) } });
    ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(home.path("Other"), true));
    ASSERT_TRUE(writeToFile(*NSPropertyListSerialization::dataWithPropertyList(info, NSPropertyListFormat::Binary),
        home.path("Other/Info.plist")));
    auto other = NSBundle::bundleWithPath(home.path("Other"));
    EXPECT_EQ(other->bundleIdentifier(), "com.example.demo");
    EXPECT_EQ(other->objectForInfoDictionaryKey("UIBackgroundModes")[0].stringValue(), "fetch");

    ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(home.path("Damaged"), true));
    // The text stops after a key, so it does not parse. The bundle must still open, with an empty
    // dictionary.
    put("Damaged/Info.plist", "<plist><dict><key>x</key>");
    auto damaged = NSBundle::bundleWithPath(home.path("Damaged"));
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->infoDictionary().count(), 0u);
}

TEST(NSBundle, MainBundleIsTheResourcesFolder)
{
    auto main = NSBundle::mainBundle();
    ASSERT_TRUE(main);
    // Compares pointers: repeated calls must return the same bundle object.
    EXPECT_EQ(main, NSBundle::mainBundle());
    EXPECT_TRUE(main->pathForResource("Info", "plist"));
    EXPECT_EQ(main->bundleIdentifier(), "com.tarvo.member");
    EXPECT_EQ(main->objectForInfoDictionaryKey(kCFBundleNameKey).stringValue(), "Tarvo");
    EXPECT_EQ(main->localizedStringForKey("活动预告", ""), "活动预告");
}

} // namespace
