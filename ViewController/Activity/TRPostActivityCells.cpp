/*
 * Fills the posting form's cards from a shared Activity and passes what the user does back to
 * weakly held delegates. Typed text goes into the Activity on each change and is reported again
 * when editing ends, while the picked date and category go to the delegate alone. The form and the
 * description card are linked both ways: setDelegate also makes the card the form's `delegate1`,
 * and the form's done and cancel calls come back through that. The invitation card sizes itself
 * from the number of members and keeps one extra tile at the end for inviting. The cells must be
 * owned by a shared_ptr before they wake or take a delegate, because they hand themselves out
 * through shared_from_this.
 */
#include "ViewController/Activity/TRPostActivityCells.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/User.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSTimeZone.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINib.h"
#include "Shell/NSDate+ReadableString.h"
#include "ViewController/Activity/TRPostActivityViewController.h"
#include "ViewController/Common/TRScreenChrome.h"

#include <cstdio>

TARVO_REGISTER_CLASS(TRPostActivityDescriptionCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRPostActivityMemberCell, UICollectionViewCell);
TARVO_REGISTER_CLASS(TRPostActivityInviteTableViewCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRPostActivityShareTableViewCell, UITableViewCell);

namespace {
const char* const kDateFormat = "M月d日 EEE H:m";
// Half the side of a 28-point tile, so a portrait that fills its tile is clipped to a circle.
constexpr CGFloat kPortraitRadius = 14;
// The card's height with a single row of tiles; fillData adds kTileRow for each further row.
constexpr CGFloat kInviteHeight = 84;
// One 28-point tile plus the 6-point line spacing set in the invitation card's awakeFromNib;
// change them together.
constexpr CGFloat kTileRow = 34;
// Seven tiles with six gaps take 7 * 28 + 6 * 6 = 232 points. The flow layout breaks lines by the
// collection's real width, so the height worked out in fillData holds only while that width fits
// exactly seven.
constexpr long kTilesPerRow = 7;

// A field that is unset or not a string reads as empty text, so callers can pass it straight to a
// view.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }
} // namespace

std::string TRActivityDateText(const Value& date)
{
    if (auto when = date.date())
        return readableStringWithFormat(*when, kDateFormat);
    return "";
}

// ---- Description ----

std::shared_ptr<TRPostActivityDescriptionCell> TRPostActivityDescriptionCell::make()
{
    // Plain `new`, because std::make_shared cannot reach the protected constructor. The shared_ptr
    // has to exist before anything calls shared_from_this.
    auto cell = std::shared_ptr<TRPostActivityDescriptionCell>(new TRPostActivityDescriptionCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRPostActivityDescriptionCellID);
    return cell;
}

void TRPostActivityDescriptionCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardImage());
    for (auto& divider : dividerArray)
        divider->setBackgroundColor(TRScreenChrome::dottedRuleColor());
    auto me = std::static_pointer_cast<TRPostActivityDescriptionCell>(shared_from_this());
    // As the delegate of both text views, the cell receives their edits in the textView methods
    // below, which tell the two apart by pointer.
    for (auto& weak : { activityDetailTextView, activityLocationTextView })
        if (auto view = weak.lock())
            view->setDelegate(std::static_pointer_cast<UITextViewDelegate>(me));
}

// A delegate of another type than the posting form is just stored. The cast goes down to this
// class first, since the form's delegate interface is no base of what shared_from_this returns.
void TRPostActivityDescriptionCell::setDelegate(const std::shared_ptr<TRPostActivityDescriptionCellDelegate>& delegate)
{
    if (auto form = std::dynamic_pointer_cast<TRPostActivityViewController>(delegate))
        form->delegate1 = std::static_pointer_cast<TRPostActivityViewControllerDelegate>(
            std::static_pointer_cast<TRPostActivityDescriptionCell>(shared_from_this()));
    _delegate = delegate;
}

void TRPostActivityDescriptionCell::setPicker(std::shared_ptr<UIDatePicker> picker)
{
    if (picker)
        picker->setTimeZone(NSTimeZone::timeZoneWithName("GTM+8"));
    _picker = std::move(picker);
}

// Hands the date field the picker and its bar as they are at this moment, so setPicker and
// pickerAccessoryView must come first; a picker set later reaches the field only when this runs
// again.
void TRPostActivityDescriptionCell::initLayout()
{
    if (auto field = activityDateTextField.lock()) {
        field->setInputAccessoryView(pickerAccessoryView);
        field->setInputView(_picker);
    }
}

// Copies the activity into the views, so it has to run again after the activity is replaced. With
// no activity the views keep what they show.
void TRPostActivityDescriptionCell::showLayout()
{
    if (!activity)
        return;
    if (auto detail = activityDetailTextView.lock())
        detail->setText(text(activity->activityDescription()));
    if (auto location = activityLocationTextView.lock())
        location->setText(text(activity->location()));
    if (auto field = activityDateTextField.lock())
        field->setText(TRActivityDateText(activity->beginDate()));
    if (auto button = categoryButton.lock())
        button->setTitle(activity->tagForDisplay().value_or(TRPostActivityUnsetCategoryTitle), UIControlStateNormal);
}

// Returns without a choice; the picked row arrives later in trPopoverViewDidSelectItemAtIndex.
void TRPostActivityDescriptionCell::chooseCategory()
{
    auto button = categoryButton.lock();
    if (!button)
        return;
    TRPopoverView::showPopoverWithIndex(1, button.get(), CGPointMake(36, 23), 1,
        std::static_pointer_cast<TRPopoverViewDelegate>(std::static_pointer_cast<TRPostActivityDescriptionCell>(shared_from_this())), -1);
}

void TRPostActivityDescriptionCell::trPopoverViewDidSelectItemAtIndex(TRPopoverView*, long index)
{
    auto& categories = TRPostActivityCategories();
    // The six categories answer to indexes 0 to 5; a negative index, or 6 and above, gives an
    // empty category instead of reading outside the list.
    std::string category = index >= 0 && size_t(index) < categories.size() ? categories[size_t(index)] : "";
    if (auto listener = delegate())
        listener->TRPostActivityDescriptionCellDidFinishEditingType(*this, category);
    if (auto button = categoryButton.lock())
        button->setTitle(category, UIControlStateNormal);
}

bool TRPostActivityDescriptionCell::textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange, const std::string& replacement)
{
    // The return key ends editing instead of breaking the line.
    if (replacement == "\n") {
        textView->resignFirstResponder();
        // Refusing the change keeps the line break out of the text. The test is for a replacement
        // that is exactly one line break, so pasted text with a break among other characters is
        // let through.
        return false;
    }
    return true;
}

void TRPostActivityDescriptionCell::textViewDidChange(UITextView* textView)
{
    std::printf("%f\n", double(textView->sizeThatFits(CGSizeMake(textView->frame().size.width, 0)).height));
    // The activity is updated before the listener is told, so a listener that reads it while
    // laying out the row again finds the new text.
    if (activity) {
        if (textView == activityDetailTextView.lock().get())
            activity->setActivityDescription(textView->text());
        else if (textView == activityLocationTextView.lock().get())
            activity->setLocation(textView->text());
    }
    if (auto listener = delegate())
        listener->TRPostActivityDescriptionCellWannaUpdate(*this);
}

// Reports the final text without writing the activity, which textViewDidChange has kept current
// while typing.
void TRPostActivityDescriptionCell::textViewDidEndEditing(UITextView* textView)
{
    auto listener = delegate();
    if (!listener)
        return;
    if (textView == activityDetailTextView.lock().get())
        listener->TRPostActivityDescriptionCellDidFinishEditingDescription(*this, textView->text());
    else if (textView == activityLocationTextView.lock().get())
        listener->TRPostActivityDescriptionCellDidFinishEditingLocation(*this, textView->text());
}

void TRPostActivityDescriptionCell::cancelDatePick()
{
    if (auto field = activityDateTextField.lock())
        field->resignFirstResponder();
}

// Ends editing first, then reports the picker's date, or a default Date when no picker was set.
// The field's text is not touched here; showLayout writes it from the activity's begin date.
void TRPostActivityDescriptionCell::finishDatePick()
{
    if (auto field = activityDateTextField.lock())
        field->resignFirstResponder();
    if (auto listener = delegate())
        listener->TRPostActivityDescriptionCellDidFinishEditingDate(*this, _picker ? _picker->date() : Date {});
}

void TRPostActivityDescriptionCell::resignAll()
{
    if (auto location = activityLocationTextView.lock())
        location->resignFirstResponder();
    if (auto field = activityDateTextField.lock())
        field->resignFirstResponder();
    if (auto detail = activityDetailTextView.lock())
        detail->resignFirstResponder();
}

// ---- Member tile ----

std::shared_ptr<TRPostActivityMemberCell> TRPostActivityMemberCell::make()
{
    auto cell = std::shared_ptr<TRPostActivityMemberCell>(new TRPostActivityMemberCell());
    cell->initWithFrame(CGRectMake(0, 0, 28, 28));
    return cell;
}

void TRPostActivityMemberCell::awakeFromNib()
{
    UICollectionViewCell::awakeFromNib();
    if (auto portrait = portraitImageView.lock()) {
        portrait->layer()->setCornerRadius(kPortraitRadius);
        // Without masking, the rounded corners would not clip the image itself.
        portrait->layer()->setMasksToBounds(true);
    }
}

void TRPostActivityMemberCell::setPortrait(const std::shared_ptr<UIImage>& image)
{
    auto portrait = portraitImageView.lock();
    if (!portrait)
        return;
    if (image) {
        // The URL is replaced first so that the given image is the last thing written to the view.
        portrait->setImageURL("");
        portrait->setImage(image);
    } else {
        portrait->setBackgroundColor(UIColor::redColor());
    }
}

void TRPostActivityMemberCell::setPortraitURLString(const std::string& url)
{
    if (auto portrait = portraitImageView.lock())
        portrait->setImageURL(url);
}

void TRPostActivityMemberCell::setUserID(const std::string& userID)
{
    // Kept before the request goes out, because the reply is matched against it.
    _userID = userID;
    auto user = TRDataCenter::mainCenter()->userWithIdentifier(userID);
    // An unknown member gets an empty URL at once, so the tile does not keep the address of the
    // member it showed before while the request is out.
    setPortraitURLString(user ? text(user->userFace()) : "");
    if (user)
        return;
    auto request = TRGetUserInfoRequest::make(userID);
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(std::static_pointer_cast<TRPostActivityMemberCell>(shared_from_this())));
    TRSessionManager::defaultManager()->addURLRequest(request);
}

void TRPostActivityMemberCell::trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest&, const Value& jsonObject)
{
    // Stored through a store object of this queue; the portrait changes on the main queue, and
    // only while this tile still shows the member the reply is about.
    auto store = TRDataCenter::make();
    std::weak_ptr<TRPostActivityMemberCell> weak = std::static_pointer_cast<TRPostActivityMemberCell>(shared_from_this());
    // The block may run after this call has returned, so it takes its own copy of the reply. It
    // also holds the store, which keeps its context alive until then, but the tile only weakly.
    Value body = jsonObject;
    store->managedObjectContext()->performBlock([store, body, weak] {
        auto user = body.isDictionary() ? store->newUserWithJsonObject(body) : nullptr;
        if (!user)
            return;
        // The record belongs to this store's context, so plain strings, not the record, cross to
        // the main queue.
        std::string id = text(user->identifier());
        std::string face = text(user->userFace());
        store->saveContext();
        DispatchQueue::main()->async([weak, id, face] {
            auto tile = weak.lock();
            // If the tile asked for member A and was then given member B, A's late reply fails
            // this test and B's portrait stays.
            if (tile && tile->userID() == id)
                tile->setPortraitURLString(face);
        });
    });
}

// ---- Invitation ----

std::shared_ptr<TRPostActivityInviteTableViewCell> TRPostActivityInviteTableViewCell::make()
{
    auto cell = std::shared_ptr<TRPostActivityInviteTableViewCell>(new TRPostActivityInviteTableViewCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRPostActivityInviteTableViewCellID);
    return cell;
}

void TRPostActivityInviteTableViewCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    if (auto background = backgroundImageView.lock())
        background->setImage(TRScreenChrome::cardImage());
    auto collection = memberCollectionView.lock();
    if (!collection)
        return;
    auto layout = UICollectionViewFlowLayout::make();
    layout->setItemSize(CGSizeMake(28, 28));
    layout->setMinimumInteritemSpacing(6);
    layout->setMinimumLineSpacing(6);
    collection->setCollectionViewLayout(layout);
    collection->registerNib(UINib::nibWithNibName("TRPostActivityMemberCell"), TRPostActivityMemberCellID);
    auto me = std::static_pointer_cast<TRPostActivityInviteTableViewCell>(shared_from_this());
    collection->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(me));
    collection->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(me));
}

void TRPostActivityInviteTableViewCell::fillData(const std::vector<Value>& members)
{
    testData = members;
    // Rows beyond the first, with the invite tile counted: n members need n + 1 tiles, which is n
    // / 7 + 1 rows. Six members fill one row of seven tiles: rows is 0, the card 84 high and the
    // collection 34. A seventh member pushes the invite tile to a second row: rows is 1, the
    // heights 118 and 68.
    long rows = long(testData.size()) / kTilesPerRow;
    CGRect frame = this->frame();
    setFrame(CGRectMake(frame.origin.x, frame.origin.y, frame.size.width, kInviteHeight + kTileRow * CGFloat(rows)));
    if (auto collection = memberCollectionView.lock()) {
        CGRect box = collection->frame();
        collection->setFrame(CGRectMake(box.origin.x, box.origin.y, box.size.width, kTileRow + kTileRow * CGFloat(rows)));
        collection->reloadData();
    }
}

// One item more than the members, for the invite tile, so an empty list still shows it.
long TRPostActivityInviteTableViewCell::collectionViewNumberOfItemsInSection(UICollectionView*, long) { return long(testData.size()) + 1; }

std::shared_ptr<UICollectionViewCell> TRPostActivityInviteTableViewCell::collectionViewCellForItemAtIndexPath(UICollectionView* collection, NSIndexPath indexPath)
{
    auto tile = std::dynamic_pointer_cast<TRPostActivityMemberCell>(collection->dequeueReusableCellWithReuseIdentifier(TRPostActivityMemberCellID, indexPath));
    if (!tile)
        return nullptr;
    // The invite tile sits right after the members: with three members, items 0 to 2 are theirs
    // and item 3 is the invite tile. collectionViewDidSelectItemAtIndexPath uses the same test, so
    // keep the two in step.
    if (size_t(indexPath.item()) == testData.size())
        tile->setPortrait(UIImage::imageNamed("button_description_invite"));
    else
        tile->setPortrait(nullptr);
    return tile;
}

void TRPostActivityInviteTableViewCell::collectionViewDidSelectItemAtIndexPath(UICollectionView*, NSIndexPath indexPath)
{
    // Taps on member tiles do nothing.
    if (size_t(indexPath.item()) != testData.size())
        return;
    if (auto listener = delegate.lock())
        listener->trActivityInviteCellTriggerInvite(*this);
}

// ---- Sharing ----

std::shared_ptr<TRPostActivityShareTableViewCell> TRPostActivityShareTableViewCell::make()
{
    auto cell = std::shared_ptr<TRPostActivityShareTableViewCell>(new TRPostActivityShareTableViewCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRPostActivityShareTableViewCellID);
    return cell;
}

void TRPostActivityShareTableViewCell::onClickChangliao()
{
    // The delegate is held weakly, so a tap after it is gone is dropped.
    if (auto listener = delegate.lock())
        listener->wannaShareViaChangliao();
}

void TRPostActivityShareTableViewCell::onClickOther()
{
    if (auto listener = delegate.lock())
        listener->wannaShareViaOther();
}
