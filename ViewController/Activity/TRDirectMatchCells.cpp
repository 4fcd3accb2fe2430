/*
 * Fills the two kinds of row in the direct match table. awakeFromNib does the styling that stays
 * the same for a cell's whole life. For each row the table's data source sets `match` or
 * `matchInfoDesription` and then calls updateCellContent, which copies it into the views; setting
 * the field alone changes nothing on screen. The views are held weakly, and one that is not there
 * is skipped.
 */
#include "ViewController/Activity/TRDirectMatchCells.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "Widgets/TRZoomView.h"

TARVO_REGISTER_CLASS(TRDirectMatchHeaderCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRDirectMatchCell, UITableViewCell);

namespace {
constexpr CGFloat kAvatarRadius = 25;
} // namespace

std::string TRTelephoneURL(const std::string& phone)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "tel://";
    // The byte is taken as unsigned because it is shifted to index kHex: a signed byte above 0x7F
    // would give a negative index. A space (0x20) becomes "%20", and the byte 0xE5 becomes "%E5".
    for (unsigned char byte : phone) {
        if ((byte >= '0' && byte <= '9') || byte == '+' || byte == '-') {
            url += char(byte);
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0xF];
        }
    }
    return url;
}

std::shared_ptr<TRDirectMatchHeaderCell> TRDirectMatchHeaderCell::make()
{
    auto cell = std::shared_ptr<TRDirectMatchHeaderCell>(new TRDirectMatchHeaderCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRDirectMatchHeaderCellIdentifier);
    return cell;
}

void TRDirectMatchHeaderCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setBackgroundColor(UIColor::clearColor());
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto background = backgroundImageView.lock())
        background->setHidden(true);
    if (auto score = matchScoreImageView.lock())
        score->setImage(UIImage::imageNamed("bg_match_score.png"));
    for (auto& weak : { hostAvatarImageView, guestAvatarImageView })
        if (auto avatar = weak.lock()) {
            // A radius of 25 makes a full circle of a portrait 50 points wide. The corner radius
            // alone does not cut the picture, so masksToBounds has to go with it.
            avatar->layer()->setCornerRadius(kAvatarRadius);
            avatar->layer()->setMasksToBounds(true);
        }
    // Wired once per loaded cell; makePhoneCall reads `match` when pressed, so a reused cell dials
    // the member it shows now. shared_from_this needs a cell already owned by a shared_ptr, so
    // this cannot move into the constructor.
    if (auto phone = takePhoneButton.lock())
        phone->addTarget(std::static_pointer_cast<TRDirectMatchHeaderCell>(shared_from_this()), &TRDirectMatchHeaderCell::makePhoneCall,
            UIControlEventTouchUpInside);
}

void TRDirectMatchHeaderCell::updateCellContent()
{
    auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };
    auto shown = match;
    if (auto host = hostAvatarImageView.lock()) {
        host->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
        // Without a match or a portrait the address is set to empty instead of being skipped, so a
        // reused cell does not keep the previous row's address.
        host->setImageURL(shown ? text(shown->userFace1) : "");
    }
    if (auto label = hostUserNameLabel.lock())
        label->setText(shown ? text(shown->name1) : "");
    if (auto guest = guestAvatarImageView.lock()) {
        guest->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
        guest->setImageURL(shown ? text(shown->userFace2) : "");
    }
    if (auto label = guestUserNameLabel.lock())
        label->setText(shown ? text(shown->name2) : "");
    int64_t score = shown ? shown->score : 0;
    auto label = scoreLabel.lock();
    auto badge = matchScoreImageView.lock();
    // A score of 100 swaps the number for the perfect badge. The other branch must unhide the
    // label again, because the cell may have shown a 100 before. Without a match the score counts
    // as 0 and "0" is shown.
    if (score == 100) {
        if (label)
            label->setHidden(true);
        if (badge)
            badge->setImage(UIImage::imageNamed("bg_match_perfect"));
    } else {
        if (label) {
            label->setHidden(false);
            label->setText(std::to_string(score));
            label->setTextColor(UIColor::redColor());
        }
        if (badge)
            badge->setImage(UIImage::imageNamed("bg_match_score"));
    }
}

void TRDirectMatchHeaderCell::makePhoneCall()
{
    // The number dialled is that of member 2, the guest. No match, no number and an empty number
    // all end in the alert.
    std::string phone = match ? match->phone2.value_or("") : "";
    if (!phone.empty()) {
        UIApplication::sharedApplication()->openURL(TRTelephoneURL(phone));
        return;
    }
    UIAlertView::make("信息", "未能查询到对方电话，无法联系。", {}, "确定")->show();
}

void TRDirectMatchHeaderCell::onClickAPortrait()
{
    if (auto host = hostAvatarImageView.lock())
        TRZoomView::showImageView(host);
}

void TRDirectMatchHeaderCell::onClickBPortrait()
{
    if (auto guest = guestAvatarImageView.lock())
        TRZoomView::showImageView(guest);
}

std::shared_ptr<TRDirectMatchCell> TRDirectMatchCell::make()
{
    auto cell = std::shared_ptr<TRDirectMatchCell>(new TRDirectMatchCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRDirectMatchCellIdentifier);
    return cell;
}

void TRDirectMatchCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::clearColor());
    // Every line uses the body slice of the card, since the table's section header and footer draw
    // its top and bottom edges.
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardContentImage());
}

void TRDirectMatchCell::updateCellContent()
{
    if (auto label = matchDesLabel.lock())
        label->setText(matchInfoDesription);
}
