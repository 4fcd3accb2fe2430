/*
 * Lets the user settle on one industry, from a grid of presets or typed by hand, and hands the
 * result to a delegate. totalIndustries feeds the grid and selectedIndustry holds the choice;
 * cells get their check mark by comparing the two. Typed entries, tapped cells and the user's
 * stored industry go through addIndustry, which extends the list, records the choice and redraws.
 * viewDidLoad has to fill the list before the first such call.
 */
#include "ViewController/Contact/TRContactorIndustryViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactPickerChrome.h"

#include <algorithm>

TARVO_REGISTER_CLASS(TRContactorIndustryViewController, UIViewController);
TARVO_REGISTER_CLASS(TRContactorIndustryCell, UICollectionViewCell);

std::shared_ptr<TRContactorIndustryCell> TRContactorIndustryCell::make()
{
    auto cell = std::shared_ptr<TRContactorIndustryCell>(new TRContactorIndustryCell());
    cell->initWithFrame(CGRectMake(0, 0, 141, 44));
    return cell;
}

// Must run again whenever a cell is reused, because the rule depends on the item's position and a
// recycled cell still carries that of its former place.
void TRContactorIndustryCell::setIndexPath(NSIndexPath indexPath)
{
    _indexPath = indexPath;
    showRuleForItem(indexPath.item(), 2);
}

const std::vector<std::string>& TRContactorIndustryViewController::presetIndustries()
{
    static const std::vector<std::string> presets { "互联网/计算机/信息技术", "金融/会计/法律", "贸易/加工", "卫生/医疗/保健",
        "地产/建筑/建材", "餐饮/酒店/旅游", "交通/运输/物流/仓储", "能源/矿产/环保/水利", "机械/制造", "基础设施", "农林牧渔", "政府机构",
        "科研/技术服务", "人力资源/人力服务", "教育", "文化/体育/娱乐业", "传媒/广告/公关", "其他" };
    return presets;
}

std::shared_ptr<TRContactorIndustryViewController> TRContactorIndustryViewController::make()
{
    auto controller = std::shared_ptr<TRContactorIndustryViewController>(new TRContactorIndustryViewController());
    controller->initWithNibName("TRContactorIndustryViewController");
    return controller;
}

void TRContactorIndustryViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRContactorIndustryViewController>(sharedController());
    TRContactPickerChrome::setUpScreen(self, "行业", submitButton.lock(), textField.lock(), addButton.lock(),
        industryLibraryBackgroundImageView.lock());

    // The lists are filled before the user's own industry is added below; the other way round,
    // this assignment would wipe that entry out of the library.
    defaultIndustries = presetIndustries();
    totalIndustries = defaultIndustries;
    TRContactPickerChrome::setUpLibrary(industryLibraryCollectionView.lock(), "TRContactorIndustryCell",
        TRContactorIndustryCellIdentifier, std::static_pointer_cast<UICollectionViewDataSource>(self),
        std::static_pointer_cast<UICollectionViewDelegate>(std::static_pointer_cast<UICollectionViewDelegateFlowLayout>(self)));
    // Without a user, or with an industry that is not a non-empty string, the screen opens with
    // nothing selected.
    Value industry = user ? user->enterpriseIndustry() : Value();
    if (industry.isString() && !industry.stringValue().empty())
        addIndustry(industry.stringValue());
}

void TRContactorIndustryViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRContactorIndustryViewController::onClickCommit()
{
    // Popping can drop the last outside owner, so this reference keeps the controller alive until
    // back has returned.
    auto keep = sharedController();
    if (auto target = delegate.lock())
        target->TRIndustryViewControllerDidSelectIndustry(selectedIndustry);
    back();
}

void TRContactorIndustryViewController::onClickAdd()
{
    if (auto typed = TRContactPickerChrome::takeTypedEntry(textField.lock()))
        addIndustry(*typed);
}

bool TRContactorIndustryViewController::textFieldShouldReturn(UITextField* field)
{
    if (field)
        field->resignFirstResponder();
    return true;
}

void TRContactorIndustryViewController::addIndustryToLibrary(const std::string& industry)
{
    TRContactPickerChrome::addToLibrary(totalIndustries, industry);
    if (auto library = industryLibraryCollectionView.lock())
        library->reloadData();
}

// The choice is set between two reloads: the one in addIndustryToLibrary follows the new entry,
// and the last one follows the assignment so that the check marks are worked out from the new
// choice.
void TRContactorIndustryViewController::addIndustry(const std::string& industry)
{
    addIndustryToLibrary(industry);
    selectedIndustry = industry;
    if (auto label = selectedIndustryLabel.lock())
        label->setText(industry);
    if (auto library = industryLibraryCollectionView.lock())
        library->reloadData();
}

void TRContactorIndustryViewController::removeIndustry()
{
    // An empty optional, not an empty string, stands for no choice; onClickCommit passes it on as
    // it is.
    selectedIndustry.reset();
    if (auto label = selectedIndustryLabel.lock())
        label->setText("");
    if (auto library = industryLibraryCollectionView.lock())
        library->reloadData();
}

long TRContactorIndustryViewController::collectionViewNumberOfItemsInSection(UICollectionView*, long) { return long(totalIndustries.size()); }

std::shared_ptr<UICollectionViewCell> TRContactorIndustryViewController::collectionViewCellForItemAtIndexPath(UICollectionView* collectionView,
    NSIndexPath indexPath)
{
    auto cell = collectionView->dequeueReusableCellWithReuseIdentifier(TRContactorIndustryCellIdentifier, indexPath);
    if (auto entry = std::dynamic_pointer_cast<TRContactorIndustryCell>(cell)) {
        const std::string& industry = totalIndustries.at(size_t(indexPath.item()));
        entry->setIndustry(industry);
        entry->setIsChecked(selectedIndustry && *selectedIndustry == industry);
        entry->setIndexPath(indexPath);
    }
    return cell;
}

std::optional<CGSize> TRContactorIndustryViewController::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*,
    NSIndexPath)
{
    return CGSizeMake(141, 44);
}

// Tapping toggles. With 教育 checked, a tap on 教育 clears it and stops there, while a tap on 其他
// clears 教育 and then adds 其他.
void TRContactorIndustryViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath)
{
    auto entry = std::dynamic_pointer_cast<TRContactorIndustryCell>(collectionView->cellForItemAtIndexPath(indexPath));
    if (!entry)
        return;
    // Text and state are copied before removeIndustry, whose reload may hand the cell to another
    // item.
    std::string industry = entry->industry();
    bool checked = entry->isChecked();
    removeIndustry();
    if (!checked)
        addIndustry(industry);
}
