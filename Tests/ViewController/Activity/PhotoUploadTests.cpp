// Adding a photo to a past activity as a person does: the sheet, the pickers, the JPEG in the
// member's Images folder, the upload the stand-in decodes, the attach, and the album on return;
// and each failure.
#include "ActivityFixture.h"

#include "DataModel/TRWorkingFolder.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRAlbumTabBarController.h"
#include "Widgets/HDProgressHUD.h"

#include <filesystem>

namespace {

// Gives the tests a real bitmap without a file on disk: a 64 by 48 opaque background with a 32 by
// 32 disc centred at (32, 24). At scale 1 the points equal pixels.
std::shared_ptr<UIImage> drawnPicture()
{
    UIGraphicsBeginImageContextWithOptions(CGSize { 64, 48 }, true, 1);
    auto context = UIGraphicsGetCurrentContext();
    context->setFillColorWithColor(CGColor::rgb(0.2, 0.5, 0.8, 1));
    context->fillRect(CGRect { 0, 0, 64, 48 });
    context->setFillColorWithColor(CGColor::rgb(0.9, 0.7, 0.2, 1));
    context->fillEllipseInRect(CGRect { 16, 8, 32, 32 });
    // The image has to be taken while the context is still current; ending the context first would
    // leave nothing to read.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

class PhotoUploadTests : public ActivityFixture {
protected:
    void SetUp() override
    {
        ActivityFixture::SetUp();
        UIActionSheet::clearLog();
        // Camera availability is static state that outlives a test, so it is switched off here and
        // again in TearDown; otherwise the camera test would change what the sheet does in
        // whichever test runs next.
        UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, false);
    }
    void TearDown() override
    {
        UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, false);
        ActivityFixture::TearDown();
    }
    // Pushes the detail over an empty root controller, so the album can later be pushed on the
    // same stack. The identifier and the history flag are set before the push, so both are in
    // place when the view comes up.
    std::shared_ptr<TRActivityDetailViewController> open(const std::string& id)
    {
        navigation = UINavigationController::withRootViewController(UIViewController::make());
        driver.setRootViewController(navigation);
        driver.settle();
        auto detail = TRActivityDetailViewController::make();
        detail->setActivityID(id);
        detail->setIsHistory(true);
        navigation->pushViewController(detail, false);
        driver.settle();
        answered(detail);
        return detail;
    }
    bool answered(const std::shared_ptr<TRActivityDetailViewController>& detail)
    {
        // The comment thread keeps its own request list, so both lists must be empty before the
        // screen counts as idle. The result is false when the guard time runs out first; the extra
        // second afterwards lets animations finish and does not alter it.
        bool done = driver.pumpUntil([&] { return detail->allRequest().empty() && detail->commentThread()->allRequests().empty(); }, hangGuardSeconds);
        driver.advance(1);
        driver.settle();
        return done;
    }
    // The photo sheet, then "相册", then the drawn picture.
    void pickFromLibrary(const std::shared_ptr<TRActivityDetailViewController>& detail)
    {
        // A failing ASSERT leaves only this helper, which is why it returns void; the calling test
        // carries on with its next line.
        ASSERT_TRUE(driver.tap(detail->addCameraButton()));
        ASSERT_TRUE(driver.tapAlertButton("相册"));
        driver.settle();
        ASSERT_TRUE(driver.presentedPicker());
        EXPECT_EQ(driver.presentedPicker()->mediaTypes(), std::vector<std::string> { kUTTypeImage });
        EXPECT_FALSE(driver.presentedPicker()->allowsEditing());
        ASSERT_TRUE(driver.pickImage(drawnPicture()));
        driver.advance(1);
        driver.settle();
    }
    std::vector<std::string> photoFiles() const
    {
        std::vector<std::string> names;
        auto folder = TRWorkingFolder::sharedWorkingFolder()->imagePath();
        for (auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to make two listings
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(PhotoUploadTests, APickedPhotoIsUploadedAttachedAndShownInMyUploads)
{
    // The tests that open a detail each use a different activity, so a photo attached in one does
    // not show up in the album another one checks.
    auto detail = open("act009");
    ASSERT_TRUE(driver.tap(detail->addCameraButton()));
    auto sheet = detail->actionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "上传照片");
    ASSERT_EQ(sheet->numberOfButtons(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), "拍摄");
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "相册");
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), "取消");
    // No camera here: "拍摄" shows nothing.
    ASSERT_TRUE(driver.tapAlertButton("拍摄"));
    driver.settle();
    EXPECT_FALSE(driver.presentedPicker());

    // The folder may already hold photos, so the new file is found as the one name missing from
    // this earlier listing.
    auto before = photoFiles();
    pickFromLibrary(detail);
    EXPECT_FALSE(driver.presentedPicker()) << "the picker closes";
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarStyle(), UIStatusBarStyleLightContent);
    ASSERT_TRUE(answered(detail));
    // The JPEG lies in the member's Images folder, named by the member and the second.
    auto after = photoFiles();
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string written;
    for (auto& name : after)
        if (std::find(before.begin(), before.end(), name) == before.end())
            written = name;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(written.rfind(std::string(DevServer::kDemoUserID) + "-", 0), 0u) << written;
    // The name is the member's identifier, a hyphen and 14 characters for the time, with no
    // extension. A four-character identifier gives 4 + 1 + 14 = 19; a "-1" suffix for a taken name
    // would make it 21 and fail here.
    EXPECT_EQ(written.size(), std::string(DevServer::kDemoUserID).size() + 1 + 14) << written;
    auto bytes = dataWithContentsOfFile(TRWorkingFolder::sharedWorkingFolder()->imagePath() + "/" + written);
    ASSERT_TRUE(bytes.ok());
    ASSERT_GE(bytes.value().length(), 2u);
    // A JPEG stream opens with the bytes FF D8; the length check above keeps this index in range.
    EXPECT_EQ(bytes.value().bytes()[0], 0xFF) << "JPEG";

    // Uploaded as the multipart "file", then attached by its address.
    auto uploads = requestsTo("/app/upload");
    ASSERT_EQ(uploads.size(), 1u);
    auto attaches = requestsTo("/app/activity/upload");
    ASSERT_EQ(attaches.size(), 1u);
    EXPECT_EQ(attaches[0].params["activityId"], "act009");
    // The attach body is a JSON array holding one string, the address of the uploaded picture. It
    // is kept to be looked up in both album lists below.
    auto attached = NSJSONSerialization::JSONObjectWithString(attaches[0].body);
    ASSERT_TRUE(attached.ok());
    ASSERT_EQ(attached.value().count(), 1u);
    std::string url = attached.value()[0].stringValue();
    EXPECT_NE(url.find("/app/files/"), std::string::npos);
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "上传成功" });
    driver.tapAlertButton("确定");

    // The album's "我上传的" shows it.
    ASSERT_TRUE(driver.tap(detail->showGalleryButton()));
    driver.advance(1);
    driver.settle();
    auto album = std::dynamic_pointer_cast<TRAlbumTabBarController>(navigation->topViewController());
    ASSERT_TRUE(album);
    ASSERT_TRUE(album->myImagesController()) << "built as the album comes on screen";
    auto mine = album->myImagesController()->imageURLs();
    EXPECT_NE(std::find(mine.begin(), mine.end(), url), mine.end());
    auto all = album->allImagesController()->imageURLs();
    EXPECT_NE(std::find(all.begin(), all.end(), url), all.end());
}

TEST_F(PhotoUploadTests, TwoPhotosInOneSecondKeepBothFiles)
{
    auto folder = ::testing::TempDir() + "photo-names-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    // The time is read once and passed to all three calls, so they fall in the same second however
    // slowly the test runs.
    Date now = Date::now();
    auto first = TRActivityDetailViewController::photoPathForUser("u001", folder, now);
    // The path function looks at which files exist, so each name must be written before the next
    // is asked for. With the plain name taken the answer ends in "-1"; with both taken it ends in
    // "-2", added to the plain name and not to "-1".
    ASSERT_TRUE(writeToFile(Data::fromString("a"), first).ok());
    auto second = TRActivityDetailViewController::photoPathForUser("u001", folder, now);
    EXPECT_EQ(second, first + "-1");
    ASSERT_TRUE(writeToFile(Data::fromString("b"), second).ok());
    EXPECT_EQ(TRActivityDetailViewController::photoPathForUser("u001", folder, now), first + "-2");
    EXPECT_EQ(std::filesystem::path(first).filename().string().rfind("u001-", 0), 0u);
    std::filesystem::remove_all(folder);
}

TEST_F(PhotoUploadTests, FailuresOfTheUploadRoad)
{
    auto detail = open("act010");
    auto activity = TRDataCenter::mainCenter()->activityWithIdentifier("act010");
    ASSERT_TRUE(activity);
    // Reference value for the whole test. The refused rounds must come before the failed attach,
    // since that stage changes the album and sends the attach request which the rounds expect to
    // be absent.
    auto album = activity->albumInfo();
    // A refused upload: "上传失败", nothing recorded or attached.
    auto pickAndExpectRefused = [&] {
        pickFromLibrary(detail);
        ASSERT_TRUE(answered(detail));
        EXPECT_EQ(alertMessages(), std::vector<std::string> { "上传失败" });
        EXPECT_TRUE(requestsTo("/app/activity/upload").empty());
        EXPECT_EQ(activity->albumInfo(), album);
        driver.tapAlertButton("确定");
        // The alert list is compared as a whole, so each round has to start with an empty log.
        UIAlertView::clearLog();
    };
    DevServerFault refused;
    refused.code = 400;
    activityStandIn().setFault("/app/upload", refused);
    pickAndExpectRefused();

    // An upload body that is no picture address is the same failure.
    for (auto& body : { Value::makeDictionary({ { "url", "x" } }), Value("ok"), Value("/pictures/a.jpg") }) {
        SCOPED_TRACE(body.description());
        // Drops the refusal set above, so that the reply body alone causes the failure. A
        // dictionary, a bare word and a path outside the upload's file addresses are all turned
        // down.
        activityStandIn().clearFaults();
        activityStandIn().setReplyBody("/app/upload", body);
        pickAndExpectRefused();
    }

    // A failed attach: the local album keeps the address.
    activityStandIn().clearFaults();
    DevServerFault broken;
    broken.httpStatus = 500;
    activityStandIn().setFault("/app/activity/upload", broken);
    pickFromLibrary(detail);
    ASSERT_TRUE(answered(detail));
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "网络不可用，上传图片失败!" });
    // The upload itself succeeded, so its address is recorded locally although the attach failed;
    // the alert text also differs from that of a refused upload.
    EXPECT_NE(activity->albumInfo(), album);
    EXPECT_TRUE(HDProgressHUD::allHUDsForView(driver.window()).empty());
    driver.tapAlertButton("确定");
    UIAlertView::clearLog();
    activityStandIn().clearFaults();

    // A non-image result only closes the picker.
    size_t uploads = requestsTo("/app/upload").size();
    ASSERT_TRUE(driver.tap(detail->addCameraButton()));
    ASSERT_TRUE(driver.tapAlertButton("相册"));
    driver.settle();
    ASSERT_TRUE(driver.presentedPicker());
    ASSERT_TRUE(driver.pickMedia(UIImagePickerMediaInfo { "public.movie", nullptr, nullptr }));
    driver.advance(1);
    driver.settle();
    EXPECT_FALSE(driver.presentedPicker());
    EXPECT_EQ(requestsTo("/app/upload").size(), uploads);
    EXPECT_TRUE(alertMessages().empty());

    // An unwritable folder (a file stands where it was; permissions would not stop a root user):
    // "错误" / "上传图片失败", no upload.
    auto folder = TRWorkingFolder::sharedWorkingFolder()->imagePath();
    auto aside = folder + ".aside";
    std::filesystem::rename(folder, aside);
    ASSERT_TRUE(writeToFile(Data::fromString("not a folder"), folder).ok());
    pickFromLibrary(detail);
    // The write has already failed inside pickFromLibrary(), so the real folder can come back
    // before the wait. The file must go first, because a directory cannot be renamed onto a
    // regular file.
    std::filesystem::remove(folder);
    std::filesystem::rename(aside, folder);
    ASSERT_TRUE(answered(detail));
    // The log is read directly because the title matters here as well as the message.
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    EXPECT_EQ(UIAlertView::log()[0]->title(), "错误");
    EXPECT_EQ(UIAlertView::log()[0]->message(), "上传图片失败");
    EXPECT_EQ(requestsTo("/app/upload").size(), uploads);
    EXPECT_FALSE(driver.presentedPicker());
}

TEST_F(PhotoUploadTests, TheCameraRoadWhereACameraExists)
{
    UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, true);
    auto detail = open("act011");
    ASSERT_TRUE(driver.tap(detail->addCameraButton()));
    ASSERT_TRUE(driver.tapAlertButton("拍摄"));
    driver.settle();
    auto picker = driver.presentedPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType(), UIImagePickerControllerSourceTypeCamera);
    EXPECT_TRUE(picker->showsCameraControls());
    // An edited image is taken before the original.
    auto edited = drawnPicture();
    // The original is built from no bytes at all, so a successful upload can only have come from
    // the edited picture.
    ASSERT_TRUE(driver.pickMedia(UIImagePickerMediaInfo { kUTTypeImage, UIImage::imageWithData(Data()), edited }));
    driver.advance(1);
    driver.settle();
    ASSERT_TRUE(answered(detail));
    EXPECT_EQ(requestsTo("/app/upload").size(), 1u);
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "上传成功" });
}

} // namespace
