// Image views and buttons that load remote pictures, against the stand-in service on loopback:
// the shared loader's views and buttons, and the image manager's view and button extensions.
#include "ImageCacheTestSupport.h"

#include "Libraries/ImageCache/RIImageButton.h"
#include "Libraries/ImageCache/RIImageLoader.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Libraries/ImageCache/UIButton+RemoteImage.h"
#include "Libraries/ImageCache/UIImageView+RemoteImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIImageView.h"
#include "Tests/Support/HangGuard.h"

#include <condition_variable>
#include <mutex>

using namespace ImageCacheTest;

namespace {

// A normal 200 answer held back for the given time, which leaves a test room to cancel, replace or
// release something while the load is still running.
DevServerFault slow(int milliseconds) { return DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, milliseconds, false, 1 }; }

// Null gives false, so a missing picture fails the check and does not crash the test. Tests give
// their pictures different sizes, and the size tells which one arrived.
bool hasSize(const std::shared_ptr<UIImage>& image, double w, double h)
{
    return image && image->size().width == w && image->size().height == h;
}

// One delegate type for both views and buttons. A test usually hands the same object to several of
// them, so the counts are totals over all of them and not per view.
class ViewDelegate final : public RIImageViewDelegate, public RIImageButtonDelegate {
public:
    void imageViewLoadedImage(RIImageView&) override { ++loaded; }
    void imageViewFailedToLoadImageError(RIImageView&, const Error& error) override { errors.push_back(error); }
    void imageButtonLoadedImage(RIImageButton&) override { ++loaded; }
    void imageButtonFailedToLoadImageError(RIImageButton&, const Error& error) override { errors.push_back(error); }
    int loaded { 0 };
    std::vector<Error> errors;
};

// The server and the shared loader outlive each test, so request counts and cached pictures do
// too. A file name used by two tests would break the exact counts checked here.
class RemoteImageViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new Server(); }
    static void TearDownTestSuite() { delete s_server; }
    static inline Server* s_server = nullptr;
    Server& _server = *s_server;
    std::shared_ptr<RIImageLoader> _loader = RIImageLoader::sharedImageLoader();
    // Mostly compared by pointer. At 2 x 2 it also differs from every picture whose size is
    // checked, so it cannot pass for a loaded one.
    std::shared_ptr<UIImage> _placeholder = UIImage::imageWithCGImage(solidPicture(2, 2, { 0, 0, 0, 255 }));
    std::shared_ptr<ViewDelegate> _delegate = std::make_shared<ViewDelegate>();
};

TEST_F(RemoteImageViewTest, TwoViewsShareOneDownloadAndBothShowThePicture)
{
    std::string url = _server.put("view-shared.png", pngData(7, 5));
    auto first = RIImageView::make(_placeholder, _delegate);
    auto second = RIImageView::make(_placeholder, _delegate);
    first->setImageURL(url);
    second->setImageURL(url);
    // The loop has not run yet, so no answer can have come: the placeholder shows from the moment
    // the URL is set.
    EXPECT_EQ(first->image(), _placeholder);
    EXPECT_EQ(_delegate->loaded, 0);

    // One report for each of the two views, since they share the delegate.
    ASSERT_TRUE(pumpUntil([&] { return _delegate->loaded == 2; }));
    EXPECT_TRUE(hasSize(first->image(), 7, 5));
    // The same image object, not two equal ones: the picture is decoded once and handed to both
    // views.
    EXPECT_EQ(first->image(), second->image());
    EXPECT_EQ(_server.requestsFor("view-shared.png"), 1u);

    // Cached now (once the write is done): a new view shows it from within setImageURL and says so.
    ASSERT_TRUE(pumpUntil([&] { return _loader->hasLoadedImageURL(url); }));
    auto third = RIImageView::make(_placeholder, _delegate);
    third->setImageURL(url);
    EXPECT_TRUE(hasSize(third->image(), 7, 5));
    // The third report is already counted with no pumping in between, so it was made inside
    // setImageURL. Callers must expect the delegate to be called before that method returns.
    EXPECT_EQ(_delegate->loaded, 3);
    EXPECT_EQ(_server.requestsFor("view-shared.png"), 1u);

    // An empty URL goes back to the placeholder.
    third->setImageURL("");
    EXPECT_EQ(third->image(), _placeholder);
    EXPECT_EQ(third->imageURL(), "");
}

TEST_F(RemoteImageViewTest, AViewGivenANewURLNeverShowsTheOldPicture)
{
    std::string old = _server.put("view-old.png", pngData(9, 9));
    std::string fresh = _server.put("view-new.png", pngData(3, 4));
    // The old picture is delayed by 200 ms so that, if its load were still tied to the view, it
    // would arrive after the new one and replace it.
    _server->setFault("/app/files/view-old.png", slow(200));
    auto view = RIImageView::make(_placeholder, _delegate);
    view->setImageURL(old);
    view->setImageURL(fresh);

    ASSERT_TRUE(pumpUntil([&] { return _delegate->loaded == 1; }));
    // Waits until the old load is over, whether it finished or was cancelled, then drains the
    // queue. Checking sooner could pass simply because the old picture had not come yet.
    ASSERT_TRUE(pumpUntil([&] { return !_loader->isLoadingImageURL(old); }));
    drainMainQueue();
    EXPECT_TRUE(hasSize(view->image(), 3, 4));
    EXPECT_EQ(_delegate->loaded, 1);
}

TEST_F(RemoteImageViewTest, SettingTheSameURLAgainTellsTheViewOnce)
{
    std::string url = _server.put("view-twice.png", pngData(4, 4));
    auto view = RIImageView::make(_placeholder, _delegate);
    view->setImageURL(url);
    view->setImageURL(url);
    // Waits for the load to end, not for the first report, and then drains the queue, so a second
    // report would have been counted by the time of the check.
    ASSERT_TRUE(pumpUntil([&] { return !_loader->isLoadingImageURL(url); }));
    drainMainQueue();
    EXPECT_EQ(_delegate->loaded, 1);
    EXPECT_TRUE(hasSize(view->image(), 4, 4));
}

TEST_F(RemoteImageViewTest, AFailedLoadKeepsThePlaceholderAndTellsTheDelegate)
{
    // No such file: the stand-in answers with an error page, which is no picture.
    std::string url = _server.url("view-missing.png");
    auto view = RIImageView::make(_placeholder, _delegate);
    view->setImageURL(url);
    ASSERT_TRUE(pumpUntil([&] { return !_delegate->errors.empty(); }));
    // The code is 406 although the server did not send that status: the loader uses it for any
    // body that does not decode as a picture.
    EXPECT_EQ(_delegate->errors[0].code, 406);
    EXPECT_EQ(_delegate->errors[0].domain, "127.0.0.1");
    EXPECT_EQ(view->image(), _placeholder);
    EXPECT_EQ(_delegate->loaded, 0);
}

TEST_F(RemoteImageViewTest, CancellingBeforeTheStartSendsNoRequest)
{
    std::string url = _server.put("view-cancel.png", pngData());
    auto view = RIImageView::make(_placeholder, _delegate);
    view->setImageURL(url);
    view->cancelImageLoad();
    EXPECT_FALSE(_loader->isLoadingImageURL(url));
    // A later load of another URL runs through the loop past the cancelled start time.
    std::string other = _server.put("view-after-cancel.png", pngData(2, 3));
    // Shares the delegate with the cancelled view, so the single report waited for is this one's.
    // Once it has come, the cancelled load would have had its turn as well.
    auto witness = RIImageView::make(_placeholder, _delegate);
    witness->setImageURL(other);
    ASSERT_TRUE(pumpUntil([&] { return _delegate->loaded == 1; }));
    EXPECT_EQ(_server.requestsFor("view-cancel.png"), 0u);
    EXPECT_EQ(view->image(), _placeholder);
}

TEST_F(RemoteImageViewTest, AViewReleasedWhileLoadingIsNotTouched)
{
    std::string url = _server.put("view-released.png", pngData());
    auto view = RIImageView::make(_placeholder, _delegate);
    view->setImageURL(url);
    // Drops the test's only reference while the load is waiting to start.
    view.reset();
    // The request is still sent and runs to its end without the view. Waiting for both makes the
    // zero below mean that the released view was not told, not that nothing happened.
    ASSERT_TRUE(pumpUntil([&] { return _server.requestsFor("view-released.png") == 1 && !_loader->isLoadingImageURL(url); }));
    drainMainQueue();
    EXPECT_EQ(_delegate->loaded, 0);
}

TEST_F(RemoteImageViewTest, AButtonShowsALaterPictureAndTellsItsDelegateButNotForACachedOne)
{
    std::string url = _server.put("button.png", pngData(6, 6));
    auto button = RIImageButton::make(_placeholder, _delegate);
    EXPECT_EQ(button->imageForState(UIControlStateNormal), _placeholder);
    button->setImageURL(url);
    ASSERT_TRUE(pumpUntil([&] { return _delegate->loaded == 1; }));
    EXPECT_TRUE(hasSize(button->imageForState(UIControlStateNormal), 6, 6));

    ASSERT_TRUE(pumpUntil([&] { return _loader->hasLoadedImageURL(url); }));
    auto cached = RIImageButton::make(_placeholder, _delegate);
    cached->setImageURL(url);
    EXPECT_TRUE(hasSize(cached->imageForState(UIControlStateNormal), 6, 6));
    // Still 1: a button given a cached picture shows it at once but does not call its delegate,
    // whereas RIImageView does. Code that relies on the report must treat the two differently.
    EXPECT_EQ(_delegate->loaded, 1);

    auto failing = RIImageButton::make(_placeholder, _delegate);
    failing->setImageURL(_server.url("button-missing.png"));
    // Only the failing button can add an error, so one error in the shared delegate is its own.
    ASSERT_TRUE(pumpUntil([&] { return _delegate->errors.size() == 1; }));
    EXPECT_EQ(failing->imageForState(UIControlStateNormal), _placeholder);
}

// The image manager's extensions.

struct Answer {
    // Null when the load failed; the error is then set. On success it is the other way round.
    std::shared_ptr<UIImage> image;
    std::optional<Error> error;
    // Tells where the picture came from: IMImageCacheSourceNone for a fresh download,
    // IMImageCacheSourceMemory for one already held in memory.
    IMImageCacheSource source;
};

// Inherits the views' set-up, and googletest runs that again for this suite, so the tests here get
// a new server object while the shared manager stays the same for the whole process.
class RemoteImageExtensionTest : public RemoteImageViewTest {
protected:
    // Each call makes a new block, but all of them append to the same list, so a test with several
    // requests tells the answers apart by order, size or source. The block holds a plain pointer
    // to the fixture and must not run after the test has ended.
    IMImageViewCompletedBlock record()
    {
        return [this](std::shared_ptr<UIImage> image, std::optional<Error> error, IMImageCacheSource source) {
            // The list has no lock, so the answers have to come on the thread that reads it.
            EXPECT_TRUE(NSThread::isMainThread());
            _answers.push_back({ std::move(image), std::move(error), source });
        };
    }
    // Covers every request of the shared manager, not only this test's, so a request left running
    // by one test would hold up the next.
    bool managerIdle() { return !IMImageManager::sharedManager()->isRunning(); }
    std::vector<Answer> _answers;
};

TEST_F(RemoteImageExtensionTest, AnImageViewShowsThePlaceholderThenThePicture)
{
    std::string url = _server.put("ext-view.png", pngData(5, 3));
    auto view = UIImageView::make();
    im_setImageWithURL(*view, url, _placeholder, record());
    EXPECT_EQ(view->image(), _placeholder);
    ASSERT_TRUE(pumpUntil([&] { return _answers.size() == 1; }));
    EXPECT_TRUE(hasSize(view->image(), 5, 3));
    EXPECT_EQ(_answers[0].image, view->image());
    EXPECT_FALSE(_answers[0].error);
    EXPECT_EQ(_answers[0].source, IMImageCacheSourceNone);

    // Again, once stored: from memory, before the call returns.
    ASSERT_TRUE(pumpUntil([&] { return managerIdle(); }));
    auto again = UIImageView::make();
    im_setImageWithURL(*again, url, record());
    // Counted without pumping the loop, so the answer came inside the call. It is an ASSERT
    // because the next line reads index 1, which would otherwise be past the end.
    ASSERT_EQ(_answers.size(), 2u);
    EXPECT_EQ(_answers[1].source, IMImageCacheSourceMemory);
    // The memory cache hands back the very object the first view shows.
    EXPECT_EQ(again->image(), view->image());
}

TEST_F(RemoteImageExtensionTest, AnEmptyURLShowsThePlaceholderAndNeverAnswers)
{
    auto view = UIImageView::make();
    // A picture set beforehand makes sure that the call really replaces what the view shows.
    view->setImage(UIImage::imageWithCGImage(solidPicture(3, 3, { 1, 2, 3, 255 })));
    im_setImageWithURL(*view, "", _placeholder, record());
    EXPECT_EQ(view->image(), _placeholder);
    // Gives a wrongly queued answer the chance to arrive before the list is checked.
    drainMainQueue();
    EXPECT_TRUE(_answers.empty());
    EXPECT_TRUE(managerIdle());
}

TEST_F(RemoteImageExtensionTest, AFailedLoadAnswersWithTheErrorAndKeepsThePlaceholder)
{
    auto view = UIImageView::make();
    _server->setFault("/app/files/ext-error.png", DevServerFault { 500, std::nullopt, DevServerFault::Body::Normal, 0, false, -1 });
    im_setImageWithURL(*view, _server.put("ext-error.png", pngData()), _placeholder, IMManagerOptionRetryFailed, record());
    ASSERT_TRUE(pumpUntil([&] { return _answers.size() == 1; }));
    EXPECT_FALSE(_answers[0].image);
    ASSERT_TRUE(_answers[0].error);
    // The manager passes the HTTP status on as the code, even though the body was a proper
    // picture. The shared loader, by contrast, ignores the status and judges the body.
    EXPECT_EQ(_answers[0].error->code, 500);
    EXPECT_EQ(view->image(), _placeholder);
}

TEST_F(RemoteImageExtensionTest, ASecondRequestCancelsTheFirst)
{
    std::string first = _server.put("ext-first.png", pngData(8, 8));
    std::string second = _server.put("ext-second.png", pngData(2, 6));
    // Slowed so that the first load cannot finish before the second call replaces it.
    _server->setFault("/app/files/ext-first.png", slow(150));
    auto view = UIImageView::make();
    im_setImageWithURL(*view, first, _placeholder, record());
    im_setImageWithURL(*view, second, _placeholder, record());
    ASSERT_TRUE(pumpUntil([&] { return _answers.size() == 1; }));
    EXPECT_TRUE(hasSize(_answers[0].image, 2, 6));
    // At most one request: the cancel may come before or after the first one reaches the server,
    // and both are fine. Waiting for the manager to be idle gives a late answer time to show up.
    ASSERT_TRUE(pumpUntil([&] { return managerIdle() && _server.requestsFor("ext-first.png") <= 1; }));
    drainMainQueue();
    EXPECT_EQ(_answers.size(), 1u);
    EXPECT_TRUE(hasSize(view->image(), 2, 6));
}

TEST_F(RemoteImageExtensionTest, AnExplicitCancelStopsTheAnswer)
{
    std::string url = _server.put("ext-cancelled.png", pngData());
    _server->setFault("/app/files/ext-cancelled.png", slow(100));
    auto view = UIImageView::make();
    im_setImageWithURL(*view, url, _placeholder, record());
    // The placeholder was set before the load began and the cancel leaves it in place, as the last
    // check confirms.
    im_cancelCurrentImageLoad(*view);
    im_cancelCurrentImageLoad(*view); // nothing left to cancel
    ASSERT_TRUE(pumpUntil([&] { return managerIdle(); }));
    drainMainQueue();
    EXPECT_TRUE(_answers.empty());
    EXPECT_EQ(view->image(), _placeholder);
}

TEST_F(RemoteImageExtensionTest, ARequestCancelledBeforeItsCacheLookupLeavesNothingRunning)
{
    // A cache and manager of the test's own, so blocking the queue does not touch the shared ones
    // and isRunning speaks of this request alone.
    auto cache = IMImageCache::initWithNamespace("cancel-before-lookup");
    auto manager = IMImageManager::make(cache);
    // Keep the cache's queue busy so the lookup is still waiting when the cancel comes.
    bool release = false;
    std::mutex lock;
    std::condition_variable released;
    // Takes its variables by reference, so the test must not end before this job has. The call to
    // diskImageExistsWithKey further down sees to that as well.
    cache->ioQueue()->async([&] {
        std::unique_lock guard(lock);
        // The predicate covers both a wake-up without cause and a release that came before the
        // wait began. The time limit frees the queue even if the test never gets as far as
        // releasing it.
        released.wait_for(guard, hangGuard, [&] { return release; });
    });
    bool answered = false;
    auto operation = manager->downloadWithURL(_server.put("ext-lookup.png", pngData()), 0, nullptr,
        [&](std::shared_ptr<UIImage>, std::optional<Error>, IMImageCacheSource, bool) { answered = true; });
    EXPECT_TRUE(manager->isRunning());
    operation->cancel();
    // The cancel itself takes the request off the manager's list. Were that left to the lookup,
    // which is still blocked here, the manager would go on reporting work.
    EXPECT_FALSE(manager->isRunning());
    {
        // Changed under the lock so that the waiting job cannot check the flag, miss the change
        // and then sleep through the notification.
        std::lock_guard guard(lock);
        release = true;
    }
    released.notify_all();
    cache->diskImageExistsWithKey("none"); // waits for the queue
    drainMainQueue();
    EXPECT_FALSE(answered);
    // Checked again because the blocked lookup has now had its turn: finding its request
    // cancelled, it must neither put it back nor go on to a download.
    EXPECT_FALSE(manager->isRunning());
    EXPECT_EQ(_server.requestsFor("ext-lookup.png"), 0u);
}

TEST_F(RemoteImageExtensionTest, AViewReleasedWhileLoadingIsNotTouched)
{
    std::string url = _server.put("ext-released.png", pngData());
    _server->setFault("/app/files/ext-released.png", slow(50));
    auto view = UIImageView::make();
    im_setImageWithURL(*view, url, _placeholder, record());
    view.reset();
    // The load did reach the server, so the empty list below shows that the answer was withheld
    // from the released view, not that no load took place.
    ASSERT_TRUE(pumpUntil([&] { return _server.requestsFor("ext-released.png") == 1 && managerIdle(); }));
    drainMainQueue();
    EXPECT_TRUE(_answers.empty());
}

TEST_F(RemoteImageExtensionTest, AnimationFramesComeInFinishOrderAfterTheExistingOnes)
{
    std::string late = _server.put("ext-frame-late.png", pngData(4, 1));
    std::string early = _server.put("ext-frame-early.png", pngData(1, 4));
    _server->setFault("/app/files/ext-frame-late.png", slow(200));
    auto view = UIImageView::make();
    view->setAnimationImages({ _placeholder });
    // Three URLs, of which the last has no file. A failed load adds no frame and leaves no gap.
    im_setAnimationImagesWithURLs(*view, { late, early, _server.url("ext-frame-missing.png") });
    // One frame was there before and two of the three loads succeed: 1 + 2 = 3.
    ASSERT_TRUE(pumpUntil([&] { return view->animationImages().size() == 3; }));
    // The failing load may still be running when the third frame arrives, so the count is checked
    // again once everything has ended.
    ASSERT_TRUE(pumpUntil([&] { return managerIdle(); }));
    drainMainQueue();
    const auto& frames = view->animationImages();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], _placeholder);
    // The 1 x 4 picture was listed second but finished first, as the other was held back by 200
    // ms. Callers cannot rely on the order of the URLs.
    EXPECT_TRUE(hasSize(frames[1], 1, 4));
    EXPECT_TRUE(hasSize(frames[2], 4, 1));
    EXPECT_TRUE(view->isAnimating());
}

TEST_F(RemoteImageExtensionTest, CancellingAnAnimationLoadAddsNoFrames)
{
    std::string url = _server.put("ext-frame-cancelled.png", pngData());
    _server->setFault("/app/files/ext-frame-cancelled.png", slow(100));
    auto view = UIImageView::make();
    im_setAnimationImagesWithURLs(*view, { url });
    // Loads of animation frames have a cancel call of their own, apart from the one for the view's
    // single image.
    im_cancelCurrentArrayLoad(*view);
    ASSERT_TRUE(pumpUntil([&] { return managerIdle(); }));
    drainMainQueue();
    EXPECT_TRUE(view->animationImages().empty());
}

TEST_F(RemoteImageExtensionTest, AButtonHasOneRequestForAllItsImages)
{
    std::string image = _server.put("ext-button-image.png", pngData(3, 3));
    std::string background = _server.put("ext-button-background.png", pngData(9, 2));
    _server->setFault("/app/files/ext-button-image.png", slow(150));
    auto button = UIButton::make();
    im_setImageWithURL(*button, image, UIControlStateHighlighted, _placeholder, record());
    EXPECT_EQ(button->imageForState(UIControlStateHighlighted), _placeholder);
    // Another state and another kind of image, yet this cancels the highlighted image's load,
    // still held back by its 150 ms delay. Starting two loads on one button leaves only the later
    // one.
    im_setBackgroundImageWithURL(*button, background, UIControlStateNormal, record());
    ASSERT_TRUE(pumpUntil([&] { return _answers.size() == 1; }));
    EXPECT_TRUE(hasSize(button->backgroundImageForState(UIControlStateNormal), 9, 2));
    ASSERT_TRUE(pumpUntil([&] { return managerIdle(); }));
    drainMainQueue();
    EXPECT_EQ(_answers.size(), 1u);
    // The cancelled load put nothing in place of its placeholder.
    EXPECT_EQ(button->imageForState(UIControlStateHighlighted), _placeholder);

    // The image of a state, then an explicit cancel of a running one.
    im_setImageWithURL(*button, background, UIControlStateSelected);
    // This request was given no completion block, so the picture itself is the only thing to wait
    // for and the answer count stays at 1.
    ASSERT_TRUE(pumpUntil([&] { return hasSize(button->imageForState(UIControlStateSelected), 9, 2); }));
    // The image's file still has its 150 ms delay, and its first load was cancelled, so this one
    // is still running when the next line cancels it.
    im_setImageWithURL(*button, image, UIControlStateDisabled, _placeholder, record());
    im_cancelCurrentImageLoad(*button);
    ASSERT_TRUE(pumpUntil([&] { return managerIdle(); }));
    drainMainQueue();
    EXPECT_EQ(_answers.size(), 1u);
    EXPECT_EQ(button->imageForState(UIControlStateDisabled), _placeholder);
}

} // namespace
