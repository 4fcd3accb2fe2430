// TRHelpCell: a row of the help and discussion lists (nib "TRHelpCell"): the author's round
// avatar and name, the post's type label, time, a title of up to two lines (with the review mark
// of the author's own unpassed posts), followers and comments, and the urgent mark. The list hands
// in the row colour as the cell's own colour property, which paints the card and the star panel,
// never the view's background. Main thread only.
#pragma once

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Widgets/TRRIImageView.h"

class Help;

class TRHelpCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRHelpCellIdentifier";
    // The row height beyond the title's.
    static constexpr CGFloat kHeightBesideTitle = 75;

    static std::shared_ptr<TRHelpCell> make();

    std::shared_ptr<Help> help;
    // The row colour (the cell's own property, not the view's background).
    const std::shared_ptr<UIColor>& cellBackgroundColor() const { return _cellBackgroundColor; }
    void setCellBackgroundColor(std::shared_ptr<UIColor> color) { _cellBackgroundColor = std::move(color); }
    std::shared_ptr<UIView> lineView;

    // Outlets.
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<TRRIImageView> avaterImageView;
    std::weak_ptr<UILabel> usernameLabel;
    std::weak_ptr<UILabel> helpDesLabel;
    std::weak_ptr<UILabel> dateLabel;
    std::weak_ptr<UILabel> helpTitleLabel;
    std::weak_ptr<UILabel> starLabel;
    std::weak_ptr<UILabel> commentLabel;
    std::weak_ptr<UIView> starContainerView;
    std::weak_ptr<UIImageView> starImageView;
    std::weak_ptr<UIImageView> commentImageView;
    std::weak_ptr<UIImageView> emergentImageView;
    std::weak_ptr<NSLayoutConstraint> titleLabelHeightConstraint;

    void awakeFromNib() override;
    void setupCell();
    void updateCellContent();
    // (100, title height + 75) for the current post.
    CGSize cellSize();
    void onClickPortrait();

protected:
    TRHelpCell() = default;

private:
    // Puts the title text in and sizes its label; answers the height.
    CGFloat layoutTitle();
    std::shared_ptr<UIColor> _cellBackgroundColor;
};
