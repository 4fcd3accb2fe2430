// The contacts list as a picker, opened from a host screen on the same navigation stack: ticking
// and unticking, the strip and its title, the nested list of specially followed contacts sharing
// the choices, single selection across lists, refreshes and searches, submit, and a long list.
#include "ContactFixture.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UILabel.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Contact/TRContactGroupViewController.h"
#include "ViewController/Contact/TRContactsViewController.h"

namespace {

// The screen that opens the picker: records each delivery and what was on top when it came.
class PickerHost : public UIViewController, public TRContactsSelectionDelegate {
public:
    // The constructor is private, so an instance starts here, already owned by a shared_ptr and
    // initialised. That ownership matters because the navigation stack and the delegate link both
    // work with shared pointers to the same host.
    static std::shared_ptr<PickerHost> make()
    {
        auto host = std::shared_ptr<PickerHost>(new PickerHost());
        host->initWithNibName("");
        return host;
    }
    // Ids are kept in the order they arrive, so tests can check the order of choosing and not just
    // the set. An empty submission is recorded too, as an empty inner list, which keeps it
    // distinct from no submission at all.
    void TRContactsViewControllerDidSelectUsers(const std::vector<std::shared_ptr<User>>& users) override
    {
        std::vector<std::string> ids;
        for (auto& user : users)
            ids.push_back(user->identifier().stringValue());
        deliveries.push_back(ids);
        auto navigation = navigationController();
        // Read during the callback, since a check after the fact could not tell a pop before
        // delivery from one after it. A later delivery overwrites the value.
        deliveredOnTop = navigation && navigation->topViewController().get() == this;
    }
    // One entry per callback, so the outer size counts submissions and exposes a double delivery.
    std::vector<std::vector<std::string>> deliveries;
    bool deliveredOnTop { false };

private:
    PickerHost() = default;
};

// Builds one directory record. It carries no "group" key; the groups test adds that itself.
Value member(const std::string& id, const std::string& name, bool special = false)
{
    return Value::makeDictionary({ { "_id", id }, { "name", name }, { "special", special }, { "sex", 0 } });
}

// Two specially followed members (白露, 陈晨) among others.
Value smallDirectory()
{
    return Value::makeArray({ member("k01", "安然"), member("k02", "白露", true), member("k03", "陈晨", true), member("k04", "丁一"),
        member("k05", "方圆"), member("k06", "高山"), member("k07", "胡杨"), member("k08", "金石"), member("k09", "孔明"), member("k10", "刘洋"),
        member("k11", "马力"), member("k12", "牛顿") });
}

// Filled by position in the tests, so { true, false } means single selection without search.
// Swapping the fields would silently change what those tests open.
struct Flags {
    bool single;
    bool search;
};

class Picker : public ContactFixture {
protected:
    // The small directory is the default reply. A test that needs other data sets its own reply
    // before opening a list or refreshing it.
    void SetUp() override
    {
        ContactFixture::SetUp();
        contactStandIn().setReplyBody("/app/user/directory", smallDirectory());
    }
    // The picker as the three openers push it (favourites on, groups off, toolbar, back button).
    std::shared_ptr<TRContactsViewController> open(Flags flags)
    {
        host = PickerHost::make();
        navigation = show(host);
        auto picker = TRContactsViewController::make();
        picker->enableSelect = true;
        picker->enableSingleSelection = flags.single;
        picker->enableSearch = flags.search;
        picker->enableFavourite = true;
        picker->enableGroup = false;
        picker->enableToolbar = true;
        picker->enableTabbar = false;
        picker->enableBack = true;
        picker->delegate = std::static_pointer_cast<TRContactsSelectionDelegate>(host);
        navigation->pushViewController(picker, false);
        // The count belongs to this new picker, so 1 means its first reply is on screen. Rows
        // looked up before that could still move.
        driver.pumpUntil([&] { return picker->shownReplies() == 1u; }, hangGuardSeconds);
        driver.settle();
        return picker;
    }
    // Searches the sectioned model by id and converts the position to a table path. Favourites or
    // groups take up section 0, so contact sections shift by one: contactors[0][0] is at {1, 0} in
    // the picker, but at {0, 0} in a list with both options off. It reads the full list, not
    // search results, and gives nullopt for an unknown id.
    static std::optional<NSIndexPath> pathOf(const std::shared_ptr<TRContactsViewController>& list, const std::string& id)
    {
        long fixed = (list->enableFavourite || list->enableGroup) ? 1 : 0;
        for (size_t s = 0; s < list->contactors.size(); ++s)
            for (size_t r = 0; r < list->contactors[s].size(); ++r)
                if (list->contactors[s][r]->identifier().stringValue() == id)
                    return NSIndexPath { long(s) + fixed, long(r) };
        return std::nullopt;
    }
    // Taps the contact's row, scrolling it into view first.
    bool tapContact(const std::shared_ptr<TRContactsViewController>& list, const std::string& id)
    {
        auto path = pathOf(list, id);
        if (!path)
            return false;
        auto table = list->Contactstableview;
        // A table hands out cells for rows on display and gives null for others, so the scroll and
        // the settle must come before the cell lookup.
        table->scrollToRowAtIndexPath(*path, UITableViewScrollPositionMiddle, false);
        driver.settle();
        auto cell = table->cellForRowAtIndexPath(*path);
        bool tapped = cell && driver.tap(cell);
        driver.settle();
        return tapped;
    }
    // Whether the contact's row shows a ticked box (scrolled into view).
    bool ticked(const std::shared_ptr<TRContactsViewController>& list, const std::string& id)
    {
        auto path = pathOf(list, id);
        if (!path)
            return false;
        list->Contactstableview->scrollToRowAtIndexPath(*path, UITableViewScrollPositionMiddle, false);
        driver.settle();
        auto cell = std::dynamic_pointer_cast<TRContactsTableViewCell>(list->Contactstableview->cellForRowAtIndexPath(*path));
        return cell && cell->isSelected();
    }
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<User>>& users)
    {
        std::vector<std::string> result;
        for (auto& user : users)
            result.push_back(user->identifier().stringValue());
        return result;
    }
    // Needs a toolbar, so the list must have enableToolbar set and its view loaded.
    static std::string buttonTitle(const std::shared_ptr<TRContactsViewController>& list)
    {
        return list->trToolBar->button->titleForState(UIControlStateNormal);
    }
    static CGFloat buttonSize(const std::shared_ptr<TRContactsViewController>& list)
    {
        return list->trToolBar->button->titleLabel()->font()->pointSize();
    }
    // Favourites sit in the first row of section 0, which must be on display for the tap. The
    // result is null if the screen on top afterwards is not a contacts list; otherwise the nested
    // list's own first reply is awaited before returning.
    std::shared_ptr<TRContactsViewController> openFavourites(const std::shared_ptr<TRContactsViewController>& list)
    {
        driver.tap(list->Contactstableview->cellForRowAtIndexPath({ 0, 0 }));
        driver.settle();
        auto nested = std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController());
        if (nested)
            driver.pumpUntil([&] { return nested->shownReplies() == 1u; }, hangGuardSeconds);
        driver.settle();
        return nested;
    }
    // Pops one level, so from a nested list it returns to the picker, and from the picker to the
    // host.
    void goBack()
    {
        navigation->popViewControllerAnimated(false);
        driver.settle();
    }

    std::shared_ptr<PickerHost> host;
    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(Picker, TickingAndUntickingKeepsTheOrderTheStripAndTheTitle)
{
    // Runs the same steps with and without the search bar, as ticking must not depend on it.
    for (Flags flags : { Flags { false, true }, Flags { false, false } }) {
        auto picker = open(flags);
        ASSERT_NE(picker->trToolBar, nullptr);
        EXPECT_EQ(buttonTitle(picker), "完成");
        EXPECT_EQ(buttonSize(picker), 18);
        ASSERT_TRUE(tapContact(picker, "k01"));
        ASSERT_TRUE(tapContact(picker, "k04"));
        // The second tap on k01 unticks it, leaving k04 alone. The selection and the toolbar's
        // strip are then checked separately because they are separate lists.
        ASSERT_TRUE(tapContact(picker, "k01"));
        EXPECT_EQ(ids(*picker->selectedUsers), std::vector<std::string> { "k04" });
        EXPECT_EQ(ids(picker->trToolBar->users), std::vector<std::string> { "k04" });
        EXPECT_EQ(buttonTitle(picker), "完成(1)");
        EXPECT_EQ(buttonSize(picker), 16);
        // A tapped row opens no profile in a picker.
        EXPECT_EQ(navigation->topViewController(), picker);
        // Nine more choices on top of k04 make ten, the first two-digit count. The button font
        // steps down as the title grows: 18 with no count, 16 for "(1)", 14 for "(10)".
        for (auto id : { "k05", "k06", "k07", "k08", "k09", "k10", "k11", "k12", "k02" })
            ASSERT_TRUE(tapContact(picker, id));
        EXPECT_EQ(picker->selectedUsers->size(), 10u);
        EXPECT_EQ(buttonTitle(picker), "完成(10)");
        EXPECT_EQ(buttonSize(picker), 14);
    }
}

TEST_F(Picker, SubmitPopsToTheOpenerThenDelivers)
{
    // Submitting with nothing chosen must still pop and deliver once, with an empty list.
    for (bool choose : { true, false }) {
        auto picker = open({ false, true });
        if (choose) {
            // k03 is tapped before k01, against directory order, so the expected result proves
            // that delivery follows the order of tapping.
            ASSERT_TRUE(tapContact(picker, "k03"));
            ASSERT_TRUE(tapContact(picker, "k01"));
        }
        driver.tap(picker->trToolBar->button);
        driver.settle();
        ASSERT_EQ(host->deliveries.size(), 1u);
        EXPECT_EQ(host->deliveries[0], (choose ? std::vector<std::string> { "k03", "k01" } : std::vector<std::string> {}));
        EXPECT_TRUE(host->deliveredOnTop);
        EXPECT_EQ(navigation->topViewController(), host);
    }
}

TEST_F(Picker, TheNestedFavouritesShareTheChoicesBothWays)
{
    auto picker = open({ false, true });
    ASSERT_TRUE(tapContact(picker, "k01"));
    auto nested = openFavourites(picker);
    ASSERT_NE(nested, nullptr);
    // Compares the pointers, not the contents: both lists must hold the same selection object,
    // which is how a tick in one reaches the other.
    EXPECT_EQ(nested->selectedUsers, picker->selectedUsers);
    ASSERT_NE(nested->trToolBar, nullptr);
    EXPECT_EQ(ids(nested->trToolBar->users), std::vector<std::string> { "k01" });
    ASSERT_TRUE(tapContact(nested, "k02"));
    goBack();
    // The strip keeps its own list of users, so sharing the selection is not enough; the opening
    // list has to update its strip by the time it is back on top.
    EXPECT_EQ(ids(picker->trToolBar->users), (std::vector<std::string> { "k01", "k02" }));
    EXPECT_EQ(buttonTitle(picker), "完成(2)");

    // Unchoosing in the nested list shows in the opening list's strip too.
    nested = openFavourites(picker);
    // k02 is already chosen, so this tap removes it.
    ASSERT_TRUE(tapContact(nested, "k02"));
    goBack();
    EXPECT_EQ(ids(*picker->selectedUsers), std::vector<std::string> { "k01" });
    EXPECT_EQ(ids(picker->trToolBar->users), std::vector<std::string> { "k01" });
    EXPECT_EQ(buttonTitle(picker), "完成(1)");

    // Submitting from the nested list pops both.
    nested = openFavourites(picker);
    driver.tap(nested->trToolBar->button);
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), host);
    // Two lists were open over the same choices, yet the host must hear of the submission once.
    ASSERT_EQ(host->deliveries.size(), 1u);
    EXPECT_EQ(host->deliveries[0], std::vector<std::string> { "k01" });
}

TEST_F(Picker, SingleSelectionKeepsOneChoiceAcrossListsRefreshesAndSearches)
{
    auto picker = open({ true, true });
    ASSERT_TRUE(tapContact(picker, "k01"));
    // In single mode a tap on another contact replaces the choice, so k01 must lose its tick on
    // screen as well as its place in the selection.
    ASSERT_TRUE(tapContact(picker, "k04"));
    EXPECT_EQ(ids(*picker->selectedUsers), std::vector<std::string> { "k04" });
    EXPECT_FALSE(ticked(picker, "k01"));
    EXPECT_TRUE(ticked(picker, "k04"));
    // Tapping the chosen contact again clears it, so a single picker can go back to no choice.
    ASSERT_TRUE(tapContact(picker, "k04"));
    EXPECT_TRUE(picker->selectedUsers->empty());

    // The nested list is a single picker too, over the same choice.
    ASSERT_TRUE(tapContact(picker, "k05"));
    auto nested = openFavourites(picker);
    EXPECT_TRUE(nested->enableSingleSelection);
    // Two replacements in a row: k02 takes over from k05, which was chosen in the other list, then
    // k03 takes over from k02 within this one.
    ASSERT_TRUE(tapContact(nested, "k02"));
    ASSERT_TRUE(tapContact(nested, "k03"));
    EXPECT_EQ(ids(*picker->selectedUsers), std::vector<std::string> { "k03" });
    goBack();
    EXPECT_EQ(ids(picker->trToolBar->users), std::vector<std::string> { "k03" });

    // A refresh that re-sections the list moves rows (a new "E" section before "G"); the choice
    // is still one contact.
    goBack();
    picker = open({ true, true });
    ASSERT_TRUE(tapContact(picker, "k06"));
    // Kept to prove below that the row really moved. With A, B, C, D and F ahead of it and one
    // fixed section, k06 starts in section 6; the new E section pushes it to 7.
    auto before = pathOf(picker, "k06");
    Value grown = smallDirectory();
    grown.append(member("k00", "尔雅"));
    contactStandIn().setReplyBody("/app/user/directory", grown);
    picker->refreshData();
    ASSERT_TRUE(driver.pumpUntil([&] { return picker->shownReplies() == 2u; }, hangGuardSeconds));
    driver.settle();
    // Without this shift the next tap would prove nothing. A choice remembered by row would now
    // point at k05 in section 6, and choosing k07 could leave k06 chosen beside it.
    ASSERT_NE(pathOf(picker, "k06")->section, before->section);
    ASSERT_TRUE(tapContact(picker, "k07"));
    EXPECT_EQ(ids(*picker->selectedUsers), std::vector<std::string> { "k07" });
    EXPECT_EQ(ids(picker->trToolBar->users), std::vector<std::string> { "k07" });

    // A search result taken after a choice in the list replaces it.
    picker->Contactstableview->setContentOffset(CGPointMake(0, 0));
    driver.settle();
    ASSERT_TRUE(typeInto(picker->trSearchBar->textField(), "高"));
    driver.settle();
    ASSERT_EQ(ids(picker->searchedContactors), std::vector<std::string> { "k06" });
    // Search results start at section 0 with no fixed section above them, so the path is given
    // directly; pathOf describes the full list.
    driver.tap(picker->Contactstableview->cellForRowAtIndexPath({ 0, 0 }));
    driver.settle();
    EXPECT_EQ(ids(*picker->selectedUsers), std::vector<std::string> { "k06" });
}

TEST_F(Picker, ScrollingALongListWithChoicesChangesNothing)
{
    Value many = Value::makeArray();
    // Initials cycle through A to Z, giving eleven or twelve contacts for each letter. The three
    // chosen below fall under different letters: m001 under B, m150 under U (150 % 26 = 20) and
    // m299 under N (299 % 26 = 13).
    for (int n = 0; n < 300; ++n)
        many.append(member(stringWithFormat("m%03d", n), stringWithFormat("%c会员%d", 'A' + n % 26, n)));
    contactStandIn().setReplyBody("/app/user/directory", many);
    auto picker = open({ false, false });
    ASSERT_TRUE(tapContact(picker, "m001"));
    ASSERT_TRUE(tapContact(picker, "m150"));
    ASSERT_TRUE(tapContact(picker, "m299"));
    auto chosen = ids(*picker->selectedUsers);
    ASSERT_EQ(chosen.size(), 3u);
    auto table = picker->Contactstableview;
    table->setContentOffset(CGPointMake(0, 0));
    driver.settle();
    // Drags to the bottom and then back to the top, so cells are reused for many contacts. Setting
    // a reused cell's tick must not be taken for a user's choice. The one-point margin allows for
    // rounding at the end of the content.
    driver.dragUntil(table, -300, [&] { return table->contentOffset().y + table->bounds().size.height >= table->contentSize().height - 1; });
    driver.dragUntil(table, 300, [&] { return table->contentOffset().y <= 0; });
    EXPECT_EQ(ids(*picker->selectedUsers), chosen);
    EXPECT_EQ(ids(picker->trToolBar->users), chosen);
}

TEST_F(Picker, GroupsListTheStoredNamesAndOpenAFilteredList)
{
    // Group names persist in user defaults, so names left by an earlier run would otherwise show
    // up in the empty case.
    NSUserDefaults::standardUserDefaults()->removeObjectForKey("group");
    auto empty = TRContactGroupViewController::make();
    show(empty);
    EXPECT_TRUE(empty->groupsArray.empty());
    EXPECT_EQ(empty->tableView.lock()->numberOfRowsInSection(0), 0);

    Value grouped = Value::makeArray({ member("g1", "甲一"), member("g2", "乙二"), member("g3", "甲三") });
    grouped = Value::makeArray();
    for (auto [id, name, group] : std::vector<std::tuple<const char*, const char*, const char*>> {
             { "g1", "甲一", "东区" }, { "g2", "乙二", "西区" }, { "g3", "甲三", "东区" }, { "g4", "丁四", "" } }) {
        Value record = member(id, name);
        record.set("group", group);
        grouped.append(record);
    }
    contactStandIn().setReplyBody("/app/user/directory", grouped);
    auto tab = TRContactsViewController::make();
    // enableSelect is not set here: this is the browsing list, where the fixed section holds both
    // favourites and groups.
    tab->enableFavourite = tab->enableGroup = tab->enableSearch = tab->enableTabbar = true;
    navigation = show(tab);
    ASSERT_TRUE(driver.pumpUntil([&] { return tab->shownReplies() == 1u; }, hangGuardSeconds));
    driver.settle();
    // Groups are the second row of the fixed section, after favourites.
    driver.tap(tab->Contactstableview->cellForRowAtIndexPath({ 0, 1 }));
    driver.settle();
    auto groups = std::dynamic_pointer_cast<TRContactGroupViewController>(navigation->topViewController());
    ASSERT_NE(groups, nullptr);
    // g1 and g3 carry the same name, which is listed once.
    EXPECT_EQ(groups->groupsArray, (std::vector<std::string> { "东区", "西区" }));
    driver.tap(groups->tableView.lock()->cellForRowAtIndexPath({ 0, 0 }));
    driver.settle();
    auto members = std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController());
    ASSERT_NE(members, nullptr);
    ASSERT_TRUE(driver.pumpUntil([&] { return members->shownReplies() == 1u; }, hangGuardSeconds));
    driver.settle();
    EXPECT_EQ(members->title(), "东区");
    EXPECT_TRUE(members->enableSearch && members->enableTabbar && members->enableTargetGroup);
    EXPECT_NE(members->trSearchBar, nullptr);
    // The filtered list has no fixed section, so its table sections match the contact sections one
    // to one.
    EXPECT_EQ(members->Contactstableview->numberOfSections(), long(members->contactors.size()));
    std::vector<std::string> shown = ids(members->friends);
    // Sorted because this check is about who is in the group, not the order of friends.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string> { "g1", "g3" }));

    // A group no reply names any more drops out of the list; its members stay stored.
    Value moved = grouped;
    // The same four people, but g2 moves to the other group, so no record names 西区 any longer.
    moved = Value::makeArray({ grouped[0], grouped[2], grouped[3] });
    Value west = grouped[1];
    west.set("group", "东区");
    moved.append(west);
    contactStandIn().setReplyBody("/app/user/directory", moved);
    members->refreshData();
    ASSERT_TRUE(driver.pumpUntil([&] { return members->shownReplies() == 2u; }, hangGuardSeconds));
    // A new screen is opened so that it reads the stored names after the refresh, rather than the
    // array the earlier screen had loaded.
    auto again = TRContactGroupViewController::make();
    show(again);
    EXPECT_EQ(again->groupsArray, std::vector<std::string> { "东区" });
}

} // namespace
