// TRFunctionCell: a row of the function page (nib "TRFunctionCell"): a paper card behind the
// entry's icon, its title and an arrow. The row kind picks icon and title.
#pragma once

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"

inline constexpr const char* TRFunctionCellIdentifier = "TRFunctionTableViewCellIdentifier";

class TRFunctionCell : public UITableViewCell {
public:
    static std::shared_ptr<TRFunctionCell> make();

    // Row kind: 0 help posts, 1 matching, 2 votes, 3 charity, 4 discussions.
    unsigned long type { 0 };

    // Outlets.
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UIImageView> functionTypeImageView;
    std::weak_ptr<UILabel> functionTitleLabel;
    std::weak_ptr<UIImageView> arrowImageView;

    // Icon and title of the kind, then the arrow; an unknown kind keeps icon and title as they are.
    void updateCellContent();
    void awakeFromNib() override;

protected:
    TRFunctionCell() = default;
};
