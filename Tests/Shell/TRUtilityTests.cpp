/*
 * Exercises the app's small helpers: the signed-in member's keys in the user defaults, GUIDs,
 * pinyin initials, JSON text, vote comparison, readable dates and image scaling. The sign-in tests
 * work in a temporary home and look at the defaults both through TRUtility and as a file on disk.
 * Resetting the standard defaults plays the part of a new launch, since what follows must then
 * come from the file. The date tests change the process's default time zone and put it back.
 */
#include "Platform/Foundation/NSTimeZone.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Shell/NSDate+ReadableString.h"
#include "Shell/NSNumber+Vote.h"
#include "Shell/NSString+Utility.h"
#include "Shell/TRPinyin.h"
#include "Shell/TRUtility.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <functional>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

class TRUtilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps two test programs running at once out of each other's
        // home.
        _home = std::filesystem::temp_directory_path() / ("trutility-" + std::to_string(::getpid()));
        std::filesystem::remove_all(_home);
        std::filesystem::create_directories(_home);
        ::setenv("TARVO_HOME", _home.c_str(), 1);
        // Must follow the change of TARVO_HOME, so that the shared defaults are opened in the new
        // home and not kept from the test before.
        NSUserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override { std::filesystem::remove_all(_home); }
    std::filesystem::path _home;
};

} // namespace

TEST_F(TRUtilityTest, SignedInUserAndFirstSignInMarks)
{
    EXPECT_EQ(TRUtility::loggedinUserID(), "TRTarvoDefaultUserID");
    // setObject takes the value first and the key second. An empty id counts as nobody signed in,
    // just like a missing one.
    NSUserDefaults::standardUserDefaults()->setObject("", "TRUserIDKey");
    EXPECT_EQ(TRUtility::loggedinUserID(), "TRTarvoDefaultUserID");

    TRUtility::updateLoggedinUserID("u1", "张三", "13800000000", "1234");
    EXPECT_EQ(TRUtility::loggedinUserID(), "u1");
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->objectForKey("TRPasscodeKey"), Value("1234"));

    EXPECT_TRUE(TRUtility::isFirstLoggedInUser("u1"));
    TRUtility::markLoggedinUser("u1");
    EXPECT_FALSE(TRUtility::isFirstLoggedInUser("u1"));
    // Having something stored under the member's id is not enough: only the mark's own value makes
    // the sign-in no longer the first.
    NSUserDefaults::standardUserDefaults()->setObject("other", "u2");
    EXPECT_TRUE(TRUtility::isFirstLoggedInUser("u2"));

    TRUtility::logout();
    EXPECT_EQ(TRUtility::loggedinUserID(), "TRTarvoDefaultUserID");
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->objectForKey("TRUserNameKey").isMissing());
    EXPECT_FALSE(TRUtility::isFirstLoggedInUser("u1")); // marks survive sign-out
}

// Signing out on a full disk leaves no key on disk: a restart shows the sign-in screen, and what
// must stay (the first-sign-in marks) is written again once there is room.
TEST_F(TRUtilityTest, SignOutOnAFullDiskLeavesNoCredentialsOnDisk)
{
    auto small = _home / "small";
    std::filesystem::create_directories(small);
    // Mounting needs privileges that many machines do not give a test, so a refusal skips the test
    // instead of failing it.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    // Unmounts on every way out of the body, a failed ASSERT included, and so before TearDown
    // removes the home. MNT_DETACH lets go of the mount even while something still holds it.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount { small.string() };
    ::setenv("TARVO_HOME", small.c_str(), 1);
    NSUserDefaults::resetStandardUserDefaults();
    TRUtility::updateLoggedinUserID("u1", "张三", "13800000000", "8642");
    TRUtility::markLoggedinUser("u1");
    // A few hundred marks make the file larger than any page the filler leaves.
    for (int i = 0; i < 300; ++i)
        NSUserDefaults::standardUserDefaults()->setObject("loginMark", "member-" + std::to_string(i));
    auto file = NSUserDefaults::standardUserDefaults()->filePath();
    ASSERT_TRUE(std::filesystem::exists(file));

    auto filler = small / "filler";
    int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    // A short write still returns a positive count, so the loop ends only when a write stores
    // nothing more: the file system is then full.
    while (::write(fd, block.data(), block.size()) > 0) { }
    ::close(fd);

    TRUtility::logout();
    EXPECT_EQ(TRUtility::loggedinUserID(), "TRTarvoDefaultUserID");
    // Opens the file anew at each call, to see the disk and not the defaults in memory. A missing
    // file reads as empty text, so removing the file also passes.
    auto onDisk = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (auto secret : { "13800000000", "8642" })
        EXPECT_EQ(onDisk().find(secret), std::string::npos) << secret;

    NSUserDefaults::resetStandardUserDefaults(); // the next launch
    EXPECT_EQ(TRUtility::loggedinUserID(), "TRTarvoDefaultUserID");

    std::filesystem::remove(filler);
    // With room again, an unrelated write saves the defaults. The signed-out keys must not return
    // with it, neither in memory nor after the reset below.
    NSUserDefaults::standardUserDefaults()->setObject("zh-Hans", "AppleLanguages");
    EXPECT_EQ(TRUtility::loggedinUserID(), "TRTarvoDefaultUserID");
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(TRUtility::loggedinUserID(), "TRTarvoDefaultUserID");
    ::setenv("TARVO_HOME", _home.c_str(), 1);
    // Moves the shared defaults back to the ordinary home before the small file system is
    // unmounted at the end of the scope.
    NSUserDefaults::resetStandardUserDefaults();
}

namespace {
// The times a file was put in place by a rename (an atomic write) while `body` ran, as the kernel
// tells them: each is a state a crash may leave on disk.
size_t renamesOnto(const std::string& file, const std::function<void()>& body)
{
    // Non-blocking, so the loop below ends once the queue is empty instead of waiting for another
    // event.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // The folder is watched, not the file: a rename puts a new file under the name, and a watch on
    // the old one would not report it. The watch has to exist before body runs, and body must
    // finish its writes before it returns.
    auto folder = std::filesystem::path(file).parent_path();
    EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
    body();
    size_t renames = 0;
    // The bytes are read as inotify_event structures, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + got;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            if (event->len && std::filesystem::path(file).filename() == event->name)
                ++renames;
            // Events differ in size: each is followed by len bytes of name, padding included. One
            // read may return several of them.
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    return renames;
}
} // namespace

// The sign-in's four keys reach the file in one rename, and sign-out takes them back in one: no
// crash can leave an id without its phone and passcode. Only all four sign in by themselves.
TEST_F(TRUtilityTest, TheSignInsKeysChangeTogetherAndOnlyAllFourSignInByThemselves)
{
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject("zh-Hans", "AppleLanguages"); // the file exists
    auto file = defaults->filePath();
    // One rename means one new state of the file. Four separate writes would give 4 here, and a
    // crash between them could leave part of a sign-in.
    EXPECT_EQ(renamesOnto(file, [] { TRUtility::updateLoggedinUserID("u1", "张三", "13800000000", "8642"); }), 1u);
    auto stored = TRUtility::storedCredentials();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->userID, "u1");
    EXPECT_EQ(stored->userName, "张三");
    EXPECT_EQ(stored->phoneNumber, "13800000000");
    EXPECT_EQ(stored->passcode, "8642");
    NSUserDefaults::resetStandardUserDefaults(); // what the next launch reads
    EXPECT_TRUE(TRUtility::storedCredentials());

    EXPECT_EQ(renamesOnto(file, [] { TRUtility::logout(); }), 1u);
    EXPECT_FALSE(TRUtility::storedCredentials());
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->objectForKey("AppleLanguages"), Value("zh-Hans"));

    // Files an earlier release's crash cut between its four writes: no automatic sign-in.
    const char* keys[] = { "TRUserIDKey", "TRUserNameKey", "TRPhoneNumberKey", "TRPasscodeKey" };
    for (size_t written = 0; written <= 4; ++written) {
        SCOPED_TRACE(std::to_string(written) + " of the four keys written");
        auto cut = NSUserDefaults::standardUserDefaults();
        // Each round starts from none of the four keys and writes the first ones in order: with
        // written = 2 the id and name are there, but no phone or passcode. Only the round with 4
        // may give credentials.
        cut->removeObjectsForKeys({ keys, keys + 4 });
        const char* values[] = { "u1", "张三", "13800000000", "8642" };
        for (size_t i = 0; i < written; ++i)
            cut->setObject(values[i], keys[i]);
        // Drops what is in memory, so the credentials are judged from the file as a next launch
        // would find it.
        NSUserDefaults::resetStandardUserDefaults();
        EXPECT_EQ(bool(TRUtility::storedCredentials()), written == 4);
    }
    // An empty or default id is no member's, whatever else is stored.
    for (auto id : { "", "TRTarvoDefaultUserID" }) {
        // Name, phone and passcode are all present here, so the id alone decides the refusal.
        TRUtility::updateLoggedinUserID(id, "张三", "13800000000", "8642");
        EXPECT_FALSE(TRUtility::storedCredentials()) << id;
    }
}

TEST_F(TRUtilityTest, SessionIDNeverReplacesTheUserID)
{
    TRUtility::updateLoggedinUserID("u1", "n", "p", "c");
    TRUtility::updateSessionID("session-abc");
    EXPECT_EQ(TRUtility::loggedinUserID(), "u1");
}

TEST(TRUtility, GUIDStringIsAnUpperCaseUUID)
{
    auto a = TRUtility::GUIDString(), b = TRUtility::GUIDString();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << a;
    EXPECT_NE(a, b);
}

TEST(TRPinyin, FirstLetters)
{
    struct Case {
        const char* name;
        char letter;
    };
    // Latin letters come back in upper case and a digit as itself. Everything without an initial
    // gives '#': kana, an emoji, the empty text, a lone byte that is not whole UTF-8, and also
    // "a张", where a Latin letter is followed by a Chinese character.
    for (auto c : std::initializer_list<Case> { { "zhang", 'Z' }, { "Li", 'L' }, { "9lives", '9' }, { "一", 'Y' },
             { "丁一", 'D' }, { "张三", 'Z' }, { "刘", 'L' }, { "かな", '#' }, { "a张", '#' }, { "", '#' }, { "😀", '#' },
             { "\xE4", '#' } })
        EXPECT_EQ(TRPinyin::getFirstLetter(c.name), c.letter) << c.name;
}

TEST(TRPinyin, TableCoversTheRangeWithInitialsOnly)
{
    std::string table(TRPinyinFirstLetterTable);
    ASSERT_EQ(table.size(), 20902u);
    // The first two entries agree with the cases above: 一 gives Y and 丁 gives D.
    EXPECT_EQ(table.substr(0, 4), "ydkq");
    size_t unknown = 0;
    for (char c : table) {
        // No pinyin syllable begins with i, u or v, so such a letter would be an error in the
        // table; '#' marks a character without an initial.
        EXPECT_TRUE((c >= 'a' && c <= 'z' && c != 'i' && c != 'u' && c != 'v') || c == '#') << c;
        unknown += c == '#';
    }
    EXPECT_EQ(unknown, 10u);
}

TEST(Categories, JSONTextBothWays)
{
    // Text that does not parse comes back as the same string instead of failing, while a bare
    // number such as 12 is accepted as JSON.
    EXPECT_EQ(JSONValue("not json"), Value("not json"));
    EXPECT_EQ(JSONValue("12"), Value(12));
    EXPECT_EQ(JSONValue("[\"a\",1]"), Value::makeArray({ "a", 1 }));
    EXPECT_EQ(JSONString(Value::makeArray({ "a", 1 })), std::optional<std::string>("[\"a\",1]"));
    // JSON has no date type, so a dictionary holding one gives no text at all.
    EXPECT_FALSE(JSONString(Value::makeDictionary({ { "d", Date::now() } })));
    EXPECT_EQ(md5String(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Categories, VoteOptionsCompareByIntegerWithoutChangingNumberEquality)
{
    // 1.5 is cut to 1 before comparing. Both sides must be numbers: the string "2" matches 2 from
    // neither side.
    EXPECT_TRUE(integerEquals(Value(1.5), Value(1)));
    EXPECT_TRUE(integerEquals(Value(2), Value(2)));
    EXPECT_FALSE(integerEquals(Value(2), Value("2")));
    EXPECT_FALSE(integerEquals(Value("2"), Value(2)));
    EXPECT_FALSE(Value(1.5) == Value(1)); // ordinary equality untouched
}

TEST(Categories, ReadableDateInChinese)
{
    // This is 16 May, far enough from both ends of the month that the text is the same in whatever
    // zone the test runs.
    auto date = Date::fromTimeIntervalSince1970(1400000000 + 86400 * 3); // mid-May 2014
    EXPECT_EQ(readableStringWithFormat(date, "yyyy年MM月"), "2014年05月");
}

// The formatters are kept per format and thread: each format keeps its own text, and the text
// follows the default zone when it changes.
TEST(Categories, ReadableDatesFollowTheirFormatAndTheDefaultZone)
{
    // The default zone belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    auto kept = NSTimeZone::defaultTimeZone();
    auto date = Date::fromTimeIntervalSince1970(1400000000); // 2014-05-13 16:53:20 UTC
    struct Case {
        const char* zone;
        const char* format;
        const char* expected;
    };
    // The same formats return under different zones, and UTC comes back last, so a formatter kept
    // with a stale zone would show. 16:53 UTC is 00:53 the next day in Shanghai (eight hours
    // ahead) and 12:53 in New York (four behind in May). A single H or m is not padded, hence
    // 0:53.
    const Case cases[] {
        { "UTC", "MM-dd HH:mm", "05-13 16:53" },
        { "UTC", "yyyy-MM-dd", "2014-05-13" },
        { "Asia/Shanghai", "MM-dd HH:mm", "05-14 00:53" },
        { "Asia/Shanghai", "yyyy-MM-dd", "2014-05-14" },
        { "Asia/Shanghai", "M月d日 EEE H:m", "5月14日 周三 0:53" },
        { "America/New_York", "MM-dd HH:mm", "05-13 12:53" },
        { "UTC", "M月d日 EEE H:m", "5月13日 周二 16:53" },
        { "UTC", "MM-dd HH:mm", "05-13 16:53" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.format);
        NSTimeZone::setDefaultTimeZone(*NSTimeZone::timeZoneWithName(c.zone));
        EXPECT_EQ(readableStringWithFormat(date, c.format), c.expected);
    }
    // Another thread has formatters of its own, and the same text.
    std::string elsewhere;
    // The default zone is still UTC from the last case. The join makes the text ready to read on
    // this thread.
    std::thread([&] { elsewhere = readableStringWithFormat(date, "MM-dd HH:mm"); }).join();
    EXPECT_EQ(elsewhere, "05-13 16:53");
    // More formats than are kept: each still gives its own text.
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ(readableStringWithFormat(date, "yyyy-MM '" + std::to_string(n) + "'"), "2014-05 " + std::to_string(n));
    // Asks again for a format used before the forty others, which must still give its own text
    // whether or not its formatter was kept.
    EXPECT_EQ(readableStringWithFormat(date, "yyyy-MM-dd"), "2014-05-13");
    NSTimeZone::setDefaultTimeZone(kept);
}

#include "Platform/Graphics/UIGraphics.h"
#include "Shell/UIImage+Utility.h"

TEST(Categories, ImagesScaleToTheExactSizeWithoutKeepingTheAspect)
{
    // 10 by 20 points at scale 2 is a bitmap of 20 by 40 pixels, so neither the shape nor the
    // scale matches the square asked for below.
    UIGraphicsBeginImageContextWithOptions(CGSize { 10, 20 }, false, 2.0);
    auto source = UIGraphicsGetImageFromCurrentImageContext();
    // The image has to be taken before this call, which ends the context it is drawn from.
    UIGraphicsEndImageContext();
    ASSERT_TRUE(source);
    auto scaled = imageWithImage(source, CGSize { 400, 400 });
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size().width, 400);
    EXPECT_EQ(scaled->size().height, 400);
    // At scale 1 a point is a pixel, so the result really is 400 by 400 pixels and does not take
    // over the source's scale of 2.
    EXPECT_EQ(scaled->scale(), 1.0);
    EXPECT_FALSE(imageWithImage(nullptr, CGSize { 1, 1 }));
}
