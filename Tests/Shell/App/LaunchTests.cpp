// The app's launch against the stand-in: splash, store, session manager, fade.
#include "AppFixture.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Networking/TRSessionManager.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/TRPlaceholderViewController.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Setting/TRLoginViewController.h"
#include "Shell/App/TRSplashView.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

const auto* const stopTheStandIn = ::testing::AddGlobalTestEnvironment(new StopTheStandIn);

class Launch : public AppFixture { };

TEST_F(Launch, TheSplashLiesOverTheSignInSceneAndTheStoreExistsWhenTheLaunchReturns)
{
    auto delegate = launch();
    ASSERT_NE(delegate, nullptr);
    // Before any run-loop turn: all of this happened inside the launch method.
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarStyle(), UIStatusBarStyleLightContent);
    auto context = TRDataCenter::mainCenter()->managedObjectContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->concurrencyType(), NSMainQueueConcurrencyType);

    auto root = std::dynamic_pointer_cast<TRLoginViewController>(delegate->window()->rootViewController());
    ASSERT_NE(root, nullptr);
    auto splash = delegate->splashView();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(root->view()->subviews().back(), splash) << "the splash is front-most";
    EXPECT_TRUE(delegate->window()->isKeyWindow());
    EXPECT_EQ(splash->loadingImageView()->image(), UIImage::imageNamed("启动图"));
    auto mask = splash->maskImageView()->image();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->leftCapWidth(), 50);
    EXPECT_EQ(mask->topCapHeight(), 50);
    EXPECT_EQ(mask->CGImage(), UIImage::imageNamed("mask_loading.png")->CGImage());

    // Registered with the messaging app, which is absent: launch went on all the same.
    auto entry = ChangliaoPeer::registrationEntry(TRChangliaoAppID());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)["appID"], Value(TRChangliaoAppID()));
    EXPECT_EQ((*entry)["appIdentifier"], Value("com.tarvo.member"));
    EXPECT_EQ((*entry)["appDescriptionSDK"], Value("商会会员"));
    EXPECT_EQ((*entry)["appName"], Value("Tarvo"));
    EXPECT_FALSE((*entry)["firstLaunchTime"].isMissing());
    EXPECT_FALSE((*entry)["laststLaunchTime"].isMissing());
    // The icon for the 2x screen, from the bundle's icon files.
    auto icon = dataWithContentsOfFile(NSBundle::mainBundle()->bundlePath() + "/Icon@2x.png");
    ASSERT_TRUE(icon.ok());
    EXPECT_EQ((*entry)["appIcon"], Value(icon.value()));

    // The first frame, as the window shows it.
    EXPECT_EQ(driver.compareWithReference(std::string(std::getenv("TARVO_SOURCE_DIR")) + "/Tests/Shell/App/References/launch-splash.png"), "");
}

TEST_F(Launch, TheManagerIsMadeOnTheHighPriorityQueueAndTheSplashFadesTwoSecondsLater)
{
    EXPECT_EQ(TRSessionManager::networkThread(), nullptr);
    auto delegate = launch();
    ASSERT_NE(delegate, nullptr);
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return !delegate->networkSessionQueueLabel().empty(); }, hangGuardSeconds));
    EXPECT_EQ(delegate->networkSessionQueueLabel(), "root.high-priority");
    ASSERT_TRUE(NSRunLoop::main()->runUntil([] { return TRSessionManager::networkThread() != nullptr; }, hangGuardSeconds));

    auto splash = delegate->splashView();
    ASSERT_NE(splash, nullptr);
    driver.advance(1.9);
    EXPECT_EQ(splash->alpha(), 1);
    driver.advance(0.2); // the fade has begun: the model value is already 0
    EXPECT_EQ(splash->alpha(), 0);
    EXPECT_NE(splash->superview(), nullptr);
    EXPECT_EQ(delegate->splashView(), splash);
    // Halfway through the fade the screen shows the splash half gone.
    auto fading = driver.screenImageAfter(0.4);
    EXPECT_EQ(driver.compareImageWithReference(fading, std::string(std::getenv("TARVO_SOURCE_DIR")) + "/Tests/Shell/App/References/launch-splash-fading.png"), "");
    driver.advance(0.45);
    EXPECT_NE(splash->superview(), nullptr) << "the fade lasts 1.0 s";
    driver.advance(0.2);
    EXPECT_EQ(splash->superview(), nullptr);
    EXPECT_EQ(delegate->splashView(), nullptr);
    splash.reset();

    // Nothing left to animate.
    delegate->hideSplashView();
    driver.advance(1.5);
    EXPECT_EQ(delegate->splashView(), nullptr);
    EXPECT_EQ(driver.window()->rootViewController()->view()->subviews().size(), 3u) << "the sign-in scene's backdrop, mask and form only";
}

} // namespace

namespace {

// Temporaries that writes killed mid-way left in the app's folders go at launch, whichever file
// they were for; a write under way (its temporary locked) and files that only look alike stay.
TEST_F(Launch, TheLaunchSweepsTemporariesThatKilledWritesLeftAndNothingElse)
{
    std::string home = NSHomeDirectory();
    struct Planted {
        std::string path;
        bool stale; // no writer holds it: the sweep removes it
    };
    std::vector<Planted> planted {
        { home + "/Library/Preferences/.00c0ffee00c0ffee.0.tmp", true },
        { home + "/Library/some-member/Images/.0123456789abcdef.3.tmp", true },
        { home + "/Library/Caches/com.pellbrook.IMImageCache.default/.fedcba9876543210.63.tmp", true },
        { home + "/Library/Preferences/.00c0ffee00c0ffee.1.tmp", false }, // held below
        { home + "/Library/Preferences/.00C0FFEE00C0FFEE.2.tmp", false }, // not a write's name
        { home + "/Library/Preferences/.00c0ffee00c0ffee.65536.tmp", false }, // no such slot
        { home + "/Library/some-member/Images/photo.tmp", false },
        { home + "/Library/Caches/.fedcba9876543210.4097.tmp", true }, // a crowd of writers' slot
    };
    for (auto& p : planted) {
        std::filesystem::create_directories(std::filesystem::path(p.path).parent_path());
        std::ofstream(p.path) << "left behind";
    }
    int held = ::open(planted[3].path.c_str(), O_RDONLY | O_CLOEXEC); // a write under way
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    auto delegate = launch();
    ASSERT_NE(delegate, nullptr);
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return delegate->launchSweepDone(); }, hangGuardSeconds));
    for (auto& p : planted)
        EXPECT_EQ(std::filesystem::exists(p.path), !p.stale) << p.path;
    ::close(held);
    for (auto& p : planted)
        std::filesystem::remove(p.path);
}

// A store another process holds at launch is not taken for a damaged one: the launch does not
// wait it out, keeps the file, goes on without a store and tells the member; the next launch opens it.
TEST_F(Launch, AStoreHeldElsewhereIsKeptAndTheMemberToldAndTheNextLaunchOpensIt)
{
    auto center = TRDataCenter::mainCenter();
    auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    center->newUserWithJsonObject(Value::makeDictionary({ { "_id", "kept-member" } }));
    ASSERT_TRUE(center->saveContext());
    // The last run ends: its file closes (another member's store is open meanwhile).
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject("someone-else", "TRUserIDKey");
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    NSRunLoop::main()->runUntil([] { return !DispatchQueue::mainQueueHasWork(); }, hangGuardSeconds);
    TRDataCenter::waitForWriter();
    defaults->removeObjectForKey("TRUserIDKey");
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    UIAlertView::clearLog();

    auto delegate = launch();
    ASSERT_NE(delegate, nullptr);
    EXPECT_FALSE(center->managedObjectContext()->persistentStoreCoordinator()->hasStore());
    ASSERT_TRUE(NSRunLoop::main()->runUntil([] { return !UIAlertView::log().empty(); }, hangGuardSeconds));
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    EXPECT_EQ(UIAlertView::log()[0]->title(), "信息");
    EXPECT_EQ(UIAlertView::log()[0]->message(), "本地数据暂时无法打开，本次使用的内容不会保存。请稍后重新启动应用。");
    EXPECT_EQ(UIAlertView::log()[0]->buttonTitleAtIndex(0), "确定");
    sqlite3_close_v2(holder);
    for (auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();

    // The next launch.
    UIApplicationEnd();
    UIApplication::sharedApplication()->reset();
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    NSRunLoop::main()->runUntil([] { return !DispatchQueue::mainQueueHasWork(); }, hangGuardSeconds);
    UIAlertView::clearLog();
    ASSERT_NE(launch(), nullptr);
    EXPECT_TRUE(center->userWithIdentifier("kept-member"));
    NSRunLoop::main()->runUntil([] { return !DispatchQueue::mainQueueHasWork(); }, hangGuardSeconds);
    EXPECT_TRUE(UIAlertView::log().empty());
}

TEST_F(Launch, ACorruptRegistrationBoardIsReplacedAndALaterLaunchKeepsTheFirstTimeAndOtherApps)
{
    ASSERT_TRUE(ChangliaoPeer::leaveBytes("changliao_register", Data::fromString("not a property list")));
    ASSERT_NE(launch(), nullptr);
    EXPECT_TRUE(ChangliaoPeer::registrationEntry(TRChangliaoAppID()).has_value()) << "the corrupt board was replaced";
    UIApplicationEnd();
    UIApplication::sharedApplication()->reset();

    // What an earlier launch and another application left there.
    Value board = Value::makeDictionary({ { TRChangliaoAppID(), Value::makeDictionary({ { "firstLaunchTime", "123" } }) },
        { "cl0000000000000001", Value::makeDictionary({ { "appID", "cl0000000000000001" } }) } });
    auto bytes = NSPropertyListSerialization::dataWithPropertyList(board, NSPropertyListFormat::Binary);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(ChangliaoPeer::leaveBytes("changliao_register", bytes.value()));
    ASSERT_NE(launch(), nullptr);
    auto entry = ChangliaoPeer::registrationEntry(TRChangliaoAppID());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)["firstLaunchTime"], Value("123"));
    EXPECT_NE((*entry)["laststLaunchTime"], Value("123"));
    EXPECT_TRUE(ChangliaoPeer::registrationEntry("cl0000000000000001").has_value());
}

} // namespace
