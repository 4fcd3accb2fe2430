/*
 * Builds an edit form in code: a navigation bar, then a table whose first section is a profile
 * card and whose second holds labelled text fields. The controller is data source and delegate of
 * the table and delegate of the fields, and hands its user to the card when the card's row is
 * requested. Keyboard notifications shrink the table and later restore it, with the earlier frame
 * kept in between. The observers are added at the end of viewDidLoad and removed in the
 * destructor.
 */
#include "ViewController/Contact/TRInfoEditViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Shell/NSDate+ReadableString.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRInfoEditViewController, UIViewController);
TARVO_REGISTER_CLASS(TRSettingInfoEditCell, UITableViewCell);

namespace {

// Turns a missing or non-string value into an empty string, so a reused card clears the old text
// instead of keeping another user's.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : std::string(); }

std::shared_ptr<UIImage> stretched(const std::string& name, UIEdgeInsets insets)
{
    // A missing image gives null, which the callers pass on as no image.
    auto image = UIImage::imageNamed(name);
    return image ? image->resizableImageWithCapInsets(insets) : nullptr;
}

constexpr const char* kInfoIdentifier = "INFO";

} // namespace

// ---- Card ----

std::shared_ptr<TRSettingInfoEditCell> TRSettingInfoEditCell::make()
{
    auto cell = std::shared_ptr<TRSettingInfoEditCell>(new TRSettingInfoEditCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRSettingInfoEditIdentifier);
    return cell;
}

void TRSettingInfoEditCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    if (auto card = cardImageView.lock())
        card->setImage(stretched("bg_paper_card", UIEdgeInsetsMake(12, 12, 12, 12)));
    // Holds pointers to the outlets, so one loop can dress both badges.
    const std::pair<std::weak_ptr<UIButton>*, const char*> badges[] = { { &identityButton, "bg_personal_title" },
        { &groupButton, "bg_personal_group" } };
    for (auto& [outlet, image] : badges)
        if (auto button = outlet->lock()) {
            button->setBackgroundImage(stretched(image, UIEdgeInsetsMake(2, 2, 2, 2)), UIControlStateNormal);
            // The 5 points at each side become part of the size that sizeToFit works out in
            // setUser, so a title 30 points wide gives a badge of 40.
            button->setContentEdgeInsets(UIEdgeInsetsMake(0, 5, 0, 5));
        }
}

void TRSettingInfoEditCell::setUser(std::shared_ptr<User> user)
{
    _user = std::move(user);
    // A null user is remembered, but the labels keep what they showed.
    if (!_user)
        return;
    if (auto portrait = portraitImageView.lock())
        portrait->setImageURL(text(_user->userFace()));
    if (auto name = nameLabel.lock())
        name->setText(text(_user->name()));
    if (auto gender = genderImageView.lock()) {
        // Only the number 1 selects the female icon; any other value, or none, selects the male
        // one.
        bool female = _user->sex().isNumber() && _user->sex().intValue() == 1;
        gender->setImage(UIImage::imageNamed(female ? "icon_personal_female" : "icon_personal_male"));
    }
    const std::pair<std::weak_ptr<UIButton>*, std::string> badges[] = { { &identityButton, text(_user->identity()) },
        { &groupButton, text(_user->group()) } };
    for (auto& [outlet, title] : badges)
        if (auto button = outlet->lock()) {
            button->setTitle(title, UIControlStateNormal);
            // Must follow setTitle and come before the group badge is placed, which reads the
            // fitted width.
            button->sizeToFit();
            // An empty badge would show as a bare coloured square.
            button->setHidden(title.empty());
        }
    // The group badge follows the identity badge, however long that one grew.
    auto identity = identityButton.lock();
    auto group = groupButton.lock();
    if (identity && group) {
        CGRect frame = group->frame();
        // The gap is 8 points: with the identity badge at x 100 and 40 wide, the group badge
        // starts at 148. When the identity badge is hidden, the group badge takes its place at
        // 100. The loop above must already have set the hidden state.
        frame.origin.x = identity->isHidden() ? identity->frame().origin.x : identity->frame().origin.x + identity->frame().size.width + 8;
        group->setFrame(frame);
    }
    if (auto dob = dobLabel.lock()) {
        // A birthday that yields no date clears the label.
        auto birthday = _user->birthday().date();
        dob->setText(birthday ? readableStringWithFormat(*birthday, "yyyy-MM-dd") : std::string());
    }
    if (auto constellation = constellationLabel.lock())
        constellation->setText(text(_user->constellation()));
}

// ---- Form ----

std::shared_ptr<TRInfoEditViewController> TRInfoEditViewController::make()
{
    auto controller = std::shared_ptr<TRInfoEditViewController>(new TRInfoEditViewController());
    controller->initWithNibName("");
    return controller;
}

TRInfoEditViewController::~TRInfoEditViewController()
{
    // The flag is set only once viewDidLoad has added the observers. The raw pointer is used
    // because no shared pointer to this object can be obtained any more during destruction.
    if (_observingKeyboard)
        NSNotificationCenter::defaultCenter()->removeObserver(this);
}

// userID must be set beforehand. The table is not reloaded here, so the card picks up the result
// the next time its row is requested.
void TRInfoEditViewController::setupData() { user = TRDataCenter::mainCenter()->userWithIdentifier(userID); }

void TRInfoEditViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRInfoEditViewController>(sharedController());
    // Filled before the table gets its data source, as the row count of the second section is the
    // size of this list.
    lefttags = { "手机", "邮箱", "行业", "公司名称", "职务", "教育程度", "兴趣爱好", "畅聊", "微博" };

    // Runs before the title view and left item are set below, so that those are the ones that
    // remain.
    TRScreenChrome::setupNavigationBar(*this, "资料编辑");
    // This form's title is a bare 16-point label, and its back button sits in no container.
    auto title = UILabel::make(CGRectMake(0, 0, 150, 40));
    title->setText("资料编辑");
    title->setTextColor(TRScreenChrome::titleColor());
    title->setFont(UIFont::systemFontOfSize(16));
    title->setTextAlignment(NSTextAlignmentCenter);
    title->setBackgroundColor(UIColor::clearColor());
    navigationItem()->setTitleView(title);
    auto backButton = TRScreenChrome::barButton("返回", "button_title_back");
    backButton->addTarget(self, &TRInfoEditViewController::back, UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::withCustomView(backButton));

    TRScreenChrome::setupBackground(*this);

    CGRect screen = UIScreen::mainScreen()->bounds();
    auto navigation = navigationController();
    // Without a navigation controller the standard bar height of 44 is assumed. What is taken off
    // the top is also taken off the height, so the table ends at the screen's lower edge: on a
    // 568-point screen it starts at 69 and is 499 high.
    CGFloat barHeight = navigation ? navigation->navigationBar()->frame().size.height : 44;
    // The table is placed below the bar by hand; an automatic inset would push its content down a
    // second time.
    setAutomaticallyAdjustsScrollViewInsets(false);
    InfoEditTableView = UITableView::make(
        CGRectMake(0, barHeight + 25, screen.size.width, screen.size.height - barHeight - 25), UITableViewStylePlain);
    InfoEditTableView->setScrollEnabled(true);
    InfoEditTableView->setBackgroundColor(UIColor::clearColor());
    InfoEditTableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    InfoEditTableView->registerNib(UINib::nibWithNibName("TRSettingInfoEditCell"), TRSettingInfoEditIdentifier);
    InfoEditTableView->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    InfoEditTableView->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    view()->addSubview(InfoEditTableView);

    // The handlers hold the form weakly. A strong capture would let the notification center keep
    // it alive, and the destructor that removes the observers would never run.
    std::weak_ptr<TRInfoEditViewController> weak = self;
    auto center = NSNotificationCenter::defaultCenter();
    center->addObserver(
        self, [weak](const NSNotification& note) { if (auto form = weak.lock()) form->keyboardWillShow(note); },
        UIKeyboardWillShowNotification);
    center->addObserver(
        self, [weak](const NSNotification& note) { if (auto form = weak.lock()) form->keyboardWillHide(note); },
        UIKeyboardWillHideNotification);
    _observingKeyboard = true;
}

void TRInfoEditViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRInfoEditViewController::keyboardWillShow(const NSNotification& notification)
{
    // Tests isViewLoaded first, because calling view() would itself load the view.
    if (!InfoEditTableView || !isViewLoaded())
        return;
    const Value& info = notification.userInfo;
    // The keyboard's frame arrives in window coordinates, which a null source view stands for, and
    // has to be in this view's coordinates before it can be compared with its bounds.
    CGRect keyboard = view()->convertRectFromView(CGRectFromString(info[UIKeyboardFrameEndUserInfoKey].stringValue()), nullptr);
    // A second show (another field) keeps the frame from before the first.
    if (!_frameBeforeKeyboard)
        _frameBeforeKeyboard = InfoEditTableView->frame();
    CGRect bounds = view()->bounds();
    // Ends the table at the keyboard's top: with bounds starting at 0 and the keyboard at 352, the
    // height is 352.
    bounds.size.height = keyboard.origin.y - bounds.origin.y;
    auto table = InfoEditTableView;
    UIView::animateWithDuration(info[UIKeyboardAnimationDurationUserInfoKey].doubleValue(), [table, bounds] { table->setFrame(bounds); });
}

void TRInfoEditViewController::keyboardWillHide(const NSNotification& notification)
{
    // A hide with no show before it has no frame to restore and changes nothing.
    if (!InfoEditTableView || !_frameBeforeKeyboard)
        return;
    CGRect frame = *_frameBeforeKeyboard;
    // Cleared so that the next show records the frame anew; the animation works on the copy taken
    // above.
    _frameBeforeKeyboard.reset();
    auto table = InfoEditTableView;
    UIView::animateWithDuration(
        notification.userInfo[UIKeyboardAnimationDurationUserInfoKey].doubleValue(), [table, frame] { table->setFrame(frame); });
}

long TRInfoEditViewController::numberOfSectionsInTableView(UITableView*) { return 2; }

long TRInfoEditViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    return section == 0 ? 1 : long(lefttags.size());
}

std::optional<CGFloat> TRInfoEditViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    // With nine labels the content is 100 + 9 * 40 = 460 points high, so it has to scroll once the
    // keyboard shortens the table.
    return indexPath.section == 0 ? 100 : 40;
}

std::optional<CGFloat> TRInfoEditViewController::tableViewHeightForHeaderInSection(UITableView*, long) { return 0; }

std::shared_ptr<UITableViewCell> TRInfoEditViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    if (indexPath.section == 0) {
        auto card = table->dequeueReusableCellWithIdentifier(TRSettingInfoEditIdentifier, indexPath);
        card->setBackgroundColor(UIColor::clearColor());
        // Users are compared by pointer: the card is filled again only for a different User
        // object, not on every pass of the row.
        if (auto shown = std::dynamic_pointer_cast<TRSettingInfoEditCell>(card); shown && user && shown->user() != user)
            shown->setUser(user);
        return card;
    }
    // No nib or class is registered here for this identifier, so the first requests return null
    // and the cell is made by hand.
    auto cell = table->dequeueReusableCellWithIdentifier(kInfoIdentifier);
    if (!cell)
        cell = UITableViewCell::make(UITableViewCellStyleValue1, kInfoIdentifier);
    // A new field replaces the accessory on every request, so a reused cell carries nothing over
    // from the row it served before.
    auto field = UITextField::make(CGRectMake(0, 0, 200, 30));
    // A dynamic cast, because the controller's base class and the field delegate are separate
    // bases of this class.
    field->setDelegate(std::dynamic_pointer_cast<UITextFieldDelegate>(sharedController()));
    field->setText(":");
    cell->setAccessoryView(field);
    cell->setBackgroundColor(UIColor::clearColor());
    size_t row = size_t(indexPath.row);
    cell->textLabel()->setText(row < lefttags.size() ? lefttags[row] : std::string());
    return cell;
}

void TRInfoEditViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    // Rows lead nowhere; this only takes the highlight away again.
    table->deselectRowAtIndexPath(indexPath, true);
}

bool TRInfoEditViewController::textFieldShouldReturn(UITextField* textField)
{
    if (textField)
        textField->resignFirstResponder();
    return true;
}
