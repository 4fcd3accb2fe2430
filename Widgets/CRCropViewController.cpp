/*
 * Records the crop settings a caller gives and forwards them to the crop view, which exists only
 * once loadView has run. Setters called before that just store the value; viewDidLoad then hands
 * over the image, and viewDidAppear the ratio, rectangle and keep-ratio flag. After that the bar
 * buttons drive it: Done passes the crop view's rendered image to the delegate, Cancel passes only
 * a notice, and the toolbar item opens a sheet whose chosen index becomes a new crop ratio or
 * rectangle.
 */
#include "Widgets/CRCropViewController.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Widgets/CRCropView.h"

namespace {
// The position in this list is what the switch in actionSheetClickedButtonAtIndex goes by, so
// reorder or extend both together. The strings double as lookup keys and as the fallback titles.
const char* const kRatioKeys[] = { "Original", "Square", "3 x 2", "3 x 5", "4 x 3", "4 x 6", "5 x 7", "8 x 10", "16 x 9" };

// An all-zero rectangle stands for "not set". One with an origin but no size still counts as set.
bool isZero(CGRect r) { return r.origin.x == 0 && r.origin.y == 0 && r.size.width == 0 && r.size.height == 0; }

// The sheet leaves a one-point seam between its rows, through which the photo and the grid under
// the dimming showed. Each run of touching rows gets an opaque backing, so the seams read as rules.
void backSheetRows(UIActionSheet& sheet)
{
    // Runs of touching rows, in the view that holds them, get an opaque grey backing, so the
    // point between two rows reads as a separator. It follows the rows' width when a turn lays
    // the sheet out again.
    struct Run {
        // Not owned; used only while this call runs.
        UIView* holder;
        CGRect frame;
        int rows;
    };
    // Frames and superviews are read as they are now, so the sheet must already be laid out when
    // this is called.
    std::vector<Run> runs;
    for (auto& row : sheet.buttonViews()) {
        UIView* holder = row->superview().get();
        CGRect frame = row->frame();
        // A row joins the last run when it has the same parent and left edge and starts at most
        // one point below it. With a run ending at y 44, a row at 45 joins and one at 52 starts a
        // new run.
        if (!runs.empty() && runs.back().holder == holder && frame.origin.y - CGRectGetMaxY(runs.back().frame) <= 1
            && frame.origin.x == runs.back().frame.origin.x) {
            runs.back().frame = CGRectUnion(runs.back().frame, frame);
            ++runs.back().rows;
        } else {
            runs.push_back({ holder, frame, 1 });
        }
    }
    for (auto& run : runs) {
        // A single row has no seam to cover.
        if (run.rows < 2 || !run.holder)
            continue;
        auto backing = UIView::make(run.frame);
        backing->setBackgroundColor(UIColor::colorWithWhite(0.8, 1));
        backing->setUserInteractionEnabled(false);
        backing->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        // Index 0 puts the backing behind the rows, so it shows only through the gaps.
        run.holder->insertSubviewAtIndex(backing, 0);
    }
}
}

// viewDidLoad and constrain call shared_from_this, which needs a shared pointer to own the
// controller; the private constructor leaves this as the way to get one.
std::shared_ptr<CRCropViewController> CRCropViewController::make()
{
    return std::shared_ptr<CRCropViewController>(new CRCropViewController());
}

std::shared_ptr<NSBundle> CRCropViewController::bundle()
{
    // The result of the first lookup is kept for the life of the process, a null one included;
    // localized then returns its keys unchanged.
    static const std::shared_ptr<NSBundle> opened = [] {
        auto path = NSBundle::mainBundle()->pathForResource("CRCropEditor", "bundle");
        return path ? NSBundle::bundleWithPath(*path) : nullptr;
    }();
    return opened;
}

std::string CRCropViewController::localized(const std::string& key)
{
    auto strings = bundle();
    return strings ? strings->localizedStringForKey(key, "", "Localizable") : key;
}

void CRCropViewController::loadView()
{
    auto root = UIView::make(UIScreen::mainScreen()->bounds());
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->setBackgroundColor(UIColor::blackColor());
    _cropView = CRCropView::make(root->bounds());
    _cropView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(_cropView);
    setView(root);
}

void CRCropViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<CRCropViewController>(shared_from_this());
    auto navigation = navigationController();
    if (navigation) {
        // The toolbar of this kit is always opaque.
        navigation->navigationBar()->setTranslucent(false);
    }
    auto cancelItem = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemCancel);
    cancelItem->setTarget(self, &CRCropViewController::cancel);
    navigationItem()->setLeftBarButtonItem(cancelItem);
    auto doneItem = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemDone);
    doneItem->setTarget(self, &CRCropViewController::done);
    navigationItem()->setRightBarButtonItem(doneItem);
    // Toolbar items set before the view loads are kept, and the ratio button is then not added.
    if (toolbarItems().empty()) {
        auto constrainItem = UIBarButtonItem::withTitle(localized("Constrain"), UIBarButtonItemStyleBordered);
        constrainItem->setTarget(self, &CRCropViewController::constrain);
        setToolbarItems({ UIBarButtonItem::withSystemItem(UIBarButtonSystemItemFlexibleSpace), constrainItem,
            UIBarButtonItem::withSystemItem(UIBarButtonSystemItemFlexibleSpace) });
    }
    // The flag is read only here, so setToolbarHidden has to be called before the view loads to
    // have an effect.
    if (navigation)
        navigation->setToolbarHidden(_toolbarHidden);
    _cropView->setImage(_image);
}

void CRCropViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // The crop view has its final size only now.
    if (_cropAspectRatio != 0)
        setCropAspectRatio(_cropAspectRatio);
    // At most one of the two rectangles is set, as each setter clears the other. The ratio goes
    // first because setCropRect works relative to the crop area that the ratio may have changed.
    if (!isZero(_cropRect))
        setCropRect(_cropRect);
    if (!isZero(_imageCropRect))
        setImageCropRect(_imageCropRect);
    setKeepingCropAspectRatio(_keepingCropAspectRatio);
}

void CRCropViewController::setImage(std::shared_ptr<UIImage> image)
{
    _image = std::move(image);
    if (_cropView)
        _cropView->setImage(_image);
}

void CRCropViewController::setKeepingCropAspectRatio(bool keeping)
{
    _keepingCropAspectRatio = keeping;
    if (_cropView)
        _cropView->setKeepingCropAspectRatio(keeping);
}

void CRCropViewController::setCropAspectRatio(float ratio)
{
    _cropAspectRatio = ratio;
    if (_cropView)
        _cropView->setCropAspectRatio(ratio);
}

void CRCropViewController::setCropRect(CGRect rect)
{
    // The rectangle is stored as given, before the offset below, so that viewDidAppear can apply
    // it against the final crop area.
    _cropRect = rect;
    _imageCropRect = CGRectZero;
    if (!_cropView)
        return;
    // Relative to the current crop area, and never larger than it.
    CGRect current = _cropView->cropRect();
    // With a current area of {20, 37, 280, 400}, a rect of {10, 10, 300, 200} becomes {30, 47,
    // 280, 200}.
    _cropView->setCropRect({ rect.origin.x + current.origin.x, rect.origin.y + current.origin.y,
        std::min(current.size.width, rect.size.width), std::min(current.size.height, rect.size.height) });
}

void CRCropViewController::setImageCropRect(CGRect rect)
{
    _imageCropRect = rect;
    _cropRect = CGRectZero;
    if (_cropView)
        _cropView->setImageCropRect(rect);
}

void CRCropViewController::resetCropRect()
{
    if (_cropView)
        _cropView->resetCropRect();
}

void CRCropViewController::resetCropRectAnimated(bool animated)
{
    if (_cropView)
        _cropView->resetCropRectAnimated(animated);
}

void CRCropViewController::cancel(UIBarButtonItem*)
{
    if (auto listener = delegate())
        listener->cropViewControllerDidCancel(this);
}

void CRCropViewController::done(UIBarButtonItem*)
{
    // The strong reference keeps the delegate alive through the call, and without a delegate the
    // full-resolution render is skipped.
    auto listener = delegate();
    if (!listener)
        return;
    listener->cropViewControllerDidFinishCroppingImage(this, _cropView->croppedImage());
}

void CRCropViewController::constrain(UIBarButtonItem*)
{
    std::vector<std::string> titles;
    for (auto key : kRatioKeys)
        titles.push_back(localized(key));
    _actionSheet = UIActionSheet::make("", std::static_pointer_cast<CRCropViewController>(shared_from_this()), localized("Cancel"), "", titles);
    // Without a navigation controller the sheet is built but not shown. The backing comes after
    // showing, since it relies on the rows' frames.
    if (auto navigation = navigationController()) {
        _actionSheet->showFromToolbar(navigation->toolbar());
        backSheetRows(*_actionSheet);
    }
}

void CRCropViewController::actionSheetClickedButtonAtIndex(UIActionSheet*, long buttonIndex)
{
    // Choices made through setCropAspectRatio centre the new area, while those made through
    // setCropRect start from the current origin and do not ask for centring.
    CGRect c = _cropView->cropRect();
    switch (buttonIndex) {
    case 0: {
        CGSize size = _image ? _image->size() : CGSizeZero;
        if (size.width <= 0 || size.height <= 0)
            break;
        // The longer image side keeps the crop area's current length and the other follows. For a
        // 600 x 800 image and a crop 400 high, the width becomes 300; for 800 x 600 and a crop 280
        // wide, the height becomes 210.
        if (size.width < size.height)
            _cropView->setCropRect({ c.origin.x, c.origin.y, size.width / size.height * c.size.height, c.size.height });
        else
            _cropView->setCropRect({ c.origin.x, c.origin.y, c.size.width, size.height / size.width * c.size.width });
        break;
    }
    case 1: _cropView->setCropAspectRatio(1.0); break;
    case 2: _cropView->setCropAspectRatio(2.0f / 3.0f); break;
    case 3: _cropView->setCropAspectRatio(0.6f); break;
    // The width stays and the height is derived: 280 wide gives 210 here, and 157.5 in case 8.
    case 4: _cropView->setCropRect({ c.origin.x, c.origin.y, c.size.width, c.size.width * 0.75f }); break;
    case 5: _cropView->setCropAspectRatio(2.0f / 3.0f); break;
    case 6: _cropView->setCropAspectRatio(5.0f / 7.0f); break;
    case 7: _cropView->setCropAspectRatio(0.8f); break;
    case 8: _cropView->setCropRect({ c.origin.x, c.origin.y, c.size.width, c.size.width * 0.5625f }); break;
    // Any other index leaves the crop area as it is.
    default: break;
    }
}
