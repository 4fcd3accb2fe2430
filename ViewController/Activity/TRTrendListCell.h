// TRTrendListCell: a row of the trend feed ("TRTrendListCellIdentifier"): "<action> <title>" with
// the action in red, and the trend's date ("MM-dd HH:mm"), on a background of the row's colour.
#pragma once

#include "DataModel/TRTrend.h"
#include "Platform/Graphics/NSAttributedString.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "ViewController/Activity/TROutlet.h"

class TRTrendListCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRTrendListCellIdentifier";
    static std::shared_ptr<TRTrendListCell> make(const std::string& reuseIdentifier);

    void awakeFromNib() override;
    void setupCell();
    void updateCellContent();
    // The action string and the title, "%@ %@", the action's characters red (229, 136, 136).
    NSAttributedString finalDescriptionString() const;

    const std::shared_ptr<TRTrend>& trend() const { return _trend; }
    void setTrend(std::shared_ptr<TRTrend> trend) { _trend = std::move(trend); }
    // The row's colour: kept here and given to the background image view by updateCellContent.
    const std::shared_ptr<UIColor>& rowColor() const { return _rowColor; }
    void setRowColor(std::shared_ptr<UIColor> color) { _rowColor = std::move(color); }

    TR_OUTLET(UILabel, trendTitleLabel, TrendTitleLabel)
    TR_OUTLET(UILabel, trendDateLabel, TrendDateLabel)
    TR_OUTLET(UIImageView, backgroundImageView, BackgroundImageView)

protected:
    TRTrendListCell() = default;

private:
    std::shared_ptr<TRTrend> _trend;
    std::shared_ptr<UIColor> _rowColor;
};
