// The action button's roads: the share sheet from "6" on, the Save / Copy / Email sheet before.
#include "PhotoBrowserTestSupport.h"

#include "Platform/AssetsLibrary/ALAssetsLibrary.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIActivityViewController.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Support/HangGuard.h"
#include "Widgets/HDProgressHUD.h"

#include <filesystem>

using namespace photo_test;

namespace {

// Sets the shared device's system version for one test. The destructor puts back the fixed "7.1",
// not the version found on entry, so scopes do not nest.
struct VersionScope {
    explicit VersionScope(std::string version) { UIDevice::currentDevice()->setSystemVersion(std::move(version)); }
    ~VersionScope() { UIDevice::currentDevice()->setSystemVersion("7.1"); }
};

// With `firstPhotoDelay`, the stand-in holds the first photo's reply that long, so the browser is
// still loading it when the push returns.
std::shared_ptr<PBPhotoBrowser> openWithActions(UITestDriver& driver, Stack& stack, std::shared_ptr<AlbumHost>& host, int firstPhotoDelay = 0)
{
    // The picture's address is kept because the fault below is set by its path, taken from "/app/"
    // on.
    auto first = addPicture(120, 90);
    if (firstPhotoDelay > 0) {
        DevServerFault slow;
        slow.delayMilliseconds = firstPhotoDelay;
        // One slow reply is enough: a later request for the same picture is answered without the
        // delay.
        slow.times = 1;
        server().setFault(first.substr(first.find("/app/")), slow);
    }
    host = std::make_shared<AlbumHost>(std::vector<std::string> { first, addPicture(90, 120) });
    host->photos[0]->setCaption("会员合影");
    auto browser = albumBrowser(host);
    // Set before the push, so the button is part of the browser from its first layout.
    browser->setDisplayActionButton(true);
    stack.navigation->pushViewController(browser, false);
    driver.settle();
    return browser;
}

// Counts the entries of the library folder. A folder that does not exist yet counts as 0, and so
// does one that cannot be opened, since the error code makes the iterator an end iterator.
size_t libraryFiles()
{
    std::error_code ignored;
    if (!std::filesystem::exists(ALAssetsLibrary::libraryPath()))
        return 0;
    return size_t(std::distance(std::filesystem::directory_iterator(ALAssetsLibrary::libraryPath(), ignored), {}));
}

} // namespace

TEST(PhotoBrowserActions, TheShareSheetCarriesImageAndCaptionWithTheHUDAfterTwoSeconds)
{
    UITestDriver driver;
    Stack stack(driver);
    std::shared_ptr<AlbumHost> host;
    // Three seconds of delay leave room for the press below to land while the photo is still
    // loading.
    auto browser = openWithActions(driver, stack, host, 3000);
    // While the photo loads the button does nothing.
    ASSERT_EQ(host->photos[0]->underlyingImage(), nullptr) << "the photo was to be still loading";
    browser->actionButtonPressed(browser->actionButton().get());
    EXPECT_FALSE(browser->activityViewController());
    // The reply comes from a server, so the wait is on the picture itself with a time limit, not
    // on a fixed number of steps.
    ASSERT_TRUE(driver.pumpUntil([&] { return host->photos[0]->underlyingImage() != nullptr; }, hangGuardSeconds));
    driver.settle();
    EXPECT_TRUE(browser->actionButton()->isEnabled());

    browser->actionButtonPressed(browser->actionButton().get());
    auto sheet = browser->activityViewController();
    ASSERT_TRUE(sheet);
    // The items are read by position, the image first and the caption second, so their count has
    // to be right before either is touched.
    ASSERT_EQ(sheet->activityItems().size(), 2u);
    EXPECT_EQ(sheet->activityItems()[0].object, host->photos[0]->underlyingImage());
    EXPECT_EQ(sheet->activityItems()[1].text, "会员合影");
    // Just past the two seconds after which the HUD is due while the sheet is still up.
    driver.advance(2.1);
    auto hud = driver.find<HDProgressHUD>();
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->labelText(), "");
    // The local pointers keep the sheet and the HUD alive, so the HUD can still be asked whether
    // it is hidden after the browser has let the sheet go.
    sheet->finish(true);
    driver.advance(2);
    EXPECT_FALSE(browser->activityViewController());
    EXPECT_TRUE(hud->isHidden());
}

TEST(PhotoBrowserActions, BeforeSixTheSheetSavesAndCopies)
{
    // Declared first, so it is destroyed last: the old version holds while the browser, stack and
    // driver are torn down.
    VersionScope version("5.1");
    // The process id keeps test processes running side by side out of one another's outbox.
    auto outbox = std::filesystem::temp_directory_path() / ("outbox-" + std::to_string(::getpid()));
    MFMailComposeViewController::setOutboxFolderForTesting(outbox.string());
    UITestDriver driver;
    Stack stack(driver);
    std::shared_ptr<AlbumHost> host;
    auto browser = openWithActions(driver, stack, host);
    // The button does nothing until the photo has its picture, so the press has to wait for it.
    ASSERT_TRUE(driver.pumpUntil([&] { return host->photos[0]->underlyingImage() != nullptr; }, hangGuardSeconds));
    driver.settle();

    browser->actionButtonPressed(browser->actionButton().get());
    auto sheet = browser->actionsSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->tag(), 2000);
    EXPECT_EQ(sheet->actionSheetStyle(), UIActionSheetStyleBlackTranslucent);
    EXPECT_EQ(sheet->anchorItem(), nullptr) << "a phone shows the sheet in the view";
    // The other buttons are checked by their order from the first one: save, copy, then email.
    EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->firstOtherButtonIndex()), "存储");
    EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->firstOtherButtonIndex() + 1), "拷贝");
    EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->firstOtherButtonIndex() + 2), "电子邮件");

    // Counted before the tap, because the library may already hold files; the save has to add
    // exactly one.
    size_t before = libraryFiles();
    EXPECT_TRUE(driver.tapAlertButton("存储"));
    driver.settle();
    // Taken while the save is under way and kept. The label read after the copy comes from this
    // same HUD, so both actions have to report through it.
    auto hud = driver.find<HDProgressHUD>();
    ASSERT_TRUE(driver.pumpUntil([&] { return libraryFiles() == before + 1; }, hangGuardSeconds));
    driver.settle();
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->labelText(), "已存储");

    driver.advance(3);
    browser->actionButtonPressed(browser->actionButton().get());
    EXPECT_TRUE(driver.tapAlertButton("拷贝"));
    driver.settle();
    driver.advance(0.1);
    auto png = UIPasteboard::generalPasteboard()->dataForPasteboardType("public.png");
    // Both checks guard the read of eight raw bytes that follows.
    ASSERT_TRUE(png);
    ASSERT_GE(png->length(), 8u);
    // The eight-byte signature that opens a PNG file. The length is passed because the bytes are
    // compared as data, not as a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png->bytes()), 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(hud->labelText(), "已拷贝");

    driver.advance(3);
    browser->actionButtonPressed(browser->actionButton().get());
    EXPECT_TRUE(driver.tapAlertButton("电子邮件"));
    driver.settle();
    // Half a second for the composer to be presented before it is looked up.
    driver.advance(0.5);
    auto composer = MFMailComposeViewController::presentedComposer();
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->subject(), "照片");
    ASSERT_EQ(composer->attachments().size(), 1u);
    EXPECT_EQ(composer->attachments()[0].mimeType, "image/png");
    EXPECT_EQ(composer->attachments()[0].fileName, "Photo.png");
    // Finishing as sent hands back the path of the written message, which is empty when nothing
    // was written; hence the assertion before it is dereferenced.
    auto written = composer->finishWithResult(MFMailComposeResultSent);
    ASSERT_TRUE(written);
    EXPECT_TRUE(std::filesystem::exists(*written));
    // The outbox folder is a static setting that outlives this test, so it is cleared before the
    // folder itself is deleted.
    MFMailComposeViewController::setOutboxFolderForTesting(std::nullopt);
    std::error_code ignored;
    std::filesystem::remove_all(outbox, ignored);
}
