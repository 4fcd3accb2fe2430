// The sponsor screen's rows: a card's title row ("钻石赞助:" or "普通赞助:"), a sponsor row with its
// logo and name, and the sponsor text cell no screen shows yet. Nibs are named after the classes;
// reuse identifiers are the class name + "Identifier". Main thread only.
#pragma once

#include "DataModel/Activity.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextView.h"

#include <memory>
#include <string>

inline constexpr const char* TRActivitySponsorTitleCellIdentifier = "TRActivitySponsorTitleCellIdentifier";
inline constexpr const char* TRActivitySponsorCellIdentifier = "TRActivitySponsorCellIdentifier";

class TRActivitySponsorTitleCell : public UITableViewCell {
public:
    static std::shared_ptr<TRActivitySponsorTitleCell> make();

    bool isSpecial { false };
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UILabel> titleLabel;

    void awakeFromNib() override;
    void showLayout();

protected:
    TRActivitySponsorTitleCell() = default;
};

class TRActivitySponsorCell : public UITableViewCell {
public:
    static std::shared_ptr<TRActivitySponsorCell> make();

    std::string name;
    std::string iconURL;
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UILabel> nameLabel;
    std::weak_ptr<RIImageView> iconImageView;

    void awakeFromNib() override;
    void showLayout();

protected:
    TRActivitySponsorCell() = default;
};

class TRActivitySponsorInfoCell : public UITableViewCell {
public:
    static std::shared_ptr<TRActivitySponsorInfoCell> make();

    std::shared_ptr<Activity> activity;
    std::weak_ptr<UIImageView> bgImageView;
    std::weak_ptr<UITextView> textView;
    std::shared_ptr<NSLayoutConstraint> heightConstraint;

    void awakeFromNib() override;
    void showLayout();
    // The text view's height + 119 (119 without a text view).
    CGFloat cellHeight() const;

protected:
    TRActivitySponsorInfoCell() = default;
};
