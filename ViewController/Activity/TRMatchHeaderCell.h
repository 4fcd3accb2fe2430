// TRMatchHeaderCell: the matching home's first row (nib "TRMatchHeaderCell"): the direct match
// and group match buttons, reported to a weak delegate that answers both. Main thread only.
#pragma once

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <memory>

inline constexpr const char* TRMatchHeaderCellIdentifier = "TRMatchHeaderCellIdentifier";

class TRMatchHeaderCell;

class TRMatchHeaderCellDelegate {
public:
    virtual ~TRMatchHeaderCellDelegate() = default;
    virtual void trMatchHeaderCellDirectMatch(TRMatchHeaderCell& cell) = 0;
    virtual void trMatchHeaderCellGroupMatch(TRMatchHeaderCell& cell) = 0;
};

class TRMatchHeaderCell : public UITableViewCell {
public:
    static std::shared_ptr<TRMatchHeaderCell> make();

    std::weak_ptr<TRMatchHeaderCellDelegate> delegate;
    std::weak_ptr<UIButton> directMatchButton;
    std::weak_ptr<UIButton> groupMatchButton;

    void awakeFromNib() override;
    void directMatch();
    void groupMatch();

protected:
    TRMatchHeaderCell() = default;
};
