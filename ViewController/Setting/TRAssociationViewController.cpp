/*
 * Draws the organisation chart as a table with one section per title and a single row in each.
 * Loading is a chain: viewDidLoad sends the order request, its reply fills _titleOrder and sends
 * the members request, and that second reply fills _members, rebuilds _sections and reloads the
 * table. The table callbacks take a title from _sections and look it up in _members, so the two
 * have to change together, which reload sees to on the main queue. The static functions work on
 * values alone and need no screen.
 */
#include "ViewController/Setting/TRAssociationViewController.h"

#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Setting/TRAssociationTableViewCell.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

TARVO_REGISTER_CLASS(TRAssociationViewController, UIViewController);

namespace {

// Ordinary members have no card.
constexpr const char* kOrdinaryMembers = "会员";

// "index" as a number: a number, or text that is wholly one; nothing else orders.
std::optional<double> orderIndex(const Value& index)
{
    // Numbers and numeric text both end up as doubles, so 2 sorts before "10", where a comparison
    // of text would put "10" first. NaN is turned away because it compares false with everything
    // and would break the ordering that the sort relies on.
    if (index.isInteger() || index.isReal()) {
        double value = index.doubleValue();
        return std::isnan(value) ? std::nullopt : std::optional<double>(value);
    }
    // Empty text has to be stopped here: strtod would read nothing, leave end at the start, which
    // is also the end, and the test below would take it for a 0.
    if (!index.isString() || index.stringValue().empty())
        return std::nullopt;
    const std::string& text = index.stringValue();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    // The whole text must have been read: "12a" stops at the "a" and is refused, and "1e999" is
    // refused through ERANGE.
    if (end != text.c_str() + text.size() || errno == ERANGE || std::isnan(value))
        return std::nullopt;
    return value;
}

} // namespace

std::shared_ptr<TRAssociationViewController> TRAssociationViewController::make()
{
    // The constructor is protected, which std::make_shared cannot reach, hence the plain new.
    auto controller = std::shared_ptr<TRAssociationViewController>(new TRAssociationViewController());
    controller->initWithNibName("TRAssociationViewController");
    return controller;
}

std::shared_ptr<TRAssociationViewController> TRAssociationViewController::self()
{
    return std::static_pointer_cast<TRAssociationViewController>(sharedController());
}

// ---- The cards ----

std::vector<std::string> TRAssociationViewController::titleOrderFromReply(const Value& order)
{
    struct Entry {
        std::optional<double> index;
        std::string name;
    };
    std::vector<Entry> entries;
    if (auto records = order.array())
        for (auto& record : *records)
            if (record.isDictionary() && record["name"].isString())
                entries.push_back({ orderIndex(record["index"]), record["name"].stringValue() });
    // Indexed entries go first in rising order, the rest after them. Two equal or two missing
    // indexes compare as equivalent, and the stable sort then keeps their reply order: indexes 3,
    // none, "1", none come out as 1, 3 and the two without, in the order they came.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.index && b.index)
            return *a.index < *b.index;
        return a.index.has_value() && !b.index.has_value();
    });
    std::vector<std::string> titles;
    // Repeated names are kept here; sectionTitles drops the repeats.
    for (auto& entry : entries)
        if (entry.name != kOrdinaryMembers)
            titles.push_back(entry.name);
    return titles;
}

std::vector<std::string> TRAssociationViewController::sectionTitles(const std::vector<std::string>& titleOrder, const Value& members)
{
    std::vector<std::string> sections;
    auto chart = members.dictionary();
    if (!chart)
        return sections;
    // With the order B, A, B, D and a chart holding A, B and C, this loop gives B, A: the second B
    // is a repeat and D has no list. The loop after it then adds C, which the order does not name.
    for (auto& title : titleOrder)
        if (title != kOrdinaryMembers && chart->find(title) != chart->end() && std::find(sections.begin(), sections.end(), title) == sections.end())
            sections.push_back(title);
    // The chart's keys come in byte order, which for UTF-8 is code-point order.
    for (auto& [title, list] : *chart)
        if (title != kOrdinaryMembers && std::find(titleOrder.begin(), titleOrder.end(), title) == titleOrder.end())
            sections.push_back(title);
    return sections;
}

std::vector<Value> TRAssociationViewController::membersOfTitle(const Value& members, const std::string& title)
{
    auto list = members[title].array();
    return list ? std::vector<Value>(list->begin(), list->end()) : std::vector<Value> {};
}

// ---- Lifecycle ----

void TRAssociationViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    TRScreenChrome::setupNavigationBar(*this, "协会组织架构");
    TRScreenChrome::setBackButton(self(), &TRAssociationViewController::back);
    TRScreenChrome::setupBackground(*this);
    // The table starts out empty, since _sections stays empty until the second reply.
    setupTableView();
    setupData();
}

void TRAssociationViewController::setupTableView()
{
    auto table = tableView.lock();
    if (!table)
        return;
    CGSize screen = UIScreen::mainScreen()->bounds().size;
    // The frame starts 64 points down and gives up the same 64 in height, so its lower edge meets
    // the screen's: 504 points high on a screen of 568.
    table->setFrame(CGRectMake(0, 64, 320, screen.height - 64));
    auto me = self();
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    table->registerNib(UINib::nibWithNibName("TRAssociationTableViewCell"), TRAssociationTableViewCellIdentifier);
}

void TRAssociationViewController::setupData()
{
    // The members request is not sent here but from the order's reply, so a failed order request
    // means that no members are asked for.
    auto request = TRGetOrganizationOrderRequest::make();
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self()));
    TRSessionManager::defaultManager()->addURLRequest(request);
}

void TRAssociationViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRAssociationViewController::reload()
{
    // The sections must be rebuilt before reloadData, because the table then asks for their count,
    // titles and heights.
    _sections = sectionTitles(_titleOrder, _members);
    if (auto table = tableView.lock())
        table->reloadData();
}

// ---- Replies (the session manager's queue) ----

void TRAssociationViewController::trGetOrganizationOrderRequestDidReceiveOrganizationInfo(TRGetOrganizationOrderRequest&, const Value& organizationInfo)
{
    std::weak_ptr<TRAssociationViewController> weak = self();
    TRScreenChrome::syncOnMain([weak, organizationInfo] {
        auto screen = weak.lock();
        if (!screen)
            return;
        // An order that is no array gives an empty list, and the members are still requested; the
        // cards then stand in code-point order alone.
        screen->_titleOrder = titleOrderFromReply(organizationInfo);
        auto request = TRGetOrganizationRequest::make();
        request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(screen));
        TRSessionManager::defaultManager()->addURLRequest(request);
    });
}

void TRAssociationViewController::trGetOrganizationRequestDidReceiveOrganizationInfo(TRGetOrganizationRequest&, const Value& organizationInfo)
{
    std::weak_ptr<TRAssociationViewController> weak = self();
    // The reply is captured by value, since the block can run after this method has returned and
    // its reference is gone. The weak pointer lets the screen go away in the meantime, and the
    // reply is then dropped.
    DispatchQueue::main()->async([weak, organizationInfo] {
        auto screen = weak.lock();
        if (!screen)
            return;
        // Anything but a dictionary is replaced by an empty one, so that dictionary() on the next
        // line has something to erase from, and the table ends up without cards.
        Value members = organizationInfo.isDictionary() ? organizationInfo : Value::makeDictionary();
        members.dictionary()->erase(kOrdinaryMembers);
        screen->_members = members;
        screen->reload();
    });
}

bool TRAssociationViewController::trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&)
{
    // Serves both requests, as the screen is the delegate of each. What has been loaded so far
    // stays, and nothing is sent again.
    std::weak_ptr<UIViewController> weak = self();
    TRScreenChrome::syncOnMain(
        [weak] { TRScreenChrome::replyAlert(weak, "信息", "服务器不可用，请求失败"); });
    return true;
}

// ---- Table ----

long TRAssociationViewController::numberOfSectionsInTableView(UITableView*) { return long(_sections.size()); }

// A title's members all sit inside one cell, so the row count does not depend on them.
long TRAssociationViewController::tableViewNumberOfRowsInSection(UITableView*, long) { return 1; }

std::shared_ptr<UITableViewCell> TRAssociationViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<TRAssociationTableViewCell>(table->dequeueReusableCellWithIdentifier(TRAssociationTableViewCellIdentifier, indexPath));
    if (!cell)
        return UITableViewCell::make(UITableViewCellStyleDefault, TRAssociationTableViewCellIdentifier);
    // The section is used as an index unchecked: it must come from the count that
    // numberOfSectionsInTableView gave for the current _sections.
    cell->members = membersOfTitle(_members, _sections[size_t(indexPath.section)]);
    cell->updateCellContent();
    return cell;
}

// The height is measured on a spare cell, loaded from the nib once and kept in _sizingCell, which
// is given the same members as the cell that will be shown. If the nib yields no such cell, the
// height is worked out from the member count alone.
std::optional<CGFloat> TRAssociationViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    // Asked of a card prepared as the row's own.
    if (!_sizingCell)
        _sizingCell = UINib::firstObject<TRAssociationTableViewCell>(UINib::loadNibNamed("TRAssociationTableViewCell", nullptr));
    auto members = membersOfTitle(_members, _sections[size_t(indexPath.section)]);
    if (!_sizingCell)
        return TRAssociationTableViewCell::heightForMemberCount(long(members.size()));
    _sizingCell->members = std::move(members);
    return _sizingCell->heightForCell();
}

std::optional<CGFloat> TRAssociationViewController::tableViewHeightForHeaderInSection(UITableView*, long) { return 30; }

std::optional<CGFloat> TRAssociationViewController::tableViewHeightForFooterInSection(UITableView*, long) { return 5; }

std::shared_ptr<UIView> TRAssociationViewController::tableViewViewForHeaderInSection(UITableView*, long section)
{
    auto header = UIView::make(CGRectMake(0, 0, 320, 30));
    header->setBackgroundColor(UIColor::clearColor());
    // The card's top edge spans 8 to 30 and so ends flush with the header, where the row begins.
    // The ribbon spans 10 to 36, 6 points beyond the header's lower edge, so clipping the header
    // to its bounds would cut it.
    auto top = UIImageView::make(CGRectMake(10, 8, 300, 22));
    top->setImage(TRScreenChrome::cardTopImage());
    header->addSubview(top);
    auto ribbon = UIImageView::make(CGRectMake(10, 10, 100, 26));
    ribbon->setImage(UIImage::imageNamed("bg_secondtitle"));
    auto label = UILabel::make(CGRectMake(5, 0, 80, 26));
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(UIColor::whiteColor());
    label->setFont(UIFont::systemFontOfSize(14));
    if (section >= 0 && size_t(section) < _sections.size())
        label->setText(_sections[size_t(section)]);
    ribbon->addSubview(label);
    header->addSubview(ribbon);
    return header;
}

std::shared_ptr<UIView> TRAssociationViewController::tableViewViewForFooterInSection(UITableView*, long)
{
    auto footer = UIView::make(CGRectMake(0, 0, 320, 5));
    footer->setBackgroundColor(UIColor::clearColor());
    // The same x and width as the header's card top, so that both ends of the card line up.
    auto bottom = UIImageView::make(CGRectMake(10, 0, 300, 5));
    bottom->setImage(TRScreenChrome::cardBottomImage());
    footer->addSubview(bottom);
    return footer;
}

void TRAssociationViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath) { table->deselectRowAtIndexPath(indexPath, true); }
