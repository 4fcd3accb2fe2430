// Reference pictures of the contacts screens' parts, drawn off-screen at 2x: contact rows (check
// box ticked and not, the favourite mark, both genders), the picker's strip with three portraits
// and "完成(3)", the profile card with two badges and with a five-character identity, the detail
// card with a tag area, and the hobby library with its checks and rules. Portraits stay the
// placeholder (no address), so the pictures need no service. Record again with
// TARVO_RECORD_REFERENCES=1.
#include "ContactFixture.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Contact/TRContactorDetailCells.h"
#include "ViewController/Contact/TRContactsToolbar.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "ViewController/Contact/TRHobbyViewController.h"

#include <cstdlib>

namespace {

// Without TARVO_SOURCE_DIR the path starts at the current directory, so the pictures are then
// found only when the tests run from the source root.
std::string referencePath(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/ViewController/Contact/References/" + name + ".png";
}

class ContactPictures : public ContactFixture {
protected:
    // Builds a user in the main store from the id and the extra fields. The extra value must be a
    // dictionary, because its entries are walked without a check.
    std::shared_ptr<User> member(const std::string& id, const Value& extra)
    {
        Value json = Value::makeDictionary({ { "_id", id } });
        for (auto& [key, value] : *extra.dictionary())
            json.set(key, value);
        auto center = TRDataCenter::mainCenter();
        // A user left under this id goes first, so that each picture starts from its own fields:
        // ProfileCards uses "pc" twice, and its second card gives no group or constellation.
        if (auto old = center->userWithIdentifier(id))
            old->removeFromStoarge();
        auto user = center->newUserWithJsonObject(json);
        // Tags go in by a call of their own, and only when the fields carry a list; the other
        // users are left without this step.
        if (extra["interests"].isArray())
            user->setInterestTagsArray(extra["interests"]);
        return user;
    }
    // A paper page holding the views one under another, on the window.
    std::shared_ptr<UIView> page(const std::vector<std::shared_ptr<UIView>>& views)
    {
        // The holder needs its full height before it is made, so the heights are summed first.
        // Views 49 and 100 high give a holder of 149, with origins at 0 and 49.
        CGFloat height = 0;
        for (auto& view : views)
            height += view->frame().size.height;
        auto holder = UIView::make(CGRectMake(0, 0, 320, height));
        holder->setBackgroundColor(UIColor::colorWithRed(245 / 255.0, 240 / 255.0, 225 / 255.0, 1));
        CGFloat y = 0;
        for (auto& view : views) {
            // Only the origin changes. Width and height stay as the caller left them, so a view
            // must have its final size before it comes here.
            CGRect frame = view->frame();
            frame.origin = CGPointMake(0, y);
            view->setFrame(frame);
            y += frame.size.height;
            holder->addSubview(view);
        }
        // Each call puts up a new root controller, so a test that draws several pages has only the
        // latest on the window.
        auto root = UIViewController::make();
        driver.setRootViewController(root);
        root->view()->addSubview(holder);
        driver.settle();
        // The holder is returned rather than the root view, which crops the picture to the stacked
        // views.
        return holder;
    }
};

TEST_F(ContactPictures, ContactRows)
{
    struct Row {
        Value user;
        bool selectable, selected;
    };
    const Row rows[] = {
        { Value::makeDictionary({ { "name", "张三" }, { "sex", 0 }, { "identity", "会长" }, { "isSpecial", true } }), true, true },
        { Value::makeDictionary({ { "name", "李娜" }, { "sex", 1 } }), true, false },
        { Value::makeDictionary({ { "name", "Alice" }, { "identity", "常务副会长" }, { "isSpecial", true } }), false, false },
    };
    std::vector<std::shared_ptr<UIView>> cells;
    int n = 0;
    for (auto& row : rows) {
        auto cell = UINib::firstObject<TRContactsTableViewCell>(UINib::loadNibNamed("TRContactCell", nullptr));
        ASSERT_TRUE(cell);
        // The running number gives pr0, pr1 and pr2. With one shared id, member() would remove the
        // user of a row already built.
        cell->user = member("pr" + std::to_string(n++), row.user);
        // Only a row that names isSpecial is marked; the second row leaves it out.
        if (row.user["isSpecial"].isBoolean())
            cell->user->setIsSpecial(true);
        cell->setIsSelectable(row.selectable);
        cell->showLayout();
        cell->setIsSelected(row.selected);
        cells.push_back(cell);
    }
    auto view = page(cells);
    // The comparison answers in text, and an empty text is a match. At scale 2 the 320-point page
    // is 640 pixels wide.
    EXPECT_EQ(driver.compareWithReference(referencePath("contact-rows"), view, 2), "");
}

TEST_F(ContactPictures, TheStripWithThreePortraits)
{
    auto strip = TRContactsToolbar::make(CGRectMake(0, 0, 320, 49));
    std::vector<std::shared_ptr<User>> chosen;
    for (int i = 0; i < 3; ++i)
        chosen.push_back(member("ps" + std::to_string(i), Value::makeDictionary({ { "name", "成员" + std::to_string(i) } })));
    strip->setUsers(chosen);
    auto view = page({ strip });
    // The count is also checked as text, apart from the picture. The lookup goes through the
    // driver's window, so it has to follow page().
    EXPECT_NE(driver.viewWithText("完成(3)"), nullptr);
    EXPECT_EQ(driver.compareWithReference(referencePath("contacts-strip"), view, 2), "");
}

TEST_F(ContactPictures, ProfileCards)
{
    struct Card {
        // Serves both as the picture's file name and as the trace shown when a check fails.
        const char* name;
        Value user;
    };
    const Card cards[] = {
        { "profile-card-two-badges",
            Value::makeDictionary({ { "name", "张伟" }, { "sex", 1 }, { "identity", "会长" }, { "group", "金融组" }, { "constellation", "金牛座" } }) },
        { "profile-card-long-identity", Value::makeDictionary({ { "name", "王强" }, { "sex", 0 }, { "identity", "常务副会长" } }) },
    };
    for (auto& c : cards) {
        SCOPED_TRACE(c.name);
        auto card = UINib::firstObject<TRContactorDetailMainCell>(UINib::loadNibNamed("TRContactorDetailMainCell", nullptr));
        ASSERT_TRUE(card);
        card->setUser(member("pc", c.user));
        auto view = page({ card });
        EXPECT_EQ(driver.compareWithReference(referencePath(c.name), view, 2), "");
    }
}

TEST_F(ContactPictures, TheDetailCardWithTags)
{
    auto cell = UINib::firstObject<TRContactorDetailCell>(UINib::loadNibNamed("TRContactorDetailCell", nullptr));
    ASSERT_TRUE(cell);
    cell->prepare();
    cell->setUser(member("pd", Value::makeDictionary({ { "name", "张伟" }, { "phone", "13800000001" }, { "mail", "member@example.com" },
        { "profession", "互联网" }, { "enterpriseName", "张氏实业有限公司" }, { "job", "董事长" },
        { "interests", Value::makeArray({ "读书", "茶道", "高尔夫", "摄影", "自酿啤酒", "登山", "钓鱼" }) } })));
    // The height is asked for once the user and the seven tags are in, and set before page(),
    // which sizes and stacks by the frames it is given.
    CGRect frame = cell->frame();
    frame.size.height = cell->calculateHeight();
    cell->setFrame(frame);
    auto view = page({ cell });
    EXPECT_EQ(driver.compareWithReference(referencePath("profile-detail-tags"), view, 2), "");
}

TEST_F(ContactPictures, TheHobbyLibrary)
{
    auto picker = TRHobbyViewController::make();
    // The user is set before the push, so the screen already has it when it comes up.
    picker->user = member("ph", Value::makeDictionary({ { "name", "张伟" }, { "interests", Value::makeArray({ "读书", "摄影", "观鸟" }) } }));
    auto navigation = show(UIViewController::make());
    navigation->pushViewController(picker, false);
    driver.settle();
    // The screen's member is a weak reference, so it is locked after the push has settled and
    // checked before use.
    auto library = picker->hobbyLibraryCollectionView.lock();
    ASSERT_TRUE(library);
    // Scrolling to the top fixes which part of the library is drawn; the second settle lets that
    // take effect before the comparison.
    library->setContentOffset(CGPointMake(0, 0));
    driver.settle();
    // The parent is drawn instead of the collection view itself, so that whatever else the parent
    // holds is in the picture too.
    EXPECT_EQ(driver.compareWithReference(referencePath("hobby-library"), library->superview(), 2), "");
}

} // namespace
