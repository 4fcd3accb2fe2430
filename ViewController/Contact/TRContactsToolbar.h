// TRContactsToolbar: the picker's strip of chosen contacts' portraits with the done button, over
// the foot of the contacts list. The button reads "完成", or "完成(n)" in a smaller size as the
// count grows; tapping it asks the delegate to submit. Main thread only.
#pragma once

#include "DataModel/User.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImageView.h"

#include <memory>
#include <vector>

inline constexpr const char* TRContactsToolbarCellIdentifier = "TRContactsToolbarCellIdentifier";

class TRContactsToolbar;

class TRContactsToolbarDelegate {
public:
    virtual ~TRContactsToolbarDelegate() = default;
    virtual void TRContactsToolbarDidClickSubmit(TRContactsToolbar* toolbar) = 0;
};

// One portrait of the strip (nib "TRContactsToolbarCell").
class TRContactsToolbarCell : public UICollectionViewCell {
public:
    static std::shared_ptr<TRContactsToolbarCell> make();

    std::weak_ptr<UIImageView> portraitCardImageView;
    std::weak_ptr<RIImageView> portraitImageView;
    std::shared_ptr<User> user;

    void awakeFromNib() override;
    void showLayout();

protected:
    TRContactsToolbarCell() = default;
};

class TRContactsToolbar : public UIView, public virtual UICollectionViewDataSource, public virtual UICollectionViewDelegate {
public:
    static std::shared_ptr<TRContactsToolbar> make(CGRect frame);

    std::vector<std::shared_ptr<User>> users;
    std::shared_ptr<UICollectionView> collectionView;
    std::shared_ptr<UIButton> button;
    std::weak_ptr<TRContactsToolbarDelegate> delegate;

    void selectUser(const std::shared_ptr<User>& user);
    void deselectUser(const std::shared_ptr<User>& user);
    // Appends the given users it does not show yet, in order; never removes.
    void selectUsers(const std::vector<std::shared_ptr<User>>& chosen);
    // Shows exactly these users, in order.
    void setUsers(const std::vector<std::shared_ptr<User>>& chosen);
    void reload();
    void updateButtonTitle();
    void onClickSubmit();

    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;

protected:
    TRContactsToolbar() = default;

private:
    void build();
    bool holds(const std::shared_ptr<User>& user) const;
};
