// A small application built only from the UI kit, driven end to end as a person would: a
// navigation controller with a table of 1,000 members, a form with text fields, and an alert.
// Screenshots go to the driver's output directory (under the build tree) for a look by eye.
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextField.h"

#include <gtest/gtest.h>

namespace {

// Two text fields above a save button. The button and the Done item in the bar both lead to
// saveTapped, and the controller is the delegate of both fields.
class FormController : public UIViewController, public UITextFieldDelegate {
public:
    static std::shared_ptr<FormController> make(std::string member)
    {
        auto c = std::shared_ptr<FormController>(new FormController());
        c->initWithNibName("");
        // Read by viewDidLoad for the title, so it has to be set before the view is first loaded.
        c->_member = std::move(member);
        return c;
    }
    void viewDidLoad() override
    {
        setTitle(_member);
        auto root = view();
        root->setBackgroundColor(UIColor::colorWithRed(0.94, 0.94, 0.96, 1));
        // The delegate and target setters are given shared pointers, so a plain this wouldn't do.
        auto self = std::static_pointer_cast<FormController>(sharedController());
        // The fields land at y 84 and 139, 40 points high with a gap of 15. After the loop y is
        // 194, which puts the button at 204.
        CGFloat y = 84;
        for (auto placeholder : { "姓名", "手机号码" }) {
            auto field = UITextField::make(CGRectMake(15, y, 290, 40));
            field->setPlaceholder(placeholder);
            field->setBorderStyle(UITextBorderStyleRoundedRect);
            field->setBackgroundColor(UIColor::whiteColor());
            field->setReturnKeyType(UIReturnKeyDone);
            field->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(self));
            root->addSubview(field);
            // The order counts: index 0 is the name and index 1 the phone number, both in
            // saveTapped and in the test.
            fields.push_back(field);
            y += 55;
        }
        auto save = UIButton::make(CGRectMake(15, y + 10, 290, 44));
        save->setTitle("保存", UIControlStateNormal);
        save->setBackgroundColor(UIColor::colorWithRed(0.85, 0.2, 0.2, 1));
        save->layer()->setCornerRadius(5);
        save->addTarget(self, &FormController::saveTapped, UIControlEventTouchUpInside);
        root->addSubview(save);
        navigationItem()->setRightBarButtonItem(UIBarButtonItem::withSystemItem(UIBarButtonSystemItemDone));
        navigationItem()->rightBarButtonItem()->setTarget(self, &FormController::saveTapped);
    }
    bool textFieldShouldReturn(UITextField* field) override
    {
        // Giving up first responder is what hides the keyboard when Return is pressed.
        field->resignFirstResponder();
        return true;
    }
    void saveTapped()
    {
        // Which field is being edited isn't tracked, so both are asked to resign before the alert
        // appears.
        for (auto& f : fields)
            f->resignFirstResponder();
        // The weak pointer is empty because nothing needs to hear which button closes the alert.
        UIAlertView::make("信息", "已保存 " + fields[0]->text() + " " + fields[1]->text(), std::weak_ptr<UIAlertViewDelegate>(), "确定")->show();
    }
    std::vector<std::shared_ptr<UITextField>> fields;

private:
    std::string _member;
};

class MembersController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    static std::shared_ptr<MembersController> make()
    {
        auto c = std::shared_ptr<MembersController>(new MembersController());
        c->initWithNibName("");
        return c;
    }
    // The table itself becomes the controller's view, so there is no plain view around it and the
    // navigation controller can inset it directly.
    void loadView() override
    {
        table = UITableView::make(CGRectMake(0, 0, 320, 568));
        auto self = std::static_pointer_cast<MembersController>(sharedController());
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
        setView(table);
    }
    void viewDidLoad() override { setTitle("通讯录"); }
    long tableViewNumberOfRowsInSection(UITableView*, long) override { return 1000; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath path) override
    {
        // Null means that no scrolled-off cell is free for reuse. Only then is a new cell made and
        // counted, so cellsMade measures how well reuse works.
        auto cell = tableView->dequeueReusableCellWithIdentifier("member");
        if (!cell) {
            cell = UITableViewCell::make(UITableViewCellStyleValue1, "member");
            cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
            ++cellsMade;
        }
        // Both texts are set on each call because a reused cell still shows its previous row. Rows
        // count from 0, so row 499 reads "会员 500"; 499 % 3 is 1, which gives it the second detail
        // text.
        cell->textLabel()->setText("会员 " + std::to_string(path.row + 1));
        cell->detailTextLabel()->setText(path.row % 3 == 0 ? "理事" : "会员");
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath path) override
    {
        // Deselected at once, so the row isn't still highlighted when the user comes back from the
        // form.
        tableView->deselectRowAtIndexPath(path, true);
        // Kept in a member so that the test can reach the form's fields after the push.
        form = FormController::make("会员 " + std::to_string(path.row + 1));
        navigationController()->pushViewController(form, true);
    }
    std::shared_ptr<UITableView> table;
    std::shared_ptr<FormController> form;
    int cellsMade { 0 };
};

}

TEST(DemoWindow, MembersFormAndAlertDrivenEndToEnd)
{
    UITestDriver driver;
    UIAlertView::clearLog();
    auto members = MembersController::make();
    auto nav = UINavigationController::withRootViewController(members);
    driver.setRootViewController(nav);
    ASSERT_TRUE(driver.viewWithText("会员 1"));
    ASSERT_TRUE(driver.screenshot("demo-1-members").ok());

    // Flick the list, then drag on until member 500 is on screen.
    auto table = members->table;
    driver.drag({ 160, 450 }, { 160, 150 }, true);
    EXPECT_FALSE(table->isDecelerating());
    // The list starts at offset -64 under the bars, so the 300-point drag alone would reach 236.
    // Passing 300 shows that the flick's momentum carried it further, and it has come to rest by
    // the time drag returns.
    EXPECT_GT(table->contentOffset().y, 300);
    EXPECT_TRUE(driver.dragUntil(table, 400, [&] { return driver.viewWithText("会员 500") != nullptr; }));
    // Hundreds of rows have gone by, so a count this small is possible only if cells are reused.
    EXPECT_LE(members->cellsMade, 16);
    ASSERT_TRUE(driver.screenshot("demo-2-scrolled").ok());

    // Open a member, fill in the form.
    auto row = driver.viewWithText("会员 500");
    ASSERT_TRUE(row);
    ASSERT_TRUE(driver.tap(row));
    // Lets the animated push finish before the form is used.
    driver.advance(0.4);
    ASSERT_TRUE(members->form);
    EXPECT_EQ(nav->topViewController(), members->form);
    // A reference into the form, valid while members->form holds it; selecting another row would
    // replace that form.
    auto& fields = members->form->fields;
    ASSERT_TRUE(driver.tap(fields[0]));
    EXPECT_TRUE(UIKeyboard::shared().isVisible());
    driver.type("王小明");
    // Typed text goes to whichever field has focus, so the second field is tapped before the
    // number is entered.
    driver.tap(fields[1]);
    driver.type("13800138000");
    ASSERT_TRUE(driver.screenshot("demo-3-form-typing").ok());
    driver.pressReturn();
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
    EXPECT_EQ(fields[0]->text(), "王小明");

    // Save: an alert says so; tap its button.
    ASSERT_TRUE(driver.tapText("保存"));
    // Asserted, not just expected, because the next line indexes the first alert.
    ASSERT_EQ(UIAlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(UIAlertView::visibleAlerts()[0]->message(), "已保存 王小明 13800138000");
    ASSERT_TRUE(driver.screenshot("demo-4-alert").ok());
    EXPECT_TRUE(driver.tapAlertButton("确定"));
    EXPECT_TRUE(UIAlertView::visibleAlerts().empty());

    // Back to the list, where member 500 is still in view.
    ASSERT_TRUE(driver.tap(nav->navigationBar()->backButton()));
    driver.advance(0.4);
    EXPECT_EQ(nav->topViewController(), members);
    // Nothing reloads or scrolls the table while the form is open, so its offset survives the push
    // and the pop.
    EXPECT_TRUE(driver.viewWithText("会员 500"));
    auto shot = driver.screenshot("demo-5-back");
    ASSERT_TRUE(shot.ok());
    std::printf("screenshots in %s\n", UITestDriver::outputDirectory().c_str());
}
