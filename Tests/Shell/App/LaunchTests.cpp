// The app's launch against the stand-in: splash, store, session manager, fade.
#include "AppFixture.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/TRPlaceholderViewController.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Setting/TRLoginViewController.h"
#include "Shell/App/TRSplashView.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"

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
    driver.advance(0.85);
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
