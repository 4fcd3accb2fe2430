// TRHistoryCell: one entry of the association's history: "yyyy年MM月: " in red followed by the
// title in dark grey, on a background that alternates between two paper tones by row.
#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Graphics/NSAttributedString.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <optional>
#include <string>

inline constexpr const char* TRHistoryCellIdentifier = "TRHistoryCellIdentifier";

class TRHistoryCell : public UITableViewCell {
public:
    static std::shared_ptr<TRHistoryCell> make();
    // The date as the title's prefix: "yyyy年MM月: " (empty for no date).
    static std::string datePrefix(const std::optional<Date>& date);

    // 0 for even rows (the lighter tone), 1 for odd rows.
    unsigned long cellType { 0 };
    std::string historyTitle;
    std::optional<Date> historyDate;

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UILabel> historyTitleLabel;

    void awakeFromNib() override;
    void setupCell();
    void updateCellContent();
    NSAttributedString historyTitleAttrString() const;

protected:
    TRHistoryCell() = default;
};
