/*
 * Collects the photo addresses of one activity and shows them as two thumbnail grids with a photo
 * browser behind each. The album controller needs its activity ID before its view loads; on every
 * appearance it fetches the activity again, builds two address lists and hands each to a new grid
 * controller. A grid turns its addresses into photo objects when it loads, and those objects feed
 * both the item count and the browser, while the cells read the addresses themselves. The
 * segmented title only changes the selected tab index.
 */
#include "ViewController/Activity/TRAlbumTabBarController.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITabBar.h"
#include "Shell/TRUtility.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityAlbumCell, UICollectionViewCell);
TARVO_REGISTER_CLASS(TRActivityAlbumViewController, UIViewController);
TARVO_REGISTER_CLASS(TRAlbumTabBarController, UITabBarController);
TARVO_REGISTER_CLASS(TRAlbumDevelopingViewController, UIViewController);

namespace {
// Paper over leather in a frame, sent to the back.
void layBackground(UIView& view, CGRect frame)
{
    auto paper = UIImageView::make(frame);
    if (auto image = UIImage::imageNamed("bg_paper_content2"))
        paper->setImage(image->stretchableImageWithLeftCapWidth(13, 7));
    auto leather = UIImageView::make(frame);
    if (auto image = UIImage::imageNamed("bg_leather_body"))
        leather->setImage(image->stretchableImageWithLeftCapWidth(160, 200));
    view.addSubview(paper);
    view.sendSubviewToBack(paper.get());
    view.addSubview(leather);
    view.sendSubviewToBack(leather.get());
}
void appendStrings(std::vector<std::string>& urls, const Value& list)
{
    if (!list.isArray())
        return;
    for (auto& url : *list.array())
        if (url.isString())
            urls.push_back(url.stringValue());
}
}

// The cell.

std::shared_ptr<TRActivityAlbumCell> TRActivityAlbumCell::make(CGRect frame)
{
    auto cell = std::shared_ptr<TRActivityAlbumCell>(new TRActivityAlbumCell());
    cell->initWithFrame(frame);
    return cell;
}

// Runs for cells loaded from the nib; one built with make() does not get the white background from
// here.
void TRActivityAlbumCell::awakeFromNib()
{
    UICollectionViewCell::awakeFromNib();
    setBackgroundColor(UIColor::whiteColor());
}

// Reads the stored address, so setImageURL has to come first. Aspect fill scales the photo to
// cover the whole tile without distortion, so its longer side can run past the edges.
void TRActivityAlbumCell::updateCellContent()
{
    auto image = imageView();
    if (!image)
        return;
    image->setPlaceholderImage(nullptr);
    image->setImageURL(_imageURL);
    image->setContentMode(UIViewContentModeScaleAspectFill);
}

// One grid.

std::shared_ptr<TRActivityAlbumViewController> TRActivityAlbumViewController::make()
{
    auto controller = std::shared_ptr<TRActivityAlbumViewController>(new TRActivityAlbumViewController());
    controller->initWithNibName("TRActivityAlbumViewController");
    return controller;
}

// The address list must be set by now: setupBrowser turns it into photo objects here, and a later
// setImageURLs does not refresh them.
void TRActivityAlbumViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setupBackground();
    setupCollectionView();
    setupBrowser();
}

void TRActivityAlbumViewController::setupBackground()
{
    // Starts below the 64 points of status bar and navigation bar and reaches the bottom edge: on
    // a 568-point screen the height is 568 - 44 - 20 = 504, and 64 + 504 = 568.
    layBackground(*view(), CGRect { 0, 64, 320, UIScreen::mainScreen()->bounds().size.height - 44 - 20 });
}

void TRActivityAlbumViewController::setupCollectionView()
{
    auto grid = collectionView();
    if (!grid)
        return;
    auto self = std::static_pointer_cast<TRActivityAlbumViewController>(sharedController());
    grid->setBackgroundColor(UIColor::clearColor());
    grid->setDataSource(self);
    grid->setDelegate(self);
    grid->setCollectionViewLayout(UICollectionViewFlowLayout::make());
    grid->registerNib(UINib::nibWithNibName("TRActivityAlbumCell"), TRActivityAlbumCell::kReuseIdentifier);
}

void TRActivityAlbumViewController::setupBrowser()
{
    // Clearing first keeps a second call from doubling the photos. They stay in address order, so
    // item n of the grid is photo n of the browser.
    _photos.clear();
    for (auto& url : _imageURLs) {
        auto photo = PBPhoto::photoWithURL(url);
        photo->setCaption("");
        _photos.push_back(photo);
    }
    makeBrowser();
}

// Replaces the browser with a fresh one at photo 0 and clears the shown flag. _photos is left
// alone, since the browser asks for photos through the delegate methods below.
void TRActivityAlbumViewController::makeBrowser()
{
    _browser = PBPhotoBrowser::initWithDelegate(std::static_pointer_cast<TRActivityAlbumViewController>(sharedController()));
    _browser->setDisplayActionButton(false);
    _browser->setDisplayNavArrows(false);
    _browser->setDisplaySelectionButtons(false);
    _browser->setAlwaysShowControls(false);
    _browser->setZoomPhotosToFill(true);
    _browser->setEnableGrid(false);
    _browser->setStartOnGrid(false);
    _browser->setEnableSwipeToDismiss(true);
    _browser->setCurrentPhotoIndex(0);
    _browserShown = false;
}

long TRActivityAlbumViewController::collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section)
{
    (void)collectionView;
    return section == 0 ? long(_photos.size()) : 0;
}

std::shared_ptr<UICollectionViewCell> TRActivityAlbumViewController::collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<TRActivityAlbumCell>(collectionView->dequeueReusableCellWithReuseIdentifier(TRActivityAlbumCell::kReuseIdentifier, indexPath));
    if (!cell)
        return collectionView->dequeueReusableCellWithReuseIdentifier(TRActivityAlbumCell::kReuseIdentifier, indexPath);
    // The item count comes from _photos but the address from _imageURLs, and setImageURLs can
    // change the second alone, so the index is checked against both.
    if (indexPath.item() >= 0 && size_t(indexPath.item()) < _photos.size() && size_t(indexPath.item()) < _imageURLs.size())
        cell->setImageURL(_imageURLs[size_t(indexPath.item())]);
    cell->updateCellContent();
    return cell;
}

void TRActivityAlbumViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath)
{
    (void)collectionView;
    // A browser that has been shown cannot be pushed again: a new one opens instead.
    if (_browserShown || !_browser)
        makeBrowser();
    // Set after a possible rebuild, because makeBrowser puts the index back to 0. The lower bound
    // keeps a negative item from turning into a huge size_t.
    _browser->setCurrentPhotoIndex(size_t(std::max<long>(indexPath.item(), 0)));
    _browserShown = true;
    if (auto navigation = navigationController())
        navigation->pushViewController(_browser, true);
}

std::optional<CGSize> TRActivityAlbumViewController::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*, NSIndexPath)
{
    // Three squares fill a 320-point row together with the insets and gaps below: 2 * 7.5 + 3 *
    // 100 + 2 * 2.5 = 320.
    return CGSize { 100, 100 };
}

std::optional<UIEdgeInsets> TRActivityAlbumViewController::collectionViewLayoutInsetForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    return UIEdgeInsets { 7.5, 7.5, 7.5, 7.5 };
}

std::optional<CGFloat> TRActivityAlbumViewController::collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    return 2.5;
}

std::optional<CGFloat> TRActivityAlbumViewController::collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    return 2.5;
}

std::optional<CGSize> TRActivityAlbumViewController::collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView*, UICollectionViewLayout*, long)
{
    return CGSize { 320, 0 };
}

std::optional<CGSize> TRActivityAlbumViewController::collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView*, UICollectionViewLayout*, long)
{
    return CGSize { 320, 0 };
}

std::optional<size_t> TRActivityAlbumViewController::numberOfPhotosInPhotoBrowser(PBPhotoBrowser* browser)
{
    (void)browser;
    return _photos.size();
}

std::shared_ptr<PBPhotoProtocol> TRActivityAlbumViewController::photoBrowserPhotoAtIndex(PBPhotoBrowser* browser, size_t index)
{
    (void)browser;
    // An index past the end gives a null photo instead of a read outside the vector.
    return index < _photos.size() ? _photos[index] : nullptr;
}

std::shared_ptr<PBPhotoProtocol> TRActivityAlbumViewController::photoBrowserThumbPhotoAtIndex(PBPhotoBrowser* browser, size_t index)
{
    return photoBrowserPhotoAtIndex(browser, index);
}

// The album.

std::shared_ptr<TRAlbumTabBarController> TRAlbumTabBarController::make()
{
    auto controller = std::shared_ptr<TRAlbumTabBarController>(new TRAlbumTabBarController());
    controller->initWithNibName("TRAlbumTabBarController");
    return controller;
}

// Duplicates stay, and members come in the order the dictionary yields them. With official [a, b]
// and members u1: [c] and u2: [a], visited in that order, the result is a, b, c, a.
std::vector<std::string> TRAlbumTabBarController::allImageURLs(const Value& officialAlbum, const Value& albumInfo)
{
    std::vector<std::string> urls;
    appendStrings(urls, officialAlbum);
    if (albumInfo.isDictionary())
        for (auto& [user, list] : *albumInfo.dictionary())
            appendStrings(urls, list);
    return urls;
}

std::vector<std::string> TRAlbumTabBarController::imageURLsOfUser(const Value& albumInfo, const std::string& userID)
{
    std::vector<std::string> urls;
    // The check comes first because the lookup by user ID makes sense only on a dictionary.
    if (albumInfo.isDictionary())
        appendStrings(urls, albumInfo[userID]);
    return urls;
}

void TRAlbumTabBarController::viewDidLoad()
{
    UITabBarController::viewDidLoad();
    tabBar()->setHidden(true);
    setupData();
    setupBackground();
    setupNavigationController();
}

void TRAlbumTabBarController::viewDidAppear(bool animated)
{
    UITabBarController::viewDidAppear(animated);
    setupAlbumViewControllers();
}

void TRAlbumTabBarController::setupData()
{
    _activity = TRDataCenter::mainCenter()->activityWithIdentifier(_activityID);
}

void TRAlbumTabBarController::setupBackground()
{
    view()->setBackgroundColor(UIColor::whiteColor());
    layBackground(*view(), CGRect { 0, 0, 320, UIScreen::mainScreen()->bounds().size.height });
}

void TRAlbumTabBarController::setupNavigationController()
{
    // The insets keep 32 points at the top and 12 at each side of the bar image from stretching.
    if (auto navigation = navigationController())
        if (auto bar = UIImage::imageNamed("bg_leather_titile"))
            navigation->navigationBar()->setBackgroundImage(
                bar->resizableImageWithCapInsets(UIEdgeInsets { 32, 12, 0, 12 }, UIImageResizingModeStretch), UIBarMetricsDefault);
    auto bundle = NSBundle::mainBundle();
    // The titles stand in the same order as the grids in setupAlbumViewControllers, because the
    // segment index is used unchanged as the tab index.
    _segmentalView = TRSegmentalView::initWithTitles({ bundle->localizedStringForKey("全部相片", "", ""), bundle->localizedStringForKey("我上传的", "", "") });
    _segmentalView->setDelegate(std::static_pointer_cast<TRAlbumTabBarController>(sharedController()));
    navigationItem()->setTitleView(_segmentalView);
    TRScreenChrome::setBackButton(std::static_pointer_cast<TRAlbumTabBarController>(sharedController()), &TRAlbumTabBarController::back);
}

// Both grid controllers are new on each call, so a pointer read earlier from allImagesController()
// or myImagesController() no longer names the grid in the tabs. When no activity is found, default
// Values stand in for its lists.
void TRAlbumTabBarController::setupAlbumViewControllers()
{
    _activity = TRDataCenter::mainCenter()->activityWithIdentifier(_activityID);
    Value official = _activity ? _activity->officialAlbumArray() : Value();
    Value album = _activity ? _activity->albumInfo() : Value();
    _allImagesController = TRActivityAlbumViewController::make();
    // Given before the grid's view loads, since the grid builds its photos from the addresses at
    // that point.
    _allImagesController->setImageURLs(allImageURLs(official, album));
    _allImagesController->setHidesBottomBarWhenPushed(true);
    _myImagesController = TRActivityAlbumViewController::make();
    _myImagesController->setImageURLs(imageURLsOfUser(album, TRUtility::loggedinUserID()));
    _myImagesController->setHidesBottomBarWhenPushed(true);
    // Read before the children are replaced, so that the chosen grid survives the rebuild; a value
    // of 2 or more falls back to the first grid.
    unsigned long selected = selectedIndex();
    setViewControllers({ _allImagesController, _myImagesController });
    setSelectedIndex(selected < 2 ? selected : 0);
}

void TRAlbumTabBarController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRAlbumTabBarController::segmentalViewValueDidChange(TRSegmentalView* view)
{
    setSelectedIndex(view->selectedIndex());
}

// The placeholder.

std::shared_ptr<TRAlbumDevelopingViewController> TRAlbumDevelopingViewController::make()
{
    auto controller = std::shared_ptr<TRAlbumDevelopingViewController>(new TRAlbumDevelopingViewController());
    controller->initWithNibName("TRAlbumDevelopingViewController");
    return controller;
}

void TRAlbumDevelopingViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setupBackground();
}

void TRAlbumDevelopingViewController::setupBackground()
{
    view()->setBackgroundColor(UIColor::blackColor());
    // Here the frame starts at 0 and the height leaves out 64 points, which gives 504 on a
    // 568-point screen.
    layBackground(*view(), CGRect { 0, 0, 320, UIScreen::mainScreen()->bounds().size.height - 64 });
    auto coming = UIImageView::make(CGRect { 0, 60, 320, 242 });
    coming->setImage(UIImage::imageNamed("img_coming"));
    view()->addSubview(coming);
}
