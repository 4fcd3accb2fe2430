// The contacts screens no road reaches, as a person would try each on a navigation controller of
// its own: the profile field editor (card row, nine fields, the keyboard cut), the sample company
// and hobby screens, and the sample contact list over the bundle's "contactors" with the static
// detail page it opens.
#include "ContactFixture.h"

#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "ViewController/Contact/TRCompanyViewController.h"
#include "ViewController/Contact/TRContactLikeViewController.h"
#include "ViewController/Contact/TRInfoEditViewController.h"

namespace {

// Drives each sample screen through the fixture's driver: a test makes a controller, puts it on a
// navigation controller with show, then taps or types and reads the resulting views back. The
// helpers here share one rule: scroll or tap first, let the driver settle, and read the cell or
// top screen afterwards. The list tests build on one another's layout, since the section and row
// numbers they tap come from the grouping of the bundled records. Tests that call groupRecords,
// setUser or a data source method directly check that step without a tap.
class SampleScreens : public ContactFixture {
protected:
    // The tap and settle come before the base teardown, so they act while the fixture is still set
    // up. TheAvatarRowZoomsItsPicture, for one, ends with added views still on the window.
    void TearDown() override
    {
        driver.tapOutside();
        driver.settle();
        ContactFixture::TearDown();
    }
    // A table hands back cells just for rows on screen, so the row is scrolled to the middle and
    // settled before it is asked for. Without the scroll, lower rows such as the last editor
    // fields could come back null. Callers should expect the content offset to move.
    std::shared_ptr<UITableViewCell> cellAt(const std::shared_ptr<UITableView>& table, long section, long row)
    {
        table->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(row, section), UITableViewScrollPositionMiddle, false);
        driver.settle();
        return table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, section));
    }
    // The half second lets a push or zoom animation run before the caller looks at the navigation
    // stack. The result says whether the tap was delivered, not whether a screen opened, so
    // callers check the top screen themselves.
    bool tapRow(const std::shared_ptr<UITableView>& table, long section, long row)
    {
        bool tapped = driver.tap(cellAt(table, section, row));
        driver.advance(0.5);
        driver.settle();
        return tapped;
    }
    // Gives null when the top screen is of another class, so callers assert on the result before
    // using it. That assertion is also the proof that the right kind of screen was pushed.
    template <typename Screen>
    std::shared_ptr<Screen> top(const std::shared_ptr<UINavigationController>& navigation)
    {
        return std::dynamic_pointer_cast<Screen>(navigation->topViewController());
    }
    // Looks for a plain label set as the title view first, then for the label TRScreenChrome keeps
    // for the screen. With neither, the result is an empty string, which fails a comparison with a
    // real title instead of crashing.
    static std::string titleShown(UIViewController& screen)
    {
        if (auto bare = std::dynamic_pointer_cast<UILabel>(screen.navigationItem()->titleView()))
            return bare->text();
        auto label = TRScreenChrome::titleLabel(screen);
        return label ? label->text() : std::string();
    }
    // Builds the smallest record that grouping can read, with the name at section0 then 姓名, the
    // same path names() reads back. Entries of extra are set last at the top level, so a section0
    // in extra would take the place of the one holding the name. The extra value must be a
    // dictionary, because it is dereferenced unchecked.
    static Value record(const std::string& name, const Value& extra = Value::makeDictionary({}))
    {
        Value section0 = Value::makeDictionary({ { "姓名", name } });
        Value made = Value::makeDictionary({ { "section0", section0 } });
        for (auto& [key, value] : *extra.dictionary())
            made.set(key, value);
        return made;
    }
    // Flattens the grouped records to names while keeping one inner list per section, empty ones
    // included, so a single comparison checks the grouping, the section order and the order inside
    // each section.
    static std::vector<std::vector<std::string>> names(const TRContactLikeViewController& list)
    {
        std::vector<std::vector<std::string>> all;
        for (auto& section : list.contactors) {
            all.emplace_back();
            for (auto& entry : section)
                all.back().push_back(entry["section0"]["姓名"].stringValue());
        }
        return all;
    }
};

// ---- Field editor ----

TEST_F(SampleScreens, TheFieldEditorShowsTheCardAndNineRowsEachWithAColonField)
{
    auto form = TRInfoEditViewController::make();
    auto navigation = show(form);
    auto table = form->InfoEditTableView;
    ASSERT_TRUE(table);
    EXPECT_EQ(titleShown(*form), "资料编辑");
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<TRSettingInfoEditCell>(cellAt(table, 0, 0)));
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).size.height, 100);
    const std::vector<std::string> labels { "手机", "邮箱", "行业", "公司名称", "职务", "教育程度", "兴趣爱好", "畅聊", "微博" };
    // The label's position in the list is its row in section 1. The count is asserted first so
    // that the loop below cannot ask for a row the table lacks.
    ASSERT_EQ(table->numberOfRowsInSection(1), long(labels.size()));
    for (size_t i = 0; i < labels.size(); ++i) {
        auto cell = cellAt(table, 1, long(i));
        ASSERT_TRUE(cell) << labels[i];
        EXPECT_EQ(cell->textLabel()->text(), labels[i]);
        auto field = std::dynamic_pointer_cast<UITextField>(cell->accessoryView());
        ASSERT_TRUE(field) << labels[i];
        EXPECT_EQ(field->text(), ":");
        EXPECT_EQ(field->bounds().size, CGSizeMake(200, 30));
        EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(long(i), 1)).size.height, 40);
    }
    // The back button pops it.
    auto host = UIViewController::make();
    // The form was the root of its stack and had nothing to return to. Putting a blank controller
    // beneath it gives the back button a screen to pop to, which is then the expected top.
    navigation->setViewControllers({ host, form }, false);
    driver.settle();
    ASSERT_TRUE(driver.tapText("返回"));
    driver.advance(0.5);
    EXPECT_EQ(navigation->topViewController(), host);
}

TEST_F(SampleScreens, TypingAndReturnCloseTheKeyboardAndStoreNothing)
{
    auto center = TRDataCenter::mainCenter();
    auto own = center->userWithIdentifier(DevServer::kDemoUserID);
    // Another part of the fixture may already have stored the demo user. Creating one just when
    // the lookup fails avoids a second record with the same identifier.
    if (!own)
        own = center->newUserWithJsonObject(Value::makeDictionary({ { "_id", DevServer::kDemoUserID }, { "name", DevServer::kDemoName } }));
    // Taken before any typing, so the later comparison shows that the typed number did not reach
    // the stored user.
    Value before = own->phone();
    auto form = TRInfoEditViewController::make();
    form->userID = DevServer::kDemoUserID;
    // Resolves userID to the stored user before the form is shown. The check after it compares
    // pointers, so the form must hold the very same object, and a write by the form would show up
    // in own.
    form->setupData();
    EXPECT_EQ(form->user, own);
    show(form);
    // Row 0 of section 1 is 手机, the field that would match the stored phone if the form saved
    // anything.
    auto field = std::dynamic_pointer_cast<UITextField>(cellAt(form->InfoEditTableView, 1, 0)->accessoryView());
    ASSERT_TRUE(typeInto(field, "13911112222"));
    EXPECT_TRUE(UIKeyboard::shared().isVisible());
    ASSERT_TRUE(driver.pressReturn());
    driver.advance(0.5);
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
    EXPECT_EQ(own->phone(), before);
    // A row shown again gets a fresh field: typed text is not kept either.
    form->InfoEditTableView->reloadData();
    driver.settle();
    EXPECT_EQ(std::dynamic_pointer_cast<UITextField>(cellAt(form->InfoEditTableView, 1, 0)->accessoryView())->text(), ":");
}

TEST_F(SampleScreens, TheKeyboardCutsTheTableToItsTopAndHidingRestoresIt)
{
    auto form = TRInfoEditViewController::make();
    show(form);
    auto table = form->InfoEditTableView;
    // The full frame is kept for two later checks: that the keyboard shortened the table, and that
    // hiding it brought back exactly this frame.
    CGRect before = table->frame();
    table->setContentOffset(CGPointMake(0, 0));
    driver.settle();
    ASSERT_TRUE(driver.tap(cellAt(table, 1, 0)->accessoryView()));
    driver.advance(0.5);
    // The keyboard reports its frame in window coordinates, and a null view means the window here.
    // It has to be converted to the form's own view before it can be compared with the table's
    // frame.
    CGRect keyboard = form->view()->convertRectFromView(UIKeyboard::shared().frame(), nullptr);
    CGRect shortened = table->frame();
    EXPECT_EQ(shortened.origin.y, form->view()->bounds().origin.y);
    // The table should reach from the top of the view down to the keyboard's upper edge. With
    // bounds starting at 0 and a keyboard top at 300, for example, the height must be 300.
    EXPECT_EQ(shortened.size.height, keyboard.origin.y - form->view()->bounds().origin.y);
    EXPECT_LT(shortened.size.height, before.size.height);
    // Moving to another field keeps the frame from before the keyboard.
    ASSERT_TRUE(driver.tap(cellAt(table, 1, 1)->accessoryView()));
    driver.advance(0.5);
    ASSERT_TRUE(driver.pressReturn());
    driver.advance(0.5);
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
    EXPECT_EQ(table->frame(), before);
}

// Fills the card cell straight from its nib, without the editor screen, so the result depends on
// setUser alone. Sex 1 gives the female icon, while 0 and a null value both give the male one.
TEST_F(SampleScreens, TheCardShowsTheMemberItIsGiven)
{
    struct Case {
        Value sex;
        const char* gender;
    };
    const Case cases[] = { { Value(1), "icon_personal_female" }, { Value(0), "icon_personal_male" }, { Value::null(), "icon_personal_male" } };
    for (auto& c : cases) {
        auto center = TRDataCenter::mainCenter();
        // Each pass reuses the identifier ie1, so the user left by the pass before is removed
        // first. Otherwise the new record could meet old attributes.
        if (auto old = center->userWithIdentifier("ie1"))
            old->removeFromStoarge();
        auto user = center->newUserWithJsonObject(Value::makeDictionary({ { "_id", "ie1" }, { "name", "编辑者" }, { "identity", "副会长" },
            { "group", "第一组" }, { "constellation", "白羊座" } }));
        user->setSex(c.sex);
        // The value is 04:00 UTC, so the calendar day is the same in every zone from UTC-4
        // eastward, and the expected text does not hang on a small shift of time zone.
        user->setBirthday(Value(Date(482385600))); // 1985-04-15, midday in Beijing
        auto cell = UINib::firstObject<TRSettingInfoEditCell>(UINib::loadNibNamed("TRSettingInfoEditCell", nullptr));
        ASSERT_TRUE(cell);
        cell->setUser(user);
        EXPECT_EQ(cell->nameLabel.lock()->text(), "编辑者");
        EXPECT_EQ(cell->genderImageView.lock()->image()->name(), c.gender);
        EXPECT_EQ(cell->identityButton.lock()->titleForState(UIControlStateNormal), "副会长");
        EXPECT_EQ(cell->groupButton.lock()->titleForState(UIControlStateNormal), "第一组");
        EXPECT_EQ(cell->dobLabel.lock()->text(), "1985-04-15");
        EXPECT_EQ(cell->constellationLabel.lock()->text(), "白羊座");
        EXPECT_EQ(cell->identityButton.lock()->backgroundImageForState(UIControlStateNormal)->name(), "bg_personal_title");
        EXPECT_EQ(cell->groupButton.lock()->backgroundImageForState(UIControlStateNormal)->name(), "bg_personal_group");
        EXPECT_EQ(cell->cardImageView.lock()->image()->name(), "bg_paper_card");
    }
}

// ---- Sample company and hobbies ----

TEST_F(SampleScreens, TheCompanyScreenShowsItsFiveRowsWhateverTitleItWasOpenedWith)
{
    // The empty string stands for a screen opened with no title set, and 行业 for one opened from
    // the industry row. Both must end up with the screen's own title.
    for (const char* opened : { "", "行业" }) {
        auto company = TRCompanyViewController::make();
        if (*opened)
            company->setTitle(opened);
        show(company);
        EXPECT_EQ(company->title(), "公司名称") << opened;
        EXPECT_EQ(titleShown(*company), "公司名称") << opened;
        auto table = company->tableView;
        EXPECT_FALSE(table->isScrollEnabled());
        const std::vector<std::string> keys { "公司名称", "公司网址", "成立年份", "行业", "简介" };
        ASSERT_EQ(table->numberOfRowsInSection(0), 5);
        for (long row = 0; row < 5; ++row) {
            // The cells are read without cellAt, since scrolling is off and the five 60-point
            // rows, 300 points in all, are expected to be on screen together.
            auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->textLabel()->text(), keys[size_t(row)]);
            EXPECT_FALSE(cell->detailTextLabel()->text().empty());
            EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)).size.height, 60);
        }
        EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(2, 0))->detailTextLabel()->text(), "1971");
        EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(3, 0))->detailTextLabel()->text(), "服装");
        EXPECT_NE(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0))->detailTextLabel()->text().find("example.com"),
            std::string::npos);
        ASSERT_TRUE(driver.tap(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0))));
        driver.advance(0.5);
        // The row must not stay selected after the tap; an index path left here would mean a
        // highlight that remains.
        EXPECT_FALSE(table->indexPathForSelectedRow());
    }
}

// Follows two separate lists: tagstore, the tags on offer, and currenttags, the chosen ones.
// Tapping a store item appends to currenttags and leaves the store alone, while the done button
// appends the typed text to the store and chooses nothing.
TEST_F(SampleScreens, HobbyTagsAreChosenFromTheStoreAndTheStoreGrowsByTypedTags)
{
    auto hobbies = TRContactorHobbyViewController::make();
    hobbies->setTitle("兴趣爱好");
    show(hobbies);
    // The screen holds its views through weak pointers, so they are locked after show has loaded
    // the view and checked before use.
    auto store = hobbies->CollectionViewTagStore.lock();
    auto current = hobbies->CollectionViewExistTags.lock();
    ASSERT_TRUE(store && current);
    // The two collection views are told apart by these tags, 1 for the store and 0 for the chosen
    // tags.
    EXPECT_EQ(store->tag(), 1);
    EXPECT_EQ(current->tag(), 0);
    ASSERT_EQ(store->numberOfItemsInSection(0), 7);
    // Item indexes start at 0 and the sample names at 1, so item 2 reads tagstore3.
    EXPECT_EQ(TRContactorHobbyViewController::tagText(store->cellForItemAtIndexPath({ 0, 2 })), "tagstore3");
    EXPECT_EQ(current->numberOfItemsInSection(0), 0);

    // The same tag twice is chosen twice; tapping a chosen tag does nothing.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(driver.tap(store->cellForItemAtIndexPath({ 0, 2 })));
        driver.settle();
    }
    EXPECT_EQ(hobbies->currenttags, (std::vector<std::string> { "tagstore3", "tagstore3" }));
    ASSERT_EQ(current->numberOfItemsInSection(0), 2);
    EXPECT_EQ(TRContactorHobbyViewController::tagText(current->cellForItemAtIndexPath({ 0, 1 })), "tagstore3");
    // The tap's result is ignored on purpose of the check: whether or not it lands, the chosen
    // list must still have two entries.
    driver.tap(current->cellForItemAtIndexPath({ 0, 0 }));
    driver.settle();
    EXPECT_EQ(hobbies->currenttags.size(), 2u);

    // The done button: an empty field adds nothing; a typed tag joins the store and the field empties.
    auto field = hobbies->inputtext.lock();
    auto done = hobbies->donebutton.lock();
    ASSERT_TRUE(driver.tap(done));
    driver.settle();
    EXPECT_EQ(hobbies->tagstore.size(), 7u);
    EXPECT_EQ(field->text(), "");
    ASSERT_TRUE(typeInto(field, "钓鱼"));
    ASSERT_TRUE(driver.tap(done));
    driver.advance(0.5);
    EXPECT_EQ(hobbies->tagstore.size(), 8u);
    EXPECT_EQ(hobbies->tagstore.back(), "钓鱼");
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(field->isFirstResponder());
    // Counting the items in the view as well as the vector shows that the collection view was
    // reloaded after the tag was added.
    ASSERT_EQ(store->numberOfItemsInSection(0), 8);
    // Return only closes the keyboard.
    ASSERT_TRUE(typeInto(field, "下棋"));
    ASSERT_TRUE(driver.pressReturn());
    driver.settle();
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(hobbies->tagstore.size(), 8u);
}

// ---- Sample contacts ----

TEST_F(SampleScreens, TheBundledContactorsFallIntoLetterSectionsWithHashLast)
{
    auto list = TRContactLikeViewController::make();
    auto navigation = show(list);
    // Letters come in order and "#" closes the list. Chinese names are filed by the first letter
    // of their pinyin, so 陈晨 is under C and 刘洋 under L; lowercase bob goes under B, and names
    // starting with a digit go under "#".
    EXPECT_EQ(list->index, (std::vector<std::string> { "A", "B", "C", "L", "W", "Z", "#" }));
    // Records are met in key order; a section keeps that order.
    EXPECT_EQ(names(*list), (std::vector<std::vector<std::string>> { { "Alice" }, { "bob" }, { "陈晨" }, { "李四", "刘洋" }, { "王五" },
                                { "张三", "赵六" }, { "007 Bond", "2046 Studio" } }));
    auto table = list->tableView;
    EXPECT_EQ(table->sectionIndexTitles(), list->index);
    EXPECT_EQ(table->numberOfSections(), 7);
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).size.height, 60);
    EXPECT_EQ(cellAt(table, 3, 1)->textLabel()->text(), "刘洋");
    // "#" jumps to the last section; an unknown title to the first.
    table->tapSectionIndexTitle(6);
    driver.settle();
    auto visible = table->indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(visible.back().section, 6);
    EXPECT_GT(table->contentOffset().y, 0);
    // The position passed in does not match the title in either call, which shows that the title
    // decides: "Q" is in no section and gives 0 despite position 3, and "#" gives 6 despite
    // position 0.
    EXPECT_EQ(list->tableViewSectionForSectionIndexTitleAtIndex(table.get(), "Q", 3), 0);
    EXPECT_EQ(list->tableViewSectionForSectionIndexTitleAtIndex(table.get(), "#", 0), 6);
    (void)navigation;
}

// Calls groupRecords on a controller that was never shown, so the counts cover just the names
// given. No names still leave one empty "#" section. In the third case 9路, the empty name and x中
// all land in "#", giving counts of 1 and 3: a Latin letter followed by a Chinese character is not
// filed under its letter. In the last, Amy and ann share A whatever their case.
TEST_F(SampleScreens, GroupingKeepsHashLastEvenWhenEmptyAndSortsLettersByCode)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> index;
        std::vector<size_t> counts;
    };
    const Case cases[] = {
        { {}, { "#" }, { 0 } },
        { { "赵", "阿", "Bo", "马", "安" }, { "A", "B", "M", "Z", "#" }, { 2, 1, 1, 1, 0 } },
        { { "9路", "", "x中", "张" }, { "Z", "#" }, { 1, 3 } },
        { { "zoe", "Amy", "ann" }, { "A", "Z", "#" }, { 2, 1, 0 } },
    };
    for (auto& c : cases) {
        auto list = TRContactLikeViewController::make();
        std::vector<Value> records;
        for (auto& name : c.names)
            records.push_back(record(name));
        list->groupRecords(records);
        EXPECT_EQ(list->index, c.index);
        std::vector<size_t> counts;
        for (auto& section : list->contactors)
            counts.push_back(section.size());
        EXPECT_EQ(counts, c.counts);
    }
}

TEST_F(SampleScreens, ARowOpensTheMergedDetailPage)
{
    auto list = TRContactLikeViewController::make();
    auto navigation = show(list);
    // 陈晨 has an old phone in section1, the current one in section3, and her own birthday.
    ASSERT_TRUE(tapRow(list->tableView, 2, 0));
    auto detail = top<TRContactDetailViewController>(navigation);
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->hidesBottomBarWhenPushed());
    EXPECT_EQ(detail->title(), "详细信息");
    // The back button's text belongs to the screen underneath, so it is read from the list's
    // navigation item and not from the detail page.
    ASSERT_TRUE(list->navigationItem()->backBarButtonItem());
    EXPECT_EQ(list->navigationItem()->backBarButtonItem()->title(), "返回");
    // Both phone numbers share the key 电话 once the sections are merged into one map, and the value
    // from the later section must win.
    EXPECT_EQ(detail->contactor.at("电话"), "13900000008");
    EXPECT_EQ(detail->contactor.at("姓名"), "陈晨");

    auto table = detail->TRContactDetail;
    ASSERT_TRUE(table);
    ASSERT_EQ(table->numberOfSections(), 6);
    // Rows per section, 15 in all. The label checks further down use these positions, so a moved
    // row has to be changed in both tables.
    const long rows[] = { 1, 6, 2, 3, 2, 1 };
    for (long s = 0; s < 6; ++s) {
        EXPECT_EQ(table->numberOfRowsInSection(s), rows[s]);
        EXPECT_EQ(detail->tableViewTitleForHeaderInSection(table.get(), s), "  ");
    }
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).size.height, 140);
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 1)).size.height, 50);
    auto first = cellAt(table, 0, 0);
    for (const char* caption : { "活动动态", "表决动态", "翎澜共济" })
        EXPECT_TRUE(driver.find<UILabel>([&](UILabel& label) { return label.text() == caption; }, first)) << caption;

    struct Row {
        long section, row;
        const char* label;
        const char* value;
        bool disclosure;
    };
    // The disclosure flag marks the three rows that open another screen: industry, company and
    // hobbies. The others show a value and no arrow.
    const Row shown[] = { { 1, 1, "姓名", "陈晨", false }, { 1, 3, "生日", "1991-04-09", false }, { 2, 0, "行业", "金融", true },
        { 3, 0, "电话", "13900000008", false }, { 4, 0, "公司名称", "晨光资本", true }, { 4, 1, "职务", "合伙人", false },
        { 5, 0, "兴趣爱好", "网球", true } };
    for (auto& r : shown) {
        auto cell = cellAt(table, r.section, r.row);
        ASSERT_TRUE(cell) << r.label;
        EXPECT_EQ(cell->textLabel()->text(), r.label);
        EXPECT_EQ(cell->detailTextLabel()->text(), r.value) << r.label;
        EXPECT_EQ(cell->accessoryType() == UITableViewCellAccessoryDisclosureIndicator, r.disclosure) << r.label;
    }
    auto avatar = cellAt(table, 1, 0);
    EXPECT_EQ(avatar->detailTextLabel()->text(), "");
    ASSERT_TRUE(avatar->accessoryView());
    EXPECT_EQ(avatar->accessoryView()->bounds().size, CGSizeMake(30, 30));
}

TEST_F(SampleScreens, ARecordWithoutATitleShowsAnEmptyValue)
{
    auto list = TRContactLikeViewController::make();
    auto navigation = show(list);
    ASSERT_TRUE(tapRow(list->tableView, 3, 1)); // 刘洋
    auto detail = top<TRContactDetailViewController>(navigation);
    ASSERT_TRUE(detail);
    // The key is missing from the merged map altogether, yet the 职务 row keeps its place in section
    // 4 and shows an empty string. The table's shape does not depend on what a record contains.
    EXPECT_EQ(detail->contactor.count("职务"), 0u);
    EXPECT_EQ(cellAt(detail->TRContactDetail, 4, 1)->detailTextLabel()->text(), "");
}

// Each case starts from a fresh list and opens the first contact again, so a screen pushed by one
// case cannot affect the next. The industry row opens the company screen, hence the expected title
// 公司名称 and not 行业. The phone row and the top row push nothing.
TEST_F(SampleScreens, DetailRowsOpenTheSampleScreens)
{
    struct Case {
        long section, row;
        const char* label;
        const char* screen; // "" when nothing is pushed
        const char* title;
    };
    const Case cases[] = { { 4, 0, "公司名称", "company", "公司名称" }, { 5, 0, "兴趣爱好", "hobbies", "兴趣爱好" },
        { 2, 0, "行业", "company", "公司名称" }, { 3, 0, "电话", "", "" }, { 0, 0, "", "", "" } };
    for (auto& c : cases) {
        auto list = TRContactLikeViewController::make();
        auto navigation = show(list);
        ASSERT_TRUE(tapRow(list->tableView, 0, 0));
        auto detail = top<TRContactDetailViewController>(navigation);
        ASSERT_TRUE(detail);
        ASSERT_TRUE(tapRow(detail->TRContactDetail, c.section, c.row)) << c.label;
        auto shown = navigation->topViewController();
        // Checked before the two outcomes part, because the row must lose its selection whether or
        // not a screen was pushed.
        EXPECT_FALSE(detail->TRContactDetail->indexPathForSelectedRow()) << c.label;
        if (std::string(c.screen).empty()) {
            EXPECT_EQ(shown, detail) << c.label;
            continue;
        }
        ASSERT_NE(shown, detail) << c.label;
        EXPECT_TRUE(shown->hidesBottomBarWhenPushed());
        EXPECT_EQ(shown->title(), c.title) << c.label;
        EXPECT_EQ(detail->navigationItem()->backBarButtonItem()->title(), "返回");
        if (std::string(c.screen) == "company")
            EXPECT_TRUE(std::dynamic_pointer_cast<TRCompanyViewController>(shown)) << c.label;
        else
            EXPECT_TRUE(std::dynamic_pointer_cast<TRContactorHobbyViewController>(shown)) << c.label;
    }
}

TEST_F(SampleScreens, TheAvatarRowZoomsItsPicture)
{
    auto list = TRContactLikeViewController::make();
    auto navigation = show(list);
    ASSERT_TRUE(tapRow(list->tableView, 0, 0));
    auto detail = top<TRContactDetailViewController>(navigation);
    ASSERT_TRUE(detail);
    // The zoomed picture is expected as an extra subview of the window, not as a pushed screen.
    // The count must therefore grow while the detail page stays on top of the stack.
    size_t before = driver.window()->subviews().size();
    ASSERT_TRUE(tapRow(detail->TRContactDetail, 1, 0));
    EXPECT_GT(driver.window()->subviews().size(), before);
    EXPECT_EQ(navigation->topViewController(), detail);
}

TEST_F(SampleScreens, TheTagScreenIsBlack)
{
    auto tag = TRTagViewController::make();
    show(tag);
    auto colour = tag->view()->backgroundColor();
    ASSERT_TRUE(colour);
    // Compares the underlying colour values, so the view may hold a different UIColor object as
    // long as it is black.
    EXPECT_EQ(colour->CGColor(), UIColor::blackColor()->CGColor());
}

} // namespace
