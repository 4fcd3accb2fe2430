// The search bar heading a contacts-like list: ready mode with its mask, filtering as the user
// types (the screen told before the table reloads), cancel by the mask, Return.
#include "WidgetsTestSupport.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UIViewController.h"
#include "Widgets/TRSearchBar.h"

#include <gtest/gtest.h>

using namespace widgets_test;

namespace {

// Plays the screen that owns the list: it supplies the rows and listens to the search bar. Both
// roles write to one log, which is what lets a test check that a text change is reported before
// the table asks for its rows.
class ContactsFixtureScreen final : public UIViewController, public UITableViewDataSource, public TRSearchBarDelegate {
public:
    // The constructor is private, so make_shared could not reach it. Making the screen only
    // through here also guarantees the shared owner that shared_from_this() in viewDidLoad needs.
    static std::shared_ptr<ContactsFixtureScreen> make() { return std::shared_ptr<ContactsFixtureScreen>(new ContactsFixtureScreen()); }
    void viewDidLoad() override
    {
        auto self = std::static_pointer_cast<ContactsFixtureScreen>(shared_from_this());
        tableView = UITableView::make({ 0, 64, 320, view()->bounds().size.height - 64 });
        tableView->setDataSource(self);
        view()->addSubview(tableView);
        searchBar = TRSearchBar::initWitTableView(tableView, self);
        searchBar->setDelegate(self);
    }
    // The row count and the cells both read this list, so they agree. The filter counts only while
    // the bar is searching; a text left over from an earlier search has no effect afterwards. An
    // empty filter matches every name.
    std::vector<std::string> shown() const
    {
        if (!searchBar->isSearching())
            return names;
        std::vector<std::string> found;
        for (auto& name : names)
            if (name.find(filter) != std::string::npos)
                found.push_back(name);
        return found;
    }
    long tableViewNumberOfRowsInSection(UITableView*, long) override
    {
        log.push_back("rows");
        return long(shown().size());
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, NSIndexPath indexPath) override
    {
        auto cell = UITableViewCell::make(UITableViewCellStyleDefault, "contact");
        cell->textLabel()->setText(shown().at(size_t(indexPath.row)));
        return cell;
    }
    void trSearchBarWillBeginEditing(TRSearchBar*) override { log.push_back("begin"); }
    void trSearchBarWillEndEditing(TRSearchBar*) override { log.push_back("end"); }
    void trSearchBarTextDidChange(TRSearchBar*, std::string text) override
    {
        log.push_back("text " + text);
        // Stored during the call, so that the reload that follows already counts the filtered
        // names.
        filter = text;
    }

    std::shared_ptr<UITableView> tableView;
    std::shared_ptr<TRSearchBar> searchBar;
    std::vector<std::string> names { "王芳", "李娜", "张伟", "王磊" };
    std::string filter;
    std::vector<std::string> log;

private:
    ContactsFixtureScreen() = default;
};

class SearchBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bar is created in viewDidLoad, so it can only be fetched after the screen has become
        // the root and its view has loaded.
        screen = ContactsFixtureScreen::make();
        driver.setRootViewController(screen);
        bar = screen->searchBar;
    }
    // The mask counts as shown when it is in a view tree; its alpha is not looked at.
    bool masked() const { return bar->maskView()->superview() != nullptr; }
    // Both the fade and the slide must have reached their end. When inactive the button waits at x
    // 330, beyond the 320 wide screen, with alpha 0.
    bool cancelShown() const { return bar->cancelButton()->alpha() == 1 && bar->cancelButton()->frame().origin.x == 267; }

    UITestDriver driver;
    std::shared_ptr<ContactsFixtureScreen> screen;
    std::shared_ptr<TRSearchBar> bar;
};

TEST_F(SearchBarTest, HeadsTheTableInactive)
{
    EXPECT_EQ(screen->tableView->tableHeaderView(), bar);
    EXPECT_EQ(bar->frame().size.width, 320);
    EXPECT_EQ(bar->textField()->frame().size.width, 288);
    EXPECT_EQ(bar->cancelButton()->frame().origin.x, 330);
    EXPECT_EQ(bar->cancelButton()->alpha(), 0);
    EXPECT_FALSE(masked());
    EXPECT_EQ(bar->textField()->placeholder(), "姓名/行业/公司名");
}

TEST_F(SearchBarTest, FocusGivesReadyModeWithTheMaskOverTheTableLessItsTop)
{
    ASSERT_TRUE(driver.tap(bar->textField()));
    EXPECT_TRUE(masked());
    EXPECT_EQ(bar->maskView()->superview(), screen->view());
    CGRect table = screen->tableView->frame();
    // The mask's top is 40 below the table's, and its height is 40 less, so both end at the same
    // bottom edge. With the table at y 64 the mask starts at 104.
    EXPECT_EQ(bar->maskView()->frame().origin.y, table.origin.y + 40);
    EXPECT_EQ(bar->maskView()->frame().size.height, table.size.height - 40);
    EXPECT_TRUE(cancelShown());
    // The field gives up 288 - 44 = 244 points of width to make room for the cancel button.
    EXPECT_EQ(bar->textField()->frame().size.width, 244);
    EXPECT_EQ(screen->log.back(), "begin");
    EXPECT_EQ(driver.compareWithReference(referencePath("search-ready"), screen->view(), 1), "");
}

TEST_F(SearchBarTest, ALetterFiltersWithoutTheMaskAndDeletingReturnsToReady)
{
    ASSERT_TRUE(driver.tap(bar->textField()));
    // Drops what focusing logged, so that index 0 below is the first entry caused by typing.
    screen->log.clear();
    driver.type("王");
    EXPECT_FALSE(masked());
    EXPECT_TRUE(cancelShown());
    ASSERT_GE(screen->log.size(), 2u);
    EXPECT_EQ(screen->log[0], "text 王"); // told before the table asks again
    EXPECT_EQ(screen->log[1], "rows");
    driver.settle();
    // Two of the four names contain the typed character, 王芳 and 王磊.
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 2);
    driver.deleteBackward();
    EXPECT_TRUE(masked());
    EXPECT_TRUE(cancelShown());
    // With the text deleted the bar is back in ready mode, not inactive: mask and cancel button
    // are both there and all four names are listed.
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 4);
}

TEST_F(SearchBarTest, ATapOnTheMaskCancels)
{
    ASSERT_TRUE(driver.tap(bar->textField()));
    // Cancelling has to undo everything focus did: mask, keyboard focus, cancel button and field
    // width, as well as any text.
    ASSERT_TRUE(driver.tap(bar->maskView()));
    EXPECT_FALSE(masked());
    EXPECT_EQ(bar->textField()->text(), "");
    EXPECT_FALSE(bar->textField()->isFirstResponder());
    EXPECT_EQ(bar->cancelButton()->alpha(), 0);
    EXPECT_EQ(bar->textField()->frame().size.width, 288);
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 4);
}

TEST_F(SearchBarTest, ReturnKeepsATextAndWithoutOneGoesInactive)
{
    ASSERT_TRUE(driver.tap(bar->textField()));
    driver.type("李");
    // With a text, Return only gives up the focus. The search stays on, so the list keeps its
    // single match, 李娜.
    driver.pressReturn();
    EXPECT_FALSE(bar->textField()->isFirstResponder());
    EXPECT_EQ(bar->textField()->text(), "李");
    EXPECT_TRUE(cancelShown());
    EXPECT_TRUE(bar->isSearching());
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 1);

    // Cancelling first empties the field, so the second Return is pressed without a text and must
    // take the bar all the way back to inactive.
    ASSERT_TRUE(driver.tap(bar->cancelButton()));
    ASSERT_TRUE(driver.tap(bar->textField()));
    driver.pressReturn();
    EXPECT_FALSE(bar->textField()->isFirstResponder());
    EXPECT_EQ(bar->cancelButton()->alpha(), 0);
    EXPECT_FALSE(masked());
}

}
