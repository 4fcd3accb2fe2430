// The service guide's card rows (each a table row, not a section header or footer): the header
// with the card's title and its fold arrow, the content with the card's text measured at the text
// view's width, and the footer that closes a card (also the sponsor cards' bottom). Nibs are named
// after the classes; reuse identifiers are the class name + "Identifier". Main thread only.
#pragma once

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextView.h"

#include <memory>
#include <string>

inline constexpr const char* TRActivityServiceInfoSectionHeaderViewIdentifier = "TRActivityServiceInfoSectionHeaderViewIdentifier";
inline constexpr const char* TRActivityServiceInfoTableViewCellIdentifier = "TRActivityServiceInfoTableViewCellIdentifier";
inline constexpr const char* TRActivityServiceInfoSectionFooterViewIdentifier = "TRActivityServiceInfoSectionFooterViewIdentifier";

class TRActivityServiceInfoSectionHeaderViewDelegate {
public:
    virtual ~TRActivityServiceInfoSectionHeaderViewDelegate() = default;
    virtual void TRActivityServiceInfoSectionHeaderViewDidClickAtSection(int section) = 0;
};

class TRActivityServiceInfoSectionHeaderView : public UITableViewCell {
public:
    static std::shared_ptr<TRActivityServiceInfoSectionHeaderView> make();

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UIImageView> arrowImageView;
    std::weak_ptr<UILabel> sectionLabel;
    int section { 0 };
    std::string title;
    std::weak_ptr<TRActivityServiceInfoSectionHeaderViewDelegate> delegate;

    bool isFolded() const { return _isFolded; }
    // The arrow points down for NO and, mirrored top to bottom, up for YES.
    void setIsFolded(bool folded);
    void showLayout();
    void onClickHeader();
    void awakeFromNib() override;

protected:
    TRActivityServiceInfoSectionHeaderView() = default;

private:
    void setupBackground();
    bool _isFolded { false };
};

class TRActivityServiceInfoTableViewCell : public UITableViewCell {
public:
    static std::shared_ptr<TRActivityServiceInfoTableViewCell> make();

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UIImageView> lineImageView;
    std::weak_ptr<UITextView> contentTextView;
    std::string content;

    // The text into the text view, which takes its fitted height at its width.
    void showLayout();
    // The text view's height + 8 (8 without a text view).
    CGFloat cellHeight() const;
    void awakeFromNib() override;

protected:
    TRActivityServiceInfoTableViewCell() = default;

private:
    void setupBackground();
};

class TRActivityServiceInfoSectionFooterView : public UITableViewCell {
public:
    static std::shared_ptr<TRActivityServiceInfoSectionFooterView> make();

    std::weak_ptr<UIImageView> backgroundImageView;
    void awakeFromNib() override;

protected:
    TRActivityServiceInfoSectionFooterView() = default;

private:
    void setupBackground();
};
