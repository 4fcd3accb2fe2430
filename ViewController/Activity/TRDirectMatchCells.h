// The direct match's rows: the header card with both members, the score and the phone button
// (nib "TRDirectMatchHeaderCell"), and one line of what the two have in common (nib
// "TRDirectMatchCell"). Member 1 of the record is the host, member 2 the guest. Main thread only.
#pragma once

#include "DataModel/MatchLocal.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <memory>
#include <string>

inline constexpr const char* TRDirectMatchHeaderCellIdentifier = "TRDirectMatchHeaderCellIdentifier";
inline constexpr const char* TRDirectMatchCellIdentifier = "TRDirectMatchCellIdentifier";

// The "tel://" address of a number: every byte but digits, "+" and "-" percent-escaped, so a
// number with spaces, slashes or a "?" cannot name another address.
std::string TRTelephoneURL(const std::string& phone);

class TRDirectMatchHeaderCell : public UITableViewCell {
public:
    static std::shared_ptr<TRDirectMatchHeaderCell> make();

    std::shared_ptr<MatchLocal> match;

    std::weak_ptr<UIImageView> matchScoreImageView;
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UIButton> takePhoneButton;
    std::weak_ptr<RIImageView> hostAvatarImageView;
    std::weak_ptr<RIImageView> guestAvatarImageView;
    std::weak_ptr<UILabel> scoreLabel;
    std::weak_ptr<UILabel> hostUserNameLabel;
    std::weak_ptr<UILabel> guestUserNameLabel;

    void awakeFromNib() override;
    void updateCellContent();
    void makePhoneCall();
    void onClickAPortrait();
    void onClickBPortrait();

protected:
    TRDirectMatchHeaderCell() = default;
};

class TRDirectMatchCell : public UITableViewCell {
public:
    static std::shared_ptr<TRDirectMatchCell> make();

    std::string matchInfoDesription;
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UILabel> matchDesLabel;

    void awakeFromNib() override;
    void updateCellContent();

protected:
    TRDirectMatchCell() = default;
};
