/*
 * Keeps an ordered list of chosen users and shows it as a horizontal row of portraits beside a
 * submit button with the count. Callers change the list through the select, deselect and set
 * methods, which redraw the row and refresh the title; code that writes to users directly must
 * call reload and updateButtonTitle itself. The collection view pulls its cells from the same
 * list. A tap on the button goes straight to the delegate.
 */
#include "ViewController/Contact/TRContactsToolbar.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"

#include <algorithm>

TARVO_REGISTER_CLASS(TRContactsToolbar, UIView);
TARVO_REGISTER_CLASS(TRContactsToolbarCell, UICollectionViewCell);

namespace {
// An empty result means there is no usable identifier, and callers must not take two empty results
// for a match.
std::string identifierOf(const std::shared_ptr<User>& user)
{
    Value id = user ? user->identifier() : Value();
    return id.isString() ? id.stringValue() : std::string();
}
}

std::shared_ptr<TRContactsToolbarCell> TRContactsToolbarCell::make()
{
    auto cell = std::shared_ptr<TRContactsToolbarCell>(new TRContactsToolbarCell());
    cell->initWithFrame(CGRectMake(0, 0, 38, 38));
    return cell;
}

void TRContactsToolbarCell::awakeFromNib()
{
    UICollectionViewCell::awakeFromNib();
    if (auto card = portraitCardImageView.lock()) {
        auto image = UIImage::imageNamed("bg_tabbar_avatar");
        card->setImage(image ? image->resizableImageWithCapInsets(UIEdgeInsetsMake(9, 9, 9, 9)) : nullptr);
    }
}

void TRContactsToolbarCell::showLayout()
{
    if (auto portrait = portraitImageView.lock()) {
        Value face = user ? user->userFace() : Value();
        // Set even when there is no face, so that an empty address replaces the former user's in a
        // reused cell.
        portrait->setImageURL(face.isString() ? face.stringValue() : std::string());
    }
}

std::shared_ptr<TRContactsToolbar> TRContactsToolbar::make(CGRect frame)
{
    auto toolbar = std::shared_ptr<TRContactsToolbar>(new TRContactsToolbar());
    toolbar->initWithFrame(frame);
    // build reads the bounds and needs a shared owner for sharedView, so it comes after the
    // pointer is made and the frame set.
    toolbar->build();
    return toolbar;
}

void TRContactsToolbar::build()
{
    CGRect bounds = this->bounds();
    auto background = UIImageView::make(bounds);
    background->setImage(UIImage::imageNamed("bg_tabbar"));
    background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(background);

    auto layout = UICollectionViewFlowLayout::make();
    layout->setScrollDirection(UICollectionViewScrollDirectionHorizontal);
    layout->setItemSize(CGSizeMake(38, 38));
    layout->setMinimumLineSpacing(7);
    // Cells of 38 points with gaps of 7 put five portraits in 5*38 + 4*7 = 218 points; a sixth
    // starts at 225 and is cut off at 240, short of the button at 247.
    collectionView = UICollectionView::make(CGRectMake(0, 0, 240, 49), layout);
    collectionView->setBackgroundColor(UIColor::clearColor());
    collectionView->registerNib(UINib::nibWithNibName("TRContactsToolbarCell"), TRContactsToolbarCellIdentifier);
    auto self = std::static_pointer_cast<TRContactsToolbar>(sharedView());
    collectionView->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(self));
    collectionView->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(self));
    addSubview(collectionView);

    button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(247, 5, 66, 38));
    if (auto done = UIImage::imageNamed("button_tabbar_done"))
        button->setBackgroundImage(done->resizableImageWithCapInsets(UIEdgeInsetsMake(19, 12, 19, 12)), UIControlStateNormal);
    button->setTitleColor(UIColor::colorWithRed(108 / 255.0, 67 / 255.0, 44 / 255.0, 1), UIControlStateNormal);
    button->addTarget(self, &TRContactsToolbar::onClickSubmit, UIControlEventTouchUpInside);
    addSubview(button);
    updateButtonTitle();
}

// Compares pointers, so another object for the same contact counts as not held; deselectUser is
// wider and matches identifiers too.
bool TRContactsToolbar::holds(const std::shared_ptr<User>& user) const
{
    return std::find(users.begin(), users.end(), user) != users.end();
}

void TRContactsToolbar::selectUser(const std::shared_ptr<User>& user)
{
    if (user && !holds(user)) {
        users.push_back(user);
        reload();
    }
    updateButtonTitle();
}

void TRContactsToolbar::deselectUser(const std::shared_ptr<User>& user)
{
    std::string id = identifierOf(user);
    // Also drops other objects that carry the same identifier. The empty check matters: without
    // it, removing one user who lacks an identifier would remove the others who lack one.
    std::erase_if(users, [&](auto& shown) { return shown == user || (!id.empty() && identifierOf(shown) == id); });
    reload();
    updateButtonTitle();
}

void TRContactsToolbar::selectUsers(const std::vector<std::shared_ptr<User>>& chosen)
{
    for (auto& user : chosen)
        if (user && !holds(user))
            users.push_back(user);
    reload();
    updateButtonTitle();
}

void TRContactsToolbar::setUsers(const std::vector<std::shared_ptr<User>>& chosen)
{
    // Takes the list as given, without the null and duplicate checks of the select methods.
    users = chosen;
    reload();
    updateButtonTitle();
}

void TRContactsToolbar::reload()
{
    if (collectionView)
        collectionView->reloadData();
}

void TRContactsToolbar::updateButtonTitle()
{
    if (!button)
        return;
    size_t count = users.size();
    // The font shrinks as the text grows: 18 with nobody chosen, 16 for 1 to 9, 14 from 10 on.
    CGFloat size = count == 0 ? 18 : (count < 10 ? 16 : 14);
    button->setTitle(count == 0 ? std::string("完成") : stringWithFormat("完成(%d)", int(count)), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(size));
}

void TRContactsToolbar::onClickSubmit()
{
    if (auto target = delegate.lock())
        target->TRContactsToolbarDidClickSubmit(this);
}

long TRContactsToolbar::collectionViewNumberOfItemsInSection(UICollectionView*, long) { return long(users.size()); }

std::shared_ptr<UICollectionViewCell> TRContactsToolbar::collectionViewCellForItemAtIndexPath(UICollectionView* view, NSIndexPath indexPath)
{
    auto cell = view->dequeueReusableCellWithReuseIdentifier(TRContactsToolbarCellIdentifier, indexPath);
    if (auto portrait = std::dynamic_pointer_cast<TRContactsToolbarCell>(cell)) {
        portrait->user = users.at(size_t(indexPath.item()));
        portrait->showLayout();
    }
    return cell;
}
