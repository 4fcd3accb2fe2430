/*
 * Draws a segmented control and a row of page dots, and turns taps on them into value-changed
 * actions. Each control keeps a small model, titles with a selected index or a page count with a
 * current page, and its setters bring the index back into range when the model changes. drawRect
 * derives the whole layout from the bounds and that model on each call, so no per-segment geometry
 * is stored. A tap goes to the base class first, is mapped to an index, stored, and then announced
 * with UIControlEventValueChanged; changes made through the setters send no action.
 */
#include "Platform/UIKit/UISegmentedControl.h"

#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>

std::shared_ptr<UISegmentedControl> UISegmentedControl::make(std::vector<std::string> items)
{
    auto control = std::shared_ptr<UISegmentedControl>(new UISegmentedControl());
    // The width gives each title 60 points, so three items make 180 by 29, and an empty list still
    // gets 60. The count has to be read before the titles are moved out on the next line.
    control->initWithFrame(CGRectMake(0, 0, 60.0 * std::max<size_t>(1, items.size()), 29));
    control->_titles = std::move(items);
    control->setOpaque(false);
    return control;
}

std::string UISegmentedControl::titleForSegmentAtIndex(long index) const
{
    return index >= 0 && index < long(_titles.size()) ? _titles[size_t(index)] : "";
}

void UISegmentedControl::setTitle(const std::string& title, long index)
{
    if (index >= 0 && index < long(_titles.size()))
        _titles[size_t(index)] = title;
}

void UISegmentedControl::insertSegmentWithTitle(const std::string& title, long index, bool)
{
    // An index past either end is pulled in, so a large one appends and a negative one inserts at
    // the front.
    index = std::clamp<long>(index, 0, long(_titles.size()));
    _titles.insert(_titles.begin() + index, title);
    // Keeps the same title selected: with segment 1 selected, an insert at 1 moves the selection
    // to 2. No selection is -1, below any clamped index, so it stays as it is.
    if (_selected >= index)
        ++_selected;
}

void UISegmentedControl::removeSegmentAtIndex(long index, bool)
{
    if (index < 0 || index >= long(_titles.size()))
        return;
    _titles.erase(_titles.begin() + index);
    // Removing the selected segment leaves nothing selected instead of passing the selection to a
    // neighbour. Removing an earlier one shifts the index down, so selected 2 becomes 1 when
    // segment 0 goes.
    if (_selected == index)
        _selected = UISegmentedControlNoSegment;
    else if (_selected > index)
        --_selected;
}

void UISegmentedControl::removeAllSegments()
{
    _titles.clear();
    _selected = UISegmentedControlNoSegment;
}

void UISegmentedControl::setSelectedSegmentIndex(long index)
{
    // An index out of range clears the selection instead of being clamped to the nearest segment.
    _selected = index >= 0 && index < long(_titles.size()) ? index : UISegmentedControlNoSegment;
    setNeedsDisplay();
}

void UISegmentedControl::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context || _titles.empty())
        return;
    CGRect b = bounds();
    CGFloat w = b.size.width / _titles.size();
    auto tint = tintColor()->CGColor();
    auto font = UIFont::systemFontOfSize(13);
    context->setStrokeColorWithColor(tint);
    // A one point stroke is centred on its path, so the half point inset keeps the border wholly
    // inside the bounds.
    context->strokeRectWithWidth(CGRectInset(b, 0.5, 0.5), 1);
    for (size_t i = 0; i < _titles.size(); ++i) {
        CGRect r = CGRectMake(b.origin.x + w * i, b.origin.y, w, b.size.height);
        bool selected = long(i) == _selected;
        if (selected) {
            context->setFillColorWithColor(tint);
            context->fillRect(r);
        }
        // The title is drawn after the fill and in a contrasting colour, since tint on tint would
        // make the selected title vanish.
        context->setFillColorWithColor(selected ? CGColor::gray(1, 1) : tint);
        CGSize ts = sizeWithFont(_titles[i], font);
        ::drawInRect(_titles[i], CGRectMake(CGRectGetMidX(r) - ts.width / 2, CGRectGetMidY(r) - ts.height / 2, ts.width, ts.height), font,
            NSLineBreakByClipping, NSTextAlignmentCenter);
    }
}

void UISegmentedControl::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    UIControl::touchesEnded(touches, event);
    if (touches.empty() || _titles.empty())
        return;
    CGPoint p = touches.front()->locationInView(this);
    // A finger that slid off the control before lifting selects nothing.
    if (!CGRectContainsPoint(bounds(), p))
        return;
    // Divides by the segment width: in a control 180 wide with three titles, x = 130 gives 130 /
    // 60 = 2.17, hence segment 2. The clamp keeps rounding at the right edge from giving an index
    // equal to the count.
    long index = std::clamp<long>(long(p.x / (bounds().size.width / _titles.size())), 0, long(_titles.size()) - 1);
    // Tapping the segment already selected is no change and sends no action, except in a momentary
    // control, where a tap counts each time.
    if (index == _selected && !_momentary)
        return;
    _selected = _momentary ? UISegmentedControlNoSegment : index;
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventValueChanged);
}

std::shared_ptr<UIPageControl> UIPageControl::make(CGRect frame)
{
    auto control = std::shared_ptr<UIPageControl>(new UIPageControl());
    control->initWithFrame(frame);
    control->setOpaque(false);
    return control;
}

void UIPageControl::setNumberOfPages(long pages)
{
    _pages = std::max(0L, pages);
    // Shrinking the count pulls the current page back, so page 4 of 5 becomes page 2 when 3 pages
    // remain. The inner max keeps the upper bound at 0 for no pages, because std::clamp needs its
    // bounds in order.
    _current = std::clamp<long>(_current, 0, std::max(0L, _pages - 1));
    setHidden(_hidesForSinglePage && _pages <= 1);
}

void UIPageControl::setCurrentPage(long page) { _current = std::clamp<long>(page, 0, std::max(0L, _pages - 1)); }

void UIPageControl::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context || _pages <= 0)
        return;
    CGRect b = bounds();
    CGFloat step = 16, dot = 7;
    // Centres the row: each dot sits in the middle of a 16 point cell, 4.5 points from the cell's
    // left. With three pages and a midpoint of 50, x starts at 50 - 24 + 4.5 = 30.5, and the
    // middle dot spans 46.5 to 53.5.
    CGFloat x = CGRectGetMidX(b) - step * _pages / 2 + (step - dot) / 2;
    for (long i = 0; i < _pages; ++i) {
        auto color = i == _current ? (_currentColor ? _currentColor->CGColor() : CGColor::gray(1, 1))
                                   : (_pageColor ? _pageColor->CGColor() : CGColor::gray(1, 0.3));
        context->setFillColorWithColor(color);
        context->fillEllipseInRect(CGRectMake(x + step * i, CGRectGetMidY(b) - dot / 2, dot, dot));
    }
}

void UIPageControl::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    UIControl::touchesEnded(touches, event);
    if (touches.empty() || _pages <= 1)
        return;
    CGPoint p = touches.front()->locationInView(this);
    // The side of the midpoint sets the direction, whichever dot was hit; the midpoint itself
    // counts as forward. A step beyond the first or last page is dropped below, without wrapping
    // and without an action.
    long next = p.x < CGRectGetMidX(bounds()) ? _current - 1 : _current + 1;
    if (next < 0 || next >= _pages)
        return;
    _current = next;
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventValueChanged);
}
