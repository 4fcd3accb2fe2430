// The album of an activity. TRAlbumTabBarController (nib "TRAlbumTabBarController") switches, by
// the segmented title "全部相片" / "我上传的", between two grids of thumbnails
// (TRActivityAlbumViewController, nib "TRActivityAlbumViewController"): every photo of the
// activity (the official ones, then each member's uploads) and the signed-in member's uploads.
// Both are rebuilt each time the album comes on screen, so photos uploaded meanwhile show up. A
// tap opens the photo browser at that photo; a browser is used once, so a later tap makes a new
// one. Album lists that are not arrays and addresses that are not text are skipped.
// TRAlbumDevelopingViewController: the placeholder announcing the album to come (no code opens it).
#pragma once

#include "DataModel/Activity.h"
#include "Libraries/PhotoBrowser/PBPhoto.h"
#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UITabBarController.h"
#include "ViewController/Activity/TROutlet.h"
#include "Widgets/TRRIImageView.h"
#include "Widgets/TRSegmentalView.h"

#include <string>
#include <vector>

class TRActivityAlbumCell : public UICollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRActivityAlubumCellIdentifier";
    static std::shared_ptr<TRActivityAlbumCell> make(CGRect frame = CGRectZero);

    const std::string& imageURL() const { return _imageURL; }
    void setImageURL(std::string url) { _imageURL = std::move(url); }
    void awakeFromNib() override;
    void updateCellContent();

    TR_OUTLET(TRRIImageView, imageView, ImageView)

protected:
    TRActivityAlbumCell() = default;

private:
    std::string _imageURL;
};

class TRActivityAlbumViewController : public UIViewController,
                                      public UIImagePickerControllerDelegate,
                                      public UICollectionViewDataSource,
                                      public UICollectionViewDelegateFlowLayout,
                                      public PBPhotoBrowserDelegate {
public:
    static std::shared_ptr<TRActivityAlbumViewController> make();

    const std::vector<std::string>& imageURLs() const { return _imageURLs; }
    void setImageURLs(std::vector<std::string> urls) { _imageURLs = std::move(urls); }
    const std::shared_ptr<PBPhotoBrowser>& browser() const { return _browser; }
    const std::vector<std::shared_ptr<PBPhoto>>& photos() const { return _photos; }

    void viewDidLoad() override;
    void setupBackground();
    void setupCollectionView();
    void setupBrowser();
    void takePhoto() { }
    void selectLocalPhoto() { }

    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*, NSIndexPath) override;
    std::optional<UIEdgeInsets> collectionViewLayoutInsetForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long) override;
    std::optional<CGFloat> collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long) override;
    std::optional<CGFloat> collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long) override;
    std::optional<CGSize> collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView*, UICollectionViewLayout*, long) override;
    std::optional<CGSize> collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView*, UICollectionViewLayout*, long) override;

    std::optional<size_t> numberOfPhotosInPhotoBrowser(PBPhotoBrowser* browser) override;
    std::shared_ptr<PBPhotoProtocol> photoBrowserPhotoAtIndex(PBPhotoBrowser* browser, size_t index) override;
    bool answersThumbPhotoAtIndex() const override { return true; }
    std::shared_ptr<PBPhotoProtocol> photoBrowserThumbPhotoAtIndex(PBPhotoBrowser* browser, size_t index) override;

    TR_OUTLET(UICollectionView, collectionView, CollectionView)

protected:
    TRActivityAlbumViewController() = default;

private:
    void makeBrowser();
    std::vector<std::string> _imageURLs;
    std::shared_ptr<PBPhotoBrowser> _browser;
    std::vector<std::shared_ptr<PBPhoto>> _photos;
    bool _browserShown { false };
};

class TRAlbumTabBarController : public UITabBarController, public TRSegmentalViewDelegate {
public:
    static std::shared_ptr<TRAlbumTabBarController> make();

    const std::string& activityID() const { return _activityID; }
    void setActivityID(std::string activityID) { _activityID = std::move(activityID); }
    const std::shared_ptr<TRActivityAlbumViewController>& allImagesController() const { return _allImagesController; }
    const std::shared_ptr<TRActivityAlbumViewController>& myImagesController() const { return _myImagesController; }
    const std::shared_ptr<Activity>& activity() const { return _activity; }
    const std::shared_ptr<TRSegmentalView>& segmentalView() const { return _segmentalView; }

    // Every photo: the official ones in order, then each member's uploads.
    static std::vector<std::string> allImageURLs(const Value& officialAlbum, const Value& albumInfo);
    // One member's uploads (none when the member uploaded nothing).
    static std::vector<std::string> imageURLsOfUser(const Value& albumInfo, const std::string& userID);

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void setupData();
    void setupBackground();
    void setupNavigationController();
    void setupAlbumViewControllers();
    void back();
    void segmentalViewValueDidChange(TRSegmentalView* view) override;

protected:
    TRAlbumTabBarController() = default;

private:
    std::string _activityID;
    std::shared_ptr<TRActivityAlbumViewController> _allImagesController;
    std::shared_ptr<TRActivityAlbumViewController> _myImagesController;
    std::shared_ptr<Activity> _activity;
    std::shared_ptr<TRSegmentalView> _segmentalView;
};

class TRAlbumDevelopingViewController : public UIViewController {
public:
    static std::shared_ptr<TRAlbumDevelopingViewController> make();
    void viewDidLoad() override;
    void setupBackground();

protected:
    TRAlbumDevelopingViewController() = default;
};
