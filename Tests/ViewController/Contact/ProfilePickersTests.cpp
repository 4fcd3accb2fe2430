// The profile's pickers and editors on their own: the hobby library and its tags, the industry
// library with one choice, the education card's menus and school, and the company card, editable
// and read-only. Each pushed over a host that records what its delegate hears.
#include "ContactFixture.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UITextView.h"
#include "ViewController/Contact/TRContactCompanyViewController.h"
#include "ViewController/Contact/TRContactorIndustryViewController.h"
#include "ViewController/Contact/TRContactsEducationViewController.h"
#include "ViewController/Contact/TRHobbyViewController.h"

namespace {

// Checks the four profile pickers by pushing each over a blank root and driving it with taps and
// typing. A picker test makes a fresh user with member(), hands it to the screen together with the
// shared listener, and then compares two places: what the listener's vectors recorded and what the
// user now holds. The hobby and industry pickers hand their choice to the delegate on submit,
// whereas the education and company cards write into the user and use the delegate as a signal
// that editing ended. Cells are read and tapped through library() and tapItem(), which scroll
// first. One listener lives through a whole test, so its records add up unless cleared.
class PickerDelegate : public TRHobbyViewControllerDelegate,
                       public TRIndustryViewControllerDelegate,
                       public TRContactsEducationDelegate,
                       public TRContactCompanyViewControllerDelegate {
public:
    void TRHobbyViewControllerDidSelectHobbies(const std::vector<std::string>& chosen) override { hobbies.push_back(chosen); }
    void TRIndustryViewControllerDidSelectIndustry(const std::optional<std::string>& chosen) override { industries.push_back(chosen); }
    void TRContactsEducationViewControllerDidFinishEditingEducation(TRContactsEducationViewController*, const Value& info) override
    {
        educationInfos.push_back(info);
    }
    void TRContactCompanyViewControllerDidComplete() override { ++completions; }
    std::vector<std::vector<std::string>> hobbies;
    // An entry holding nullopt means a submit with nothing checked, while an empty vector means
    // the delegate was not called at all.
    std::vector<std::optional<std::string>> industries;
    std::vector<Value> educationInfos;
    int completions { 0 };
};

class ProfilePickers : public ContactFixture {
protected:
    // Builds the user from a small base record with the pairs of extra laid over it, so a key in
    // extra replaces the base one. The argument has to be a dictionary, even an empty one, because
    // its pairs are walked without a check.
    std::shared_ptr<User> member(const Value& extra)
    {
        Value json = Value::makeDictionary({ { "_id", "pk1" }, { "name", "选择者" } });
        for (auto& [key, value] : *extra.dictionary())
            json.set(key, value);
        auto center = TRDataCenter::mainCenter();
        // The id is the same for each call, so the user left by an earlier test or loop round is
        // removed first. Otherwise its industry, degree or school could show up in a screen
        // expected to start empty.
        if (auto old = center->userWithIdentifier("pk1"))
            old->removeFromStoarge();
        auto user = center->newUserWithJsonObject(json);
        // Tags are reset before they are filled, so a record without an interests array ends with
        // null tags rather than whatever creating the user left there.
        user->setInterestTags(Value::null());
        if (extra["interests"].isArray())
            user->setInterestTagsArray(extra["interests"]);
        return user;
    }
    // A blank root goes underneath so that submit and back have a screen to pop to. The push is
    // not animated, which lets the caller read the views as soon as settle returns.
    void push(const std::shared_ptr<UIViewController>& screen)
    {
        navigation = show(UIViewController::make());
        navigation->pushViewController(screen, false);
        driver.settle();
    }
    // Reads the whole library as pairs of label and check mark, in item order. It leaves the view
    // scrolled to its last item, so a later tap has to scroll again.
    template <typename Cell>
    std::vector<std::pair<std::string, bool>> library(const std::shared_ptr<UICollectionView>& view)
    {
        std::vector<std::pair<std::string, bool>> items;
        for (long i = 0; i < view->numberOfItemsInSection(0); ++i) {
            // A collection view returns no cell for an item that is off screen, so the item is
            // scrolled into view and laid out before its cell is asked for.
            view->scrollRectToVisible(view->layoutAttributesForItemAtIndexPath({ 0, i })->frame, false);
            driver.settle();
            auto cell = std::dynamic_pointer_cast<Cell>(view->cellForItemAtIndexPath({ 0, i }));
            // A missing cell, or one of another class, becomes "?" and unchecked, which keeps the
            // indices aligned and makes the comparison fail with a visible mark instead of
            // crashing.
            items.push_back({ cell ? label(*cell) : "?", cell && cell->isChecked() });
        }
        return items;
    }
    // These two overloads let the library template read either cell class, though the classes name
    // their text differently.
    static std::string label(const TRHobbyCollectionViewCell& cell) { return cell.hobby(); }
    static std::string label(const TRContactorIndustryCell& cell) { return cell.industry(); }
    bool tapItem(const std::shared_ptr<UICollectionView>& view, long item)
    {
        view->scrollRectToVisible(view->layoutAttributesForItemAtIndexPath({ 0, item })->frame, false);
        driver.settle();
        // The tap's result is kept before settling, so the caller learns whether the tap landed
        // and still finds the screen updated.
        bool tapped = driver.tap(view->cellForItemAtIndexPath({ 0, item }));
        driver.settle();
        return tapped;
    }
    // Types a text and presses the add button. An empty text skips the typing and presses the
    // button on the field as it stands, which is how the cases test adding nothing. False means
    // the typing or the tap did not get through.
    bool add(const std::shared_ptr<UITextField>& field, const std::shared_ptr<UIButton>& button, const std::string& text)
    {
        if (!text.empty() && !typeInto(field, text))
            return false;
        bool tapped = driver.tap(button);
        driver.settle();
        return tapped;
    }

    std::shared_ptr<PickerDelegate> listener = std::make_shared<PickerDelegate>();
    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(ProfilePickers, HobbiesOfOnesOwnFollowThePresetsAndAddingKeepsOneOfEach)
{
    auto picker = TRHobbyViewController::make();
    // Two of these are the member's own and one, 摄影, is also a preset, so the library has to grow
    // by two cells and not by three.
    picker->user = member(Value::makeDictionary({ { "interests", Value::makeArray({ "自酿啤酒", "摄影", "观鸟" }) } }));
    picker->delegate = listener;
    push(picker);
    auto libraryView = picker->hobbyLibraryCollectionView.lock();
    auto items = library<TRHobbyCollectionViewCell>(libraryView);
    // 38 presets and two own hobbies make 40. The presets fill indices 0 to 37, so the own ones
    // follow at 38 and 39 in their stored order, and 摄影 is checked in its preset place at 18.
    ASSERT_EQ(items.size(), 40u);
    EXPECT_EQ(items[37], std::make_pair(std::string("其他"), false));
    EXPECT_EQ(items[38], std::make_pair(std::string("自酿啤酒"), true));
    EXPECT_EQ(items[39], std::make_pair(std::string("观鸟"), true));
    EXPECT_EQ(items[18], std::make_pair(std::string("摄影"), true));
    EXPECT_EQ(picker->selectedHobbyCollectionView.lock()->numberOfItemsInSection(0), 3);

    struct Case {
        const char* typed;
        std::vector<std::string> selected;
        size_t library;
    };
    // The rows run in order on one picker, so each expected list includes what the rows before it
    // added.
    const Case cases[] = {
        { "高尔夫", { "自酿啤酒", "摄影", "观鸟", "高尔夫" }, 40 }, // a preset: checked, no new cell
        { "观鸟", { "自酿啤酒", "摄影", "观鸟", "高尔夫" }, 40 }, // already chosen: nothing
        { "  ", { "自酿啤酒", "摄影", "观鸟", "高尔夫", "  " }, 41 }, // blanks count as typed
        { "", { "自酿啤酒", "摄影", "观鸟", "高尔夫", "  " }, 41 }, // nothing typed: nothing added
    };
    auto field = picker->textField.lock();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(add(field, picker->addButton.lock(), c.typed));
        EXPECT_EQ(picker->selectedHobbies, c.selected);
        EXPECT_EQ(picker->totalHobbies.size(), c.library);
        // The field is emptied and the keyboard closed in the rows that add nothing too, so the
        // next row types into an empty field.
        EXPECT_EQ(field->text(), "");
        EXPECT_FALSE(field->isFirstResponder());
    }
    // Unticking one's own hobby keeps it in the library, unchecked; the tag area follows.
    CGFloat before = picker->selectedHobbyCollectionViewHeightConstraint->constant();
    // Item 38 is 自酿啤酒, the first of the member's own hobbies.
    ASSERT_TRUE(tapItem(libraryView, 38));
    EXPECT_EQ(picker->totalHobbies.size(), 41u);
    EXPECT_FALSE(library<TRHobbyCollectionViewCell>(libraryView)[38].second);
    EXPECT_LE(picker->selectedHobbyCollectionViewHeightConstraint->constant(), before);
    // Item 1 is the preset 足球. It was not chosen before, so it joins at the end of the selection.
    ASSERT_TRUE(tapItem(libraryView, 1));
    driver.tap(picker->submitButton.lock());
    driver.settle();
    ASSERT_EQ(listener->hobbies.size(), 1u);
    // The order is that of choosing. From 自酿啤酒, 摄影, 观鸟, 高尔夫 and the two blanks, the first was
    // unticked and 足球 came last, which leaves these five.
    EXPECT_EQ(listener->hobbies[0], (std::vector<std::string> { "摄影", "观鸟", "高尔夫", "  ", "足球" }));
    EXPECT_NE(navigation->topViewController(), picker);
}

TEST_F(ProfilePickers, TheHobbyHeaderViewShowsTheCardsTopEdge)
{
    auto header = UINib::firstObject<TRHobbyCollectionHeaderView>(UINib::loadNibNamed("TRHobbyCollectionHeaderView", nullptr));
    ASSERT_TRUE(header);
    auto background = header->bgImageView.lock();
    ASSERT_TRUE(background && background->image());
    // The insets run top, left, bottom, right. The top 6 points and 12 at either side keep their
    // shape, while the bottom inset of 0 lets the image stretch right down to its lower edge.
    EXPECT_EQ(background->image()->capInsets(), UIEdgeInsetsMake(6, 12, 0, 12));
    EXPECT_EQ(background->image()->resizingMode(), UIImageResizingModeStretch);
}

TEST_F(ProfilePickers, BackOrAnEmptySubmitOfTheHobbies)
{
    for (bool submit : { false, true }) {
        // Both rounds share the listener, so the record is emptied to keep one round's call out of
        // the other's count.
        listener->hobbies.clear();
        auto picker = TRHobbyViewController::make();
        picker->user = member(Value::makeDictionary());
        picker->delegate = listener;
        push(picker);
        EXPECT_TRUE(picker->selectedHobbies.empty());
        auto items = library<TRHobbyCollectionViewCell>(picker->hobbyLibraryCollectionView.lock());
        EXPECT_EQ(items.size(), 38u);
        EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](auto& item) { return item.second; }));
        if (submit) {
            driver.tap(picker->submitButton.lock());
        } else {
            // A hobby is ticked before going back, so the check below shows that back drops a real
            // choice and not merely an empty one.
            tapItem(picker->hobbyLibraryCollectionView.lock(), 0);
            picker->back();
        }
        driver.settle();
        // An empty submit calls the delegate once with an empty list, giving one empty element.
        // Going back gives no call, so the outer list itself is empty.
        EXPECT_EQ(listener->hobbies, submit ? std::vector<std::vector<std::string>> { {} } : std::vector<std::vector<std::string>> {});
    }
}

TEST_F(ProfilePickers, OneIndustryAtATime)
{
    struct Case {
        Value stored;
        size_t library;
        std::string label;
    };
    // No industry and the preset 教育 both leave the 18 presets, while 航天 is not among them and gets
    // a nineteenth cell.
    const Case cases[] = {
        { Value(), 18, "" },
        { Value("教育"), 18, "教育" },
        { Value("航天"), 19, "航天" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto picker = TRContactorIndustryViewController::make();
        // A default Value counts as missing, and the key is then left out of the record altogether
        // instead of being stored as null.
        picker->user = member(c.stored.isMissing() ? Value::makeDictionary() : Value::makeDictionary({ { "enterpriseIndustry", c.stored } }));
        picker->delegate = listener;
        push(picker);
        auto items = library<TRContactorIndustryCell>(picker->industryLibraryCollectionView.lock());
        EXPECT_EQ(items.size(), c.library);
        EXPECT_EQ(picker->selectedIndustryLabel.lock()->text(), c.label);
        EXPECT_EQ(std::count_if(items.begin(), items.end(), [](auto& item) { return item.second; }), c.label.empty() ? 0 : 1);
    }
    // Moving the check, unchecking, typing a preset and one's own industry.
    auto picker = TRContactorIndustryViewController::make();
    picker->user = member(Value::makeDictionary({ { "enterpriseIndustry", "航天" } }));
    picker->delegate = listener;
    push(picker);
    auto view = picker->industryLibraryCollectionView.lock();
    // The stored 航天 starts out checked, so this tap has to move the check to item 0. The second
    // tap on the same item takes it off and leaves no industry.
    ASSERT_TRUE(tapItem(view, 0));
    EXPECT_EQ(picker->selectedIndustry, std::optional<std::string>("互联网/计算机/信息技术"));
    ASSERT_TRUE(tapItem(view, 0));
    EXPECT_EQ(picker->selectedIndustry, std::nullopt);
    EXPECT_EQ(picker->selectedIndustryLabel.lock()->text(), "");
    // Typing the name of a preset checks the existing cell. The library stays at 19, the 18
    // presets and 航天.
    ASSERT_TRUE(add(picker->textField.lock(), picker->addButton.lock(), "教育"));
    EXPECT_EQ(picker->totalIndustries.size(), 19u);
    EXPECT_EQ(picker->selectedIndustry, std::optional<std::string>("教育"));
    ASSERT_TRUE(add(picker->textField.lock(), picker->addButton.lock(), "茶业"));
    // The empty add comes after 茶业 on purpose of the count: the library ends at 20, not 21, and 茶业
    // is still the checked one further down.
    ASSERT_TRUE(add(picker->textField.lock(), picker->addButton.lock(), ""));
    EXPECT_EQ(picker->totalIndustries.size(), 20u);
    auto items = library<TRContactorIndustryCell>(view);
    // An own industry stays in the library after losing its check, at 18 right after the presets,
    // and the newly typed one follows at 19.
    EXPECT_EQ(items[18], std::make_pair(std::string("航天"), false));
    EXPECT_EQ(items[19], std::make_pair(std::string("茶业"), true));
    driver.tap(picker->submitButton.lock());
    driver.settle();
    ASSERT_EQ(listener->industries.size(), 1u);
    EXPECT_EQ(listener->industries[0], std::optional<std::string>("茶业"));

    // Nothing checked hands none.
    listener->industries.clear();
    picker = TRContactorIndustryViewController::make();
    picker->user = member(Value::makeDictionary());
    picker->delegate = listener;
    push(picker);
    driver.tap(picker->submitButton.lock());
    driver.settle();
    ASSERT_EQ(listener->industries.size(), 1u);
    EXPECT_EQ(listener->industries[0], std::nullopt);
}

TEST_F(ProfilePickers, EducationWritesStraightIntoTheRecord)
{
    auto user = member(Value::makeDictionary({ { "school", "复旦大学" } }));
    auto picker = TRContactsEducationViewController::make();
    picker->user = user;
    picker->delegate = listener;
    push(picker);
    auto degree = picker->degreeButton.lock();
    auto area = picker->areaButton.lock();
    // With no degree or place stored the buttons show their captions, while the stored school is
    // already filled in.
    EXPECT_EQ(degree->titleForState(UIControlStateNormal), "学历");
    EXPECT_EQ(area->titleForState(UIControlStateNormal), "国内/外");
    EXPECT_EQ(picker->schoolTextField.lock()->text(), "复旦大学");

    // The place menu: "海外" is code 1, shown dark.
    driver.tap(area);
    // The menu gets half a second to open before its text is looked up, and the same again to
    // close after the choice.
    driver.advance(0.5);
    ASSERT_TRUE(driver.tapText("海外"));
    driver.advance(0.5);
    EXPECT_EQ(user->eduPlace(), Value(1));
    EXPECT_EQ(area->titleForState(UIControlStateNormal), "海外");
    // A tap outside the degree menu changes nothing.
    driver.tap(degree);
    driver.advance(0.5);
    // The point lies outside the open menu. Afterwards the degree has to be still nil, so
    // dismissing must not store a default.
    driver.tapAt(CGPointMake(10, 540));
    driver.advance(0.5);
    EXPECT_TRUE(user->degree().isNil());
    driver.tap(degree);
    driver.advance(0.5);
    ASSERT_TRUE(driver.tapText("硕士"));
    driver.advance(0.5);
    EXPECT_EQ(user->degree(), Value(3));
    EXPECT_EQ(degree->titleForState(UIControlStateNormal), "硕士");

    // The school follows each keystroke.
    auto school = picker->schoolTextField.lock();
    // Typing adds to what is in the field, so the old school is cleared first.
    school->setText("");
    ASSERT_TRUE(typeInto(school, "清华"));
    // Checked before back() is called, which shows that the record is written during typing and
    // not on leaving.
    EXPECT_EQ(user->school().stringValue(), "清华");
    picker->back();
    driver.settle();
    ASSERT_EQ(listener->educationInfos.size(), 1u);
    // The delegate is told once and gets an empty dictionary, because the changes are already in
    // the user.
    EXPECT_EQ(listener->educationInfos[0], Value::makeDictionary());
}

TEST_F(ProfilePickers, TheCompanyCardEditsOnlyTheOwnProfile)
{
    // This Monday falls in ISO week 1 of 2015, so a year taken from the week would read 2015,
    // while the calendar year the card has to show is 2014.
    Value founded(Date::fromTimeIntervalSince1970(1419854400)); // 2014-12-29
    auto user = member(Value::makeDictionary({ { "enterpriseName", "旧名" }, { "enterpriseIndustry", "教育" } }));
    user->setEnterpriseFoundDate(founded);
    user->setEnterpriseDescription("旧简介");

    // Read-only: nothing edits, empty fields show no placeholder.
    auto readOnly = TRContactCompanyViewController::make();
    readOnly->user = user;
    readOnly->isEditable = false;
    readOnly->delegate = listener;
    push(readOnly);
    EXPECT_EQ(readOnly->companyFoundationDateTF.lock()->text(), "2014年");
    EXPECT_EQ(readOnly->companyURLTF.lock()->placeholder(), "");
    // The tap itself may or may not land. The check fails only if it lands and the field also
    // takes the focus.
    EXPECT_FALSE(driver.tap(readOnly->companyNameTF.lock()) && readOnly->companyNameTF.lock()->isFirstResponder());
    EXPECT_FALSE(readOnly->textViewShouldBeginEditing(readOnly->companyIntroTextView.lock().get()));
    readOnly->back();
    driver.settle();
    EXPECT_EQ(listener->completions, 1);

    // Editable: typed name, picked date, an introduction left without the return key.
    auto editor = TRContactCompanyViewController::make();
    editor->user = user;
    editor->isEditable = true;
    editor->delegate = listener;
    push(editor);
    // The industry field refuses the keyboard even on the editable card, so typing cannot change
    // it.
    EXPECT_FALSE(editor->textFieldShouldBeginEditing(editor->companyIndustryTF.lock().get()));
    auto name = editor->companyNameTF.lock();
    name->setText("");
    ASSERT_TRUE(typeInto(name, "新名"));
    ASSERT_TRUE(driver.tap(editor->companyFoundationDateTF.lock()));
    // The date is set on the picker and dateDidPick() is called by hand, as its change event
    // would. 2010-01-01 belongs to ISO week 53 of 2009, so again the calendar year has to be the
    // one shown.
    editor->datePicker->pickDate(Date::fromTimeIntervalSince1970(1262347200)); // 2010-01-01 noon
    editor->dateDidPick();
    EXPECT_EQ(editor->companyFoundationDateTF.lock()->text(), "2010年");
    auto intro = editor->companyIntroTextView.lock();
    ASSERT_TRUE(driver.tap(intro));
    ASSERT_TRUE(driver.type("新简介"));
    // The introduction still has the focus here, so leaving the card has to store its text without
    // an end of editing first.
    editor->back();
    driver.settle();
    EXPECT_EQ(listener->completions, 2);
    EXPECT_EQ(user->enterpriseName().stringValue(), "新名");
    // The field shows the year alone, but the record keeps the full date that was picked.
    EXPECT_EQ(user->enterpriseFoundDate(), Value(Date::fromTimeIntervalSince1970(1262347200)));
    // The text view was not cleared, so the new words follow the old ones.
    EXPECT_EQ(user->enterpriseDescription().stringValue(), "旧简介新简介");
    EXPECT_EQ(user->enterpriseIndustry().stringValue(), "教育");
}

} // namespace
