/*
 * Fills the message centre's rows from their models. For a message cell the owner sets the message
 * and calls showLayout, which checks the type, formats the time and passes the content to the
 * subclass's fill; each fill casts the content to its own class and writes the labels. Headers
 * keep their title, count, section and folded state beside the views that show them, and report
 * clicks to a weak delegate. The static init functions load a header or footer from its nib, while
 * make creates a bare cell with its reuse identifier.
 */
#include "ViewController/Setting/TRSettingMessageCells.h"

#include "DataModel/MatchLocal.h"
#include "DataModel/MessageContents.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UINib.h"
#include "Shell/NSDate+ReadableString.h"
#include "ViewController/Common/TRScreenChrome.h"

// TRSettingMessageCell is abstract and has no entry of its own; its four subclasses name
// UITableViewCell as their parent.
TARVO_REGISTER_CLASS(TRSettingMessageCommentCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRSettingMessageInviteCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRSettingMessageMatchCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRSettingMessageFavouriteCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRSettingMessageCommentHeaderView, UITableViewCell);
TARVO_REGISTER_CLASS(TRSettingMessageOtherHeaderView, TRSettingMessageCommentHeaderView);
TARVO_REGISTER_CLASS(TRSettingMessageFooterView, UITableViewCell);

// The text is tested, not rewritten: an accepted address comes back unchanged, without any
// escaping. Callers get a plain string in every case and need no check for a missing value.
std::string TRWellFormedURLText(const std::optional<std::string>& text)
{
    if (!text || text->empty() || !NSURL::URLWithString(*text))
        return "";
    return *text;
}

namespace {
template <typename T>
std::shared_ptr<T> firstOfNib(const char* name)
{
    return UINib::firstObject<T>(UINib::loadNibNamed(name, nullptr));
}
// Lifts a value to an optional, so value_or works on a field whether it is declared as a plain
// string or as an optional.
std::optional<std::string> text(const std::optional<std::string>& value) { return value; }
}

// ---- Message cells ----

void TRSettingMessageCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupBackground();
    setupWidget();
}

void TRSettingMessageCell::setupBackground()
{
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardContentImage());
}

void TRSettingMessageCell::setupWidget()
{
    if (auto portrait = portraitImageView.lock()) {
        portrait->layer()->setCornerRadius(12);
        // The radius alone does not clip the picture; masking cuts it to the rounded corners.
        portrait->layer()->setMasksToBounds(true);
    }
}

// Works as a template for the subclasses: the checks and the time are handled here, the labels in
// fill. With no message, or one of another type, it returns before fill, so a reused cell keeps
// its earlier text.
void TRSettingMessageCell::showLayout()
{
    // The left side is the type the message carries, the right side the cell's own virtual, such
    // as "COMMENT".
    if (!message || message->messageType().stringValue() != messageType())
        return;
    auto added = message->addTime();
    auto when = added.date();
    // Only the time of day is shown, for example "09:05"; a message without a readable date gets
    // an empty label.
    std::string date = when ? readableStringWithFormat(*when, "HH:mm") : std::string();
    fill(message->messageContent(), date);
}

// The placeholder goes in before the address, so it is in place when the image view receives the
// URL. A missing or malformed address is still passed on, as an empty string, so a reused cell
// does not keep the previous row's address.
void TRSettingMessageCell::showPortrait(const std::optional<std::string>& address)
{
    auto portrait = portraitImageView.lock();
    if (!portrait)
        return;
    portrait->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
    portrait->setImageURL(TRWellFormedURLText(address));
}

std::shared_ptr<TRSettingMessageCommentCell> TRSettingMessageCommentCell::make()
{
    auto cell = std::shared_ptr<TRSettingMessageCommentCell>(new TRSettingMessageCommentCell());
    cell->initWithStyle(UITableViewCellStyleDefault, "TRSettingMessageCommentCellIdentifier");
    return cell;
}

void TRSettingMessageCommentCell::fill(const std::shared_ptr<Object>& content, const std::string& date)
{
    // Content of another class makes the cast null, and the labels are then emptied rather than
    // left with an earlier row's text. A comment without user details still shows its message,
    // with an empty name and no portrait address.
    auto comment = std::dynamic_pointer_cast<CommentMessageContent>(content);
    auto user = comment ? comment->commentUserInfo : nullptr;
    if (auto label = userNameLabel.lock())
        label->setText(user ? text(user->name).value_or("") : "");
    if (auto label = commentLabel.lock())
        label->setText(comment ? comment->msg.value_or("") : "");
    if (auto label = dateLabel.lock())
        label->setText(date);
    showPortrait(user ? user->userFace : std::nullopt);
}

std::shared_ptr<TRSettingMessageInviteCell> TRSettingMessageInviteCell::make()
{
    auto cell = std::shared_ptr<TRSettingMessageInviteCell>(new TRSettingMessageInviteCell());
    cell->initWithStyle(UITableViewCellStyleDefault, "TRSettingMessageInviteCellIdentifier");
    return cell;
}

void TRSettingMessageInviteCell::fill(const std::shared_ptr<Object>& content, const std::string& date)
{
    // Uses neither portrait nor user name: the message text stands alone in this cell's own
    // inviteLabel.
    auto invite = std::dynamic_pointer_cast<InviteMessageContent>(content);
    if (auto label = inviteLabel.lock())
        label->setText(invite ? invite->msg.value_or("") : "");
    if (auto label = dateLabel.lock())
        label->setText(date);
}

std::shared_ptr<TRSettingMessageMatchCell> TRSettingMessageMatchCell::make()
{
    auto cell = std::shared_ptr<TRSettingMessageMatchCell>(new TRSettingMessageMatchCell());
    cell->initWithStyle(UITableViewCellStyleDefault, "TRSettingMessageMatchCellIdentifier");
    return cell;
}

void TRSettingMessageMatchCell::fill(const std::shared_ptr<Object>& content, const std::string& date)
{
    auto match = std::dynamic_pointer_cast<MatchMessageContent>(content);
    // Either level may be missing: without a display the name is empty and the portrait gets no
    // address, but the message text still appears. Of the display, only name1 and userFace1 are
    // used.
    auto display = match ? match->display : nullptr;
    if (auto label = userNameLabel.lock())
        label->setText(display ? display->name1.value_or("") : "");
    if (auto label = commentLabel.lock())
        label->setText(match ? match->msg.value_or("") : "");
    if (auto label = dateLabel.lock())
        label->setText(date);
    showPortrait(display ? display->userFace1 : std::nullopt);
}

std::shared_ptr<TRSettingMessageFavouriteCell> TRSettingMessageFavouriteCell::make()
{
    auto cell = std::shared_ptr<TRSettingMessageFavouriteCell>(new TRSettingMessageFavouriteCell());
    cell->initWithStyle(UITableViewCellStyleDefault, "TRSettingMessageFavouriteCellIdentifier");
    return cell;
}

void TRSettingMessageFavouriteCell::fill(const std::shared_ptr<Object>& content, const std::string& date)
{
    // This cell's wording differs from its data: it accepts messages of type "FRIEND" and expects
    // a FriendMessageContent.
    auto favourite = std::dynamic_pointer_cast<FriendMessageContent>(content);
    if (auto label = friendLabel.lock())
        label->setText(favourite ? favourite->msg.value_or("") : "");
    if (auto label = dateLabel.lock())
        label->setText(date);
}

// ---- Headers and footer ----

std::shared_ptr<TRSettingMessageCommentHeaderView> TRSettingMessageCommentHeaderView::make()
{
    auto cell = std::shared_ptr<TRSettingMessageCommentHeaderView>(new TRSettingMessageCommentHeaderView());
    cell->initWithStyle(UITableViewCellStyleDefault, "TRSettingMessageCommentHeaderViewIdentifier");
    return cell;
}

// A static factory despite its name: it returns a new header from the nib and changes no existing
// object.
std::shared_ptr<TRSettingMessageCommentHeaderView> TRSettingMessageCommentHeaderView::init()
{
    return firstOfNib<TRSettingMessageCommentHeaderView>("TRSettingMessageCommentHeaderView");
}

// The other sections' header inherits this, so both kinds get the same rule and the same top slice
// of the card.
void TRSettingMessageCommentHeaderView::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupWidget();
    setupBackground();
}

void TRSettingMessageCommentHeaderView::setupBackground()
{
    // Stops the table from highlighting the header when it is tapped; the click is reported
    // through onClickHeader instead.
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardTopImage());
}

void TRSettingMessageCommentHeaderView::setupWidget()
{
    if (auto line = lineView.lock())
        line->setBackgroundColor(TRScreenChrome::dottedRuleColor());
}

void TRSettingMessageCommentHeaderView::setTitle(const std::string& title)
{
    _title = title;
    if (auto label = titleLabel.lock())
        label->setText(title);
}

void TRSettingMessageCommentHeaderView::setCount(int count)
{
    // Kept even when there is no button, so count() stays right. A count of 3 shows "3"; 0 hides
    // the button, though its title is still set.
    _count = count;
    if (auto button = countButton.lock()) {
        button->setTitle(std::to_string(count), UIControlStateNormal);
        button->setHidden(count == 0);
    }
}

void TRSettingMessageCommentHeaderView::setIsFolded(bool folded)
{
    // Stored before the early return below, so isFolded() answers correctly even when the arrow or
    // its picture is missing.
    _isFolded = folded;
    auto arrow = arrowImageView.lock();
    auto image = UIImage::imageNamed("icon_arrow_down");
    if (!arrow || !image)
        return;
    // Over an open section the same picture is drawn upside down (down and mirrored).
    arrow->setImage(folded ? image->imageWithOrientation(UIImageOrientationDownMirrored) : image);
}

// Reports the number last given to setSection, which is 0 until then, so the owner must set it
// again whenever the header serves another section. The header does not fold itself: the delegate
// has to call setIsFolded. Locking the delegate first keeps it alive during the call.
void TRSettingMessageCommentHeaderView::onClickHeader()
{
    if (auto target = delegate())
        target->TRSettingMessageHeaderViewDidClickAtSection(_section);
}

std::shared_ptr<TRSettingMessageOtherHeaderView> TRSettingMessageOtherHeaderView::make()
{
    auto cell = std::shared_ptr<TRSettingMessageOtherHeaderView>(new TRSettingMessageOtherHeaderView());
    cell->initWithStyle(UITableViewCellStyleDefault, "TRSettingMessageOtherHeaderViewIdentifier");
    return cell;
}

// Hides the base class's static function of the same name; it does not override it, so the class
// named in the call decides which nib is loaded.
std::shared_ptr<TRSettingMessageOtherHeaderView> TRSettingMessageOtherHeaderView::init()
{
    auto header = firstOfNib<TRSettingMessageOtherHeaderView>("TRSettingMessageOtherHeaderView");
    if (header)
        header->setCount(0);
    return header;
}

// Independent of the count: a section can show the tip while its count button is hidden. init does
// not call this, so the tip looks as the nib has it until the owner does.
void TRSettingMessageOtherHeaderView::setIsNeededTip(bool needed)
{
    _isNeededTip = needed;
    if (auto tip = tipImageView.lock())
        tip->setHidden(!needed);
}

std::shared_ptr<TRSettingMessageFooterView> TRSettingMessageFooterView::make()
{
    auto cell = std::shared_ptr<TRSettingMessageFooterView>(new TRSettingMessageFooterView());
    cell->initWithStyle(UITableViewCellStyleDefault, "TRSettingMessageFooterViewIdentifier");
    return cell;
}

std::shared_ptr<TRSettingMessageFooterView> TRSettingMessageFooterView::init()
{
    return firstOfNib<TRSettingMessageFooterView>("TRSettingMessageFooterView");
}

void TRSettingMessageFooterView::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupBackground();
}

// The bottom slice closes the card begun by the header. As there, selection is off, so a tap
// leaves no highlight on the card's edge.
void TRSettingMessageFooterView::setupBackground()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardBottomImage());
}
