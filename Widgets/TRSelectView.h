// TRSelectView: a one-label row from the nib "TRSelectView" (the view is the nib's last
// top-level object); the help post list uses three as the rows of its filter popover.
#pragma once

#include "Platform/UIKit/UIView.h"

class UILabel;

class TRSelectView final : public UIView {
public:
    static std::shared_ptr<TRSelectView> make(CGRect frame);
    // Loads the nib and takes its last top-level object.
    static std::shared_ptr<TRSelectView> loadFromNib();

    void setTitle(const std::string& title);
    std::shared_ptr<UILabel> titleLabel() const { return _titleLabel.lock(); }
    void setTitleLabel(const std::shared_ptr<UILabel>& label) { _titleLabel = label; }

private:
    TRSelectView() = default;
    std::weak_ptr<UILabel> _titleLabel;
};
