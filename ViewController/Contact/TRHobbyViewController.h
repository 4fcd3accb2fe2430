// TRHobbyViewController: the hobby picker (nib "TRHobbyViewController"). The chosen hobbies as
// tags at the top, a field and an add button for a hobby of one's own, and a library of 38 presets
// (followed by every other hobby met while open) with check marks. It stores nothing: submit hands
// the chosen list to the delegate and pops; back pops without a word. Main thread only.
#pragma once

#include "DataModel/User.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Contact/TRContactPickerChrome.h"
#include "ViewController/Contact/TRContactorHobbyTagCell.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr const char* TRHobbyCollectionViewCellIdentifier = "TRHobbyCollectionViewCellIdentifier";

class TRHobbyViewControllerDelegate {
public:
    virtual ~TRHobbyViewControllerDelegate() = default;
    virtual void TRHobbyViewControllerDidSelectHobbies(const std::vector<std::string>& hobbies) = 0;
};

// A paper card's top edge as a collection header (nib "TRHobbyCollectionHeaderView"). Neither of the
// picker's layouts has a header, so the picker never shows one.
class TRHobbyCollectionHeaderView : public UICollectionReusableView {
public:
    static std::shared_ptr<TRHobbyCollectionHeaderView> make();

    std::weak_ptr<UIImageView> bgImageView;

    void awakeFromNib() override;

protected:
    TRHobbyCollectionHeaderView() = default;
};

// A library entry; the rule stands after the first and second cell of each row of three.
class TRHobbyCollectionViewCell : public TRContactPickerLibraryCell {
public:
    static std::shared_ptr<TRHobbyCollectionViewCell> make();

    const std::string& hobby() const { return entry(); }
    void setHobby(const std::string& hobby) { setEntry(hobby); }
    NSIndexPath indexPath() const { return _indexPath; }
    void setIndexPath(NSIndexPath indexPath);

protected:
    TRHobbyCollectionViewCell() = default;

private:
    NSIndexPath _indexPath {};
};

class TRHobbyViewController : public UIViewController,
                              public virtual UITextFieldDelegate,
                              public virtual UICollectionViewDataSource,
                              public virtual UICollectionViewDelegateFlowLayout {
public:
    static std::shared_ptr<TRHobbyViewController> make();
    static const std::vector<std::string>& presetHobbies();

    std::shared_ptr<User> user;
    std::weak_ptr<TRHobbyViewControllerDelegate> delegate;

    std::weak_ptr<UITextField> textField;
    std::weak_ptr<UIButton> addButton;
    std::weak_ptr<UIButton> submitButton;
    std::weak_ptr<UICollectionView> selectedHobbyCollectionView;
    std::weak_ptr<UICollectionView> hobbyLibraryCollectionView;
    std::weak_ptr<UIImageView> hobbyLibraryBackgroundImageView;
    std::shared_ptr<NSLayoutConstraint> selectedHobbyCollectionViewHeightConstraint;

    std::vector<std::string> defaultHobbies;
    std::vector<std::string> selectedHobbies;
    std::vector<std::string> totalHobbies;
    std::shared_ptr<TRContactorHobbyTagCell> sizingCell;

    void viewDidLoad() override;
    void onClickAdd();
    void onClickCommit();
    void back();
    void addHobby(const std::string& hobby);
    void addHobbyToLibrary(const std::string& hobby);
    void removeHobby(const std::string& hobby);

    bool textFieldShouldReturn(UITextField* textField) override;
    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* collectionView, UICollectionViewLayout* layout,
        NSIndexPath indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;

protected:
    TRHobbyViewController() = default;

private:
    void updateTagHeight();
};
