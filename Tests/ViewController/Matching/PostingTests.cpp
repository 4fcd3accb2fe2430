// The posting screens: the type grid, the posting form's growing description, its menu, picker and
// invitation card, "取消" that leaves the store as it was, and the edit form over a stored activity.
#include "MatchingFixture.h"

#include "DataModel/Activity.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UITextField.h"
#include "ViewController/Activity/TRActivityTypeViewController.h"
#include "ViewController/Activity/TRPostActivityCells.h"
#include "ViewController/Activity/TRPostActivityViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "Widgets/TRPopoverView.h"

namespace {

// Counts the stored activities by fetching through the main context. A failed fetch gives 0, the
// same as an empty store, so tests compare a count taken before with one taken after and don't
// rely on the absolute number.
size_t storedActivities()
{
    auto context = TRDataCenter::mainCenter()->managedObjectContext();
    auto found = context->executeFetchRequest(*NSFetchRequest::fetchRequestWithEntityName("Activity"));
    return found.ok() ? found.value().size() : 0;
}

class Posting : public MatchingFixture {
protected:
    // Returns the form already pushed over the fixture's root, so a test can tell whether it is
    // still open by comparing it with the navigation's top controller.
    std::shared_ptr<TRPostActivityViewController> openForm()
    {
        auto form = TRPostActivityViewController::make();
        pushOverRoot(form);
        return form;
    }
    // Fetches the card at section 0, row 0. The result is null when there is no cell there or it
    // has another type. The table is held weakly, so the form passed in must be alive with its
    // view loaded.
    std::shared_ptr<TRPostActivityDescriptionCell> description(const std::shared_ptr<TRPostActivityViewController>& form)
    {
        return std::dynamic_pointer_cast<TRPostActivityDescriptionCell>(form->tableView.lock()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    }
};

TEST_F(Posting, TheTypeGridsNineTilesOpenTheForm)
{
    auto grid = TRActivityTypeViewController::make();
    pushOverRoot(grid);
    auto tiles = grid->collectionView.lock();
    ASSERT_EQ(tiles->numberOfSections(), 1);
    ASSERT_EQ(tiles->numberOfItemsInSection(0), 9);
    for (long i = 0; i < 9; ++i) {
        auto tile = tiles->cellForItemAtIndexPath(NSIndexPath { 0, i });
        ASSERT_TRUE(tile) << i;
        EXPECT_EQ(tile->frame().size, CGSizeMake(106, 106));
        // Tiles are 106 points wide at a pitch of 107, which leaves a one-point line between them.
        // Tile 4, for instance, has 4 % 3 = 1 and starts at x = 107, and three tiles with two gaps
        // fill 320 points.
        EXPECT_EQ(tile->frame().origin.x, (i % 3) * 107) << "three to a row";
    }
    // The first row sits right under the bar and the 1-pt header, with no band between.
    CGRect first = tiles->cellForItemAtIndexPath(NSIndexPath { 0, 0 })->frame();
    // The tile's frame is in the grid's own coordinates. Converting it to the window makes the
    // check count everything stacked above the grid, so an extra inset anywhere would push the
    // value past 65.
    EXPECT_EQ(tiles->convertRectToView(first, driver.window().get()).origin.y, 65);
    ASSERT_TRUE(driver.tap(tiles->cellForItemAtIndexPath(NSIndexPath { 0, 4 })));
    // The clock has to move past the push transition before the form's title and table are
    // inspected.
    driver.advance(0.6);
    driver.settle();
    auto form = std::dynamic_pointer_cast<TRPostActivityViewController>(navigation->topViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(TRScreenChrome::titleLabel(*form)->text(), "发起窜局");
    EXPECT_EQ(form->tableView.lock()->numberOfSections(), 3);
}

TEST_F(Posting, TypingGrowsTheDescriptionAndReturnEndsEditing)
{
    auto form = openForm();
    auto table = form->tableView.lock();
    // The height of the empty row is the baseline, so the later check asks only for growth and not
    // for an exact text height.
    CGFloat before = table->rectForRowAtIndexPath(NSIndexPath { 0, 0 }).size.height;
    auto cell = description(form);
    ASSERT_TRUE(cell);
    auto text = cell->activityDetailTextView.lock();
    ASSERT_TRUE(driver.tap(text));
    ASSERT_TRUE(text->isFirstResponder());
    std::string typed;
    // Eight copies of a 16-character phrase make 128 characters, enough to wrap over several
    // lines. A single short phrase might fit the initial height and prove no growth.
    for (int i = 0; i < 8; ++i)
        typed += "欢迎各位会员参加本次读书分享会，";
    ASSERT_TRUE(driver.type(typed));
    // The row is measured again at once, and the draft holds the text.
    EXPECT_GT(table->rectForRowAtIndexPath(NSIndexPath { 0, 0 }).size.height, before + 30);
    EXPECT_EQ(form->activity()->activityDescription().stringValue(), typed);
    // Return acts as "done" in this text view: it gives up focus, and the text must still equal
    // what was typed.
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_FALSE(text->isFirstResponder());
    EXPECT_EQ(text->text(), typed) << "no line break";

    auto location = cell->activityLocationTextView.lock();
    // The first field has already given up focus, so the location needs its own tap before typing.
    // Its text must land in the draft's location, separate from the description.
    ASSERT_TRUE(driver.tap(location));
    ASSERT_TRUE(driver.type("上海市"));
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_EQ(form->activity()->location().stringValue(), "上海市");
    EXPECT_FALSE(location->isFirstResponder());
}

TEST_F(Posting, TheCategoryMenuSetsTheButtonTitleOnly)
{
    auto form = openForm();
    auto cell = description(form);
    ASSERT_TRUE(cell);
    auto button = cell->categoryButton.lock();
    // A new draft has no category: the button still shows where the menu is.
    EXPECT_EQ(button->titleForState(UIControlStateNormal), "选择类别");
    EXPECT_TRUE(button->backgroundImageForState(UIControlStateNormal));
    ASSERT_TRUE(driver.tap(button));
    // The menu needs time to open before its entry can be found by its visible text.
    driver.advance(0.5);
    ASSERT_TRUE(driver.tapText("讲座"));
    driver.advance(0.5);
    driver.settle();
    EXPECT_EQ(button->titleForState(UIControlStateNormal), "讲座");
    // The choice reaches the button but not the draft, whose tag stays nil. That is why laying the
    // card out again from the activity brings the placeholder title back.
    EXPECT_TRUE(form->activity()->tag().isNil());
    // Shown again, the card shows the activity's own category.
    cell->showLayout();
    EXPECT_EQ(button->titleForState(UIControlStateNormal), "选择类别");
}

TEST_F(Posting, TheDateFieldEditsThroughThePickerAndItsBar)
{
    auto form = openForm();
    auto cell = description(form);
    ASSERT_TRUE(cell);
    auto field = cell->activityDateTextField.lock();
    // As the field's input view and accessory view, the picker and its bar come up in place of the
    // keyboard when the field takes focus.
    EXPECT_EQ(field->inputView(), std::static_pointer_cast<UIView>(form->picker));
    EXPECT_EQ(field->inputAccessoryView(), form->pickerAccessoryView);
    EXPECT_FALSE(form->picker->timeZone().has_value()) << "\"GTM+8\" names no zone: the device's own";
    EXPECT_EQ(form->delegate1.lock(), std::static_pointer_cast<TRPostActivityViewControllerDelegate>(cell));
    // Both ways of closing the picker run on the same field, finish first and then cancel. The
    // second pass also shows that the field can take focus again after the first. Either way the
    // text stays empty and the draft's begin date stays nil.
    for (bool finish : { true, false }) {
        ASSERT_TRUE(driver.tap(field));
        ASSERT_TRUE(field->isFirstResponder());
        form->picker->setDate(Date { 1900000000 });
        finish ? form->finishDatePick() : form->cancelDatePick();
        EXPECT_FALSE(field->isFirstResponder());
        EXPECT_EQ(field->text(), "") << "a picked date is not shown";
        EXPECT_TRUE(form->activity()->beginDate().isNil());
    }
}

TEST_F(Posting, TheInviteTileOpensThePickerWithSearchAndKeepsNothing)
{
    auto form = openForm();
    auto invite = std::dynamic_pointer_cast<TRPostActivityInviteTableViewCell>(form->tableView.lock()->cellForRowAtIndexPath(NSIndexPath { 1, 0 }));
    ASSERT_TRUE(invite);
    auto tiles = invite->memberCollectionView.lock();
    // With nobody invited the card still holds one tile, the invite tile itself.
    ASSERT_EQ(tiles->numberOfItemsInSection(0), 1);
    auto tile = std::dynamic_pointer_cast<TRPostActivityMemberCell>(tiles->cellForItemAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->portraitImageView.lock()->image(), UIImage::imageNamed("button_description_invite"));
    ASSERT_TRUE(driver.tap(tile));
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->enableSearch);
    EXPECT_TRUE(picker->trSearchBar) << "with search";
    EXPECT_FALSE(picker->enableSingleSelection);
    EXPECT_EQ(picker->delegate.lock(), std::static_pointer_cast<TRContactsSelectionDelegate>(form));
    // A contact must really be ticked before submitting; otherwise the unchanged tile count below
    // would prove nothing.
    ASSERT_FALSE(tickFirstContact(picker).empty());
    ASSERT_TRUE(submitPicker(picker));
    EXPECT_EQ(navigation->topViewController(), form) << "the submit pops back to the form";
    EXPECT_EQ(tiles->numberOfItemsInSection(0), 1) << "invited contacts are not kept";
    EXPECT_TRUE(form->activity()->invitees().isNil());
    ASSERT_TRUE(quiet());
}

TEST_F(Posting, FilledInvitationCardsGrowARowEverySevenMembers)
{
    auto form = openForm();
    auto invite = std::dynamic_pointer_cast<TRPostActivityInviteTableViewCell>(form->tableView.lock()->cellForRowAtIndexPath(NSIndexPath { 1, 0 }));
    ASSERT_TRUE(invite);
    struct Case {
        size_t members;
        CGFloat height;
    };
    // The invite tile takes a place too, so the card lays out members + 1 tiles, seven to a row,
    // and its height is 50 + 34 per row. Six members make 7 tiles, one row and 84; seven make 8
    // tiles, two rows and 118; fourteen make 15 tiles, three rows and 152.
    for (auto c : { Case { 0, 84 }, Case { 6, 84 }, Case { 7, 118 }, Case { 13, 118 }, Case { 14, 152 } }) {
        // The same cell is refilled for each case, so a fill must replace the earlier members. The
        // id is repeated on purpose: duplicates each get a tile.
        invite->fillData(std::vector<Value>(c.members, Value("u002")));
        EXPECT_EQ(invite->frame().size.height, c.height) << c.members;
        EXPECT_EQ(invite->memberCollectionView.lock()->frame().size.height, c.height - 50) << c.members;
        EXPECT_EQ(invite->memberCollectionView.lock()->numberOfItemsInSection(0), long(c.members) + 1);
    }
}

TEST_F(Posting, CancelLeavesNoNewActivityEvenAfterAnotherSave)
{
    size_t before = storedActivities();
    auto form = openForm();
    auto cell = description(form);
    ASSERT_TRUE(driver.tap(cell->activityDetailTextView.lock()));
    ASSERT_TRUE(driver.type("草稿"));
    // Another screen saves the main context while the draft is open: the draft is not stored.
    auto center = TRDataCenter::mainCenter();
    // The new user gives the save something to write while the draft is open.
    center->newUserWithJsonObject(Value::makeDictionary({ { "_id", "u-saved-meanwhile" }, { "name", "路人" } }));
    center->saveContext();
    EXPECT_EQ(storedActivities(), before);
    // Submit only logs.
    ASSERT_TRUE(driver.tap(form->submitButton.lock()));
    EXPECT_EQ(navigation->topViewController(), form);
    ASSERT_TRUE(driver.tapText("取消"));
    driver.advance(0.6);
    driver.settle();
    EXPECT_NE(navigation->topViewController(), form);
    // Saving again after the cancel would store a draft left behind in the main context, so the
    // count is compared once more and the context must have no pending inserts.
    center->saveContext();
    EXPECT_EQ(storedActivities(), before);
    EXPECT_TRUE(center->managedObjectContext()->insertedObjects().empty());
}

TEST_F(Posting, TheEditFormShowsTheStoredActivityAndCancelKeepsIt)
{
    auto center = TRDataCenter::mainCenter();
    auto stored = center->newActivityWithJsonObject(Value::makeDictionary({ { "_id", "edit-me" }, { "title", "理事会" },
        { "description", "年度总结与计划。" }, { "location", "协会会议室" }, { "tag", "PRIVATE" }, { "invitees", Value::makeArray({ "u002", "u003" }) } }));
    ASSERT_TRUE(stored);
    // The form receives only an id, so the activity has to exist before the form opens.
    center->saveContext();
    auto form = TREditActivityViewController::make();
    form->activityID = "edit-me";
    pushOverRoot(form);
    auto table = form->tableView.lock();
    // The edit form has two sections, where the form for a new activity has three.
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(TRScreenChrome::titleLabel(*form)->text(), "发起窜局");
    EXPECT_EQ(form->inviteeArray, Value::makeArray({ "u002", "u003" }));
    auto cell = description(std::static_pointer_cast<TRPostActivityViewController>(form));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->activityDetailTextView.lock()->text(), "年度总结与计划。");
    EXPECT_EQ(cell->activityLocationTextView.lock()->text(), "协会会议室");
    // The stored tag "PRIVATE" is shown under its display title, unlike a new draft, which has no
    // tag and shows the placeholder.
    EXPECT_EQ(cell->categoryButton.lock()->titleForState(UIControlStateNormal), "窜局");

    ASSERT_TRUE(driver.tap(cell->activityDetailTextView.lock()));
    ASSERT_TRUE(driver.type("改过的文字"));
    // Typing appends to the loaded text, and the form's activity follows at once, before any save.
    EXPECT_EQ(form->activity()->activityDescription().stringValue(), "年度总结与计划。改过的文字");
    ASSERT_TRUE(driver.tapText("取消"));
    driver.advance(0.6);
    driver.settle();
    // An edit that had leaked into the main context would be written by this save, so the lookup
    // by id afterwards must still find the old description.
    center->saveContext();
    auto again = center->activityWithIdentifier("edit-me");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->activityDescription().stringValue(), "年度总结与计划。");
}

} // namespace
