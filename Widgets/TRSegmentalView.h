// TRSegmentalView: the segmented switch in the navigation bar's title: one title button per
// segment, laid out from the titles' lengths (16 points a character, whatever the character), and
// a thin bar under the selected title that slides to the newly chosen one. Its delegate (the tab
// bar controller, held weakly) hears of a changed selection only when a person picks another
// title. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"
#include "Widgets/TRSegmentalButton.h"

#include <string>
#include <vector>

class TRSegmentalView;

class TRSegmentalViewDelegate {
public:
    virtual ~TRSegmentalViewDelegate() = default;
    virtual void segmentalViewValueDidChange(TRSegmentalView* view) = 0;
};

class TRSegmentalView final : public UIView, public TRSegmentalDelegate {
public:
    static std::shared_ptr<TRSegmentalView> initWithTitles(const std::vector<std::string>& titles);

    // Selects without telling the delegate.
    void setSelectedIndex(unsigned index);
    unsigned selectedIndex() const { return _selectedIndex; }
    static float widthForTitle(const std::string& title);
    static CGRect frameForTitles(const std::vector<std::string>& titles);
    CGRect frameForHintViewAtIndex(unsigned index) const;
    void setupButton(const std::vector<std::string>& titles);
    void setupHintView();
    void moveHintViewToIndex(unsigned index);
    void segmentalButtonDidClick(TRSegmentalButton* button) override;

    std::shared_ptr<TRSegmentalViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRSegmentalViewDelegate> delegate) { _delegate = std::move(delegate); }
    const std::vector<std::shared_ptr<TRSegmentalButton>>& buttonArray() const { return _buttonArray; }
    const std::shared_ptr<UIView>& hintView() const { return _hintView; }

private:
    TRSegmentalView() = default;

    std::weak_ptr<TRSegmentalViewDelegate> _delegate;
    unsigned _selectedIndex { 0 };
    std::vector<std::shared_ptr<TRSegmentalButton>> _buttonArray;
    std::shared_ptr<UIView> _hintView;
};
