// The rows of the vote detail:
// - TRVoteDetailCell (nib "TRVoteDetailCell"): the vote card, title, deadline text, a picture
//   view that keeps its placeholder, and the description under its head label;
// - TRVoteOptionCell (nib "TRVoteOptionCell"): one option while casting, a check box, the title
//   and the option's picture (label 198 points wide beside one, 250 without);
// - TRVoteOptionResultCell (nib "TRVoteOptionResultCell"): one option's result, votes and
//   percentage as "%d(%d%%)" and a bar of 2 points a percent. The percentage is the quotient
//   times 100, each step in single precision, truncated; a vote number far above the total
//   saturates instead of overflowing, and the bar stays within 0 to 200 points.
// - TRVoteCommentCell: a plain row nothing uses.
// Main thread only.
#pragma once

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Widgets/TRRIImageView.h"

class Vote;

class TRVoteDetailCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRVoteDetailCellIdentifier";
    static std::shared_ptr<TRVoteDetailCell> make();

    std::shared_ptr<Vote> vote;
    std::weak_ptr<UILabel> voteTitleLabel;
    std::weak_ptr<UILabel> voteTimeDesLabel;
    std::weak_ptr<TRRIImageView> voteImageView;
    std::weak_ptr<UILabel> voteDescriptionLabel;
    std::weak_ptr<UILabel> voteDescriptionHeadLabel;
    std::weak_ptr<NSLayoutConstraint> descriptionLabelHeightConstraint;

    void awakeFromNib() override;
    void setupCell();
    void updateCellContent();
    CGFloat cellHeight() const;
    void onClickPortrait();

protected:
    TRVoteDetailCell() = default;

private:
    CGFloat descriptionHeight() const;
};

class TRVoteOptionCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRVoteOptionCellIdentifier";
    static constexpr CGFloat kHeight = 70;
    static std::shared_ptr<TRVoteOptionCell> make();

    bool isSelected { false };
    std::string voteOptionTitle;
    std::string voteImageURLString;
    std::weak_ptr<UIImageView> checkBoxImageView;
    std::weak_ptr<UILabel> voteOptionLabel;
    std::weak_ptr<TRRIImageView> optionImageView;
    std::weak_ptr<UIImageView> lineImageView;
    std::weak_ptr<NSLayoutConstraint> voteOptionLabelWidthConstraint;
    std::weak_ptr<NSLayoutConstraint> voteOptionLabelHeightConstraint;

    void awakeFromNib() override;
    void setupCell();
    void updateCellContent();

protected:
    TRVoteOptionCell() = default;
};

class TRVoteOptionResultCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRVoteOptionResultCellIdentifier";
    static constexpr CGFloat kFullBar = 200;
    static std::shared_ptr<TRVoteOptionResultCell> make();

    std::string optionTitle;
    int voteNumber { 0 };
    int totalNumber { 0 };
    int votePercent { 0 };
    std::weak_ptr<UILabel> optionTitleLabel;
    std::weak_ptr<UIImageView> optionScoreImageView;
    std::weak_ptr<UILabel> optionScoreLabel;
    std::weak_ptr<NSLayoutConstraint> optionScoreConstraint;
    std::weak_ptr<NSLayoutConstraint> optionTitleLabelHeightConstraint;

    // The truncated percentage of `votes` in `total` (0 for a total of 0), saturated to int.
    static int percentOf(int votes, int total);
    // The bar's width for a percentage: 2 points a percent, within 0 and 200.
    static CGFloat barWidthForPercent(int percent);

    void awakeFromNib() override;
    void setupCell();
    void updateCellContent();
    CGFloat cellHeight() const;

protected:
    TRVoteOptionResultCell() = default;
};

class TRVoteCommentCell final : public UITableViewCell {
public:
    static std::shared_ptr<TRVoteCommentCell> make();

private:
    TRVoteCommentCell() = default;
};
