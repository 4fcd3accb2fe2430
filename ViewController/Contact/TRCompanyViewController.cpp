/*
 * Two screens: a fixed company card in a table, and a tag picker with two collections and a text
 * field. The card fills two parallel lists in viewDidLoad and its table callbacks read them by
 * row. The picker uses one set of callbacks for both collections and tells them apart by view tag,
 * 0 for the chosen tags and 1 for the offered ones. Tapping an offered tag copies it to the chosen
 * list, and the done button adds typed text to the offered list. After a list changes, its
 * collection is reloaded, since the cells are filled from the lists.
 */
#include "ViewController/Contact/TRCompanyViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRCompanyViewController, UIViewController);
TARVO_REGISTER_CLASS(TRContactorHobbyViewController, UIViewController);

namespace {
constexpr const char* kCompanyCell = "Cell";
constexpr const char* kExistTags = "EXISTTAGS";
constexpr const char* kStoreTags = "StoreID";
// Marks the label inside a tag cell; the cell builder sets it and tagText searches by it, so both
// rely on the same number. It must not be 0, the tag views have by default.
constexpr long kTagLabel = 101;
} // namespace

// ---- Company ----

std::shared_ptr<TRCompanyViewController> TRCompanyViewController::make()
{
    auto controller = std::shared_ptr<TRCompanyViewController>(new TRCompanyViewController());
    controller->initWithNibName("");
    return controller;
}

void TRCompanyViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRCompanyViewController>(sharedController());
    // Whatever title the opener gave, this screen names the company card.
    setTitle("公司名称");
    // keys and vals pair up by position, so an entry added to one needs its partner at the same
    // index in the other.
    keys = { "公司名称", "公司网址", "成立年份", "行业", "简介" };
    vals = { "青松户外服饰有限公司", "http://www.example.com", "1971", "服装", "一家做户外服装的小公司，衣服从设计到缝制都在自家工坊完成。" };
    TRScreenChrome::setupNavigationBar(*this, "公司名称");
    TRScreenChrome::setBackButton(self, &TRCompanyViewController::back);
    TRScreenChrome::setupBackground(*this);

    CGRect screen = UIScreen::mainScreen()->bounds();
    auto navigation = navigationController();
    // With a bar 44 points high the table starts at 64, the same line where setupBackground lays
    // the paper; on a screen 568 high that leaves 504 points.
    CGFloat top = (navigation ? navigation->navigationBar()->frame().size.height : 44) + 20;
    // The frame already starts below the bar, so an automatic inset would push the rows down a
    // second time.
    setAutomaticallyAdjustsScrollViewInsets(false);
    tableView = UITableView::make(CGRectMake(0, top, screen.size.width, screen.size.height - top), UITableViewStylePlain);
    tableView->setBackgroundColor(UIColor::clearColor());
    // Five rows of 60 take 300 points and fit; with scrolling off, rows past the table's height
    // could not be reached.
    tableView->setScrollEnabled(false);
    tableView->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    tableView->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    view()->addSubview(tableView);
}

void TRCompanyViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// keys alone decides the row count; a row with no partner in vals shows an empty detail text.
long TRCompanyViewController::tableViewNumberOfRowsInSection(UITableView*, long) { return long(keys.size()); }

std::optional<CGFloat> TRCompanyViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return 60; }

std::shared_ptr<UITableViewCell> TRCompanyViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto cell = table->dequeueReusableCellWithIdentifier(kCompanyCell);
    if (!cell)
        cell = UITableViewCell::make(UITableViewCellStyleValue1, kCompanyCell);
    size_t row = size_t(indexPath.row);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->textLabel()->setFont(UIFont::fontWithName("Helvetica", 14));
    cell->detailTextLabel()->setFont(UIFont::fontWithName("Helvetica", 14));
    // Both texts are set on each pass, because a reused cell still carries those of the row it
    // showed before.
    cell->textLabel()->setText(row < keys.size() ? keys[row] : std::string());
    cell->detailTextLabel()->setText(row < vals.size() ? vals[row] : std::string());
    return cell;
}

void TRCompanyViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    // Clears the highlight at once, as a row here leads nowhere.
    table->deselectRowAtIndexPath(indexPath, true);
}

// ---- Hobbies ----

std::shared_ptr<TRContactorHobbyViewController> TRContactorHobbyViewController::make()
{
    auto controller = std::shared_ptr<TRContactorHobbyViewController>(new TRContactorHobbyViewController());
    controller->initWithNibName("TRContactorHobbyViewController");
    return controller;
}

// Reads a tag back from the cell's label; a null cell, or one whose label has not been built yet,
// gives an empty string.
std::string TRContactorHobbyViewController::tagText(const std::shared_ptr<UICollectionViewCell>& cell)
{
    auto label = cell ? std::dynamic_pointer_cast<UILabel>(cell->contentView()->viewWithTag(kTagLabel)) : nullptr;
    return label ? label->text() : std::string();
}

void TRContactorHobbyViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRContactorHobbyViewController>(sharedController());
    tagstore = { "tagstore1", "tagstore2", "tagstore3", "tagstore4", "tagstore5", "tagstore6", "tagstore7" };
    currenttags.clear();
    // Prepares one collection and skips it when its outlet is not connected. The tag set here is
    // what the data source and selection callbacks branch on, and the identifier must be the one
    // the cell callback asks for under that tag.
    auto setup = [&](const std::weak_ptr<UICollectionView>& outlet, long tag, const char* identifier, bool selectable) {
        auto collection = outlet.lock();
        if (!collection)
            return;
        collection->setTag(tag);
        collection->registerClass([] { return UICollectionViewCell::make(CGRectMake(0, 0, 80, 30)); }, identifier);
        collection->setAllowsSelection(selectable);
        collection->setBackgroundColor(UIColor::clearColor());
        collection->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(self));
        collection->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(self));
    };
    // The chosen tags are display only, so selection is off for them; tag 0 must go with this
    // collection and tag 1 with the store.
    setup(CollectionViewExistTags, 0, kExistTags, false);
    setup(CollectionViewTagStore, 1, kStoreTags, true);
    if (auto field = inputtext.lock())
        field->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(self));
    if (auto button = donebutton.lock())
        button->addTarget(self, &TRContactorHobbyViewController::donebuttonaction, UIControlEventTouchUpInside);
}

long TRContactorHobbyViewController::collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long)
{
    // The condition covers the null check and the tag together, so a null view gets the count of
    // the offered tags, 7 at the start.
    return long(collectionView && collectionView->tag() == 0 ? currenttags.size() : tagstore.size());
}

std::shared_ptr<UICollectionViewCell> TRContactorHobbyViewController::collectionViewCellForItemAtIndexPath(
    UICollectionView* collectionView, NSIndexPath indexPath)
{
    bool current = collectionView->tag() == 0;
    auto cell = collectionView->dequeueReusableCellWithReuseIdentifier(current ? kExistTags : kStoreTags, indexPath);
    auto label = std::dynamic_pointer_cast<UILabel>(cell->contentView()->viewWithTag(kTagLabel));
    // A label is built just once per cell; a recycled cell already has one, and adding another on
    // each pass would pile them up.
    if (!label) {
        label = UILabel::make(CGRectMake(0, 0, 80, 30));
        label->setTag(kTagLabel);
        label->setTextColor(UIColor::blackColor());
        label->setFont(UIFont::fontWithName("Helvetica", 15));
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setBackgroundColor(UIColor::colorWithWhite(0.9, 1));
        label->layer()->setBorderColor(UIColor::lightGrayColor()->CGColor());
        label->layer()->setBorderWidth(1);
        label->layer()->setCornerRadius(5);
        cell->contentView()->addSubview(label);
    }
    const auto& tags = current ? currenttags : tagstore;
    size_t item = size_t(indexPath.item());
    // Set outside the branch above so that a recycled cell drops its old tag; an index past the
    // end of the list shows as empty.
    label->setText(item < tags.size() ? tags[item] : std::string());
    return cell;
}

std::optional<CGSize> TRContactorHobbyViewController::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*, NSIndexPath)
{
    // Matches the 80 x 30 of the registered cells and of the label frame, so a new size has to be
    // changed in all three places.
    return CGSizeMake(80, 30);
}

void TRContactorHobbyViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath)
{
    // Only the offered tags choose; the same tag may be chosen again.
    if (!collectionView || collectionView->tag() != 1 || size_t(indexPath.item()) >= tagstore.size())
        return;
    // Appends without looking for duplicates: tapping "tagstore3" twice lists it twice. The
    // offered list is unchanged, so only the chosen collection reloads.
    currenttags.push_back(tagstore[size_t(indexPath.item())]);
    if (auto current = CollectionViewExistTags.lock())
        current->reloadData();
}

void TRContactorHobbyViewController::donebuttonaction()
{
    auto field = inputtext.lock();
    if (!field)
        return;
    // Closes the keyboard even when nothing was typed. Typed text joins the offered tags, not the
    // chosen ones: the first one lands at index 7, after the seven built in, and still has to be
    // tapped to be chosen. Empty text adds nothing, while a repeated tag is accepted.
    field->resignFirstResponder();
    if (!field->text().empty()) {
        tagstore.push_back(field->text());
        if (auto store = CollectionViewTagStore.lock())
            store->reloadData();
    }
    field->setText("");
}

bool TRContactorHobbyViewController::textFieldShouldReturn(UITextField* textField)
{
    // The return key just closes the keyboard; the text stays in the field until the done button
    // takes it.
    if (textField)
        textField->resignFirstResponder();
    return true;
}
