/*
 * Fills two table cells from data their owner assigns. Neither cell watches its data: the owner
 * sets the public fields and then calls showLayout, again after each change. The meeting card
 * copies user and activity into its outlets and passes its buttons on to a weak delegate. The
 * invitation card sizes itself from the number of ids, then has its collection view ask back for
 * one tile per id.
 */
#include "ViewController/Activity/TRMeetingCells.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRPostActivityCells.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRMeetingDetailCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRMeetingInviteCell, UITableViewCell);

namespace {
constexpr CGFloat kPortraitRadius = 14;
constexpr CGFloat kInviteHeight = 67;
// One row of tiles: the 28-point item plus the 6-point line spacing set in awakeFromNib. The three
// numbers have to change together.
constexpr CGFloat kTileRow = 34;
// Eight tiles of 28 with seven gaps of 12 need 308 points of width. Another item size or spacing
// changes how many fit, and this count has to follow.
constexpr size_t kTilesPerRow = 8;
// A missing or non-text value becomes an empty string, so labels are blanked and stringValue is
// not called on another type.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }
} // namespace

std::vector<std::string> TRInviteeIDs(const Value& invitees)
{
    std::vector<std::string> ids;
    if (invitees.isArray())
        for (const auto& id : *invitees.array())
            if (id.isString())
                ids.push_back(id.stringValue());
    return ids;
}

// ---- Meeting card ----

std::shared_ptr<TRMeetingDetailCell> TRMeetingDetailCell::make()
{
    auto cell = std::shared_ptr<TRMeetingDetailCell>(new TRMeetingDetailCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRMeetingDetailCellIdentifier);
    return cell;
}

void TRMeetingDetailCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    if (auto portrait = portraitImageView.lock()) {
        portrait->layer()->setCornerRadius(kPortraitRadius);
        portrait->layer()->setMasksToBounds(true);
    }
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardImage());
}

// The flag is stored even if the edit view is not connected, so isEditable still answers
// correctly.
void TRMeetingDetailCell::setIsEditable(bool editable)
{
    _isEditable = editable;
    if (auto view = editView.lock())
        view->setHidden(!editable);
}

// Each connected outlet is written even when user or activity is null. A reused card would
// otherwise keep the texts and portrait of whatever it showed before.
void TRMeetingDetailCell::showLayout()
{
    if (auto portrait = portraitImageView.lock()) {
        portrait->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
        portrait->setImageURL(user ? text(user->userFace()) : "");
    }
    if (auto label = nameLabel.lock())
        label->setText(user ? text(user->name()) : "");
    if (auto label = typeLabel.lock())
        label->setText(activity ? text(activity->tag()) : "");
    if (auto view = meetingNameTextView.lock())
        view->setText(activity ? text(activity->title()) : "");
    if (auto view = meetingLocationTextView.lock())
        view->setText(activity ? text(activity->location()) : "");
    if (auto view = meetingTimeTextView.lock())
        view->setText(activity ? TRActivityDateText(activity->beginDate()) : "");
}

// Writes to the outlets alone and leaves activity and user untouched. A later showLayout replaces
// the texts, but the red portrait background stays, since showLayout does not set it.
void TRMeetingDetailCell::fillData()
{
    if (auto portrait = portraitImageView.lock())
        portrait->setBackgroundColor(UIColor::redColor());
    if (auto label = nameLabel.lock())
        label->setText("王小明");
    if (auto label = typeLabel.lock())
        label->setText("沙龙");
    if (auto view = meetingNameTextView.lock())
        view->setText("Monthly members' meeting");
    if (auto view = meetingLocationTextView.lock())
        view->setText("华东实业有限公司");
    if (auto view = meetingTimeTextView.lock())
        view->setText("2014/05/20 14:30:00");
}

// The delegate's two methods have empty default bodies, so a listener may answer just one of the
// buttons.
void TRMeetingDetailCell::edit()
{
    if (auto listener = delegate.lock())
        listener->meetingDetailCellDidTriggerEdit(*this);
}

void TRMeetingDetailCell::remove()
{
    if (auto listener = delegate.lock())
        listener->meetingDetailCellDidTriggerDelete(*this);
}

// ---- Invitation card ----

std::shared_ptr<TRMeetingInviteCell> TRMeetingInviteCell::make()
{
    auto cell = std::shared_ptr<TRMeetingInviteCell>(new TRMeetingInviteCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRMeetingInviteCellID);
    return cell;
}

void TRMeetingInviteCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    auto collection = collectionView.lock();
    if (!collection)
        return;
    auto layout = UICollectionViewFlowLayout::make();
    layout->setItemSize(CGSizeMake(28, 28));
    layout->setMinimumInteritemSpacing(12);
    layout->setMinimumLineSpacing(6);
    collection->setCollectionViewLayout(layout);
    collection->registerNib(UINib::nibWithNibName("TRPostActivityMemberCell"), TRPostActivityMemberCellID);
    // The cell is its own collection's data source and delegate. shared_from_this needs a shared
    // owner, so the cell must already be held by a shared_ptr when it awakes.
    auto me = std::static_pointer_cast<TRMeetingInviteCell>(shared_from_this());
    collection->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(me));
    collection->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(me));
}

// Derives the height from the count alone, so repeated calls do not add up.
// TRMeetingViewController reads the resulting frame as the row's height, so inviteesArray has to
// be set before this call.
void TRMeetingInviteCell::showLayout()
{
    // The division is done on integers and rounds down before the conversion. Five invitees give 0
    // and a height of 67; nine give 1 and 101; seventeen give 2 and 135.
    CGFloat rows = CGFloat(inviteesArray.size() / kTilesPerRow);
    CGRect frame = this->frame();
    CGFloat height = kInviteHeight + kTileRow * rows;
    setFrame(CGRectMake(frame.origin.x, frame.origin.y, frame.size.width, height));
    if (auto divider = dividerImageView.lock()) {
        CGRect line = divider->frame();
        // Keeps the divider 2 points above the new bottom edge, whatever the height.
        divider->setFrame(CGRectMake(line.origin.x, height - 2, line.size.width, line.size.height));
    }
    if (auto collection = collectionView.lock()) {
        CGRect box = collection->frame();
        // The grid has one row of 34 to begin with and grows by the same amount as the cell: 68
        // for nine invitees.
        collection->setFrame(CGRectMake(box.origin.x, box.origin.y, box.size.width, kTileRow + kTileRow * rows));
        collection->reloadData();
    }
}

long TRMeetingInviteCell::collectionViewNumberOfItemsInSection(UICollectionView*, long) { return long(inviteesArray.size()); }

std::shared_ptr<UICollectionViewCell> TRMeetingInviteCell::collectionViewCellForItemAtIndexPath(UICollectionView* collection, NSIndexPath indexPath)
{
    auto tile = std::dynamic_pointer_cast<TRPostActivityMemberCell>(collection->dequeueReusableCellWithReuseIdentifier(TRPostActivityMemberCellID, indexPath));
    // An index past the list leaves the tile without a new id instead of reading out of range.
    if (tile && size_t(indexPath.item()) < inviteesArray.size())
        tile->setUserID(inviteesArray[size_t(indexPath.item())]);
    return tile;
}
