/*
 * Shows a member's profile in table cells: a card with portrait, name and badges, a read-only
 * detail cell with contact fields and hobby tags, and an editable form of that cell. setUser fills
 * the views from a shared User, and text edits in the card and the editable cell are written
 * straight back into that same object. Most taps go to a weakly held delegate; the call prompt and
 * the portrait zoom are handled here. prepare() connects the tag grid to its cell, so the heights
 * measured by setUser and calculateHeight take in the tags only once it has run.
 */
#include "ViewController/Contact/TRContactorDetailCells.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Shell/NSDate+ReadableString.h"
#include "Shell/TRUtility.h"
#include "Widgets/TRZoomView.h"

#include <algorithm>
#include <cctype>

TARVO_REGISTER_CLASS(TRContactorDetailMainCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRContactorDetailCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRContactorEditableDetailCell, TRContactorDetailCell);

namespace {

// Anything but a string, a number or a missing value included, reads as empty, so an absent
// attribute shows as a blank field.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : std::string(); }

std::shared_ptr<UIImage> stretched(const std::string& name, UIEdgeInsets insets)
{
    auto image = UIImage::imageNamed(name);
    return image ? image->resizableImageWithCapInsets(insets) : nullptr;
}

// Badges switch between the nib's font and 12 points; the nib's font is remembered per field.
std::shared_ptr<UIFont> badgeFont(const std::string& value, const std::shared_ptr<UIFont>& nibFont)
{
    // The length is in UTF-16 units: four Chinese characters keep the larger font and five switch
    // to 12 points, while an emoji outside the basic plane counts as two.
    return utf16Length(value) > 4 ? UIFont::systemFontOfSize(12) : nibFont;
}

} // namespace

// The orientation turns the down arrow a quarter counter-clockwise, so it points right. Passing
// the scale on keeps the image at its original point size.
std::shared_ptr<UIImage> TRContactorArrowImage()
{
    auto arrow = UIImage::imageNamed("icon_arrow_down");
    if (!arrow)
        return nullptr;
    return UIImage::imageWithCGImage(arrow->CGImage(), arrow->scale(), UIImageOrientationLeft);
}

// ---- Card ----

std::shared_ptr<TRContactorDetailMainCell> TRContactorDetailMainCell::make()
{
    auto cell = std::shared_ptr<TRContactorDetailMainCell>(new TRContactorDetailMainCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRContactorDetailMainCellIdentifier);
    return cell;
}

void TRContactorDetailMainCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto card = cardImageView.lock())
        card->setImage(stretched("bg_paper_card", UIEdgeInsetsMake(12, 12, 12, 12)));
    if (auto identity = identityImageView.lock())
        identity->setImage(stretched("bg_personal_title", UIEdgeInsetsMake(2, 2, 2, 2)));
    if (auto group = groupImageView.lock())
        group->setImage(stretched("bg_personal_group", UIEdgeInsetsMake(2, 2, 2, 2)));
}

// Each call sets or hides the parts again, for a null user too, so a reused card does not go on
// showing the member it had before.
void TRContactorDetailMainCell::setUser(std::shared_ptr<User> user)
{
    _user = std::move(user);
    // The larger badge font is a fixed 14-point system font shared by both badges and by all
    // cards; it is not read from the fields.
    static const std::shared_ptr<UIFont> nibFont = UIFont::systemFontOfSize(14);
    std::string identity = _user ? text(_user->identity()) : std::string();
    std::string group = _user ? text(_user->group()) : std::string();
    if (auto portrait = portraitImageView.lock()) {
        portrait->setPlaceholderImage(UIImage::imageNamed("button_avatar_default"));
        portrait->setImageURL(_user ? text(_user->userFace()) : std::string());
    }
    if (auto name = nameLabel.lock()) {
        name->setText(_user ? text(_user->name()) : std::string());
        name->sizeToFit();
    }
    if (auto gender = genderImageView.lock()) {
        // Only the number 1 selects the female icon; a missing or non-numeric value falls to the
        // male one.
        bool female = _user && _user->sex().isNumber() && _user->sex().intValue() == 1;
        gender->setImage(UIImage::imageNamed(female ? "icon_personal_female" : "icon_personal_male"));
    }
    auto identityField = identityUITextField.lock();
    auto groupField = groupUITextField.lock();
    auto identityBox = identityPanel.lock();
    auto groupBox = groupPanel.lock();
    // The first badge shows the identity or, without one, the group; the second appears only when
    // both are set. With no identity and the group "A", the first box shows "A" on the group
    // background, the second is hidden, and the flag turns true so that an edit of the first field
    // is stored as the group. The flag is reset here because the previous member may have left it
    // set.
    _firstBadgeShowsGroup = false;
    if (!identity.empty()) {
        if (identityField) {
            identityField->setText(identity);
            identityField->setFont(badgeFont(identity, nibFont));
        }
        if (identityBox)
            identityBox->setHidden(false);
        // The background is set again because a previous member without an identity may have left
        // the group's image in this slot.
        if (auto image = identityImageView.lock())
            image->setImage(stretched("bg_personal_title", UIEdgeInsetsMake(2, 2, 2, 2)));
    } else if (identityBox) {
        identityBox->setHidden(true);
    }
    if (group.empty()) {
        if (groupBox)
            groupBox->setHidden(true);
    } else if (identity.empty()) {
        _firstBadgeShowsGroup = true;
        if (identityField) {
            identityField->setText(group);
            identityField->setFont(badgeFont(group, nibFont));
        }
        if (identityBox)
            identityBox->setHidden(false);
        if (auto image = identityImageView.lock())
            image->setImage(stretched("bg_personal_group", UIEdgeInsetsMake(2, 2, 2, 2)));
        if (groupBox)
            groupBox->setHidden(true);
    } else {
        if (groupField) {
            groupField->setText(group);
            groupField->setFont(badgeFont(group, nibFont));
        }
        if (groupBox)
            groupBox->setHidden(false);
        if (auto image = groupImageView.lock())
            image->setImage(stretched("bg_personal_group", UIEdgeInsetsMake(2, 2, 2, 2)));
    }
    if (auto dob = dobLabel.lock()) {
        // Only month and day are shown, and a birthday that yields no date clears the label.
        auto birthday = _user ? _user->birthday().date() : std::nullopt;
        dob->setText(birthday ? readableStringWithFormat(*birthday, "MM-dd") : std::string());
    }
    if (auto constellation = constellationLabel.lock()) {
        constellation->setText(_user ? text(_user->constellation()) : std::string());
        constellation->setHidden(false);
    }
    if (auto caption = constellationTitleLabel.lock())
        caption->setHidden(false);
}

void TRContactorDetailMainCell::onClickActivity()
{
    if (auto target = delegate.lock())
        target->trContactorDetailDidTriggerActivityTrends();
}

void TRContactorDetailMainCell::onClickVoting()
{
    if (auto target = delegate.lock())
        target->trContactorDetailDidTriggerVotingTrends();
}

void TRContactorDetailMainCell::onClickHelp()
{
    if (auto target = delegate.lock())
        target->trContactorDetailDidTriggerHelp();
}

void TRContactorDetailMainCell::onClickPortrait()
{
    // On the member's own card a tap asks the delegate to change the portrait; on another's, or
    // with no user set, it zooms the picture instead.
    if (_user && text(_user->identifier()) == TRUtility::loggedinUserID()) {
        if (auto target = delegate.lock())
            target->trContactorDetailDidTriggerPortrait();
        return;
    }
    if (auto portrait = portraitImageView.lock())
        TRZoomView::showImageView(portrait);
}

bool TRContactorDetailMainCell::textFieldShouldBeginEditing(UITextField*) { return isEditable; }

bool TRContactorDetailMainCell::textFieldShouldReturn(UITextField* textField)
{
    auto identityField = identityUITextField.lock();
    auto groupField = groupUITextField.lock();
    // Moving the focus also ends editing in the first field, so its text is stored by
    // textFieldDidEndEditing on the way.
    if (identityField && textField == identityField.get() && groupField)
        groupField->becomeFirstResponder();
    else if (textField)
        textField->resignFirstResponder();
    return true;
}

void TRContactorDetailMainCell::textFieldDidEndEditing(UITextField* textField)
{
    if (!_user || !textField)
        return;
    // Each badge field writes only the attribute it shows: the first slot holds the group when
    // the member has no identity.
    auto identityField = identityUITextField.lock();
    auto groupField = groupUITextField.lock();
    if (identityField && textField == identityField.get()) {
        if (_firstBadgeShowsGroup)
            _user->setGroup(textField->text());
        else
            _user->setIdentity(textField->text());
    } else if (groupField && textField == groupField.get()) {
        _user->setGroup(textField->text());
    }
}

// ---- Detail cell ----

std::shared_ptr<TRContactorDetailCell> TRContactorDetailCell::make()
{
    auto cell = std::shared_ptr<TRContactorDetailCell>(new TRContactorDetailCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRContactorDetailCellIdentifier);
    return cell;
}

void TRContactorDetailCell::prepare()
{
    // This cell is never displayed: it is filled with one hobby after another just to measure the
    // tag sizes the layout asks for.
    sizingCell = TRContactorHobbyTagCell::init();
    auto arrow = TRContactorArrowImage();
    for (auto& image : arrowArray)
        image->setImage(arrow);
    auto tags = hobbyTagCollectionView.lock();
    if (!tags)
        return;
    tags->registerNib(UINib::nibWithNibName("TRContactorHobbyTagCell"), TRContactorHobbyTagCellIdentifier);
    auto layout = UICollectionViewFlowLayout::make();
    layout->setScrollDirection(UICollectionViewScrollDirectionVertical);
    layout->setMinimumInteritemSpacing(2);
    layout->setMinimumLineSpacing(5);
    layout->setHeaderReferenceSize(CGSizeZero);
    layout->setSectionInset(UIEdgeInsetsMake(5, 0, 5, 0));
    tags->setCollectionViewLayout(layout);
    // shared_from_this() works only once a shared_ptr owns the cell, so prepare() cannot be called
    // from a constructor.
    auto self = std::dynamic_pointer_cast<TRContactorDetailCell>(shared_from_this());
    tags->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(self));
    tags->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(std::static_pointer_cast<UICollectionViewDelegateFlowLayout>(self)));
}

void TRContactorDetailCell::setUser(std::shared_ptr<User> user)
{
    _user = std::move(user);
    auto show = [](const std::weak_ptr<UITextField>& field, const std::string& value) {
        if (auto shown = field.lock())
            shown->setText(value);
    };
    show(pnTextField, _user ? text(_user->phone()) : "");
    show(emailTextField, _user ? text(_user->mail()) : "");
    show(industryTextField, _user ? text(_user->enterpriseIndustry()) : "");
    show(companyTextField, _user ? text(_user->enterpriseName()) : "");
    show(titleTextField, _user ? text(_user->job()) : "");
    show(changliaoTextField, _user ? text(_user->changliao()) : "");
    show(weiboTextField, _user ? text(_user->weibo()) : "");
    // The list is rebuilt from nothing, and a value that is not an array leaves it empty. An entry
    // that is not a string stays in its place as an empty tag.
    hobbyTags.clear();
    Value tags = _user ? _user->interestTagsArray() : Value();
    for (size_t i = 0; tags.isArray() && i < tags.count(); ++i)
        hobbyTags.push_back(text(tags[i]));
    // Measuring has to follow the rebuilding of hobbyTags, because the grid reads that list when
    // it reloads. The constraint never goes below 30: a content height of 22 gives 30, one of 64
    // gives 64.
    CGFloat height = tagContentHeight();
    if (cvHeight)
        cvHeight->setConstant(std::max<CGFloat>(30, height));
}

CGFloat TRContactorDetailCell::tagContentHeight()
{
    auto tags = hobbyTagCollectionView.lock();
    if (!tags)
        return 0;
    // Reloading and invalidating make the layout ask for every tag size again; without them the
    // content size could still be that of the previous tags.
    tags->reloadData();
    tags->collectionViewLayout()->invalidateLayout();
    return tags->collectionViewLayout()->collectionViewContentSize().height;
}

CGFloat TRContactorDetailCell::calculateHeight()
{
    CGFloat height = tagContentHeight();
    // Everything besides the tags takes 284 points, and the tags count as at least 30, matching
    // the minimum in setUser. A content height of 22 gives 314 and one of 64 gives 348.
    return height < 30 ? 314 : height + 284;
}

void TRContactorDetailCell::resignAll()
{
    // The editable cell's education field is not in this list and need not be, as that cell
    // refuses to start editing it.
    for (auto* field : { &pnTextField, &emailTextField, &industryTextField, &companyTextField, &titleTextField, &changliaoTextField,
             &weiboTextField })
        if (auto shown = field->lock())
            shown->resignFirstResponder();
}

std::string TRContactorDetailCell::telephoneURL(const std::string& phone)
{
    // Only digits, "+" and "-" go through: "#" would start a fragment and cut the number.
    std::string escaped;
    // The byte must be unsigned: a negative value is undefined for isdigit and would give a
    // negative index into the hex table. Text outside ASCII is escaped byte by byte. As an
    // example, "+86 10" becomes "tel:+86%2010", since a space is 0x20.
    for (unsigned char c : phone) {
        if (std::isdigit(c) || c == '+' || c == '-') {
            escaped.push_back(char(c));
        } else {
            static const char* hex = "0123456789ABCDEF";
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return "tel:" + escaped;
}

void TRContactorDetailCell::onClickCall()
{
    std::string phone = _user ? text(_user->phone()) : std::string();
    if (phone.empty())
        return;
    auto self = std::dynamic_pointer_cast<TRContactorDetailCell>(shared_from_this());
    UIAlertView::make("提示", stringWithFormat("确认呼叫 %@ %@?", text(_user->name()), phone),
        std::static_pointer_cast<UIAlertViewDelegate>(self), "取消", { "确定" })
        ->show();
}

void TRContactorDetailCell::alertViewClickedButtonAtIndex(UIAlertView*, long buttonIndex)
{
    // The cancel button has index 0, so 1 is the confirmation. The user is checked again because
    // setUser may have cleared it while the alert was up.
    if (buttonIndex != 1 || !_user)
        return;
    UIApplication::sharedApplication()->openURL(telephoneURL(text(_user->phone())));
}

void TRContactorDetailCell::onClickCompany()
{
    if (auto target = delegate.lock())
        target->trContactorDetailCellDidTriggerCompany();
}

void TRContactorDetailCell::onClickWeibo()
{
    if (auto target = delegate.lock())
        target->trContactorDetailCellDidTriggerWeibo();
}

// Refusing every field is what makes this cell read-only; the editable cell overrides it with a
// choice of fields.
bool TRContactorDetailCell::textFieldShouldBeginEditing(UITextField*) { return false; }

long TRContactorDetailCell::collectionViewNumberOfItemsInSection(UICollectionView*, long) { return long(hobbyTags.size()); }

std::shared_ptr<UICollectionViewCell> TRContactorDetailCell::collectionViewCellForItemAtIndexPath(UICollectionView* collectionView,
    NSIndexPath indexPath)
{
    auto cell = collectionView->dequeueReusableCellWithReuseIdentifier(TRContactorHobbyTagCellIdentifier, indexPath);
    // at() throws for an item beyond the list, so hobbyTags and the grid must change together;
    // setUser sees to it by reloading right after it rebuilds the list.
    if (auto tag = std::dynamic_pointer_cast<TRContactorHobbyTagCell>(cell))
        tag->setHobby(hobbyTags.at(size_t(indexPath.item())));
    return cell;
}

std::optional<CGSize> TRContactorDetailCell::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*,
    NSIndexPath indexPath)
{
    // The layout may ask for sizes before prepare() has run, so the measuring cell is created on
    // demand. It takes its text through the same setHobby as the visible tags, which keeps size
    // and content in step.
    if (!sizingCell)
        sizingCell = TRContactorHobbyTagCell::init();
    sizingCell->setHobby(hobbyTags.at(size_t(indexPath.item())));
    return sizingCell->cellSize();
}

// ---- Editable detail cell ----

std::shared_ptr<TRContactorEditableDetailCell> TRContactorEditableDetailCell::make()
{
    auto cell = std::shared_ptr<TRContactorEditableDetailCell>(new TRContactorEditableDetailCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRContactorEditableDetailCellIdentifier);
    return cell;
}

TRContactorEditableDetailCell::~TRContactorEditableDetailCell()
{
    // shared_from_this() can no longer be used during destruction, so the observer is identified
    // by its raw pointer.
    NSNotificationCenter::defaultCenter()->removeObserver(this, UITextFieldTextDidChangeNotification);
}

void TRContactorEditableDetailCell::awakeFromNib()
{
    TRContactorDetailCell::awakeFromNib();
    // The handler holds the cell weakly. A strong capture would keep the cell alive for as long as
    // it is registered, and the destructor that removes the registration would never run.
    std::weak_ptr<TRContactorEditableDetailCell> weak = std::dynamic_pointer_cast<TRContactorEditableDetailCell>(shared_from_this());
    NSNotificationCenter::defaultCenter()->addObserver(
        shared_from_this(),
        [weak](const NSNotification& notification) {
            auto cell = weak.lock();
            auto field = std::dynamic_pointer_cast<UITextField>(notification.object);
            // The registration names no particular field, so a change in a text field elsewhere
            // can arrive here too; store() ignores those because they match none of this cell's
            // fields.
            if (cell && field)
                cell->textFieldDidChange(field.get());
        },
        UITextFieldTextDidChangeNotification);
}

void TRContactorEditableDetailCell::setUser(std::shared_ptr<User> user)
{
    // The base call comes first because the code below relies on the _user and the tag height it
    // sets.
    TRContactorDetailCell::setUser(std::move(user));
    if (auto education = educationTextField.lock(); education && _user) {
        auto degree = _user->degreeString();
        std::string school = text(_user->school());
        // Degree and school are joined by a comma with no space, and either one stands alone when
        // the other is missing: the degree "硕士" and the school "A" give "硕士,A".
        if (degree && !school.empty())
            education->setText(*degree + "," + school);
        else if (degree)
            education->setText(*degree);
        else if (!school.empty())
            education->setText(school);
    }
    // Follows the tag height the base call has just worked out, or takes the same minimum of 30
    // when that constraint is not connected.
    if (btnHeight)
        btnHeight->setConstant(cvHeight ? cvHeight->constant() : 30);
}

CGFloat TRContactorEditableDetailCell::calculateHeight()
{
    CGFloat height = tagContentHeight();
    // This cell is 34 points taller than the read-only one: 284 + 34 = 318, and with the minimum
    // of 30 for the tags 348.
    return height < 30 ? 348 : height + 318;
}

void TRContactorEditableDetailCell::onClickEducation()
{
    if (auto target = delegate.lock())
        target->trContactorDetailCellDidTriggerEducation();
}

void TRContactorEditableDetailCell::onClickHobby()
{
    if (auto target = delegate.lock())
        target->trContactorDetailCellDidTriggerHobby();
}

// Without this the member has no way to the industry picker from the own profile.
void TRContactorEditableDetailCell::onClickIndustry()
{
    if (auto target = delegate.lock())
        target->trContactorDetailCellDidTriggerIndustry();
}

void TRContactorEditableDetailCell::scrollTableTo(CGFloat y)
{
    if (auto table = tableView.lock())
        table->setContentOffset(CGPointMake(0, y));
}

// Phone and mail are edited where they stand. The three lower fields first scroll the table by a
// fixed offset that depends on their place in the cell, so these numbers must change along with
// the layout. All others, such as company, industry and education, refuse the keyboard.
bool TRContactorEditableDetailCell::textFieldShouldBeginEditing(UITextField* textField)
{
    auto is = [textField](const std::weak_ptr<UITextField>& field) { return field.lock().get() == textField; };
    if (is(pnTextField) || is(emailTextField))
        return true;
    if (is(titleTextField)) {
        scrollTableTo(200);
        return true;
    }
    if (is(changliaoTextField)) {
        scrollTableTo(300);
        return true;
    }
    if (is(weiboTextField)) {
        scrollTableTo(330);
        return true;
    }
    return false;
}

bool TRContactorEditableDetailCell::textFieldShouldReturn(UITextField* textField)
{
    // Return leads from the phone to the mail field; in any other field it puts the keyboard away.
    if (textField && textField == pnTextField.lock().get()) {
        if (auto mail = emailTextField.lock())
            mail->becomeFirstResponder();
    } else if (textField) {
        textField->resignFirstResponder();
    }
    return true;
}

void TRContactorEditableDetailCell::store(UITextField* textField)
{
    // The null check has to precede the comparisons, because an unconnected field locks to null
    // and would match a null textField.
    if (!_user || !textField)
        return;
    auto is = [textField](const std::weak_ptr<UITextField>& field) { return field.lock().get() == textField; };
    if (is(pnTextField))
        _user->setPhone(textField->text());
    else if (is(emailTextField))
        _user->setMail(textField->text());
    else if (is(titleTextField))
        _user->setJob(textField->text()); // the field shows the title, so it edits the title
    else if (is(changliaoTextField))
        _user->setChangliao(textField->text());
    else if (is(weiboTextField))
        _user->setWeibo(textField->text());
}

// Storing on every change keeps the User up to date even if the screen is left before editing
// ends.
void TRContactorEditableDetailCell::textFieldDidChange(UITextField* textField) { store(textField); }

void TRContactorEditableDetailCell::textFieldDidEndEditing(UITextField* textField)
{
    store(textField);
    auto is = [textField](const std::weak_ptr<UITextField>& field) { return field.lock().get() == textField; };
    // Only the fields that scrolled the table when editing began send it back to the top; phone
    // and mail never moved it.
    if (is(titleTextField) || is(changliaoTextField) || is(weiboTextField))
        scrollTableTo(0);
}
