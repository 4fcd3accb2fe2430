/*
 * Lays out a row of title buttons with a thin hint bar under the selected one. Widths come from
 * the title lengths, both for the view and for each button, so the two calculations must stay in
 * step. A click looks up the button's index, moves the selection and the hint, and tells the
 * delegate only if the index changed.
 */
#include "Widgets/TRSegmentalView.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"

namespace {
constexpr CGFloat kSpacing = 18;
constexpr CGFloat kHeight = 39;
constexpr CGFloat kCharacterWidth = 16;
}

std::shared_ptr<TRSegmentalView> TRSegmentalView::initWithTitles(const std::vector<std::string>& titles)
{
    auto view = std::shared_ptr<TRSegmentalView>(new TRSegmentalView());
    view->initWithFrame(frameForTitles(titles));
    // Buttons come before the hint, whose first frame is read from button 0.
    view->setupButton(titles);
    view->setupHintView();
    view->setSelectedIndex(0);
    return view;
}

// Each UTF-16 unit counts as 16 points, the button's font size, so a two-character title is 32
// wide.
float TRSegmentalView::widthForTitle(const std::string& title) { return float(kCharacterWidth * utf16Length(title)); }

CGRect TRSegmentalView::frameForTitles(const std::vector<std::string>& titles)
{
    // One gap before each title and one after the last: two titles of two characters give 18 * 3 +
    // 64 = 118.
    CGFloat width = kSpacing * CGFloat(titles.size() + 1);
    for (auto& title : titles)
        width += widthForTitle(title);
    return { 0, 0, width, kHeight };
}

void TRSegmentalView::setupButton(const std::vector<std::string>& titles)
{
    auto self = std::static_pointer_cast<TRSegmentalView>(shared_from_this());
    CGFloat x = kSpacing;
    for (auto& title : titles) {
        auto button = TRSegmentalButton::make(title, self);
        CGFloat width = widthForTitle(title);
        // The buttons reach 5 points below the view.
        button->setFrame({ x, 5, width, kHeight });
        x += width + kSpacing;
        _buttonArray.push_back(button);
        addSubview(button);
    }
}

CGRect TRSegmentalView::frameForHintViewAtIndex(unsigned index) const
{
    // With no such button the hint gets an empty frame and so disappears.
    if (index >= _buttonArray.size())
        return CGRectZero;
    CGRect button = _buttonArray[index]->frame();
    // The hint sticks out 5 points on each side of the title and starts at the view's lower edge.
    return { button.origin.x - 5, kHeight, button.size.width + 10, 3 };
}

void TRSegmentalView::setupHintView()
{
    _hintView = UIView::make(frameForHintViewAtIndex(0));
    _hintView->setBackgroundColor(UIColor::colorWithRed(229 / 255.0, 136 / 255.0, 136 / 255.0, 1));
    addSubview(_hintView);
}

void TRSegmentalView::setSelectedIndex(unsigned index)
{
    if (_selectedIndex < _buttonArray.size())
        _buttonArray[_selectedIndex]->setSelected(false);
    if (index < _buttonArray.size())
        _buttonArray[index]->setSelected(true);
    // Must run before _selectedIndex is updated, because it compares the two and does nothing when
    // they are equal.
    moveHintViewToIndex(index);
    _selectedIndex = index;
}

void TRSegmentalView::moveHintViewToIndex(unsigned index)
{
    if (index == _selectedIndex)
        return;
    UIView::animateWithDuration(0.2, [this, index] { _hintView->setFrame(frameForHintViewAtIndex(index)); });
}

void TRSegmentalView::segmentalButtonDidClick(TRSegmentalButton* button)
{
    auto found = std::find_if(_buttonArray.begin(), _buttonArray.end(), [&](auto& b) { return b.get() == button; });
    if (found == _buttonArray.end())
        return;
    unsigned index = unsigned(found - _buttonArray.begin());
    // Remembered before the change, so a click on the selected title notifies nobody. The delegate
    // is called last and already sees the new index.
    unsigned old = _selectedIndex;
    setSelectedIndex(index);
    if (index != old)
        if (auto listener = delegate())
            listener->segmentalViewValueDidChange(this);
}
