// TRHelpDetailCell: the post card at the top of the help detail (nib "TRHelpDetailCell"): the
// author's avatar and name, the type label, the title (with the review mark of an own unpassed
// post) and "详细信息: " before the description; the owner gets the edit and delete panel.
// Main thread only.
#pragma once

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextView.h"
#include "Widgets/TRRIImageView.h"

class Help;
class TRHelpDetailCell;

// Both calls are optional.
class TRHelpDetailCellDelegate {
public:
    virtual ~TRHelpDetailCellDelegate() = default;
    virtual void trHelpDetailCellDidTriggerEdit(TRHelpDetailCell* cell) { (void)cell; }
    virtual void trHelpDetailCellDidTriggerDelete(TRHelpDetailCell* cell) { (void)cell; }
};

class TRHelpDetailCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRHelpDetailCellIdentifier";
    static constexpr const char* kDescriptionFormat = "详细信息: %@";

    static std::shared_ptr<TRHelpDetailCell> make();

    std::shared_ptr<Help> help;
    bool isEditable { false };
    std::shared_ptr<TRHelpDetailCellDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRHelpDetailCellDelegate> delegate) { _delegate = std::move(delegate); }

    // Outlets.
    std::weak_ptr<UIView> userContainerView;
    std::weak_ptr<TRRIImageView> avaterImageView;
    std::weak_ptr<UILabel> userNameLabel;
    std::weak_ptr<UILabel> helpTypeLabel;
    std::weak_ptr<UIView> helpTitleContainerView;
    std::weak_ptr<UITextView> helpTitleLabel;
    std::weak_ptr<UIView> helpDesContainerView;
    std::weak_ptr<UITextView> helpDesTextView;
    std::weak_ptr<NSLayoutConstraint> helpDesTextViewHeight;
    std::weak_ptr<UIView> editPanel;

    void awakeFromNib() override;
    void setupCell();
    void updateCellContent();
    CGFloat cellHeight() const;
    void onClickEdit();
    void onClickDelete();
    void onClickPortrait();

protected:
    TRHelpDetailCell() = default;

private:
    std::weak_ptr<TRHelpDetailCellDelegate> _delegate;
};
