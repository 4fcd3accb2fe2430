// The vote result screen, its card and the bar chart, which no screen opens and no code draws
// with: TRVoteResultViewController (a fixed table of one 450-point TRVoteResultCell and nine empty
// 53-point comment rows), TRVoteResultCell (nib "TRVoteResultCell", outlets only) and TRVoteChart
// (a plain view holding its chart settings; its own background colour is a setting, never the
// view's). The vote results members see are the result mode of the vote detail.
#pragma once

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Widgets/TRRIImageView.h"

class TRVoteResultCell final : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRVoteResultCellIdentifier";
    static std::shared_ptr<TRVoteResultCell> make();

    std::weak_ptr<UILabel> titleLabel;
    std::weak_ptr<TRRIImageView> voteImageView;
    std::weak_ptr<TRRIImageView> timeImageView;
    std::weak_ptr<UILabel> timeLabel;
    std::weak_ptr<UILabel> descriptionLabel;
    std::weak_ptr<UITextView> descrtiptionTextView;
    std::weak_ptr<UILabel> optionLabel;
    std::weak_ptr<UIView> optionContainerView;

private:
    TRVoteResultCell() = default;
};

class TRVoteResultViewController final : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    static constexpr long kRows = 10;
    static constexpr CGFloat kCardHeight = 450;
    static constexpr CGFloat kCommentHeight = 53;

    static std::shared_ptr<TRVoteResultViewController> make(const std::string& nibName = "TRVoteResultViewController");

    std::string voteID;
    std::weak_ptr<UITableView> tableView;

    void viewDidLoad() override;
    void setupTableView();

    long tableViewNumberOfRowsInSection(UITableView*, long) override { return kRows; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath) override
    {
        return indexPath.row == 0 ? kCardHeight : kCommentHeight;
    }
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath) override
    {
        return indexPath.row == 0 ? kCardHeight : kCommentHeight;
    }
    bool tableViewShouldHighlightRowAtIndexPath(UITableView*, NSIndexPath) override { return true; }
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

private:
    TRVoteResultViewController() = default;
};

class TRVoteChart final : public UIView {
public:
    static std::shared_ptr<TRVoteChart> make(CGRect frame = CGRectZero);

    Value data;
    float max { 0 };
    bool autoMax { false };
    std::shared_ptr<UIColor> barColor;
    int barSpacing { 0 };
    bool roundToPixel { false };
    CGSize textLabelSize {};
    CGSize scoreLabelSize {};
    CGSize chartVerticalSize {};
    // The chart's own background setting; the view's background stays as it is.
    const std::shared_ptr<UIColor>& chartBackgroundColor() const { return _chartBackgroundColor; }
    void setChartBackgroundColor(std::shared_ptr<UIColor> color) { _chartBackgroundColor = std::move(color); }

    // Label and chart sizes: 70 x 40, 70 x 40, 150 x 30. Nothing calls it.
    void loadDefaults();

private:
    TRVoteChart() = default;
    std::shared_ptr<UIColor> _chartBackgroundColor;
};
