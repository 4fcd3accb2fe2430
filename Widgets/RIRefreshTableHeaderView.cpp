/*
 * Builds the strip's labels, arrow and spinner and moves them between the normal, pulling and
 * loading states. While the finger drags, the scroll callback compares the content offset with the
 * trigger offset and flips the arrow; the end of the drag decides whether to ask the delegate for
 * a refresh and enter loading. The owner later reports completion, which closes the inset and
 * returns to normal. setState keeps the status text, arrow and spinner in step, and the stored
 * state decides how the scroll callback treats the table's inset.
 */
#include "Widgets/RIRefreshTableHeaderView.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/CATransaction.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Widgets/TRWidgetImages.h"

#include <cmath>

namespace {
// The three status texts double as lookup keys in localized(), so rewording one also means
// changing any matching entry in the string tables. The last-updated format below is used as it
// stands.
const char* const kPullingText = "释放以刷新...";
const char* const kNormalText = "继续下拉以刷新...";
const char* const kLoadingText = "载入中...";
const char* const kLastUpdatedFormat = "上次更新: %@";
const char* const kLastRefreshKey = "RIRefreshTableView_LastRefresh";
constexpr double kFlipDuration = 0.18;

std::string localized(const char* text) { return NSBundle::mainBundle()->localizedStringForKey(text, "", ""); }
}

std::shared_ptr<RIRefreshTableHeaderView> RIRefreshTableHeaderView::make(CGRect frame)
{
    return make(frame, "grayArrow.png", UIColor::brownColor());
}

std::shared_ptr<RIRefreshTableHeaderView> RIRefreshTableHeaderView::make(
    CGRect frame, const std::string& arrowImageName, std::shared_ptr<UIColor> textColor)
{
    auto view = std::shared_ptr<RIRefreshTableHeaderView>(new RIRefreshTableHeaderView());
    view->initWithFrame(frame);
    view->build(arrowImageName, std::move(textColor));
    return view;
}

void RIRefreshTableHeaderView::build(const std::string& arrowImageName, std::shared_ptr<UIColor> textColor)
{
    // Everything is placed from the bottom edge, the part a pull uncovers first. With a height of
    // 460 the status line starts at 412, the date line at 430 and the spinner at 422, so all three
    // lie within the 60 points held open during loading.
    CGFloat w = frame().size.width, h = frame().size.height;
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    setBackgroundColor(UIColor::clearColor());

    auto makeLabel = [&](CGRect labelFrame, std::shared_ptr<UIFont> font) {
        auto label = UILabel::make(labelFrame);
        label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        label->setFont(std::move(font));
        label->setTextColor(textColor);
        label->setShadowColor(UIColor::colorWithWhite(0.9, 1));
        label->setShadowOffset({ 0, 1 });
        label->setBackgroundColor(UIColor::clearColor());
        label->setTextAlignment(NSTextAlignmentCenter);
        addSubview(label);
        return label;
    };
    _lastUpdatedLabel = makeLabel({ 0, h - 30, w, 20 }, UIFont::systemFontOfSize(12));
    _statusLabel = makeLabel({ 0, h - 48, w, 20 }, UIFont::boldSystemFontOfSize(13));

    _arrowImage = CALayer::layer();
    _arrowImage->setFrame({ 25, h - 65, 30, 55 });
    _arrowImage->setContentsGravity(kCAGravityResizeAspect);
    _arrowImage->setContents(TRWidgetImageNamed(arrowImageName));
    _arrowImage->setContentsScale(UIGraphicsMainScreenScale());
    layer()->addSublayer(_arrowImage);

    _activityView = UIActivityIndicatorView::make(UIActivityIndicatorViewStyleGray);
    // Shares the arrow's left edge and overlaps it, which works because loading hides the arrow
    // while the spinner runs.
    _activityView->setFrame({ 25, h - 38, 20, 20 });
    addSubview(_activityView);

    // No delegate is set yet, so this leaves the date line empty; the owner calls
    // refreshLastUpdatedDate after setting one to fill it before the first refresh.
    setState(RIPullRefreshNormal);
}

void RIRefreshTableHeaderView::refreshLastUpdatedDate()
{
    auto listener = delegate();
    std::optional<Date> date;
    if (listener)
        date = listener->riRefreshTableHeaderDataSourceLastUpdated(this);
    if (!date) {
        _lastUpdatedLabel->setText("");
        return;
    }
    auto formatter = NSDateFormatter::make();
    formatter->setDateStyle(NSDateFormatterStyle::ShortStyle);
    formatter->setTimeStyle(NSDateFormatterStyle::ShortStyle);
    _lastUpdatedLabel->setText(stringWithFormat(kLastUpdatedFormat, formatter->stringFromDate(*date)));
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(Value(_lastUpdatedLabel->text()), kLastRefreshKey);
    // A line nobody reads back: a failed write costs nothing but the line.
    (void)defaults->synchronize();
}

void RIRefreshTableHeaderView::setState(int state)
{
    switch (state) {
    case RIPullRefreshPulling:
        _statusLabel->setText(localized(kPullingText));
        CATransaction::begin();
        CATransaction::setAnimationDuration(kFlipDuration);
        _arrowImage->setAffineTransform(CGAffineTransformMakeRotation(M_PI));
        CATransaction::commit();
        break;
    case RIPullRefreshNormal:
        // _state still holds the previous state here, as it is assigned only after the switch.
        // That lets the flip back be animated only when the arrow was turned.
        if (_state == RIPullRefreshPulling) {
            CATransaction::begin();
            CATransaction::setAnimationDuration(kFlipDuration);
            _arrowImage->setAffineTransform(CGAffineTransformIdentity);
            CATransaction::commit();
        }
        _statusLabel->setText(localized(kNormalText));
        _activityView->stopAnimating();
        CATransaction::begin();
        // Layer property changes animate implicitly; with actions disabled the arrow reappears
        // upright at once when loading ends.
        CATransaction::setDisableActions(true);
        _arrowImage->setHidden(false);
        _arrowImage->setAffineTransform(CGAffineTransformIdentity);
        CATransaction::commit();
        refreshLastUpdatedDate();
        break;
    case RIPullRefreshLoading:
        _statusLabel->setText(localized(kLoadingText));
        _activityView->startAnimating();
        CATransaction::begin();
        CATransaction::setDisableActions(true);
        _arrowImage->setHidden(true);
        CATransaction::commit();
        break;
    // An unknown value changes nothing on screen but is still stored below.
    default:
        break;
    }
    _state = state;
}

bool RIRefreshTableHeaderView::delegateIsLoading()
{
    // A missing delegate counts as not loading, just like one that gives no answer.
    auto listener = delegate();
    return listener && listener->riRefreshTableHeaderDataSourceIsLoading(this).value_or(false);
}

void RIRefreshTableHeaderView::riRefreshScrollViewDidScroll(UIScrollView* scrollView)
{
    CGFloat y = scrollView->contentOffset().y;
    if (_state == RIPullRefreshLoading) {
        // The inset follows the pull so the strip stays visible without holding more than 60
        // points open: an offset of -80 gives 60, -40 gives 40, and 10 gives 0.
        CGFloat top = std::max(-y, CGFloat(0));
        top = std::min(top, kLoadingInset);
        scrollView->setContentInset({ top, 0, 0, 0 });
        return;
    }
    if (!scrollView->isDragging())
        return;
    bool loading = delegateIsLoading();
    // Both comparisons with the trigger are strict, so exactly -65 changes nothing. From normal,
    // -70 switches to pulling, and sliding back to -50 switches to normal again.
    if (_state == RIPullRefreshPulling && y > kTriggerOffset && y < 0 && !loading)
        setState(RIPullRefreshNormal);
    else if (_state == RIPullRefreshNormal && y < kTriggerOffset && !loading)
        setState(RIPullRefreshPulling);
    if (scrollView->contentInset().top != 0)
        scrollView->setContentInset({ 0, 0, 0, 0 });
}

void RIRefreshTableHeaderView::riRefreshScrollViewDidEndDragging(UIScrollView* scrollView)
{
    bool loading = delegateIsLoading();
    // Tests the offset itself rather than the pulling state, and includes the boundary: a release
    // at exactly -65 triggers although the arrow has not turned.
    if (scrollView->contentOffset().y <= kTriggerOffset && !loading) {
        // The delegate is told before the state becomes loading. Completion has to be reported
        // after this callback returns, because the state and inset set below would otherwise
        // replace the normal ones.
        if (auto listener = delegate())
            listener->riRefreshTableHeaderDidTriggerRefresh(this);
        setState(RIPullRefreshLoading);
        UIView::beginAnimations();
        UIView::setAnimationDuration(0.2);
        scrollView->setContentInset({ kLoadingInset, 0, 0, 0 });
        UIView::commitAnimations();
    }
}

void RIRefreshTableHeaderView::riRefreshScrollViewDataSourceDidFinishedLoading(UIScrollView* scrollView)
{
    UIView::beginAnimations();
    UIView::setAnimationDuration(0.3);
    scrollView->setContentInset({ 0, 0, 0, 0 });
    UIView::commitAnimations();
    // Returning to normal asks the delegate for the date again, so its new update time must be in
    // place before this method is called.
    setState(RIPullRefreshNormal);
}
