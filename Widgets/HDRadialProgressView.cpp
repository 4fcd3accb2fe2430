/*
 * Turns a counter and a total into a ring, a percentage text and an accessibility announcement.
 * The factories and awakeFromNib lead to internalInitWithTheme, which calls shared_from_this and
 * so needs a view already held by a shared pointer. The progress setters store the number, update
 * the texts through notifyProgressChange and ask for a redraw. drawRect paints slices, then
 * dividers, then cuts the hole, and that order matters because the hole wipes what the earlier
 * stages left in the middle.
 */
#include "Widgets/HDRadialProgressView.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Widgets/HDRadialProgressLabel.h"
#include "Widgets/HDRadialProgressTheme.h"

#include <cmath>

namespace {
std::string localized(const char* key) { return NSBundle::mainBundle()->localizedStringForKey(key, "", ""); }
}

std::shared_ptr<HDRadialProgressView> HDRadialProgressView::make(CGRect frame)
{
    return initWithFrameAndTheme(frame, HDRadialProgressTheme::standardTheme());
}

std::shared_ptr<HDRadialProgressView> HDRadialProgressView::initWithFrameAndTheme(CGRect frame, std::shared_ptr<HDRadialProgressTheme> theme)
{
    auto view = std::shared_ptr<HDRadialProgressView>(new HDRadialProgressView());
    view->initWithFrame(frame);
    view->internalInitWithTheme(std::move(theme));
    return view;
}

HDRadialProgressView::~HDRadialProgressView()
{
    // The theme carries a registration made for the label and may live on after this view, so it
    // is removed here.
    if (_label)
        _label->stopObserving();
}

void HDRadialProgressView::awakeFromNib()
{
    UIView::awakeFromNib();
    // A label means the view is already set up; a second set-up would add another label.
    if (!_label)
        internalInitWithTheme(HDRadialProgressTheme::standardTheme());
}

void HDRadialProgressView::internalInitWithTheme(std::shared_ptr<HDRadialProgressTheme> theme)
{
    // These setters run before the label exists, which is why notifyProgressChange checks for it.
    // The call at the end gives the label its first text, "0".
    setProgressTotal(1);
    setProgressCounter(0);
    _startingSlice = 1;
    _clockwise = true;
    _theme = std::move(theme);
    _label = HDRadialProgressLabel::initWithFrameAndTheme(bounds(), _theme);
    addSubview(_label);
    _internalPadding = 2;
    setIsAccessibilityElement(true);
    setAccessibilityLabel(localized("Progress"));
    setBackgroundColor(UIColor::clearColor());
    _label->observe(std::static_pointer_cast<HDRadialProgressView>(shared_from_this()));
    notifyProgressChange();
}

void HDRadialProgressView::setTheme(std::shared_ptr<HDRadialProgressTheme> theme)
{
    willChangeValueForKey("theme");
    // Stored before didChangeValueForKey, because the label's observer fetches the theme from the
    // view to move its thickness registration.
    _theme = std::move(theme);
    didChangeValueForKey("theme");
}

Value HDRadialProgressView::valueForKey(const std::string& key) const
{
    if (key == "progressCounter")
        return Value(int64_t(_progressCounter));
    if (key == "progressTotal")
        return Value(int64_t(_progressTotal));
    return UIView::valueForKey(key);
}

void HDRadialProgressView::setProgressTotal(unsigned total)
{
    _progressTotal = total;
    notifyProgressChange();
    setNeedsDisplay();
}

void HDRadialProgressView::setProgressCounter(unsigned counter)
{
    _progressCounter = counter;
    notifyProgressChange();
    setNeedsDisplay();
}

void HDRadialProgressView::notifyProgressChange()
{
    // No total means nothing done, not "nan".
    float percent = _progressTotal == 0 ? 0.0f : 100.0f / float(_progressTotal) * float(_progressCounter);
    // For 3 of 4 the value is "75.00" and the label shows "75". The value is set before the
    // announcement is posted, because the announcement reads it back.
    setAccessibilityValue(stringWithFormat("%.2f", double(percent)));
    if (_label)
        _label->setText(stringWithFormat("%.0f", double(percent)));
    UIAccessibilityPostNotification(
        UIAccessibilityAnnouncementNotification, stringWithFormat("%@ %@", localized("Progress changed to:"), accessibilityValue()));
    setAccessibilityTraits(UIAccessibilityTraitUpdatesFrequently);
}

void HDRadialProgressView::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    // Checked before the layer is opened, so an early return leaves none open. A total of 0 would
    // also make the slice angle infinite.
    if (!context || _progressTotal == 0 || !_theme)
        return;
    // The view draws into a layer of its own, so the hole clears the ring and not what lies behind.
    context->beginTransparencyLayer();
    CGRect b = bounds();
    CGFloat width = b.size.width;
    CGPoint centre { width / 2, b.size.height / 2 };
    CGFloat radius = width / 2 - _internalPadding;
    int flag = _clockwise ? 0 : 1;
    // Starting at the centre and closing the path makes the arc a wedge. A missing colour counts
    // as clear.
    auto fill = [&](const std::shared_ptr<UIColor>& color, CGFloat from, CGFloat to) {
        context->beginPath();
        context->moveToPoint(centre.x, centre.y);
        context->addArc(centre.x, centre.y, radius, from, to, flag);
        context->closePath();
        context->setFillColorWithColor((color ? color : UIColor::clearColor())->CGColor());
        context->fillPath();
    };

    // Slices.
    float slice = float(2 * M_PI / _progressTotal);
    // Slices count from 1, and 0 is treated as 1 so that the unsigned subtraction cannot wrap.
    // With a total of 4, starting slice 2 gives an offset of a quarter turn.
    float offset = float(_startingSlice > 0 ? _startingSlice - 1 : 0) * slice;
    if (!_theme->sliceDividerHidden && _theme->sliceDividerThickness != 0) {
        for (unsigned i = 0; i < _progressTotal; ++i) {
            // With a total of 4 and no offset, the first clockwise slice runs from -pi/2 to 0,
            // twelve to three o'clock; the other direction mirrors it, from -pi/2 to -pi, twelve
            // to nine.
            CGFloat t = offset + slice * i;
            auto& color = i < _progressCounter ? _theme->completedColor : _theme->incompletedColor;
            if (_clockwise)
                fill(color, t - M_PI_2, t - M_PI_2 + slice);
            else
                fill(color, -M_PI_2 - t, -M_PI_2 - t - slice);
        }
    } else {
        CGFloat from, to;
        if (_progressCounter == 0) {
            from = -M_PI_2;
            to = 3 * M_PI_2;
        } else {
            // The finished part is one wedge, and the rest carries on from its end in the same
            // direction: 1 of 4 clockwise fills -pi/2 to 0, then 0 round to -pi/2.
            CGFloat sweep = slice * _progressCounter;
            from = _clockwise ? offset - M_PI_2 : -M_PI_2 - offset;
            to = _clockwise ? from + sweep : from - sweep;
        }
        fill(_theme->completedColor, from, to);
        if (_progressCounter < _progressTotal)
            fill(_theme->incompletedColor, to, from);
    }

    // Dividers: always from the top, whatever the start and direction.
    if (!_theme->sliceDividerHidden) {
        long whole = long(width);
        // Width 100, thickness 15 and padding 2 give radii of 48 and 42. Each outline starts at
        // the centre, so its spoke crosses the hole area and is wiped there afterwards.
        CGFloat outer = CGFloat(whole / 2) - _internalPadding;
        CGFloat inner = CGFloat(long(whole - _theme->thickness()) / 2);
        context->setLineWidth(_theme->sliceDividerThickness);
        context->setStrokeColorWithColor((_theme->sliceDividerColor ? _theme->sliceDividerColor : UIColor::clearColor())->CGColor());
        for (unsigned i = 0; i < _progressTotal; ++i) {
            context->beginPath();
            context->moveToPoint(centre.x, centre.y);
            context->addArc(centre.x, centre.y, outer, slice * i - M_PI_2, slice * (i + 1) - M_PI_2, 0);
            context->addArc(centre.x, centre.y, inner, slice * (i + 1) - M_PI_2, slice * i - M_PI_2, 1);
            context->strokePath();
        }
    }

    // The hole; its clip stays for the rest of the pass.
    context->setLineWidth(_theme->thickness());
    CGFloat side = width - _theme->thickness();
    CGRect hole { centre.x - side / 2, centre.y - side / 2, side, side };
    // clearRect and fillRect cover a square, so the clip to the ellipse must come first to make
    // the hole round. With a clear centre colour the hole stays see-through.
    context->beginPath();
    context->addEllipseInRect(hole);
    context->clip();
    context->clearRect(hole);
    context->setFillColorWithColor((_theme->centerColor ? _theme->centerColor : UIColor::clearColor())->CGColor());
    context->fillRect(hole);
    context->endTransparencyLayer();
}
