// TRContactorIndustryViewController: the industry picker (nib "TRContactorIndustryViewController"),
// the single-choice sibling of the hobby picker: the choice in a label, a field and add button for
// an industry of one's own, and a library of 18 presets (then every other industry met while open),
// at most one checked. Submit hands the choice (none when nothing is checked) to the delegate and
// pops; back pops without a word. Main thread only.
#pragma once

#include "DataModel/User.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Contact/TRContactPickerChrome.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* TRContactorIndustryCellIdentifier = "TRContactorIndustryCellIdentifier";

class TRIndustryViewControllerDelegate {
public:
    virtual ~TRIndustryViewControllerDelegate() = default;
    virtual void TRIndustryViewControllerDidSelectIndustry(const std::optional<std::string>& industry) = 0;
};

// A library entry; the rule stands only after the left cell of each row of two.
class TRContactorIndustryCell : public TRContactPickerLibraryCell {
public:
    static std::shared_ptr<TRContactorIndustryCell> make();

    const std::string& industry() const { return entry(); }
    void setIndustry(const std::string& industry) { setEntry(industry); }
    void setIndexPath(NSIndexPath indexPath);

protected:
    TRContactorIndustryCell() = default;

private:
    NSIndexPath _indexPath {};
};

class TRContactorIndustryViewController : public UIViewController,
                                          public virtual UITextFieldDelegate,
                                          public virtual UICollectionViewDataSource,
                                          public virtual UICollectionViewDelegateFlowLayout {
public:
    static std::shared_ptr<TRContactorIndustryViewController> make();
    static const std::vector<std::string>& presetIndustries();

    std::shared_ptr<User> user;
    std::weak_ptr<TRIndustryViewControllerDelegate> delegate;

    std::weak_ptr<UITextField> textField;
    std::weak_ptr<UIButton> addButton;
    std::weak_ptr<UIButton> submitButton;
    std::weak_ptr<UILabel> selectedIndustryLabel;
    std::weak_ptr<UICollectionView> industryLibraryCollectionView;
    std::weak_ptr<UIImageView> industryLibraryBackgroundImageView;

    std::optional<std::string> selectedIndustry;
    std::vector<std::string> defaultIndustries;
    std::vector<std::string> totalIndustries;

    void viewDidLoad() override;
    void onClickAdd();
    void onClickCommit();
    void back();
    void addIndustry(const std::string& industry);
    void addIndustryToLibrary(const std::string& industry);
    void removeIndustry();

    bool textFieldShouldReturn(UITextField* textField) override;
    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* collectionView, UICollectionViewLayout* layout,
        NSIndexPath indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;

protected:
    TRContactorIndustryViewController() = default;
};
