// The contacts tab against the stand-in on loopback: what the directory reply stores, the letter
// sections and index, the refresh on each return, a failing reply, and the two-pass search.
#include "ContactFixture.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Networking/TRSessionManager.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/App/TRMainViewController.h"
#include "Shell/TRPinyin.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/SessionIdle.h"
#include "Tools/DevServer/DevServer.h"
#include "ViewController/Contact/TRContactorDetailViewController.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "Widgets/HDProgressHUD.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace {

DevServer& standIn() { return contactStandIn(); }

Value member(const std::string& id, const std::string& name, const std::string& group = "", const std::string& company = "",
    const std::string& profession = "")
{
    return Value::makeDictionary({ { "_id", id }, { "name", name }, { "group", group }, { "enterpriseName", company },
        { "profession", profession }, { "sex", 1 } });
}

// A directory covering the sections' edge cases: Latin, Chinese, digit-led, mixed and empty
// names, a company whose initials are "zs", groups B, A, B and none, and the signed-in member.
Value directory()
{
    Value reply = Value::makeArray();
    reply.append(member("c01", "Li", "乙组"));
    reply.append(member("c02", "张三", "甲组"));
    reply.append(member("c03", "3M", "乙组"));
    reply.append(member("c04", "王芳", "", "ZS Trading Co."));
    reply.append(member("c05", "", ""));
    reply.append(member("c06", "a张", ""));
    reply.append(member("c07", "bob", "", "", "张罗"));
    reply.append(member("c08", "陈张", ""));
    reply.append(member("c09", "Anna", ""));
    reply.append(member(DevServer::kDemoUserID, DevServer::kDemoName, "自己组"));
    return reply;
}

class ContactsDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests count what the directory reply stores: members other suites stored (a
        // picker's long list) must not be in the store, so each test has a home of its own.
        TRDataCenter::waitForWriter();
        auto info = ::testing::UnitTest::GetInstance()->current_test_info();
        _home = std::filesystem::temp_directory_path() / ("contacts-directory-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(_home);
        std::filesystem::create_directories(_home);
        _previousHome = std::getenv("TARVO_HOME") ? std::optional<std::string>(std::getenv("TARVO_HOME")) : std::nullopt;
        ::setenv("TARVO_HOME", _home.c_str(), 1);
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        standIn().clearFaults();
        standIn().clearRequests();
        registerInterfaceFiles();
        TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
        standIn().setReplyBody("/app/user/directory", directory());
    }
    void TearDown() override
    {
        standIn().clearFaults();
        quiet();
        TRDataCenter::waitForWriter();
        if (_previousHome)
            ::setenv("TARVO_HOME", _previousHome->c_str(), 1);
        else
            ::unsetenv("TARVO_HOME");
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        // The reset closes the last store in the background: its files go only once it is closed.
        TRDataCenter::waitForWriter();
        std::filesystem::remove_all(_home);
    }
    std::filesystem::path _home;
    std::optional<std::string> _previousHome;
    bool quiet()
    {
        return waitUntilSessionIdle(driver);
    }
    size_t directoryRequests() const
    {
        auto requests = standIn().requests();
        return size_t(std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.path == "/app/user/directory"; }));
    }

    // The storyboard's contacts tab, shown and its first reply stored.
    std::shared_ptr<TRContactsViewController> showTab()
    {
        auto main = std::dynamic_pointer_cast<TRMainViewController>(
            UIStoryboard::storyboardWithName("Main_iPhone")->instantiateViewControllerWithIdentifier("TRMainViewController"));
        driver.setRootViewController(main);
        main->setSelectedIndex(1);
        driver.settle();
        navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
        auto tab = std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController());
        if (!tab)
            return nullptr;
        driver.pumpUntil([&] { return tab->shownReplies() == 1u; }, hangGuardSeconds);
        driver.settle();
        // The activities tab refreshed its posters when the tab bar came up; their HUD covers the window.
        driver.pumpUntil(
            [&] {
                driver.advance(0.1);
                return HDProgressHUD::allHUDsForView(driver.window()).empty();
            },
            hangGuardSeconds);
        return tab;
    }

    static std::vector<std::string> names(const std::vector<std::shared_ptr<User>>& users)
    {
        std::vector<std::string> result;
        for (auto& user : users)
            result.push_back(user->name().isString() ? user->name().stringValue() : "");
        return result;
    }

    UITestDriver driver { CGSize { 320, 568 } };
    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(ContactsDirectory, TabWakesWithItsFlagsAndStoresTheReply)
{
    auto tab = showTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->enableFavourite && tab->enableGroup && tab->enableSearch && tab->enableTabbar);
    EXPECT_FALSE(tab->enableSelect || tab->enableBack || tab->enableToolbar);
    EXPECT_EQ(directoryRequests(), 1u);
    ASSERT_EQ(tab->friends.size(), 9u);
    // Identifier order; the signed-in member is updated but not listed.
    EXPECT_EQ(names(tab->friends), (std::vector<std::string> { "Li", "张三", "3M", "王芳", "", "a张", "bob", "陈张", "Anna" }));
    auto own = TRDataCenter::mainCenter()->userWithIdentifier(DevServer::kDemoUserID);
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->inContact().boolValue());
    // Groups in order of first appearance; the signed-in member's is not among them.
    auto groups = NSUserDefaults::standardUserDefaults()->objectForKey("group");
    ASSERT_TRUE(groups.isArray());
    ASSERT_EQ(groups.count(), 2u);
    EXPECT_EQ(groups[0].stringValue(), "乙组");
    EXPECT_EQ(groups[1].stringValue(), "甲组");
}

TEST_F(ContactsDirectory, LettersAscendWithHashLastAndTheIndexScrollsPastTheFixedRows)
{
    auto tab = showTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->contactorsIndex, (std::vector<std::string> { "A", "B", "C", "L", "W", "Z", "#" }));
    ASSERT_EQ(tab->contactors.size(), 7u);
    EXPECT_EQ(names(tab->contactors.back()), (std::vector<std::string> { "3M", "", "a张" }));
    EXPECT_EQ(names(tab->contactors[0]), (std::vector<std::string> { "Anna" }));
    auto table = tab->Contactstableview;
    EXPECT_EQ(table->numberOfSections(), 8);
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(table->sectionIndexTitles(), tab->contactorsIndex);
    EXPECT_EQ(tab->tableViewSectionForSectionIndexTitleAtIndex(table.get(), "A", 0), 1);
    auto favourite = std::dynamic_pointer_cast<TRContactGroupCell>(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    ASSERT_NE(favourite, nullptr);
    EXPECT_EQ(favourite->label.lock()->text(), "特别关注");
    auto tagged = driver.screenshot("contacts-directory");
    EXPECT_TRUE(tagged.ok());
}

TEST_F(ContactsDirectory, ARowOpensTheProfileAndTheReturnRefreshesOnce)
{
    auto tab = showTab();
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(directoryRequests(), 1u);
    auto cell = tab->Contactstableview->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 1));
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(driver.tap(cell));
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRContactorDetailViewController>(navigation->topViewController());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->userID(), "c09");
    EXPECT_FALSE(detail->isEditable());
    navigation->popViewControllerAnimated(false);
    driver.settle();
    EXPECT_TRUE(driver.pumpUntil([&] { return tab->shownReplies() == 2u; }, hangGuardSeconds));
    EXPECT_EQ(directoryRequests(), 2u);
}

TEST_F(ContactsDirectory, AFailingReplyKeepsTheStoredListWithoutAnAlert)
{
    struct Case {
        const char* what;
        bool refuse;
        Value body;
    };
    const Case cases[] = {
        { "status 500", true, Value() },
        { "a record where a list belongs", false, Value::makeDictionary({ { "x", 1 } }) },
    };
    auto tab = showTab();
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->friends.size(), 9u);
    size_t sent = directoryRequests();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        standIn().clearFaults();
        if (c.refuse) {
            DevServerFault refused;
            refused.code = 500;
            standIn().setFault("/app/user/directory", refused);
        } else {
            standIn().setReplyBody("/app/user/directory", c.body);
        }
        UIAlertView::clearLog();
        // Back from a profile: the return refreshes.
        ASSERT_TRUE(driver.tap(tab->Contactstableview->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 1))));
        driver.settle();
        navigation->popViewControllerAnimated(false);
        driver.settle();
        EXPECT_TRUE(driver.pumpUntil([&] { return directoryRequests() == sent + 1 && tab->allRequests().empty(); }, hangGuardSeconds));
        EXPECT_EQ(tab->shownReplies(), 1u);
        sent = directoryRequests();
        driver.settle();
        EXPECT_TRUE(UIAlertView::log().empty());
        EXPECT_EQ(tab->friends.size(), 9u);
        EXPECT_EQ(tab->contactorsIndex.size(), 7u);
    }
}

TEST_F(ContactsDirectory, SearchTakesSubstringsThenPinyinInitials)
{
    auto tab = showTab();
    ASSERT_NE(tab, nullptr);
    struct Case {
        const char* query;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        // The first pass finds "ZS Trading Co." whatever the case typed; the initials add 张三.
        { " ZS ", { "王芳", "张三" } },
        { "ZS Trading", { "王芳" } },
        { "zs trading co.", { "王芳" } },
        { "张", { "张三", "a张", "bob", "陈张" } },
        { "a1", {} },
        { "li", { "Li" } },
        { "an", { "Anna" } },
        { "", {} },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.query);
        tab->filterContentForSearchText(c.query);
        EXPECT_EQ(names(tab->searchedContactors), c.found);
    }
    // Typed into the search bar, the table shows the results alone.
    ASSERT_TRUE(driver.tap(tab->trSearchBar->textField()));
    ASSERT_TRUE(driver.type("zs"));
    driver.settle();
    EXPECT_EQ(tab->Contactstableview->numberOfSections(), 1);
    EXPECT_EQ(tab->Contactstableview->numberOfRowsInSection(0), 2);
    EXPECT_TRUE(tab->Contactstableview->sectionIndexTitles().empty());
}

// A person's name is filed by its family name's reading as a surname (曾 is Zeng, not ceng), for
// the section letter and the initials searched; a company keeps the everyday reading. Text typed
// as it is stored finds its member in any case, spaces and all.
TEST_F(ContactsDirectory, SurnamesFileByTheirSurnameReadingAndTypedTextFindsItsMember)
{
    Value reply = Value::makeArray();
    reply.append(member("p01", "曾国藩", "", "曾氏商行"));
    reply.append(member("p02", "单田芳"));
    reply.append(member("p03", "解缙"));
    reply.append(member("p04", "仇英"));
    reply.append(member("p05", "查良镛"));
    reply.append(member("p06", "翟志刚"));
    reply.append(member("p07", "Tom Li"));
    reply.append(member("p08", "张三", "", "ZS Trading"));
    reply.append(member("p09", "陈曾"));
    standIn().setReplyBody("/app/user/directory", reply);
    auto tab = showTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->contactorsIndex, (std::vector<std::string> { "C", "Q", "S", "T", "X", "Z", "#" }));
    auto section = [&](const std::string& letter) {
        auto at = std::find(tab->contactorsIndex.begin(), tab->contactorsIndex.end(), letter);
        return at == tab->contactorsIndex.end()
            ? std::vector<std::string> {}
            : names(tab->contactors[size_t(at - tab->contactorsIndex.begin())]);
    };
    EXPECT_EQ(section("Z"), (std::vector<std::string> { "曾国藩", "查良镛", "翟志刚", "张三" }));
    EXPECT_EQ(section("S"), (std::vector<std::string> { "单田芳" }));
    EXPECT_EQ(section("X"), (std::vector<std::string> { "解缙" }));
    EXPECT_EQ(section("Q"), (std::vector<std::string> { "仇英" }));
    EXPECT_EQ(section("C"), (std::vector<std::string> { "陈曾" }));

    struct Case {
        const char* query;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        { "zgf", { "曾国藩" } },
        { "stf", { "单田芳" } },
        { "xj", { "解缙" } },
        { "zzg", { "翟志刚" } },
        // Only a name's first character is a surname; a company is read as a word.
        { "cc", { "陈曾" } },
        { "cz", {} },
        { "css", { "曾国藩" } },
        { "zss", {} },
        { "Tom Li", { "Tom Li" } },
        { "tom li", { "Tom Li" } },
        { " TOM LI ", { "Tom Li" } },
        { "ZS Trading", { "张三" } },
        { "zs", { "张三" } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.query);
        tab->filterContentForSearchText(c.query);
        EXPECT_EQ(names(tab->searchedContactors), c.found);
    }
}

// Texts are read once per list load; a member renamed in the store is searched by the new name
// once the list is loaded again, and a list handed in directly is searched as it is.
TEST_F(ContactsDirectory, SearchFollowsTheListItWasGiven)
{
    auto tab = showTab();
    ASSERT_NE(tab, nullptr);
    tab->filterContentForSearchText("zs");
    ASSERT_EQ(names(tab->searchedContactors), (std::vector<std::string> { "王芳", "张三" }));

    auto renamed = TRDataCenter::mainCenter()->userWithIdentifier("c02");
    ASSERT_NE(renamed, nullptr);
    renamed->setName(Value("李四"));
    tab->setupData();
    tab->filterContentForSearchText("zs");
    EXPECT_EQ(names(tab->searchedContactors), (std::vector<std::string> { "王芳" }));
    tab->filterContentForSearchText("ls");
    EXPECT_EQ(names(tab->searchedContactors), (std::vector<std::string> { "李四" }));

    tab->friends = { renamed, renamed };
    tab->filterContentForSearchText("李");
    EXPECT_EQ(tab->searchedContactors.size(), 2u); // the first pass lists what the list holds
    tab->filterContentForSearchText("ls");
    EXPECT_EQ(tab->searchedContactors.size(), 1u); // the initials add a member once
}

// The first appearance right after the load may keep the list the load filed, but only when
// nothing a fetch can see changed in between: each change made between load and appearance must
// show, as a screen loaded after it shows it; with no change the rows stay as they were.
TEST_F(ContactsDirectory, AChangeBetweenLoadAndAppearanceShows)
{
    ASSERT_NE(showTab(), nullptr);
    // Replies that store nothing, so that only the cases change the store.
    DevServerFault refused;
    refused.code = 500;
    standIn().setFault("/app/user/directory", refused);
    auto center = TRDataCenter::mainCenter();
    auto user = [&](const char* id) { return center->userWithIdentifier(id); };
    auto storedBeside = [&](const std::function<void(TRDataCenter&)>& change) {
        auto beside = TRDataCenter::make(); // a main-queue context on the writer, beside the main one
        change(*beside);
        EXPECT_TRUE(beside->saveContext());
        TRDataCenter::waitForWriter();
        driver.settle(); // the save merged into the main context
    };
    struct Case {
        const char* what;
        std::function<void(TRContactsViewController&)> beforeLoad;
        std::function<void(TRContactsViewController&)> change;
    };
    auto nothing = [](TRContactsViewController&) {};
    const Case cases[] = {
        { "nothing changed", nothing, nothing },
        { "an unsaved rename", nothing, [&](auto&) { user("c09")->setName(Value("张安娜")); } },
        { "an unsaved insert", nothing,
            [&](auto&) { center->newUserWithJsonObject(member("c20", "Zed"))->setInContact(true); } },
        { "an unsaved delete", nothing, [&](auto&) { center->managedObjectContext()->deleteObject(user("c02")); } },
        { "a child's save", nothing,
            [&](auto&) {
                auto child = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
                child->setParentContext(center->managedObjectContext());
                auto writer = TRDataCenter::make();
                writer->setManagedObjectContext(child);
                child->performBlockAndWait([&] {
                    writer->newUserWithJsonObject(member("c21", "Bo"))->setInContact(true);
                    EXPECT_TRUE(child->save().ok());
                });
            } },
        { "a save beside, merged", nothing,
            [&](auto&) { storedBeside([](TRDataCenter& beside) { beside.newUserWithJsonObject(member("c22", "Cai"))->setInContact(true); }); } },
        { "a delete saved beside, merged", nothing,
            [&](auto&) {
                storedBeside([](TRDataCenter& beside) { beside.managedObjectContext()->deleteObject(beside.userWithIdentifier("c03")); });
            } },
        { "a reset", [&](auto&) { user("c01")->setName(Value("Zhao")); }, [&](auto&) { center->managedObjectContext()->reset(); } },
        { "another group", [](auto& screen) { screen.enableTargetGroup = true, screen.groupName = "甲组"; },
            [](auto& screen) { screen.groupName = "乙组"; } },
        { "another user signed in", nothing,
            [](auto&) {
                TRUtility::updateLoggedinUserID("other-member", "Other", "13900000000", "");
                TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
            } },
    };
    // Each section's letter and names, and the table's rows per section.
    auto listing = [](TRContactsViewController& screen) {
        std::vector<std::string> rows;
        for (size_t i = 0; i < screen.contactors.size(); ++i) {
            std::string line = i < screen.contactorsIndex.size() ? screen.contactorsIndex[i] + ":" : "?:";
            for (auto& name : names(screen.contactors[i]))
                line += name + ",";
            rows.push_back(line);
        }
        for (long section = 0; section < screen.Contactstableview->numberOfSections(); ++section)
            rows.push_back(std::to_string(screen.Contactstableview->numberOfRowsInSection(section)));
        return rows;
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto screen = TRContactsViewController::make();
        c.beforeLoad(*screen);
        ASSERT_NE(screen->view(), nullptr);
        auto loaded = listing(*screen);
        c.change(*screen);
        screen->viewWillAppear(false);
        auto fresh = TRContactsViewController::make();
        fresh->enableTargetGroup = screen->enableTargetGroup;
        fresh->groupName = screen->groupName;
        ASSERT_NE(fresh->view(), nullptr);
        auto expected = listing(*fresh);
        EXPECT_EQ(listing(*screen), expected);
        if (c.change.target<decltype(nothing)>())
            EXPECT_EQ(loaded, expected);
        else
            EXPECT_NE(loaded, expected); // the case changes what is listed
    }
    TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
}

TEST(ContactsAbbreviation, OneInitialPerComposedCharacter)
{
    struct Case {
        const char* text;
        const char* initials;
    };
    const Case cases[] = {
        { "张三", "zs" },
        { "ZS Trading Co.", "zs trading co." },
        { "3M_x", "3m?x" },
        { "e\xcc\x81x", "#x" }, // e and a combining acute are one character, with no letter
        { "\xe5\xbc\xa0\xcc\x81\xe4\xb8\x89", "zs" }, // the mark rides on 张
        { "a\r\nb", "a\rb" }, // a carriage return and line feed are one character
        { "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbdx", "#x" }, // a thumb with its skin tone
        { "\xed\x95\x9c\xea\xb5\xad", "##" }, // two Hangul syllables
        { "\xe3\x90\x80", "#" }, // an ideograph outside the letter table
        { "", "" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TRContactsViewController::abbreviationForString(c.text), c.initials);
    }
}

TEST(ContactsAbbreviation, InitialsPerCharacterAndLettersOnly)
{
    EXPECT_EQ(TRContactsViewController::abbreviationForString("张三"), "zs");
    EXPECT_EQ(TRContactsViewController::abbreviationForString("ZS Trading"), "zs trading");
    EXPECT_EQ(TRContactsViewController::abbreviationForString(""), "");
    EXPECT_TRUE(TRContactsViewController::isLettersOnly("张三"));
    EXPECT_TRUE(TRContactsViewController::isLettersOnly("zs"));
    EXPECT_FALSE(TRContactsViewController::isLettersOnly("a1"));
    EXPECT_FALSE(TRContactsViewController::isLettersOnly("z s"));
    EXPECT_FALSE(TRContactsViewController::isLettersOnly(std::string("\xff", 1)));
}

} // namespace

namespace {

// The member opens a screen and comes back while the first reply of a long directory is still
// on its way: the return's refresh gets a second reply, and the two are stored at once, each on a
// store object of its own. Every member is listed and stored once, also in the file.
TEST_F(ContactsDirectory, AReturnWhileTheFirstReplyIsStoredListsEachMemberOnce)
{
    Value reply = directory();
    for (int n = 0; n < 2000; ++n)
        reply.append(member("d" + std::to_string(n), "成员" + std::to_string(n), n % 3 ? "甲组" : ""));
    standIn().setReplyBody("/app/user/directory", reply);
    // The first reply is let go once the tab is up; as soon as its store has begun, the member
    // opens a screen and comes back, and the refresh's reply is stored while the first still is.
    standIn().holdReplies("/app/user/directory", 1);
    auto main = std::dynamic_pointer_cast<TRMainViewController>(
        UIStoryboard::storyboardWithName("Main_iPhone")
            ->instantiateViewControllerWithIdentifier("TRMainViewController"));
    driver.setRootViewController(main);
    main->setSelectedIndex(1);
    driver.settle();
    navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
    auto tab = std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(driver.pumpUntil([] { return standIn().heldReplyCount() == 1; }, hangGuardSeconds));
    standIn().releaseHeldReplies();
    // The reply's handler forgets the request just before it hands the reply to its store.
    ASSERT_TRUE(driver.pumpUntil([&] { return tab->allRequests().empty(); }, hangGuardSeconds));
    navigation->pushViewController(UIViewController::make(), false);
    driver.settle();
    navigation->popViewControllerAnimated(false);
    driver.settle();
    ASSERT_TRUE(driver.pumpUntil([&] { return tab->shownReplies() == 2u; }, hangGuardSeconds));
    EXPECT_EQ(directoryRequests(), 2u);
    TRDataCenter::waitForWriter();
    driver.settle();
    tab->setupData();
    tab->initarrdata_fromfile();
    size_t listed = 0;
    for (auto& section : tab->contactors)
        listed += section.size();
    // Everyone but the signed-in member.
    EXPECT_EQ(tab->friends.size(), 2009u);
    EXPECT_EQ(listed, 2009u);

    // The file, read with plain SQLite: one row per member, the signed-in one too.
    sqlite3* db = nullptr;
    auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(
                  db, "SELECT count(*), count(DISTINCT \"Zidentifier\") FROM \"Z_User\"", -1, &stmt, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 2010);
    EXPECT_EQ(sqlite3_column_int(stmt, 1), 2010);
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
}

// Replies stored on private store objects (their own queues) while the main thread keeps
// rebuilding the sections from the main store: for the thread checker, and every section listing
// each stored contact once whatever the timing.
TEST_F(ContactsDirectory, RepliesStoredBesideTheMainThreadsRebuilds)
{
    auto tab = showTab();
    ASSERT_NE(tab, nullptr);
    size_t before = tab->friends.size();
    std::atomic<int> stored { 0 };
    std::vector<std::shared_ptr<TRDataCenter>> stores;
    for (int round = 0; round < 4; ++round) {
        Value reply = directory();
        for (int n = 0; n < 25; ++n)
            reply.append(member("cc" + std::to_string(round) + "-" + std::to_string(n), "并发" + std::to_string(n), "丙组"));
        auto center = TRDataCenter::make();
        stores.push_back(center);
        center->managedObjectContext()->performBlock([center, reply, &stored] {
            TRContactsViewController::storeContacts(center, reply, DevServer::kDemoUserID);
            ++stored;
        });
    }
    while (stored.load() < 4 && driver.pumpUntil([] { return true; }, 1)) {
        tab->setupData();
        tab->initarrdata_fromfile();
        size_t listed = 0;
        for (auto& section : tab->contactors)
            listed += section.size();
        ASSERT_EQ(listed, tab->friends.size());
        if (stored.load() < 4)
            driver.advance(0.01);
    }
    ASSERT_TRUE(driver.pumpUntil([&] { return stored.load() == 4; }, hangGuardSeconds));
    TRDataCenter::waitForWriter();
    driver.settle();
    tab->setupData();
    tab->initarrdata_fromfile();
    // The first reply is stored again; each round adds 25 members of its own.
    EXPECT_EQ(tab->friends.size(), before + 100u);
    EXPECT_EQ(tab->contactorsIndex.back(), "#");
}

// Directory screens opened one after another while the store changes in every way a read of it
// can see, on seeds: each lists what a fresh read gives. The reference is a plain model of the
// members kept beside the changes, compared with the file's own rows (read with SQLite) whenever
// everything is saved, and filed by a plain filing of its own. TARVO_DIRECTORY_SEEDS sets how
// many seeds (each 30 changes, a screen opened after each).
TEST_F(ContactsDirectory, ScreensOpenedInTurnListTheStoreAsItStands)
{
    struct Member {
        std::string name, group;
        bool inContact { false }, special { false };
        bool operator==(const Member&) const = default;
    };
    using Model = std::map<std::string, Member>;
    auto describe = [](const Model& model) {
        std::string line;
        for (auto& [id, m] : model)
            line += id + "=" + m.name + "/" + m.group + (m.inContact ? "/contact" : "")
                + (m.special ? "/special" : "") + " ";
        return line;
    };
    const char* const names[]
        = { "曾国藩", "单田芳", "张三", "张伟", "李四", "Anna", "bob", "Li", "3M", "", "王芳", "陈曾" };
    const char* const groups[] = { "", "甲组", "乙组" };

    // The members a screen with these filters lists, in identifier order, and their sections.
    struct Listing {
        std::vector<std::string> ids;
        std::vector<std::string> index;
        std::vector<std::vector<std::string>> sections;
        bool operator==(const Listing&) const = default;
        // One line, for a failure's message.
        std::string text() const
        {
            std::string line;
            for (auto& id : ids)
                line += id + " ";
            for (size_t i = 0; i < sections.size(); ++i) {
                line += "| " + (i < index.size() ? index[i] : std::string("?")) + ":";
                for (auto& id : sections[i])
                    line += " " + id;
            }
            return line;
        }
    };
    // These members (in this order) filed by the names the model gives them.
    auto filed = [](const Model& model, const std::vector<std::string>& members) {
        Listing listing { members, {}, {} };
        std::map<char, std::vector<std::string>> byLetter;
        std::vector<std::string> rest;
        for (auto& id : members) {
            char letter = TRPinyin::getSurnameFirstLetter(model.at(id).name);
            (letter >= 'A' && letter <= 'Z' ? byLetter[letter] : rest).push_back(id);
        }
        for (auto& [letter, ids] : byLetter) {
            listing.index.push_back(std::string(1, letter));
            listing.sections.push_back(ids);
        }
        listing.index.push_back("#");
        listing.sections.push_back(rest);
        return listing;
    };
    auto expected = [&](const Model& model, bool favouriteOnly, const std::string* group) {
        std::vector<std::string> members;
        for (auto& [id, m] : model)
            if (m.inContact && (!favouriteOnly || m.special) && (!group || m.group == *group))
                members.push_back(id);
        return filed(model, members);
    };
    auto ids = [](const std::vector<std::shared_ptr<User>>& users) {
        std::vector<std::string> result;
        for (auto& user : users)
            result.push_back(user->identifier().stringValue());
        return result;
    };
    auto listed = [&](TRContactsViewController& screen) {
        Listing listing { ids(screen.friends), screen.contactorsIndex, {} };
        for (auto& section : screen.contactors)
            listing.sections.push_back(ids(section));
        return listing;
    };
    // The file's rows, read with SQLite: every stored member, contact or not.
    auto storedRows = [] {
        Model rows;
        sqlite3* db = nullptr;
        auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                      "SELECT \"Zidentifier\", \"Zname\", \"Zgroup\", \"ZinContact\", \"ZisSpecial\" FROM "
                      "\"Z_User\"",
                      -1, &stmt, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(db);
        auto column = [&](int i) {
            auto* value = sqlite3_column_text(stmt, i);
            return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            rows[column(0)] = { column(1), column(2), sqlite3_column_int(stmt, 3) != 0,
                sqlite3_column_int(stmt, 4) != 0 };
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        return rows;
    };

    // Replies that store nothing: only the steps change the store.
    DevServerFault refused;
    refused.code = 500;
    standIn().setFault("/app/user/directory", refused);
    int seeds = 2;
    if (const char* env = std::getenv("TARVO_DIRECTORY_SEEDS"))
        seeds = std::max(1, std::atoi(env));
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Every seed starts from an empty store of its own.
        TRDataCenter::waitForWriter();
        auto home = _home / ("seed-" + std::to_string(seed));
        std::filesystem::create_directories(home);
        ::setenv("TARVO_HOME", home.c_str(), 1);
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        auto center = TRDataCenter::mainCenter();
        std::mt19937 random { uint32_t(seed) };
        auto pick = [&](size_t count) { return size_t(random() % count); };
        Model model;
        int made = 0;
        bool unsaved = false;
        auto someone = [&]() -> std::optional<std::string> {
            if (model.empty())
                return std::nullopt;
            return std::next(model.begin(), long(pick(model.size())))->first;
        };
        auto write = [&](TRDataCenter& store, const std::string& id, const Member& m) {
            auto user = store.userWithIdentifier(id);
            if (!user)
                user = store.newUserWithJsonObject(member(id, m.name, m.group));
            ASSERT_NE(user, nullptr);
            user->setName(Value(m.name));
            user->setGroup(Value(m.group));
            user->setInContact(Value(m.inContact));
            user->setIsSpecial(Value(m.special));
        };
        auto randomMember = [&] {
            return Member { names[pick(std::size(names))], groups[pick(std::size(groups))], pick(4) != 0,
                pick(3) == 0 };
        };
        std::shared_ptr<TRContactsViewController> last;
        auto save = [&] {
            EXPECT_TRUE(center->saveContext());
            TRDataCenter::waitForWriter();
            unsaved = false;
        };
        for (int step = 0; step < 30; ++step) {
            std::string what;
            int kind = int(pick(10));
            // A change made elsewhere comes after the main context's own are saved.
            if ((kind == 5 || kind == 6) && unsaved)
                save();
            switch (kind) {
            case 0:
            case 1: { // inserted on the main context, not saved
                char id[16];
                std::snprintf(id, sizeof id, "m%03d", int(pick(900)));
                if (model.count(id))
                    break;
                what = std::string("insert ") + id;
                model[id] = randomMember();
                write(*center, id, model[id]);
                unsaved = true;
                break;
            }
            case 2: { // changed on the main context, not saved
                auto id = someone();
                if (!id)
                    break;
                what = "change " + *id;
                auto& m = model[*id];
                switch (pick(4)) {
                case 0:
                    m.name = names[pick(std::size(names))];
                    break;
                case 1:
                    m.inContact = !m.inContact;
                    break;
                case 2:
                    m.special = !m.special;
                    break;
                default:
                    m.group = groups[pick(std::size(groups))];
                    break;
                }
                write(*center, *id, m);
                unsaved = true;
                // The last screen filed again without reading the store: by the names as they
                // stand now.
                if (last) {
                    last->initarrdata_fromfile();
                    EXPECT_EQ(listed(*last).text(), filed(model, ids(last->friends)).text()) << "filed again";
                }
                break;
            }
            case 3: { // deleted on the main context
                auto id = someone();
                if (!id)
                    break;
                what = "delete " + *id;
                center->managedObjectContext()->deleteObject(center->userWithIdentifier(*id));
                model.erase(*id);
                unsaved = true;
                break;
            }
            case 4: // the main context saved
                what = "save";
                save();
                break;
            case 5: { // a store object beside the main one saves a change, merged into the main one
                auto id = someone();
                if (!id)
                    break;
                what = "saved beside " + *id;
                auto& m = model[*id];
                m.name = names[pick(std::size(names))];
                m.inContact = pick(4) != 0;
                auto beside = TRDataCenter::make();
                write(*beside, *id, m);
                EXPECT_TRUE(beside->saveContext());
                TRDataCenter::waitForWriter();
                driver.settle();
                break;
            }
            case 6: { // another connection to the file writes a member, just after a screen read it
                ASSERT_NE(TRContactsViewController::make()->view(), nullptr);
                char id[16];
                std::snprintf(id, sizeof id, "x%03d", made++);
                what = std::string("another connection writes ") + id;
                auto coordinator = NSPersistentStoreCoordinator::make(center->managedObjectModel());
                ASSERT_TRUE(
                    coordinator
                        ->addPersistentStoreWithType(NSSQLiteStoreType,
                            TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite")
                        .ok());
                auto context = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
                context->setPersistentStoreCoordinator(coordinator);
                auto other = TRDataCenter::make();
                other->setManagedObjectContext(context);
                model[id] = randomMember();
                write(*other, id, model[id]);
                EXPECT_TRUE(context->save().ok());
                break;
            }
            default: // nothing changed since the last screen
                what = "nothing";
                break;
            }
            SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
            if (!unsaved && !what.empty() && what != "nothing") {
                EXPECT_EQ(describe(storedRows()), describe(model));
            }
            // A screen of any kind (the whole directory, the favourites, a group), loaded and
            // appearing; the whole directory more often, as it is what the others are cut from.
            // (Each sends a refresh, and the session sends ten a second: keep them few.)
            {
                int filter = std::max(0, int(pick(5)) - 2);
                auto screen = TRContactsViewController::make();
                std::string group = groups[1 + pick(2)];
                screen->enableFavouriteOnly = filter == 1;
                screen->enableTargetGroup = filter == 2;
                screen->groupName = group;
                ASSERT_NE(screen->view(), nullptr);
                auto want = expected(model, filter == 1, filter == 2 ? &group : nullptr);
                EXPECT_EQ(listed(*screen).text(), want.text()) << "filter " << filter;
                screen->viewWillAppear(false);
                EXPECT_EQ(listed(*screen).text(), want.text()) << "filter " << filter << ", appearing";
                last = screen;
            }
            if (HasFailure())
                return;
        }
    }
}

// The search over seeded lists handed to a screen (duplicates among them) and seeded queries
// typed a key at a time: parts of the stored texts in any case, parts running from one field into
// the next, initials, spaces around, digits. The reference is a plain model of the two passes over
// each member's fields one by one. TARVO_SEARCH_SEEDS sets how many seeds.
TEST_F(ContactsDirectory, SearchAgreesWithAPlainModelOfItsTwoPasses)
{
    const char* const names[] = { "曾国藩", "单田芳", "张三", "张伟", "Tom Li", "TOM", "anna", "Émile Zola",
        "3M", "", "陈曾", "李a", "zs" };
    const char* const companies[] = { "", "ZS Trading", "张氏实业有限公司", "Zeta Co.", "曾氏商行", "a\nb" };
    const char* const professions[] = { "", "律师", "Engineer", "设计师", "教师 zs" };
    auto center = TRDataCenter::mainCenter();
    std::vector<std::shared_ptr<User>> pool;
    std::vector<std::array<std::string, 3>> fields;
    for (size_t n = 0; n < 60; ++n) {
        std::array<std::string, 3> texts { names[n % std::size(names)],
            companies[(n / 2) % std::size(companies)], professions[(n / 3) % std::size(professions)] };
        if (n % 7 == 3)
            texts[0] += std::string("\0x", 2); // a text may hold a zero byte
        auto user = center->newUserWithJsonObject(
            member("s" + std::to_string(n), texts[0], "", texts[1], texts[2]));
        ASSERT_NE(user, nullptr);
        pool.push_back(user);
        fields.push_back(texts);
    }
    // The model: the trimmed, lower-cased query in each field as lower-cased, member by member;
    // then, for a query of letters alone, in each field's initials, each member listed once.
    auto model = [&](const std::vector<size_t>& list, const std::string& typed) {
        std::vector<size_t> result;
        std::string query
            = lowercaseString(stringByTrimmingCharactersInSet(typed, NSCharacterSet::whitespaceAndNewline));
        if (query.empty())
            return result;
        auto inside = [&](const std::string& field) {
            return !field.empty() && field.find(query) != std::string::npos;
        };
        std::vector<bool> first(list.size(), false);
        for (size_t i = 0; i < list.size(); ++i) {
            auto& texts = fields[list[i]];
            if (inside(lowercaseString(texts[0])) || inside(lowercaseString(texts[1]))
                || inside(lowercaseString(texts[2]))) {
                result.push_back(list[i]);
                first[i] = true;
            }
        }
        if (!TRContactsViewController::isLettersOnly(query))
            return result;
        for (size_t i = 0; i < list.size(); ++i) {
            if (first[i] || std::find(result.begin(), result.end(), list[i]) != result.end())
                continue;
            auto& texts = fields[list[i]];
            if (inside(TRContactsViewController::abbreviationForName(texts[0]))
                || inside(TRContactsViewController::abbreviationForString(texts[1]))
                || inside(TRContactsViewController::abbreviationForString(texts[2])))
                result.push_back(list[i]);
        }
        return result;
    };

    int seeds = 20;
    if (const char* env = std::getenv("TARVO_SEARCH_SEEDS"))
        seeds = std::max(1, std::atoi(env));
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random { uint32_t(seed) };
        auto pick = [&](size_t count) { return size_t(random() % count); };
        // A list in any order, now and then a member twice.
        std::vector<size_t> list;
        for (size_t n = 0, count = 1 + pick(pool.size()); n < count; ++n)
            list.push_back(pick(pool.size()));
        auto screen = TRContactsViewController::make();
        for (size_t i : list)
            screen->friends.push_back(pool[i]);
        for (int round = 0; round < 30; ++round) {
            // What is typed: a part of a field or of two fields run together (in a case of its
            // own), a part of a field's initials, or letters and digits at random.
            auto& texts = fields[list[pick(list.size())]];
            std::string source;
            switch (pick(4)) {
            case 0:
                source = texts[pick(3)];
                break;
            case 1:
                source = texts[0] + texts[1];
                break;
            case 2:
                source = TRContactsViewController::abbreviationForName(texts[0])
                    + TRContactsViewController::abbreviationForString(texts[1]);
                break;
            default: {
                const char letters[] = "zsaltmZS1 ";
                for (size_t n = 1 + pick(3); n > 0; --n)
                    source += letters[pick(sizeof letters - 1)];
            }
            }
            std::string typed;
            if (!source.empty()) {
                size_t from = pick(source.size());
                typed = source.substr(from, 1 + pick(source.size() - from));
            }
            for (char& c : typed)
                if (pick(3) == 0 && c >= 'a' && c <= 'z')
                    c = char(c - 'a' + 'A');
            if (pick(5) == 0)
                typed = " " + typed + " ";
            // A key at a time, as typed into the field (a part of a multi-byte character too).
            for (size_t length = 1; length <= typed.size(); ++length) {
                std::string shown = typed.substr(0, length);
                screen->filterContentForSearchText(shown);
                std::vector<size_t> got;
                for (auto& user : screen->searchedContactors)
                    got.push_back(size_t(std::find(pool.begin(), pool.end(), user) - pool.begin()));
                ASSERT_EQ(got, model(list, shown)) << "typed \"" << shown << "\"";
            }
        }
    }
}

} // namespace

namespace {

// ICU's transliterators, the reference for a name's letters: Han-Latin/Names reads a character as
// a family name, Han-Latin as a word.
struct ICUReadings {
    std::unique_ptr<icu::Transliterator> surname, plain;
    ICUReadings()
    {
        UErrorCode status = U_ZERO_ERROR;
        surname.reset(icu::Transliterator::createInstance(
            "Han-Latin/Names; Latin-ASCII; Lower", UTRANS_FORWARD, status));
        plain.reset(
            icu::Transliterator::createInstance("Han-Latin; Latin-ASCII; Lower", UTRANS_FORWARD, status));
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    }
    // The lower-case initial of one character's reading, '#' when it has no Latin one.
    static char initial(icu::Transliterator& t, UChar32 c)
    {
        icu::UnicodeString s(c);
        t.transliterate(s);
        UChar first = s.length() ? s.charAt(0) : 0;
        return first >= 'a' && first <= 'z' ? char(first) : '#';
    }
};

std::string utf8(UChar32 c)
{
    std::string out;
    icu::UnicodeString(c).toUTF8String(out);
    return out;
}

// Seeded names of two to four ideographs, half of them led by a character whose surname reading
// differs from its everyday one (found through ICU, not through our table): the directory files
// each under the initial ICU gives its first character as a surname, and the search finds it by
// that initial followed by the everyday initials of the rest. TARVO_SURNAME_SEEDS sets how many
// seeds.
TEST_F(ContactsDirectory, SurnameLettersAndInitialsAgreeWithICUsNameReadings)
{
    ICUReadings icu;
    ASSERT_TRUE(icu.surname && icu.plain);
    std::vector<UChar32> polyphonic;
    for (UChar32 c = 0x4E00; c <= 0x9FA5; ++c) {
        char surname = ICUReadings::initial(*icu.surname, c);
        // Every ideograph of the table: its letter as a name's first character.
        ASSERT_EQ(TRPinyin::getSurnameFirstLetter(utf8(c)), surname == '#' ? '#' : char(surname - 'a' + 'A'))
            << std::hex << unsigned(c);
        if (surname != ICUReadings::initial(*icu.plain, c))
            polyphonic.push_back(c);
    }
    ASSERT_GE(polyphonic.size(), 6u);

    unsigned seeds = 3;
    if (const char* env = std::getenv("TARVO_SURNAME_SEEDS"))
        seeds = unsigned(std::max(1, std::atoi(env)));
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random { seed };
        Value reply = Value::makeArray();
        std::map<std::string, std::pair<char, std::string>> expected; // id: letter, initials
        for (int i = 0; i < 60; ++i) {
            std::string name, initials;
            int length = 2 + int(random() % 3);
            for (int k = 0; k < length; ++k) {
                UChar32 c = (k == 0 && random() % 2) ? polyphonic[random() % polyphonic.size()]
                                                     : UChar32(0x4E00 + random() % (0x9FA5 - 0x4E00 + 1));
                name += utf8(c);
                initials += ICUReadings::initial(k == 0 ? *icu.surname : *icu.plain, c);
            }
            char id[16];
            std::snprintf(id, sizeof id, "s%03d", i);
            reply.append(member(id, name));
            char letter = initials[0] == '#' ? '#' : char(initials[0] - 'a' + 'A');
            expected[id] = { letter, initials };
            EXPECT_EQ(TRContactsViewController::abbreviationForName(name), initials) << name;
        }
        standIn().setReplyBody("/app/user/directory", reply);
        auto tab = showTab();
        ASSERT_NE(tab, nullptr);
        size_t listed = 0;
        for (size_t s = 0; s < tab->contactors.size(); ++s)
            for (auto& user : tab->contactors[s]) {
                auto& [letter, initials] = expected.at(user->identifier().stringValue());
                std::string name = user->name().stringValue();
                EXPECT_EQ(tab->contactorsIndex[s], std::string(1, letter)) << name;
                ++listed;
                if (initials.find('#') != std::string::npos)
                    continue;
                tab->filterContentForSearchText(initials);
                auto& found = tab->searchedContactors;
                EXPECT_TRUE(
                    std::any_of(found.begin(), found.end(), [&](auto& u) { return u.get() == user.get(); }))
                    << name << " by " << initials;
            }
        EXPECT_EQ(listed, expected.size());
        quiet();
        driver.setRootViewController(nullptr);
        TRDataCenter::waitForWriter();
    }
}

} // namespace
