/*
 * Shows sample contacts from a bundled property list, grouped by the first letter of their names,
 * and a detail page for the one tapped. The list reads the resource, sorts the records into
 * sections and answers the table from two parallel vectors. On a tap it flattens the record into a
 * label-to-text map and hands that to the detail page before pushing it. The detail page looks up
 * its fixed row labels in the map, and some rows open further pages. A third, separate screen is a
 * plain black page.
 */
#include "ViewController/Contact/TRContactLikeViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"
#include "Shell/TRPinyin.h"
#include "ViewController/Contact/TRCompanyViewController.h"
#include "Widgets/TRZoomView.h"

#include <cstdio>

TARVO_REGISTER_CLASS(TRContactLikeViewController, UIViewController);
TARVO_REGISTER_CLASS(TRContactDetailViewController, UIViewController);
TARVO_REGISTER_CLASS(TRTagViewController, UIViewController);

namespace {

constexpr const char* kListCell = "ContactLikeCell";
constexpr const char* kFirstSection = "FIRSTSECTION";
constexpr const char* kInfoCell = "INFO";
constexpr long kAvatarTag = 7;

// A record without a string name gives "", which shows as a blank row.
std::string nameOf(const Value& record)
{
    const Value& name = record["section0"]["姓名"];
    return name.isString() ? name.stringValue() : std::string();
}

// In UIKit the back button of a pushed page comes from the page below it, so the pushing screens
// set this item on their own navigation item.
std::shared_ptr<UIBarButtonItem> backItem() { return UIBarButtonItem::withTitle("返回"); }

} // namespace

// ---- List ----

std::shared_ptr<TRContactLikeViewController> TRContactLikeViewController::make(UITableViewStyle style)
{
    auto controller = std::shared_ptr<TRContactLikeViewController>(new TRContactLikeViewController());
    // Stored before the view can load, since loadView builds the table with it.
    controller->_style = style;
    controller->initWithNibName("");
    return controller;
}

// The table itself is the screen's view, so it needs no separate container and no layout of its
// own.
void TRContactLikeViewController::loadView()
{
    tableView = UITableView::make(UIScreen::mainScreen()->bounds(), _style);
    setView(tableView);
}

void TRContactLikeViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRContactLikeViewController>(sharedController());
    tableView->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    tableView->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    // The sections must be grouped before the reload, which asks for their counts.
    initdata();
    tableView->reloadData();
}

void TRContactLikeViewController::initdata()
{
    std::vector<Value> records;
    auto path = NSBundle::mainBundle()->pathForResource("contactors", "plist");
    // A missing path is turned into an error result, so a missing file, unreadable bytes and a
    // malformed list all end in the one check below.
    auto bytes = path ? dataWithContentsOfFile(*path) : Result<Data>(Error("NSCocoaErrorDomain", 260, Value()));
    auto resource = bytes.ok() ? NSPropertyListSerialization::propertyListWithData(bytes.value()) : Result<Value>(bytes.error());
    if (!resource.ok() || !resource.value().isDictionary()) {
        // A damaged resource leaves the list with its empty "#" section.
        std::fprintf(stderr, "contactors.plist: unreadable\n");
    } else {
        // The top-level keys are dropped. The dictionary's iteration order becomes the order of
        // records within a section.
        for (const auto& [key, record] : *resource.value().dictionary())
            records.push_back(record);
    }
    // Runs after a failed read too, with no records, because it is what creates the "#" section.
    groupRecords(std::move(records));
}

// Rebuilds the sections from scratch. index and contactors stay parallel, letters ascend without
// duplicates, and "#" is last. First letters L, A, L and a digit give the index A, L, # with 1, 2
// and 1 records: L goes before "#", A before L, the second L joins the first, and the digit falls
// to "#".
void TRContactLikeViewController::groupRecords(std::vector<Value> records)
{
    data = std::move(records);
    contactors.assign(1, {});
    index.assign(1, "#");
    for (const Value& record : data) {
        char letter = TRPinyin::getFirstLetter(nameOf(record));
        size_t at = 0;
        bool joined = false;
        // Stops short of the final "#" section. A letter beyond those present therefore ends with
        // at on "#" and is inserted just before it.
        for (; at + 1 < index.size(); ++at) {
            char first = index[at].front();
            if (first == letter) {
                contactors[at].push_back(record);
                joined = true;
                break;
            }
            // The first larger section marks the insertion point. Comparing as unsigned makes the
            // order independent of whether char is signed.
            if (static_cast<unsigned char>(letter) < static_cast<unsigned char>(first))
                break;
        }
        if (joined)
            continue;
        // Both inserts use the same position, which keeps the two vectors parallel. Anything but a
        // capital letter, a lower-case one included, goes to "#".
        if (letter >= 'A' && letter <= 'Z') {
            index.insert(index.begin() + long(at), std::string(1, letter));
            contactors.insert(contactors.begin() + long(at), std::vector<Value> { record });
        } else {
            contactors.back().push_back(record);
        }
    }
}

long TRContactLikeViewController::numberOfSectionsInTableView(UITableView*) { return long(index.size()); }

// A section outside the range counts as empty.
long TRContactLikeViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    return section >= 0 && size_t(section) < contactors.size() ? long(contactors[size_t(section)].size()) : 0;
}

std::shared_ptr<UITableViewCell> TRContactLikeViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto cell = table->dequeueReusableCellWithIdentifier(kListCell);
    // Dequeuing without an index path gives nothing when no cell is free for reuse, so a new one
    // is made.
    if (!cell)
        cell = UITableViewCell::make(UITableViewCellStyleDefault, kListCell);
    const auto& section = contactors.at(size_t(indexPath.section));
    cell->textLabel()->setText(nameOf(section.at(size_t(indexPath.row))));
    return cell;
}

std::optional<std::string> TRContactLikeViewController::tableViewTitleForHeaderInSection(UITableView*, long section)
{
    return section >= 0 && size_t(section) < index.size() ? std::optional<std::string>(index[size_t(section)]) : std::nullopt;
}

// The side index uses the same strings as the section headers, so a title's position is also its
// section number.
std::vector<std::string> TRContactLikeViewController::sectionIndexTitlesForTableView(UITableView*) { return index; }

long TRContactLikeViewController::tableViewSectionForSectionIndexTitleAtIndex(UITableView*, const std::string& title, long)
{
    // Searches by title, and an unknown title leads to the first section.
    auto found = std::find(index.begin(), index.end(), title);
    return found == index.end() ? 0 : long(found - index.begin());
}

std::optional<CGFloat> TRContactLikeViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return 60; }

void TRContactLikeViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    table->deselectRowAtIndexPath(indexPath, true);
    // A negative section or row becomes a huge size_t in the cast, so these comparisons refuse it
    // as well.
    if (size_t(indexPath.section) >= contactors.size() || size_t(indexPath.row) >= contactors[size_t(indexPath.section)].size())
        return;
    auto detail = TRContactDetailViewController::make();
    detail->contactor = TRContactDetailViewController::mergedRecord(contactors[size_t(indexPath.section)][size_t(indexPath.row)]);
    detail->setHidesBottomBarWhenPushed(true);
    // Set before the push, so the pushed page's bar shows it at once.
    navigationItem()->setBackBarButtonItem(backItem());
    if (auto navigation = navigationController())
        navigation->pushViewController(detail, true);
}

// ---- Detail ----

std::shared_ptr<TRContactDetailViewController> TRContactDetailViewController::make()
{
    auto controller = std::shared_ptr<TRContactDetailViewController>(new TRContactDetailViewController());
    controller->initWithNibName("");
    return controller;
}

// Flattens section0 to section5 into one map; absent sections and values that aren't strings are
// skipped. A label found twice keeps the later text: "1" in section0 and "2" in section3 gives
// "2".
std::map<std::string, std::string> TRContactDetailViewController::mergedRecord(const Value& record)
{
    std::map<std::string, std::string> merged;
    for (int i = 0; i <= 5; ++i) {
        const Value& section = record["section" + std::to_string(i)];
        if (!section.isDictionary())
            continue;
        for (const auto& [label, value] : *section.dictionary())
            if (value.isString())
                merged[label] = value.stringValue();
    }
    return merged;
}

void TRContactDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setTitle("详细信息");
    // The table is made first, because initdata reloads it after setting the labels. Until then
    // lefttags is empty and the info sections have no rows.
    setuptableview();
    initdata();
}

void TRContactDetailViewController::setuptableview()
{
    // A second call keeps the existing table instead of laying another over it.
    if (TRContactDetail)
        return;
    auto self = std::static_pointer_cast<TRContactDetailViewController>(sharedController());
    CGRect screen = UIScreen::mainScreen()->bounds();
    auto navigation = navigationController();
    // Without a navigation controller a bar height of 44 is assumed. On a 320 by 480 screen that
    // puts the table at y 64 with a height of 416.
    CGFloat bar = navigation ? navigation->navigationBar()->frame().size.height : 44;
    // The frame already starts below the bar, so automatic insets would push the content down a
    // second time.
    setAutomaticallyAdjustsScrollViewInsets(false);
    TRContactDetail = UITableView::make(CGRectMake(0, bar + 20, screen.size.width, screen.size.height - bar - 20), UITableViewStylePlain);
    TRContactDetail->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    TRContactDetail->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    view()->addSubview(TRContactDetail);
}

void TRContactDetailViewController::initdata()
{
    // Entry i fills table section i + 1, as section 0 holds the tiles. The strings are more than
    // captions: they are the keys looked up in contactor and the values compared when a row is
    // drawn or tapped, so a changed label must be changed there too.
    lefttags = { { "头像", "姓名", "性别", "生日", "星座", "积分" }, { "行业", "教育程度" }, { "电话", "邮箱", "畅聊号" },
        { "公司名称", "职务" }, { "兴趣爱好" } };
    if (TRContactDetail)
        TRContactDetail->reloadData();
}

// Builds three bordered boxes at x 20, 120 and 220. The last ends at 300 within the width of 320,
// and the height of 140 equals the row height given for section 0.
std::shared_ptr<UIView> TRContactDetailViewController::getcelllabel()
{
    auto view = UIView::make(CGRectMake(0, 0, 320, 140));
    const char* captions[] = { "活动动态", "表决动态", "翎澜共济" };
    for (int i = 0; i < 3; ++i) {
        auto box = UIView::make(CGRectMake(20 + 100 * i, 20, 80, 100));
        box->layer()->setBorderColor(UIColor::lightGrayColor()->CGColor());
        box->layer()->setBorderWidth(1);
        box->layer()->setCornerRadius(10);
        auto frame = UIImageView::make(CGRectMake(10, 10, 60, 60));
        frame->layer()->setBorderColor(UIColor::lightGrayColor()->CGColor());
        frame->layer()->setBorderWidth(1);
        box->addSubview(frame);
        auto caption = UILabel::make(CGRectMake(10, 75, 60, 25));
        caption->setText(captions[i]);
        caption->setFont(UIFont::fontWithName("Helvetica", 12));
        caption->setTextAlignment(NSTextAlignmentCenter);
        box->addSubview(caption);
        view->addSubview(box);
    }
    return view;
}

// The tile section plus the five groups in lefttags; the number has to follow any group added or
// removed.
long TRContactDetailViewController::numberOfSectionsInTableView(UITableView*) { return 6; }

long TRContactDetailViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    if (section == 0)
        return 1;
    // Shifts past the tile section: section 5 reads entry 4, the last one, and section 6 would
    // give 0 rows.
    return size_t(section - 1) < lefttags.size() ? long(lefttags[size_t(section - 1)].size()) : 0;
}

std::optional<std::string> TRContactDetailViewController::tableViewTitleForHeaderInSection(UITableView*, long) { return "  "; }

std::optional<CGFloat> TRContactDetailViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    return indexPath.section == 0 ? 140 : 50;
}

std::shared_ptr<UITableViewCell> TRContactDetailViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    if (indexPath.section == 0) {
        // The tiles have a reuse identifier of their own, so an info row never receives a cell
        // with boxes in it. They are added only when the cell is created; adding them on reuse
        // would stack a second set.
        auto cell = table->dequeueReusableCellWithIdentifier(kFirstSection);
        if (!cell) {
            cell = UITableViewCell::make(UITableViewCellStyleValue1, kFirstSection);
            cell->contentView()->addSubview(getcelllabel());
        }
        return cell;
    }
    auto cell = table->dequeueReusableCellWithIdentifier(kInfoCell);
    if (!cell)
        cell = UITableViewCell::make(UITableViewCellStyleValue1, kInfoCell);
    const std::string& label = lefttags.at(size_t(indexPath.section - 1)).at(size_t(indexPath.row));
    cell->textLabel()->setFont(UIFont::fontWithName("Helvetica", 14));
    cell->detailTextLabel()->setFont(UIFont::fontWithName("Helvetica", 14));
    cell->textLabel()->setText(label);
    // A reused cell may still carry the avatar or the arrow of another row, so both are reset
    // before the label decides.
    cell->setAccessoryView(nullptr);
    cell->setAccessoryType(UITableViewCellAccessoryNone);
    if (label == "生日") {
        // The sample page shows one fixed birthday, whatever the record says.
        cell->detailTextLabel()->setText("1991-04-09");
    } else if (label == "头像") {
        cell->detailTextLabel()->setText("");
        auto avatar = UIImageView::make(CGRectMake(15, 15, 30, 30));
        avatar->setBackgroundColor(UIColor::redColor());
        avatar->setTag(kAvatarTag);
        // The tap handler fetches the image view back through the accessory view, so the avatar
        // has to stay in that place.
        cell->setAccessoryView(avatar);
    } else {
        // find leaves the map untouched, where operator[] would add an empty entry for each
        // missing label.
        auto found = contactor.find(label);
        cell->detailTextLabel()->setText(found == contactor.end() ? std::string() : found->second);
    }
    // The arrow marks the rows that push a page, so these labels must match the ones handled in
    // tableViewDidSelectRowAtIndexPath.
    if (label == "公司名称" || label == "兴趣爱好" || label == "行业")
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    return cell;
}

void TRContactDetailViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    table->deselectRowAtIndexPath(indexPath, true);
    // The tile row does nothing, and a position outside lefttags is refused before it is used as
    // an index.
    if (indexPath.section == 0 || size_t(indexPath.section - 1) >= lefttags.size()
        || size_t(indexPath.row) >= lefttags[size_t(indexPath.section - 1)].size())
        return;
    const std::string& label = lefttags[size_t(indexPath.section - 1)][size_t(indexPath.row)];
    std::shared_ptr<UIViewController> next;
    if (label == "头像") {
        // UIKit returns a cell only for a row on screen, so the cell and the type of its accessory
        // are both checked before zooming. The avatar opens in place, without a push.
        auto cell = table->cellForRowAtIndexPath(indexPath);
        if (auto avatar = cell ? std::dynamic_pointer_cast<UIImageView>(cell->accessoryView()) : nullptr)
            TRZoomView::showImageView(avatar);
        return;
    }
    if (label == "公司名称") {
        next = TRCompanyViewController::make();
    } else if (label == "兴趣爱好") {
        next = TRContactorHobbyViewController::make();
        next->setTitle("兴趣爱好");
    } else if (label == "行业") {
        // The industry row opens the same kind of screen as the company row and differs in the
        // title set here.
        next = TRCompanyViewController::make();
        next->setTitle("行业");
    } else {
        // The remaining labels have no page; next is still null here, so the code below must not
        // run.
        return;
    }
    // Set before the push, as UIKit reads it when the page goes onto the stack.
    next->setHidesBottomBarWhenPushed(true);
    navigationItem()->setBackBarButtonItem(backItem());
    if (auto navigation = navigationController())
        navigation->pushViewController(next, true);
}

// ---- Tag ----

std::shared_ptr<TRTagViewController> TRTagViewController::make()
{
    auto controller = std::shared_ptr<TRTagViewController>(new TRTagViewController());
    controller->initWithNibName("");
    return controller;
}

// Nothing but a black background is set up here; the page has no content or data of its own.
void TRTagViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::blackColor());
}
