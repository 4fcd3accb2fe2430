// TRCompanyViewController and TRContactorHobbyViewController: two static sample screens of a
// contact's company and hobbies, opened only by the sample contact page. Neither talks to the
// service or the store: the company screen shows fixed sample texts, and the hobby screen's tags
// live as long as the screen. Main thread only.
#pragma once

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>
#include <vector>

class TRCompanyViewController : public UIViewController, public virtual UITableViewDataSource, public virtual UITableViewDelegate {
public:
    static std::shared_ptr<TRCompanyViewController> make();

    std::vector<std::string> keys;
    std::vector<std::string> vals;
    std::shared_ptr<UITableView> tableView;

    void viewDidLoad() override;
    void back();

    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRCompanyViewController() = default;
};

// Views from the nib "TRContactorHobbyViewController": the chosen tags (collection view tag 0)
// over the tags offered (tag 1), a field and a button to offer one more.
class TRContactorHobbyViewController : public UIViewController,
                                       public virtual UITextFieldDelegate,
                                       public virtual UICollectionViewDataSource,
                                       public virtual UICollectionViewDelegateFlowLayout {
public:
    static std::shared_ptr<TRContactorHobbyViewController> make();
    // The text an item of either collection view shows ("" for a view that is no tag item).
    static std::string tagText(const std::shared_ptr<UICollectionViewCell>& cell);

    std::weak_ptr<UITextField> inputtext;
    std::weak_ptr<UIButton> donebutton;
    std::weak_ptr<UICollectionView> CollectionViewExistTags;
    std::weak_ptr<UICollectionView> CollectionViewTagStore;
    std::vector<std::string> currenttags;
    std::vector<std::string> tagstore;

    void viewDidLoad() override;
    void donebuttonaction();

    bool textFieldShouldReturn(UITextField* textField) override;
    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* collectionView,
        UICollectionViewLayout* layout, NSIndexPath indexPath) override;

protected:
    TRContactorHobbyViewController() = default;
};
