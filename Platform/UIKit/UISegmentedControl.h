// UISegmentedControl: a row of titled segments; a tap selects one and sends value-changed.
#pragma once

#include "Platform/UIKit/UIControl.h"

#include <string>
#include <vector>

// Lies below every valid index, which lets the insert and remove code compare it with ordinary
// indexes without a special case.
inline constexpr long UISegmentedControlNoSegment = -1;

// The constructor is private, so controls come from make, which leaves them owned by a shared_ptr.
class UISegmentedControl final : public UIControl {
public:
    static std::shared_ptr<UISegmentedControl> make(std::vector<std::string> items);

    long numberOfSegments() const { return long(_titles.size()); }
    std::string titleForSegmentAtIndex(long index) const;
    void setTitle(const std::string& title, long index);
    // The animated flag is ignored here and in removeSegmentAtIndex. Both adjust the selected
    // index so that it follows its title.
    void insertSegmentWithTitle(const std::string& title, long index, bool animated = false);
    void removeSegmentAtIndex(long index, bool animated = false);
    void removeAllSegments();
    long selectedSegmentIndex() const { return _selected; }
    // Setting by code sends no action, as on the platform.
    void setSelectedSegmentIndex(long index);
    bool isMomentary() const { return _momentary; }
    // In momentary mode a tap leaves no segment selected, and repeated taps on one segment each
    // send the action.
    void setMomentary(bool momentary) { _momentary = momentary; }

    void drawRect(CGRect rect) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    UISegmentedControl() = default;
    std::vector<std::string> _titles;
    // Either UISegmentedControlNoSegment or a valid index into _titles. Code that changes the
    // number of titles must update it too.
    long _selected { UISegmentedControlNoSegment };
    bool _momentary { false };
};

// UIPageControl: dots for pages; a tap on either side moves one page and sends value-changed.
class UIPageControl final : public UIControl {
public:
    static std::shared_ptr<UIPageControl> make(CGRect frame = CGRectZero);
    long numberOfPages() const { return _pages; }
    // Negative counts become 0. The current page is clamped to the new count, and the hidden state
    // is set again from hidesForSinglePage.
    void setNumberOfPages(long pages);
    long currentPage() const { return _current; }
    // Clamps to the existing pages, and sends no action.
    void setCurrentPage(long page);
    bool hidesForSinglePage() const { return _hidesForSinglePage; }
    void setHidesForSinglePage(bool hides) { _hidesForSinglePage = hides; }
    std::shared_ptr<UIColor> pageIndicatorTintColor() const { return _pageColor; }
    void setPageIndicatorTintColor(std::shared_ptr<UIColor> color) { _pageColor = std::move(color); }
    std::shared_ptr<UIColor> currentPageIndicatorTintColor() const { return _currentColor; }
    void setCurrentPageIndicatorTintColor(std::shared_ptr<UIColor> color) { _currentColor = std::move(color); }

    void drawRect(CGRect rect) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    UIPageControl() = default;
    // Never negative.
    long _pages { 0 };
    // Counts from 0 and stays below _pages; it is 0 when there are no pages.
    long _current { 0 };
    bool _hidesForSinglePage { false };
    // Null means that drawRect uses its built-in colour, and the same holds for _currentColor.
    std::shared_ptr<UIColor> _pageColor;
    std::shared_ptr<UIColor> _currentColor;
};
