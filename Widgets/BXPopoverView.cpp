/*
 * Shows a bubble whose arrow points at a given spot, drawn in a clear overlay that covers the host
 * view. Texts, titles, strings and pictures are turned into item views, stacked into one content
 * view and passed to showAtPointInViewWithContentView, which finds the host and animates the
 * bubble in. setupLayout works out _boxFrame, _arrowPoint and _above, and drawRect paints from
 * those three. An item's position in _subviewsArray is the index the delegate receives when it is
 * tapped. The state calls (spinner, picture, mark) rework the content view already on show, so
 * they come after a show.
 */
#include "Widgets/BXPopoverView.h"

#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIStandInView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"
#include "Widgets/TRWidgetImages.h"

#include <cmath>

namespace {
constexpr CGFloat kBoxPadding = 10;
constexpr CGFloat kArrowHeight = 12;
constexpr CGFloat kArrowHalfWidth = 12;
// With the half width this keeps the arrow's tip 31 or more from the host's sides. On a box pushed
// to its margin of 10, the arrow's base then ends 9 before the box's edge, which leaves room for
// the corner of 4.
constexpr CGFloat kArrowEdge = 19;
constexpr CGFloat kCornerRadius = 4;
// Distance of a corner curve's control points from the corner itself, measured along both edges;
// being less than the radius, it rounds the corner.
constexpr CGFloat kCornerControl = 2.2;
constexpr CGFloat kItemGap = 10;

std::shared_ptr<UIFont> textFont() { return UIFont::fontWithName("HelveticaNeue", 16); }
std::shared_ptr<UIFont> titleFont() { return UIFont::fontWithName("HelveticaNeue-Bold", 16); }
std::shared_ptr<UIColor> textColor() { return UIColor::colorWithRed(0.329, 0.341, 0.353, 1); }
std::shared_ptr<UIColor> highlightedTextColor() { return UIColor::colorWithRed(0.098, 0.102, 0.106, 1); }
}

std::shared_ptr<BXPopoverView> BXPopoverView::make()
{
    auto popover = std::shared_ptr<BXPopoverView>(new BXPopoverView());
    // The size comes later: setupLayout gives the overlay its host's bounds.
    popover->initWithFrame(CGRectZero);
    popover->setBackgroundColor(UIColor::clearColor());
    return popover;
}

// Class operations: made, shown, then given the delegate.

#define BX_SHOW(call)                                                                                                  \
    auto popover = make();                                                                                             \
    popover->call;                                                                                                     \
    popover->setDelegate(std::move(delegate));                                                                         \
    return popover

// The delegate is attached only after the show call has returned. With no key window to show in,
// the popover is still returned, but off screen.
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithTextDelegate(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::string& text, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithText(point, view, text));
}
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithTitleWithTextDelegate(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const std::string& text, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithTitleWithText(point, view, title, text));
}
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithViewArrayDelegate(
    CGPoint point, const std::shared_ptr<UIView>& view, const Views& views, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithViewArray(point, view, views));
}
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithTitleWithViewArrayDelegate(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const Views& views, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithTitleWithViewArray(point, view, title, views));
}
// Strings become buttons, whose taps arrive through didTapButton; text and captioned pictures are
// plain views, whose taps arrive through tapped. The delegate gets the same call from both.
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithStringArrayDelegate(
    CGPoint point, const std::shared_ptr<UIView>& view, const Strings& strings, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithStringArray(point, view, strings));
}
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithTitleWithStringArrayDelegate(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const Strings& strings, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithTitleWithStringArray(point, view, title, strings));
}
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithStringArrayWithImageArrayDelegate(
    CGPoint point, const std::shared_ptr<UIView>& view, const Strings& strings, const Images& images, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithStringArrayWithImageArray(point, view, strings, images));
}
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithTitleWithStringArrayWithImageArrayDelegate(CGPoint point,
    const std::shared_ptr<UIView>& view, const std::string& title, const Strings& strings, const Images& images, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithTitleWithStringArrayWithImageArray(point, view, title, strings, images));
}
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithTitleWithContentViewDelegate(CGPoint point,
    const std::shared_ptr<UIView>& view, const std::string& title, const std::shared_ptr<UIView>& contentView, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithTitleWithContentView(point, view, title, contentView));
}
std::shared_ptr<BXPopoverView> BXPopoverView::showPopoverAtPointInViewWithContentViewDelegate(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& contentView, Delegate delegate)
{
    BX_SHOW(showAtPointInViewWithContentView(point, view, contentView));
}
#undef BX_SHOW

// Building the items.

std::shared_ptr<UIView> BXPopoverView::textLabel(const std::string& text) const
{
    // The 40 is the box's padding and its margin to the host, 10 each on both sides. On a screen
    // 320 wide the text wraps at 280 and the box comes to 300.
    CGSize size = sizeWithFont(text, textFont(), { screenSize().width - 40, 1000 }, NSLineBreakByWordWrapping);
    auto label = UILabel::make({ 0, 0, size.width, size.height });
    label->setBackgroundColor(UIColor::clearColor());
    label->setUserInteractionEnabled(false);
    // Zero lifts the line limit, which the wrapped text needs.
    label->setNumberOfLines(0);
    label->setFont(textFont());
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setTextColor(textColor());
    label->setText(text);
    return label;
}

std::shared_ptr<UIView> BXPopoverView::titleLabel(const std::string& title) const
{
    // An empty title still yields a label, of no size; stack tells the two cases apart by the
    // height.
    CGSize size = title.empty() ? CGSizeZero : sizeWithFont(title, titleFont());
    auto label = UILabel::make({ 0, 0, size.width, size.height });
    label->setBackgroundColor(UIColor::clearColor());
    label->setFont(titleFont());
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setTextColor(textColor());
    label->setText(title);
    return label;
}

BXPopoverView::Views BXPopoverView::buttonsFor(const Strings& strings)
{
    // Needs the popover to be owned by a shared_ptr already, as make() ensures.
    auto self = std::static_pointer_cast<BXPopoverView>(shared_from_this());
    Views buttons;
    for (auto& string : strings) {
        CGSize size = sizeWithFont(string, textFont());
        auto button = UIButton::make({ 0, 0, size.width, size.height });
        button->setBackgroundColor(UIColor::clearColor());
        button->titleLabel()->setFont(textFont());
        button->titleLabel()->setTextAlignment(NSTextAlignmentCenter);
        button->setTitle(string, UIControlStateNormal);
        button->layer()->setCornerRadius(4);
        button->setTitleColor(textColor(), UIControlStateNormal);
        button->setTitleColor(highlightedTextColor(), UIControlStateHighlighted);
        button->addTarget(self, &BXPopoverView::didTapButton, UIControlEventTouchUpInside);
        buttons.push_back(button);
    }
    return buttons;
}

// Builds one item per string, the picture above its caption and both centred on the wider of the
// two. Pictures beyond the last string are ignored. A caption of 40 by 20 under a picture of 32 by
// 32 gives an item of 40 by 58: the picture at (4, 3), the caption at (0, 38), with 3 between
// them.
BXPopoverView::Views BXPopoverView::makeTempViewsWithStringsAndImages(const Strings& strings, const Images& images)
{
    Views views;
    for (size_t i = 0; i < strings.size(); ++i) {
        CGSize textSize = sizeWithFont(strings[i], textFont());
        auto label = UILabel::make({ 0, 0, textSize.width, textSize.height });
        label->setBackgroundColor(UIColor::clearColor());
        label->setFont(textFont());
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setTextColor(textColor());
        label->setText(strings[i]);
        label->layer()->setCornerRadius(4);
        // A short picture list leaves the later items with their caption alone.
        auto image = i < images.size() ? images[i] : nullptr;
        CGSize imageSize = image ? image->size() : CGSizeZero;
        auto imageView = UIImageView::make({ 0, 0, imageSize.width, imageSize.height });
        imageView->setImage(image);
        CGFloat width = std::max(textSize.width, imageSize.width);
        CGFloat height = textSize.height + imageSize.height + 6;
        imageView->setFrame({ std::floor(width / 2 - imageSize.width / 2), 3, imageSize.width, imageSize.height });
        label->setFrame({ std::floor(width / 2 - textSize.width / 2), imageSize.height + 6, textSize.width, textSize.height });
        auto item = UIView::make({ 0, 0, width, height });
        item->addSubview(imageView);
        item->addSubview(label);
        views.push_back(item);
    }
    return views;
}

// Puts the title and items into one container, top to bottom, sized to the widest of them. Two
// passes are needed because the common width is known only after every item has been measured.
// With a title 20 high and two items 30 high, the items start at 40 and 80 and the container is
// 110 high.
std::shared_ptr<UIView> BXPopoverView::stack(const std::shared_ptr<UIView>& title, const Views& views)
{
    auto container = UIView::make();
    CGFloat total = 0, maxWidth = 0;
    CGSize titleSize = title ? title->frame().size : CGSizeZero;
    if (title) {
        // A visible title gets the gap twice: drawRect ends the title band after the first 10, and
        // the items start after the second. An empty title adds 10 only.
        total = titleSize.height + kItemGap;
        if (titleSize.height > 0)
            total += kItemGap;
        maxWidth = titleSize.width;
    }
    for (size_t i = 0; i < views.size(); ++i) {
        auto& view = views[i];
        CGSize size = view->frame().size;
        view->setFrame({ 0, total, size.width, size.height });
        // No gap follows the last item; the box's own padding takes over there.
        total += size.height + (i + 1 == views.size() ? 0 : kItemGap);
        maxWidth = std::max(maxWidth, size.width);
        container->addSubview(view);
    }
    for (auto& view : views) {
        CGRect r = view->frame();
        // An item whose mask is exactly flexible width stays at the left and is stretched to the
        // common width; a mask with further flags does not count, and such an item keeps its own
        // width.
        if (view->autoresizingMask() == UIViewAutoresizingFlexibleWidth)
            r.size.width = maxWidth;
        else
            r.origin.x = std::floor(_boxFrame.origin.x + maxWidth / 2 - r.size.width / 2);
        view->setFrame(r);
    }
    if (title) {
        title->setFrame({ std::floor(maxWidth / 2 - titleSize.width / 2), 0, titleSize.width, titleSize.height });
        // Only a title with some height is remembered. Without _titleView no band is drawn,
        // pictures are not moved down and state messages have nowhere to appear.
        if (titleSize.height > 0)
            _titleView = title;
        container->addSubview(title);
    }
    container->setFrame({ 0, 0, maxWidth, total });
    // The title is left out, so the first item has index 0 with or without one, and a tap on the
    // title selects nothing.
    _subviewsArray = views;
    return container;
}

// The instance operations, each handing on to the next.

void BXPopoverView::showAtPointInViewWithText(CGPoint point, const std::shared_ptr<UIView>& view, const std::string& text)
{
    showAtPointInViewWithViewArray(point, view, { textLabel(text) });
}
void BXPopoverView::showAtPointInViewWithTitleWithText(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const std::string& text)
{
    showAtPointInViewWithTitleWithViewArray(point, view, title, { textLabel(text) });
}
void BXPopoverView::showAtPointInViewWithStringArray(CGPoint point, const std::shared_ptr<UIView>& view, const Strings& strings)
{
    showAtPointInViewWithViewArray(point, view, buttonsFor(strings));
}
void BXPopoverView::showAtPointInViewWithTitleWithStringArray(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const Strings& strings)
{
    showAtPointInViewWithTitleWithViewArray(point, view, title, buttonsFor(strings));
}
void BXPopoverView::showAtPointInViewWithStringArrayWithImageArray(
    CGPoint point, const std::shared_ptr<UIView>& view, const Strings& strings, const Images& images)
{
    showAtPointInViewWithViewArray(point, view, makeTempViewsWithStringsAndImages(strings, images));
}
void BXPopoverView::showAtPointInViewWithTitleWithStringArrayWithImageArray(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const Strings& strings, const Images& images)
{
    showAtPointInViewWithTitleWithViewArray(point, view, title, makeTempViewsWithStringsAndImages(strings, images));
}
void BXPopoverView::showAtPointInViewWithTitleWithContentView(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const std::shared_ptr<UIView>& contentView)
{
    // The content view goes through stack as a single item, so a tap on it is reported as index 0.
    // The variant without a title skips stack and records no items.
    showAtPointInViewWithTitleWithViewArray(point, view, title, { contentView });
}
void BXPopoverView::showAtPointInViewWithViewArray(CGPoint point, const std::shared_ptr<UIView>& view, const Views& views)
{
    showAtPointInViewWithContentView(point, view, stack(nullptr, views));
}
void BXPopoverView::showAtPointInViewWithTitleWithViewArray(
    CGPoint point, const std::shared_ptr<UIView>& view, const std::string& title, const Views& views)
{
    showAtPointInViewWithContentView(point, view, stack(titleLabel(title), views));
}

// The last step of each show variant. The content view must have its final size by now, since the
// box is built around it.
void BXPopoverView::showAtPointInViewWithContentView(CGPoint point, const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& contentView)
{
    _contentView = contentView;
    auto window = UIApplication::sharedApplication()->keyWindow();
    if (!window || window->subviews().empty())
        return;
    // The top view of the window's own, not what stands in on screen for one just gone.
    std::shared_ptr<UIView> top;
    for (auto it = window->subviews().rbegin(); it != window->subviews().rend() && (!top || dynamic_cast<UIStandInView*>(top.get())); ++it)
        top = *it;
    _topView = top;
    setupLayout(point, view);
    // Hidden and shrunk only after the layout, because UIKit leaves a view's frame undefined while
    // its transform is not the identity.
    setAlpha(0);
    setTransform(CGAffineTransformMakeScale(0.1, 0.1));
    std::weak_ptr<BXPopoverView> weakSelf = std::static_pointer_cast<BXPopoverView>(shared_from_this());
    // Grows to slightly more than full size in 0.2 seconds, then settles to full size in 0.08,
    // which gives a small bounce.
    UIView::animateWithDuration(
        0.2, 0, 0,
        [this] {
            setAlpha(1);
            setTransform(CGAffineTransformMakeScale(_appearScale, _appearScale));
        },
        [weakSelf](bool) {
            // The weak pointer lets the popover go during the first animation; the settling step
            // is then skipped.
            if (auto self = weakSelf.lock())
                UIView::animateWithDuration(0.08, [self] { self->setTransform(CGAffineTransformIdentity); });
        });
}

// Places arrow, box and content in the host's coordinates and puts the overlay on the host. It can
// run again for a new point or a new content size: it reads only the size of the content's frame,
// and adding a subview that is already there does not duplicate it.
void BXPopoverView::setupLayout(CGPoint point, const std::shared_ptr<UIView>& view)
{
    auto top = _topView.lock();
    if (!top)
        return;
    // Goes through window coordinates, since view and host may be in different branches of the
    // hierarchy. With no view, the point is taken as a window point.
    CGPoint arrow = top->convertPointFromView(view ? view->convertPointToView(point, nullptr) : point, nullptr);
    CGRect bounds = top->bounds();
    CGSize content = _contentView->frame().size;

    // In a host 320 wide the tip is held between 31 and 289, so a point at 300 gets its arrow at
    // 289.
    if (arrow.x + kArrowHalfWidth > bounds.size.width - kArrowEdge)
        arrow.x = bounds.size.width - (kArrowHalfWidth + kArrowEdge);
    else if (arrow.x - kArrowHalfWidth < kArrowEdge)
        arrow.x = kArrowHalfWidth + kArrowEdge;

    CGRect box { 0, 0, content.width + 2 * kBoxPadding, content.height + 2 * kBoxPadding };
    // Centred on the arrow, then pushed back inside a margin of 10. With content 100 wide the box
    // is 120; an arrow at 289 would put it at 229 to 349, so in a host 320 wide it moves to 190 to
    // 310 and the arrow sits right of its middle.
    box.origin.x = std::floor(arrow.x - box.size.width / 2);
    if (box.origin.x < CGRectGetMinX(bounds) + kBoxPadding)
        box.origin.x = CGRectGetMinX(bounds) + kBoxPadding;
    else if (box.origin.x + box.size.width > CGRectGetMaxX(bounds) - kBoxPadding)
        box.origin.x = CGRectGetMaxX(bounds) - kBoxPadding - box.size.width;

    // Above the point unless the room there is short; but a box is never put on a side where it
    // does not fit while the other side has the room, and one that fits on neither side is
    // kept inside the overlay, so that every item can be reached.
    _above = !(arrow.y - content.height - kArrowHeight - 50 < CGRectGetMinY(bounds));
    // In a host 480 high with content 44 high, the box is 64. A point at y 200 leaves 188 above,
    // and the box goes there, at 124 to 188. A point at y 100 is too near the top for the first
    // test, and the box goes below, at 112 to 176.
    CGFloat roomAbove = arrow.y - kArrowHeight - CGRectGetMinY(bounds);
    CGFloat roomBelow = CGRectGetMaxY(bounds) - (arrow.y + kArrowHeight);
    bool fitsAbove = box.size.height <= roomAbove, fitsBelow = box.size.height <= roomBelow;
    // When neither side can hold the box, the roomier one is taken, and the clamps that follow
    // slide the box over the arrow's side as far as needed.
    if (_above && !fitsAbove && (fitsBelow || roomBelow > roomAbove))
        _above = false;
    else if (!_above && !fitsBelow && (fitsAbove || roomAbove > roomBelow))
        _above = true;
    box.origin.y = _above ? arrow.y - kArrowHeight - box.size.height : arrow.y + kArrowHeight;
    if (box.origin.y + box.size.height > CGRectGetMaxY(bounds))
        box.origin.y = CGRectGetMaxY(bounds) - box.size.height;
    // Tested after the bottom edge, so a box taller than the host starts at the host's top.
    if (box.origin.y < CGRectGetMinY(bounds))
        box.origin.y = CGRectGetMinY(bounds);
    _boxFrame = box;
    _arrowPoint = arrow;
    // The overlay grows past its size about the arrow as it appears; near an edge it grows no
    // further than keeps the box (the bubble's shadow aside) inside, so no item leaves the screen.
    _appearScale = 1.05;
    // Room is the distance from arrow to host edge, reach that from arrow to box edge; their ratio
    // is the largest scale that keeps the edge inside. With the arrow at 31 and a box from 10 to
    // 310 in a host 320 wide, the right side allows 289 / 279, about 1.036.
    auto limit = [&](CGFloat room, CGFloat reach) {
        // A reach of zero or less means that this box edge does not lie beyond the arrow, as with
        // the bottom edge of a box above it; scaling about the arrow cannot push it out on that
        // side.
        if (reach > 0)
            _appearScale = std::min(_appearScale, room / reach);
    };
    limit(arrow.x - CGRectGetMinX(bounds), arrow.x - CGRectGetMinX(box));
    limit(CGRectGetMaxX(bounds) - arrow.x, CGRectGetMaxX(box) - arrow.x);
    limit(arrow.y - CGRectGetMinY(bounds), arrow.y - CGRectGetMinY(box));
    limit(CGRectGetMaxY(bounds) - arrow.y, CGRectGetMaxY(box) - arrow.y);
    // A box too large for the host would give a ratio below 1, and the bounce would stop short of
    // full size.
    _appearScale = std::max<CGFloat>(1, _appearScale);
    _contentView->setFrame({ box.origin.x + kBoxPadding, box.origin.y + kBoxPadding, content.width, content.height });

    // Scaling happens about the anchor, so the bubble grows out of the arrow's tip and shrinks
    // back into it. The anchor is a fraction of the size: 289 of 320 is about 0.9. Moving it
    // shifts the layer, hence the frame is set afterwards.
    layer()->setAnchorPoint({ arrow.x / bounds.size.width, arrow.y / bounds.size.height });
    setFrame(bounds);
    setNeedsDisplay();
    addSubview(_contentView);
    top->addSubview(sharedView());

    // A repeated layout must not add a second recognizer, or each tap would be handled twice.
    if (gestureRecognizers().empty()) {
        auto tap = UITapGestureRecognizer::make();
        tap->addTarget(std::static_pointer_cast<BXPopoverView>(shared_from_this()), &BXPopoverView::tapped);
        // Touches go on to the item buttons, which report their own taps.
        tap->setCancelsTouchesInView(false);
        addGestureRecognizer(tap);
    }
    setUserInteractionEnabled(true);
}

// Moves a popover that is already shown to a new point, with a fade in place of the growing;
// content and items stay as they are.
void BXPopoverView::layoutAtPointInView(CGPoint point, const std::shared_ptr<UIView>& view)
{
    setAlpha(0);
    setupLayout(point, view);
    UIView::animateWithDuration(0.2, [this] { setAlpha(1); });
}

void BXPopoverView::animateRotationToNewPointInViewWithDuration(CGPoint point, const std::shared_ptr<UIView>& view, double)
{
    layoutAtPointInView(point, view);
}

// Taps.

void BXPopoverView::tapped(UITapGestureRecognizer* recognizer)
{
    // Once it is on its way out, nothing more is chosen or dismissed.
    if (_dismissing || !_contentView)
        return;
    // The listener may dismiss the popover and drop the last reference to it; this one keeps it
    // alive until the method ends.
    auto keep = shared_from_this();
    // Taken in the content view's coordinates, the ones the item frames are in.
    CGPoint point = recognizer->locationInView(_contentView.get());
    for (size_t i = 0; i < _subviewsArray.size(); ++i) {
        auto& item = _subviewsArray[i];
        if (!CGRectContainsPoint(item->frame(), point))
            continue;
        // Buttons are passed over because didTapButton reports them; the tap still counts as used
        // and does not dismiss.
        if (!std::dynamic_pointer_cast<UIButton>(item))
            if (auto listener = delegate())
                listener->popoverViewDidSelectItemAtIndex(this, long(i));
        return;
    }
    // Between the items or on the title a tap does nothing. The padding of 10 around the content
    // lies outside its bounds, so a tap on the bubble's rim dismisses like one beside it.
    // Selecting an item does not dismiss by itself; that is left to the listener.
    if (!CGRectContainsPoint(_contentView->bounds(), point))
        dismiss(true);
}

void BXPopoverView::didTapButton(UIButton* sender)
{
    if (_dismissing)
        return;
    // Finds the index by identity, so two buttons with equal titles are told apart.
    for (size_t i = 0; i < _subviewsArray.size(); ++i)
        if (_subviewsArray[i].get() == sender) {
            if (auto listener = delegate())
                listener->popoverViewDidSelectItemAtIndex(this, long(i));
            return;
        }
}

// Dismissal.

void BXPopoverView::dismiss(bool animated)
{
    if (_dismissing)
        return;
    // Set before either path and not cleared here, so a second call, even during the animation, is
    // ignored and the delegate is told once.
    _dismissing = true;
    if (!animated) {
        // Without animation the delegate is told before dismiss returns.
        dismissComplete();
        return;
    }
    // Held strongly, unlike in the appearing animation: the popover must last until the end, even
    // if its owner lets go, so that it is removed and the delegate told.
    auto self = std::static_pointer_cast<BXPopoverView>(shared_from_this());
    UIView::animateWithDuration(
        0.3,
        [this] {
            setAlpha(0.1);
            setTransform(CGAffineTransformMakeScale(0.1, 0.1));
        },
        [self](bool) { self->dismissComplete(); });
}

void BXPopoverView::dismissComplete()
{
    // Leaving the host may release the last owner, and the delegate still has to be called with
    // this object.
    auto keep = shared_from_this();
    removeFromSuperview();
    if (auto listener = delegate())
        listener->popoverViewDidDismiss(this);
}

CGSize BXPopoverView::screenSize() const
{
    auto application = UIApplication::sharedApplication();
    CGSize size = UIScreen::mainScreen()->bounds().size;
    auto orientation = application->statusBarOrientation();
    if (orientation == UIInterfaceOrientationLandscapeLeft || orientation == UIInterfaceOrientationLandscapeRight)
        std::swap(size.width, size.height);
    if (!application->isStatusBarHidden()) {
        CGRect bar = application->statusBarFrame();
        // The bar's thickness is its shorter side, whichever way round the frame is given: 320 by
        // 20 and 20 by 480 both take off 20.
        size.height -= std::min(bar.size.width, bar.size.height);
    }
    return size;
}

// The state views.

void BXPopoverView::fadeOutItems(double duration)
{
    if (_subviewsArray.empty())
        return;
    // The copy keeps the items alive through the animation. They turn transparent but stay in the
    // content view and in _subviewsArray, so the box keeps its size.
    auto items = _subviewsArray;
    UIView::animateWithDuration(duration, [items] {
        for (auto& item : items)
            item->setAlpha(0);
    });
    if (_showDividerRects) {
        _showDividerRects = false;
        setNeedsDisplay();
    }
}

// A state message is usually longer than the title it replaces: the label takes the message's
// width, and when that is wider than the items the box widens around the same arrow, but never
// past the host less its margins (the label truncates what does not fit).
void BXPopoverView::setTitleMessage(const std::string& message)
{
    // A popover without a visible title has no label to write to and ignores the message.
    auto title = std::dynamic_pointer_cast<UILabel>(_titleView);
    if (!title)
        return;
    title->setText(message);
    if (!_contentView)
        return;
    CGSize size = sizeWithFont(message, titleFont());
    CGRect content = _contentView->frame();
    // In a host 320 wide the label may grow to 280, or to the present content width if that is
    // greater, so the content is not made narrower.
    if (auto top = _topView.lock())
        size.width = std::min(size.width, std::max(content.size.width, top->bounds().size.width - 4 * kBoxPadding));
    if (size.width > content.size.width) {
        // Half the extra width goes to each side. With content 100 wide and a message of 180,
        // everything moves 40 to the right and the content becomes 180, so what was centred stays
        // so.
        CGFloat shift = std::floor((size.width - content.size.width) / 2);
        for (auto& subview : _contentView->subviews()) {
            CGRect f = subview->frame();
            subview->setFrame({ f.origin.x + shift, f.origin.y, f.size.width, f.size.height });
        }
        content.size.width = size.width;
        // Must come before setupLayout, which takes the box's size from this frame.
        _contentView->setFrame(content);
        // The stored arrow point is in the host's coordinates, so the host is passed as the view
        // it belongs to.
        if (auto top = _topView.lock())
            setupLayout(_arrowPoint, top);
    }
    CGRect f = title->frame();
    // Centres the label for narrower messages too: one of 60 in content of 100 starts at 20. The
    // height stays that of the old title.
    title->setFrame({ std::floor(content.size.width / 2 - size.width / 2), f.origin.y, size.width, f.size.height });
}

void BXPopoverView::showActivityIndicatorWithMessage(const std::string& message)
{
    // Comes first because it may widen the content, and the spinner is placed from the bounds read
    // afterwards.
    setTitleMessage(message);
    fadeOutItems(0.2);
    // A second call replaces the running spinner instead of adding another.
    if (_activityIndicator)
        _activityIndicator->removeFromSuperview();
    CGRect b = _contentView->bounds();
    _activityIndicator = UIActivityIndicatorView::make(UIActivityIndicatorViewStyleGray);
    // The spinner's centre lies 20 below the content's middle, to clear the title.
    _activityIndicator->setFrame({ CGRectGetMidX(b) - 10, CGRectGetMidY(b) + 10, 20, 20 });
    _contentView->addSubview(_activityIndicator);
    _activityIndicator->startAnimating();
}

void BXPopoverView::hideActivityIndicatorWithMessage(const std::string& message)
{
    setTitleMessage(message);
    if (!_activityIndicator)
        return;
    _activityIndicator->stopAnimating();
    auto indicator = _activityIndicator;
    std::weak_ptr<BXPopoverView> weakSelf = std::static_pointer_cast<BXPopoverView>(shared_from_this());
    UIView::animateWithDuration(
        0.1, [indicator] { indicator->setAlpha(0); },
        [weakSelf, indicator](bool) {
            indicator->removeFromSuperview();
            // If a new spinner was started during the fade, the member already holds that one and
            // must be left alone.
            if (auto self = weakSelf.lock(); self && self->_activityIndicator == indicator)
                self->_activityIndicator = nullptr;
        });
}

void BXPopoverView::showImageWithMessage(const std::shared_ptr<UIImage>& image, const std::string& message)
{
    if (!image || !_contentView)
        return;
    CGRect b = _contentView->bounds();
    CGSize size = image->size();
    CGFloat shift = _titleView ? 20 : 0;
    auto imageView = UIImageView::make(
        { std::floor(CGRectGetMidX(b) - size.width / 2), std::floor(CGRectGetMidY(b) - size.height / 2 + shift), size.width, size.height });
    imageView->setImage(image);
    imageView->setAlpha(0);
    imageView->setTransform(CGAffineTransformMakeScale(0.1, 0.1));
    // Added before the message is set: if that widens the content, setTitleMessage moves the
    // picture along with the other subviews and it stays in the middle.
    _contentView->addSubview(imageView);
    fadeOutItems(0.2);
    if (!message.empty())
        setTitleMessage(message);
    // The delay of 0.2 lets the items fade out before the picture grows in.
    UIView::animateWithDuration(0.2, 0.2, UIViewAnimationOptionCurveEaseOut, [imageView] {
        imageView->setAlpha(1);
        imageView->setTransform(CGAffineTransformIdentity);
    });
}

void BXPopoverView::showMark(const char* imageName)
{
    if (!_contentView)
        return;
    CGRect b = _contentView->bounds();
    CGFloat shift = _titleView ? 20 : 0;
    // A square of 40 in the middle of the content, 20 lower when there is a title.
    auto imageView = UIImageView::make({ CGRectGetMidX(b) - 20, CGRectGetMidY(b) - 20 + shift, 40, 40 });
    imageView->setImage(TRWidgetImageNamed(imageName));
    imageView->setAlpha(0);
    imageView->setTransform(CGAffineTransformMakeScale(0.1, 0.1));
    _contentView->addSubview(imageView);
    fadeOutItems(0.1);
    // Waits out the items' fade of 0.1, then takes as long again.
    UIView::animateWithDuration(0.1, 0.1, UIViewAnimationOptionCurveEaseOut, [imageView] {
        imageView->setAlpha(1);
        imageView->setTransform(CGAffineTransformIdentity);
    });
}

void BXPopoverView::showError() { showMark("error"); }
void BXPopoverView::showSuccess() { showMark("success"); }

// Drawing.

void BXPopoverView::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    CGFloat L = CGRectGetMinX(_boxFrame), U = CGRectGetMinY(_boxFrame), R = CGRectGetMaxX(_boxFrame), B = CGRectGetMaxY(_boxFrame);
    CGFloat ax = _arrowPoint.x, ay = _arrowPoint.y;
    const CGFloat r = kCornerRadius, c = kCornerControl;

    // Runs from below the top left corner to below the top right one. When the box is under the
    // point, the arrow interrupts the edge: two curves leave it flat at 12 either side of the tip
    // and meet in the tip.
    auto topEdge = [&] {
        context->moveToPoint(L, U + r);
        context->addCurveToPoint(L, U + c, L + c, U, L + r, U);
        if (!_above) {
            context->addLineToPoint(ax - kArrowHalfWidth, U);
            context->addCurveToPoint(ax - 6, U, ax, ay, ax, ay);
            context->addCurveToPoint(ax, ay, ax + 6, U, ax + kArrowHalfWidth, U);
        }
        context->addLineToPoint(R - r, U);
        context->addCurveToPoint(R - c, U, R, U + c, R, U + r);
    };
    auto outline = [&] {
        context->beginPath();
        topEdge();
        context->addLineToPoint(R, B - r);
        context->addCurveToPoint(R, B - c, R - c, B, R - r, B);
        // The arrow is on the bottom edge only when the box is above the point, so the outline has
        // one arrow. This edge is drawn right to left to keep the path in one direction.
        if (_above) {
            context->addLineToPoint(ax + kArrowHalfWidth, B);
            context->addCurveToPoint(ax + 6, B, ax, ay, ax, ay);
            context->addCurveToPoint(ax, ay, ax - 6, B, ax - kArrowHalfWidth, B);
        }
        context->addLineToPoint(L + r, B);
        context->addCurveToPoint(L + c, B, L, B - c, L, B - r);
        context->closePath();
    };

    context->saveGState();
    context->setShadowWithColor({ 0, 1 }, 3, CGColor::gray(0, 0.4));
    // The layer gives the finished bubble a single shadow. The clip is set inside the layer and
    // ends with it, so it does not cut off the shadow, which falls outside the outline.
    context->beginTransparencyLayer();
    outline();
    context->clip();
    auto body = CGGradient::withColorComponents({ 1, 1, 1, 0.95, 0.98, 0.98, 0.98, 0.95 }, { 0, 1 });
    // The gradient paints nothing beyond its two ends, so it is extended by the arrow's height on
    // the arrow's side; otherwise the arrow would stay empty.
    context->drawLinearGradient(body, { CGRectGetMidX(_boxFrame), _above ? U : U - kArrowHeight },
        { CGRectGetMidX(_boxFrame), _above ? B + kArrowHeight : B }, 0);
    context->endTransparencyLayer();
    context->restoreGState();

    if (_titleView && _titleView->frame().size.height + 20 > 0) {
        // Padding of 10 above the title and 10 below it. A title 20 high gives a band of 40, and
        // the first item starts at 50 from the box's top, 10 under the band.
        CGFloat H = _titleView->frame().size.height + 20;
        context->saveGState();
        context->beginPath();
        context->moveToPoint(L, U + H);
        context->addLineToPoint(L, U + r);
        context->addCurveToPoint(L, U + c, L + c, U, L + r, U);
        // An arrow on the top edge belongs to the band and takes its shading.
        if (!_above) {
            context->addLineToPoint(ax - kArrowHalfWidth, U);
            context->addCurveToPoint(ax - 6, U, ax, ay, ax, ay);
            context->addCurveToPoint(ax, ay, ax + 6, U, ax + kArrowHalfWidth, U);
        }
        context->addLineToPoint(R - r, U);
        context->addCurveToPoint(R - c, U, R, U + c, R, U + r);
        context->addLineToPoint(R, U + H);
        context->addLineToPoint(L, U + H);
        context->closePath();
        context->clip();
        context->beginTransparencyLayer();
        auto band = CGGradient::withColorComponents({ 1, 1, 1, 0.95, 0.93, 0.93, 0.93, 0.95 }, { 0, 1 });
        context->drawLinearGradient(band, { CGRectGetMidX(_boxFrame), _above ? U : U - kArrowHeight }, { CGRectGetMidX(_boxFrame), U + H }, 0);
        context->endTransparencyLayer();
        context->restoreGState();
        context->setRGBFillColor(0.741, 0.741, 0.741, 0.5);
        // A hairline along the band's lower edge, drawn once the band's clip has been lifted.
        context->fillRect({ L, U + H, R - L, 0.5 });
    }
}
