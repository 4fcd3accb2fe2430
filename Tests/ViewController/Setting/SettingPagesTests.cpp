// The pages the settings tab opens, against the stand-in: the about texts with their cache and
// link, the feedback form, the organisation chart and the association history.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/Setting/SettingFixture.h"

#include "App/Walk/WalkSignIn.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIWindow.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Setting/TRAssociation.h"
#include "ViewController/Setting/TRAssociationCollectionViewCell.h"
#include "ViewController/Setting/TRAssociationTableViewCell.h"
#include "ViewController/Setting/TRAssociationViewController.h"
#include "ViewController/Setting/TRFeedbackViewController.h"
#include "ViewController/Setting/TRHistoryCell.h"
#include "ViewController/Setting/TRHistoryDetailViewController.h"
#include "ViewController/Setting/TRHistoryViewController.h"
#include "ViewController/Setting/TRSettingAboutViewController.h"
#include "Widgets/HDProgressHUD.h"

#include <array>
#include <cmath>

namespace {

// Without TARVO_SOURCE_DIR the path starts at ".", so the recorded pictures are then found only
// when the tests run from the source root. For "history-rows" that gives
// "./Tests/ViewController/Setting/References/history-rows.png".
std::string referencePath(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/ViewController/Setting/References/" + name + ".png";
}

// A colour's channels as 0...255 integers.
std::array<int, 3> channels(const std::shared_ptr<UIColor>& colour)
{
    CGFloat r = 0, g = 0, b = 0, a = 0;
    // A missing colour, or one that cannot give its channels, becomes three times -1. No real
    // channel has that value, so a comparison fails instead of passing as black.
    if (!colour || !colour->getRed(&r, &g, &b, &a))
        return { -1, -1, -1 };
    // Rounding matters here: a channel stored as 49/255 may come back as slightly less than 49
    // after the multiplication, and plain truncation would then give 48.
    return { int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255)) };
}

// The userFace value is text but no web address, so a tile built from this entry has no picture of
// its own. The five-tile test relies on that when it expects the default avatar.
Value member(const std::string& name, const std::string& identity)
{
    return Value::makeDictionary({ { "name", name }, { "identity", identity }, { "userFace", "not a url" } });
}

// Names count from 1: two members of "副会长" are "副会长1" and "副会长2". A count of 0 gives an empty
// array rather than a null value, so the title can still be a key of the chart.
Value members(int count, const std::string& identity)
{
    Value list = Value::makeArray();
    for (int n = 0; n < count; ++n)
        list.append(member(identity + std::to_string(n + 1), identity));
    return list;
}

// The index is taken as a Value so that the order cases can pass a number, a numeric text, a text
// that is no number, or null.
Value orderEntry(const std::string& name, Value index) { return Value::makeDictionary({ { "name", name }, { "index", index } }); }

class SettingPages : public SettingFixture {
protected:
    void SetUp() override
    {
        SettingFixture::SetUp();
        ASSERT_TRUE(walkSignIn(standIn()).ok());
        // The about pages keep their last text under these two keys. An entry left by an earlier
        // test would make the first opening without a network show that text instead of the empty
        // one.
        NSUserDefaults::standardUserDefaults()->removeObjectForKey("TRAboutTarvoKey");
        NSUserDefaults::standardUserDefaults()->removeObjectForKey("TRAboutSystemKey");
        // The plain root controller is what leave() pops back to, and what the feedback tests look
        // for on top once the form has closed itself.
        navigation = UINavigationController::withRootViewController(UIViewController::make());
        driver.setRootViewController(navigation);
        driver.settle();
    }

    // Pushes the page and lets whatever it asked for come back.
    template <typename T>
    std::shared_ptr<T> open(const std::shared_ptr<T>& page)
    {
        navigation->pushViewController(page, false);
        driver.settle();
        // This is an expectation and not an assertion, because the function has to return the
        // page. A test therefore goes on after a failure here and may report further ones.
        EXPECT_TRUE(quiet());
        driver.advance(1);
        driver.settle();
        return page;
    }
    void leave()
    {
        navigation->popToRootViewControllerAnimated(false);
        driver.settle();
        // Pages opened without the service leave an alert on screen, and popping the page does not
        // answer it. Dismissing the alerts here keeps them out of the next case of a loop.
        for (auto& alert : UIAlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0, false);
        driver.settle();
    }
    // The chart once both replies are in (the chart is asked for only after the order's reply).
    std::shared_ptr<TRAssociationViewController> openChart()
    {
        auto screen = open(TRAssociationViewController::make());
        // An empty section list counts as not yet loaded, so this helper suits only replies that
        // give at least one section. A test whose order request fails uses open() instead, since
        // the wait here would run into the hang guard.
        EXPECT_TRUE(driver.pumpUntil([&] { return !screen->sections().empty(); }, hangGuardSeconds));
        driver.settle();
        return screen;
    }
    std::shared_ptr<UIView> firstWindow() const { return UIApplication::sharedApplication()->windows().front(); }

    std::shared_ptr<UINavigationController> navigation;
};

// ---- About ----

std::shared_ptr<TRSettingAboutViewController> aboutPage(int kind)
{
    auto page = TRSettingAboutViewController::make();
    // Kind 1 is the association's page and kind 2 the software's. Kind and title are set before
    // the page is pushed, so both are in place when it comes on screen.
    page->setAboutType(kind);
    page->setViewControllerTitle(kind == 1 ? "关于泰沃商会" : "关于软件");
    return page;
}

std::string shownText(const std::shared_ptr<TRSettingAboutViewController>& page)
{
    // The page holds its label weakly. A label that is gone and one without attributed text both
    // give the empty string, so an empty result does not tell these cases apart.
    auto label = page->contentLabel.lock();
    return label && label->attributedText() ? label->attributedText()->string() : "";
}

// Each kind goes through four openings whose order matters: service down with no kept text,
// service up, service down with a kept text, and a reply that is no text. The last two compare
// with the entry the second one stored.
TEST_F(SettingPages, AboutPagesKeepTheirLastTextPerKindAndShowItWhenTheServiceIsDown)
{
    const std::string host = TRAssociationWebHost;
    struct Case {
        int kind;
        const char* path;
        const char* key;
        const char* otherKey;
        std::string emptyText; // what the first opening without a network shows
        std::function<std::string(const std::string&)> shown; // the page's text for a service text
    };
    // Kind 1 adds a blank line and the host to whatever text it has, even to none, so a service
    // text "abc" shows as "abc", an empty line and the host. Kind 2 shows the text unchanged and
    // is empty when it has none.
    const Case cases[] = {
        { 1, "/app/sys/aboutTarvo", "TRAboutTarvoKey", "TRAboutSystemKey", "\n\n" + host, [&](const std::string& t) { return t + "\n\n" + host; } },
        { 2, "/app/sys/aboutSystem", "TRAboutSystemKey", "TRAboutTarvoKey", "", [](const std::string& t) { return t; } },
    };
    auto defaults = NSUserDefaults::standardUserDefaults();
    for (auto& c : cases) {
        SCOPED_TRACE(c.kind);
        DevServerFault dropped;
        dropped.dropConnection = true;

        // First opening without the service: the alert, and only what the page adds itself.
        standIn().setFault(c.path, dropped);
        // The log is cleared before every opening whose alerts are checked. The comparison is with
        // the whole list, so an alert left from the previous kind would fail it, as would a second
        // alert from this opening.
        UIAlertView::clearLog();
        auto first = open(aboutPage(c.kind));
        EXPECT_EQ(alertMessages(), std::vector<std::string> { "网络不可用，请求失败" });
        EXPECT_EQ(shownText(first), c.emptyText);
        // The constraint has to follow the label's own height for the short or empty text too, not
        // only once a service text has arrived.
        EXPECT_EQ(first->contentHeightConstraint->constant(), first->contentLabel.lock()->frame().size.height);
        leave();

        // With the service: its text, kept under the kind's own key only.
        standIn().clearFaults();
        // For kind 1 the other entry is still absent, while for kind 2 it holds what the first
        // pass stored. Comparing before and after therefore catches a stray new entry as well as
        // an overwritten one.
        Value otherBefore = defaults->objectForKey(c.otherKey);
        auto second = open(aboutPage(c.kind));
        auto stored = defaults->stringForKey(c.key);
        // The value is dereferenced from here on, also by the third and fourth openings, so the
        // test has to stop if nothing was stored.
        ASSERT_TRUE(stored.has_value());
        EXPECT_FALSE(stored->empty());
        // The entry holds the service's text alone, and the host is added on display. Were the
        // host stored as well, c.shown would add it a second time and the comparison would fail.
        EXPECT_EQ(shownText(second), c.shown(*stored));
        EXPECT_GT(second->contentHeightConstraint->constant(), 20);
        EXPECT_EQ(defaults->objectForKey(c.otherKey), otherBefore) << "the kinds never share an entry";
        leave();

        // Second opening without the service: the kept text, then the alert.
        standIn().setFault(c.path, dropped);
        UIAlertView::clearLog();
        auto third = open(aboutPage(c.kind));
        EXPECT_EQ(shownText(third), c.shown(*stored));
        EXPECT_EQ(alertMessages(), std::vector<std::string> { "网络不可用，请求失败" });
        leave();

        // A body that is no text changes neither the page nor the cache.
        standIn().clearFaults();
        // A number is a reply that arrives properly but cannot be shown. The request itself
        // succeeds, so no alert is expected, and the text kept by the second opening must still be
        // on the page and in the defaults.
        standIn().setReplyBody(c.path, Value(42));
        UIAlertView::clearLog();
        auto fourth = open(aboutPage(c.kind));
        EXPECT_EQ(shownText(fourth), c.shown(*stored));
        EXPECT_EQ(defaults->stringForKey(c.key), stored);
        EXPECT_TRUE(alertMessages().empty());
        leave();
        standIn().clearFaults();
    }
}

TEST_F(SettingPages, TheAssociationsHostIsALinkThatOpensInTheBrowser)
{
    auto page = open(aboutPage(1));
    auto label = page->contentLabel.lock();
    ASSERT_NE(label, nullptr);
    const std::string url = std::string("http://") + TRAssociationWebHost;
    std::shared_ptr<NSTextCheckingResult> hostLink;
    for (auto& link : label->links())
        if (link->URL() == url)
            hostLink = link;
    ASSERT_NE(hostLink, nullptr);
    std::string text = label->attributedText()->string();
    // The link's range counts UTF-16 units but the string holds UTF-8 bytes. A Chinese character
    // is one unit and three bytes, so cutting the byte string with this range would take the wrong
    // piece.
    auto utf16 = NSStringToUTF16(text);
    EXPECT_EQ(NSStringFromUTF16(utf16.substr(hostLink->range().location, hostLink->range().length)), TRAssociationWebHost);

    // Web links open; other schemes and malformed addresses do not.
    struct Case {
        std::string url;
        bool opens;
    };
    const Case cases[] = { { url, true }, { "https://www.example.cn/a", true }, { "tel:13812345678", false }, { "http://exa mple.cn", false } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The list of opened addresses grows over the cases, so each case is measured against its
        // own starting size: one more for a web link, no more for "tel:" or for the address with a
        // space in it.
        size_t before = UIApplication::sharedApplication()->openedURLs().size();
        // The delegate is called directly instead of tapping the label, so addresses that do not
        // occur in the page's text can be tried as well.
        label->delegate()->attributedLabelDidSelectLinkWithURL(label.get(), c.url);
        auto opened = UIApplication::sharedApplication()->openedURLs();
        EXPECT_EQ(opened.size(), before + (c.opens ? 1 : 0));
        // The size is checked again because the expectation above does not stop the test, and
        // back() on an empty list is undefined.
        if (c.opens && opened.size() > before) {
            EXPECT_EQ(opened.back(), c.url);
        }
    }
}

// ---- Feedback ----

class FeedbackPage : public SettingPages {
protected:
    std::shared_ptr<TRFeedbackViewController> openForm()
    {
        auto form = open(TRFeedbackViewController::make());
        // The fixture holds the text view strongly from here on. A test that needs the form and
        // its views gone must reset this member first, as the leaving test does.
        text = form->textView.lock();
        return form;
    }
    std::vector<std::string> sent()
    {
        std::vector<std::string> bodies;
        for (auto& r : standIn().requests())
            if (r.path == "/app/sys/feedback")
                bodies.push_back(r.body);
        return bodies;
    }
    std::shared_ptr<UITextView> text;
};

TEST_F(FeedbackPage, EmptySendsNothingAndLineBreaksAreRefused)
{
    auto form = openForm();
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(form->placeholderLabel()->isHidden());
    EXPECT_EQ(form->placeholderLabel()->text(), "感谢您的意见反馈……");

    size_t before = sent().size();
    ASSERT_TRUE(driver.tap(form->submitButton.lock()));
    // The request is null both when none was made and when one has ended, so this wait proves
    // nothing by itself. The unchanged number of sent bodies below is what shows that nothing went
    // out.
    ASSERT_TRUE(driver.pumpUntil([&] { return form->req() == nullptr; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(sent().size(), before) << "an empty text sends nothing";
    EXPECT_EQ(HDProgressHUD::HUDForView(form->view()), nullptr);

    ASSERT_TRUE(driver.tap(text));
    ASSERT_TRUE(text->isFirstResponder());
    ASSERT_TRUE(driver.type("活动很好"));
    EXPECT_TRUE(form->placeholderLabel()->isHidden());
    driver.pressReturn();
    EXPECT_EQ(text->text(), "活动很好") << "return adds no line break";
    EXPECT_FALSE(text->isFirstResponder()) << "return closes the keyboard";

    ASSERT_TRUE(driver.tap(text));
    // The pasted text has a break between two otherwise valid lines. The old text must stay
    // exactly as it was, so neither "第二行" nor the part after the break may be added.
    driver.paste("第二行\n第三行");
    EXPECT_EQ(text->text(), "活动很好") << "a paste with a line break is refused whole";

    // Emptied again: the hint comes back when editing ends.
    EXPECT_FALSE(text->isFirstResponder()) << "the refused paste closed the keyboard";
    ASSERT_TRUE(driver.tap(text));
    // "活动很好" has four characters, so four deletions empty the field.
    driver.deleteBackward(4);
    EXPECT_FALSE(text->hasText());
    text->resignFirstResponder();
    EXPECT_FALSE(form->placeholderLabel()->isHidden());
}

TEST_F(FeedbackPage, ASentTextReachesTheServiceByteForByteAndTheFormCloses)
{
    auto form = openForm();
    // The text mixes full-width punctuation, a check mark and an accented letter. The body is
    // later compared with this same UTF-8 string, so any escaping, re-encoding or wrapping on the
    // way would show.
    const std::string words = "建议：活动提前一周通知 ✓ café";
    ASSERT_TRUE(driver.tap(text));
    ASSERT_TRUE(driver.type(words));
    size_t before = sent().size();
    // The answer may come back within the tap itself; the request still out is the leaving test's.
    ASSERT_TRUE(driver.tap(form->submitButton.lock()));
    ASSERT_TRUE(driver.pumpUntil([&] { return form->req() == nullptr; }, hangGuardSeconds));
    // The end of the request and the closing of the form are waited for separately, as the form
    // may still be on top at the moment its request is dropped.
    EXPECT_TRUE(driver.pumpUntil([&] { return navigation->topViewController() == navigation->viewControllers().front(); }, hangGuardSeconds))
        << "the form closed itself";
    ASSERT_TRUE(quiet());
    // This has to stop the test on a mismatch, because back() below needs a list that is not
    // empty.
    ASSERT_EQ(sent().size(), before + 1) << "one request for one tap";
    EXPECT_EQ(sent().back(), words);
    EXPECT_EQ(form->req(), nullptr);
    driver.advance(1);
    driver.settle();
    // The local pointer keeps the form alive after it has left the navigation stack, so its view
    // can still be searched for a leftover hint.
    EXPECT_EQ(HDProgressHUD::HUDForView(form->view()), nullptr) << "the sending hint went with the answer";
    EXPECT_TRUE(alertMessages().empty());
}

TEST_F(FeedbackPage, AFailureKeepsTheTextAndASecondTapSendsItAgain)
{
    auto form = openForm();
    DevServerFault refused;
    refused.httpStatus = 500;
    // The refusal is limited to one request, so the second tap reaches a working service without
    // the test clearing the fault in between.
    refused.times = 1;
    standIn().setFault("/app/sys/feedback", refused);
    ASSERT_TRUE(driver.tap(text));
    ASSERT_TRUE(driver.type("再试一次"));
    size_t before = sent().size();
    ASSERT_TRUE(driver.tap(form->submitButton.lock()));
    ASSERT_TRUE(driver.pumpUntil([&] { return form->req() == nullptr; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.advance(1);
    driver.settle();
    // A refused feedback has its own message, different from the one the about and history pages
    // show when their request fails.
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "网络不可用，反馈失败!" });
    EXPECT_EQ(text->text(), "再试一次");
    EXPECT_EQ(form->req(), nullptr);
    EXPECT_EQ(HDProgressHUD::HUDForView(form->view()), nullptr);
    EXPECT_EQ(navigation->topViewController(), form);
    driver.tapAlertButton("确定");

    ASSERT_TRUE(driver.tap(form->submitButton.lock()));
    // The form closes once the service's answer has come back, however long that takes.
    EXPECT_TRUE(driver.pumpUntil([&] { return navigation->topViewController() == navigation->viewControllers().front(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(sent().size(), before + 2) << "a new request for the second tap";
}

TEST_F(FeedbackPage, LeavingWhileSendingReachesNoFreedScreen)
{
    // Declared outside the block so that the request outlives the form. Its delegate can then be
    // looked at after the form is gone.
    std::shared_ptr<TRFeedbackRequest> inFlight;
    {
        auto form = openForm();
        DevServerFault slow;
        // The delay keeps the answer out while the form is being left. Without it the request
        // could end within the tap, and the assertion that it is still in flight would fail.
        slow.delayMilliseconds = 300;
        standIn().setFault("/app/sys/feedback", slow);
        ASSERT_TRUE(driver.tap(text));
        ASSERT_TRUE(driver.type("中途离开"));
        ASSERT_TRUE(driver.tap(form->submitButton.lock()));
        inFlight = form->req();
        ASSERT_NE(inFlight, nullptr);
        form->back();
        driver.advance(1);
        driver.settle();
        // The text view is the last thing the fixture holds of this form. It is released before
        // the block ends, where the local pointer to the form goes as well.
        text.reset();
    }
    EXPECT_EQ(inFlight->delegate(), nullptr) << "the form cleared its request's delegate as it went";
    // The delayed answer arrives at the latest during this wait, when there is no delegate left to
    // call. The test then checks that it raised no alert.
    ASSERT_TRUE(quiet());
    driver.settle();
    EXPECT_TRUE(alertMessages().empty());
}

// ---- Organisation chart ----

TEST_F(SettingPages, OrganisationCardsFollowTheOrderThenTheChartsOtherTitles)
{
    // Each case runs the two static steps on made-up replies without opening a page. The second
    // half of the test sends one order and one chart through the real screen.
    struct Case {
        const char* name;
        Value order;
        std::vector<std::string> chartTitles;
        std::vector<std::string> sections;
    };
    // Entries keep the order they are written in, which may differ from their index. The first
    // case lists "理事" with index 3 in front and still expects it last.
    auto order = [](std::initializer_list<std::pair<const char*, Value>> entries) {
        Value list = Value::makeArray();
        for (auto& [name, index] : entries)
            list.append(orderEntry(name, index));
        return list;
    };
    // Titles come sorted by index, and only those the chart has. "10", "2" and 3 sort as numbers:
    // 2, 3, 10. Entries without a usable index follow in reply order, so "理事" stays before "会长".
    // Titles the order lacks come after that, and in these cases their sequence is that of their
    // first characters' code points: "会" U+4F1A, "理" U+7406, "监" U+76D1. "会员" is dropped wherever
    // it occurs.
    const Case cases[] = {
        { "the same titles", order({ { "理事", 3 }, { "会长", 0 }, { "副会长", 1 } }), { "会长", "副会长", "理事" }, { "会长", "副会长", "理事" } },
        { "more in the chart", order({ { "会长", 0 } }), { "会长", "监事", "理事" }, { "会长", "理事", "监事" } },
        { "fewer in the chart", order({ { "会长", 0 }, { "副会长", 1 }, { "秘书长", 2 } }), { "秘书长" }, { "秘书长" } },
        { "other titles", order({ { "顾问", 0 } }), { "会长" }, { "会长" } },
        { "members never", order({ { "会员", 0 }, { "会长", 1 } }), { "会员", "会长" }, { "会长" } },
        { "numeric text", order({ { "理事", "10" }, { "会长", "2" }, { "副会长", 3 } }), { "会长", "副会长", "理事" }, { "会长", "副会长", "理事" } },
        { "unusable index last", order({ { "理事", Value() }, { "会长", "二" }, { "副会长", 5 } }), { "会长", "副会长", "理事" },
            { "副会长", "理事", "会长" } },
        { "no order", Value(), { "理事", "会长" }, { "会长", "理事" } },
        { "no chart", order({ { "会长", 0 } }), {}, {} },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value chart = Value::makeDictionary();
        for (auto& title : c.chartTitles)
            chart.set(title, members(1, title));
        auto titles = TRAssociationViewController::titleOrderFromReply(c.order);
        // A case without chart titles passes a null value instead of an empty dictionary, so it
        // covers a chart that is missing altogether.
        EXPECT_EQ(TRAssociationViewController::sectionTitles(titles, c.chartTitles.empty() ? Value() : chart), c.sections);
    }

    // On screen, with a chart that holds a title the order lacks.
    standIn().setReplyBody("/app/association/organizationOrder", order({ { "副会长", "1" }, { "会员", 2 }, { "会长", 0 } }));
    Value chart = Value::makeDictionary({ { "会长", members(1, "会长") }, { "副会长", members(2, "副会长") }, { "会员", members(9, "会员") },
        { "顾问", members(1, "顾问") } });
    standIn().setReplyBody("/app/association/organization", chart);
    auto screen = openChart();
    EXPECT_EQ(screen->titleOrder(), (std::vector<std::string> { "会长", "副会长" }));
    EXPECT_EQ(screen->sections(), (std::vector<std::string> { "会长", "副会长", "顾问" }));
    EXPECT_FALSE(screen->members()["会员"].isArray()) << "ordinary members are dropped from the chart";
    auto table = screen->tableView.lock();
    // The third section is read by index below, so the count is asserted first. Section 2 is "顾问",
    // the title that only the chart has.
    ASSERT_EQ(table->numberOfSections(), 3);
    auto header = table->headerViewForSection(2);
    ASSERT_NE(header, nullptr);
    EXPECT_NE(driver.find<UILabel>([](UILabel& l) { return l.text() == "顾问"; }, header), nullptr);
}

TEST_F(SettingPages, OrganisationCardsGrowByRowsOfFourAndTilesKeepWhatIsNotText)
{
    struct Case {
        int count;
        CGFloat height;
    };
    // A card is 110 high for up to four members, and each further row of four adds 104. Five
    // members need two rows, 110 + 104 = 214, and nine need three, 318. An empty card keeps the
    // height of one row.
    const Case cases[] = { { 0, 110 }, { 4, 110 }, { 5, 214 }, { 8, 214 }, { 9, 318 } };
    Value order = Value::makeArray();
    Value chart = Value::makeDictionary();
    int index = 0;
    for (auto& c : cases) {
        // The count is part of the title, which keeps the dictionary keys distinct. The rising
        // index puts the cards in the order of the cases, so section k below belongs to cases[k].
        std::string title = "职位" + std::to_string(c.count);
        order.append(orderEntry(title, index++));
        chart.set(title, members(c.count, title));
    }
    // A list that is no array is an empty card; a tile whose fields are not text keeps its labels.
    order.append(orderEntry("空", index++));
    chart.set("空", "not a list");
    order.append(orderEntry("杂", index++));
    chart.set("杂", Value::makeArray({ Value::makeDictionary({ { "name", 7 }, { "identity", Value::null() }, { "userFace", 3 } }) }));
    standIn().setReplyBody("/app/association/organizationOrder", order);
    standIn().setReplyBody("/app/association/organization", chart);
    auto screen = openChart();
    auto table = screen->tableView.lock();
    // The two extra sections are the list that is no array and the tile with the wrong field
    // types. On a mismatch the message prints the number of titles, the chart and the first alert.
    ASSERT_EQ(table->numberOfSections(), long(std::size(cases)) + 2) << screen->titleOrder().size() << " " << screen->members().description() << " " << (alertMessages().empty() ? "" : alertMessages()[0]);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].count);
        EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, long(k))).size.height, cases[k].height);
        EXPECT_EQ(TRAssociationTableViewCell::heightForMemberCount(cases[k].count), cases[k].height);
    }
    // The index just past the cases is the section "空", whose value is a text. It gets the height
    // of an empty card.
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, long(std::size(cases)))).size.height, 110);

    auto tile = UINib::firstObject<TRAssociationCollectionViewCell>(UINib::loadNibNamed("TRAssociationCollectionViewCell", nullptr));
    ASSERT_NE(tile, nullptr);
    // The tile is filled with proper texts first, so that the second update has something to keep.
    // A fresh tile could not show whether wrong fields leave the labels alone.
    tile->userDict = member("王勇", "理事");
    tile->updateCellContent();
    tile->userDict = chart["杂"][0];
    tile->updateCellContent();
    EXPECT_EQ(tile->userNameLabel.lock()->text(), "王勇");
    EXPECT_EQ(tile->userTitleLabel.lock()->text(), "理事");
    EXPECT_EQ(tile->avatarImageView.lock()->image(), tile->avatarImageView.lock()->placeholderImage());
}

TEST_F(SettingPages, AFailedOrderShowsTheAlertAndAsksForNoChart)
{
    DevServerFault refused;
    // This sets the code and not the HTTP status, and the page answers with "服务器不可用". The failed
    // HTTP status in the history test gives "网络不可用" instead.
    refused.code = 500;
    standIn().setFault("/app/association/organizationOrder", refused);
    size_t charts = requestsTo("/app/association/organization");
    auto screen = open(TRAssociationViewController::make());
    ASSERT_TRUE(driver.pumpUntil([&] { return !UIAlertView::log().empty(); }, hangGuardSeconds));
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "服务器不可用，请求失败" });
    EXPECT_EQ(requestsTo("/app/association/organization"), charts) << "no retry, no chart";
    EXPECT_EQ(screen->tableView.lock()->numberOfSections(), 0);
}

// ---- History ----

Value historyEntries(int count)
{
    Value list = Value::makeArray();
    // Times are in milliseconds, starting at noon UTC on 15 January 2010. The factor n is widened
    // to 64 bits first, because 40 * 86400000 is 3456000000 and already too large for a 32-bit
    // int.
    for (int n = 0; n < count; ++n)
        list.append(Value::makeDictionary({ { "title", "大事记" + std::to_string(n + 1) },
            { "time", int64_t(1263556800000) + int64_t(n) * 40 * 86400000 }, // from mid-January 2010, every 40 days
            { "content", "<p>第" + std::to_string(n + 1) + "条</p>" } }));
    return list;
}

// The title's label has room for two lines of a long title: it wraps instead of ending in "…".
TEST_F(SettingPages, ALongHistoryTitleWrapsToTwoLines)
{
    auto cell = UINib::firstObject<TRHistoryCell>(UINib::loadNibNamed("TRHistoryCell", nullptr));
    ASSERT_TRUE(cell);
    // The cell takes a date made from seconds, here the same moment as the first entry of
    // historyEntries(), whose value is a thousand times larger.
    cell->historyDate = Date::fromTimeIntervalSince1970(1263556800);
    cell->historyTitle = "协会第三届会员大会在上海隆重召开，选举产生新一届理事会和监事会";
    cell->updateCellContent();
    auto label = cell->historyTitleLabel.lock();
    CGFloat oneLine = label->font()->lineHeight();
    CGRect used = label->textRectForBounds(label->bounds(), label->numberOfLines());
    // One line would measure about one line height and two about twice that, so the limit of 1.5
    // separates them without depending on rounding.
    EXPECT_GT(used.size.height, 1.5 * oneLine) << "two lines, not one cut short";
    EXPECT_LE(used.size.height, label->bounds().size.height);
}

TEST_F(SettingPages, HistoryAsksForOnePageAndShowsEveryEntryOfTheReplyInOrder)
{
    // Twelve entries are sent although the request asks for ten. The table has to show what came
    // back, not what was asked for.
    standIn().setReplyBody("/app/news/paginate", historyEntries(12));
    standIn().clearRequests();
    auto screen = TRHistoryViewController::make();
    // The page is pushed by hand because open() waits for the reply, and the HUD has to be seen
    // before that. It sits on the window, not on the page's own view.
    navigation->pushViewController(screen, false);
    driver.settle();
    EXPECT_NE(HDProgressHUD::HUDForView(firstWindow()), nullptr);
    ASSERT_TRUE(quiet());
    driver.advance(1);
    driver.settle();
    EXPECT_EQ(HDProgressHUD::HUDForView(firstWindow()), nullptr);
    auto requests = standIn().requests();
    auto list = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.path == "/app/news/paginate"; });
    ASSERT_NE(list, requests.end());
    // The whole map is compared, so an additional parameter fails the test just as a wrong value
    // does.
    EXPECT_EQ(list->params, (std::map<std::string, std::string> { { "type", "history" }, { "page", "0" }, { "count", "10" } }));

    auto table = screen->tableView.lock();
    ASSERT_EQ(table->numberOfRowsInSection(0), 12) << "every entry of the reply, however many";
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).size.height, 60);
    for (long row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        auto cell = std::dynamic_pointer_cast<TRHistoryCell>(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->historyTitle, "大事记" + std::to_string(row + 1));
        auto expected = row % 2 == 0 ? std::array<int, 3> { 248, 246, 238 } : std::array<int, 3> { 236, 232, 215 };
        EXPECT_EQ(channels(cell->backgroundImageView.lock()->backgroundColor()), expected);
        auto text = cell->historyTitleLabel.lock()->attributedText();
        std::string prefix = TRHistoryCell::datePrefix(cell->historyDate);
        EXPECT_EQ(text.string(), prefix + cell->historyTitle);
        // The length is taken from an attributed string since attribute positions do not count
        // bytes. "2010年01月: " is 10 characters but 14 bytes in UTF-8, and position 10 is the first
        // character of the title.
        long prefixLength = NSAttributedString(prefix).length();
        EXPECT_EQ(channels(NSAttributesForegroundColor(text.attributesAtIndex(0))), (std::array<int, 3> { 183, 42, 42 }));
        EXPECT_EQ(channels(NSAttributesForegroundColor(text.attributesAtIndex(prefixLength))), (std::array<int, 3> { 49, 49, 49 }));
    }
    auto first = std::dynamic_pointer_cast<TRHistoryCell>(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    EXPECT_EQ(TRHistoryCell::datePrefix(first->historyDate), "2010年01月: ");

    // The second entry's page: its month as the title, its HTML in the page frame, exactly.
    ASSERT_TRUE(driver.tap(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0))));
    driver.advance(1);
    driver.settle();
    auto page = std::dynamic_pointer_cast<TRHistoryDetailViewController>(navigation->topViewController());
    ASSERT_NE(page, nullptr);
    // The second entry lies 40 days after 15 January, on 24 February, which gives the month in the
    // title.
    EXPECT_EQ(TRScreenChrome::titleLabel(*page)->text(), "2010年02月");
    EXPECT_EQ(page->webView.lock()->loadedHTML(),
        "<html><head><meta name=\"viewport\" content=\"width=device-width; maximum-scale=1.0; user-scalable=no\">"
        "<style>img{max-width:100%; height:auto; width:auto; padding:3px}</style></head><body><p>第2条</p></body></html>");
    // Back on the list: no second request.
    size_t lists = requestsTo("/app/news/paginate");
    page->back();
    driver.advance(1);
    driver.settle();
    ASSERT_TRUE(quiet());
    EXPECT_EQ(requestsTo("/app/news/paginate"), lists);
}

TEST_F(SettingPages, HistoryWithABodyThatIsNoArrayOrAFailureTakesTheHUDDown)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> alerts;
    };
    // The first two replies arrive properly but have nothing to list, so no alert is expected.
    // Only the refused request raises one. In all three cases the HUD must go and the table stay
    // empty.
    const Case cases[] = {
        { "a dictionary", [] { standIn().setReplyBody("/app/news/paginate", Value::makeDictionary({ { "title", "x" } })); }, {} },
        { "an empty array", [] { standIn().setReplyBody("/app/news/paginate", Value::makeArray()); }, {} },
        { "a refusal", [] {
             DevServerFault refused;
             refused.httpStatus = 500;
             standIn().setFault("/app/news/paginate", refused);
         },
            { "网络不可用，请求失败" } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn().clearFaults();
        // Arranged after clearing, as the refusal is itself a fault and would otherwise be removed
        // before the page asks.
        c.arrange();
        UIAlertView::clearLog();
        auto screen = open(TRHistoryViewController::make());
        // The manager's lists empty before the page's reply step has run on the main queue.
        EXPECT_TRUE(driver.pumpUntil([&] { return HDProgressHUD::HUDForView(firstWindow()) == nullptr; }, hangGuardSeconds));
        driver.settle();
        EXPECT_EQ(alertMessages(), c.alerts);
        EXPECT_EQ(screen->tableView.lock()->numberOfRowsInSection(0), 0);
        leave();
    }
}

} // namespace

// ---- Reference pictures ----

namespace {

TEST_F(SettingPages, AnOrganisationCardOfFiveTilesLooksAsRecorded)
{
    Value order = Value::makeArray({ orderEntry("顾问", 0) });
    Value chart = Value::makeDictionary({ { "顾问", members(5, "顾问") } });
    standIn().setReplyBody("/app/association/organizationOrder", order);
    standIn().setReplyBody("/app/association/organization", chart);
    auto screen = openChart();
    auto table = screen->tableView.lock();
    ASSERT_EQ(table->numberOfSections(), 1);
    auto card = std::dynamic_pointer_cast<TRAssociationTableViewCell>(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    ASSERT_NE(card, nullptr);
    // The images are checked by name before the picture is compared, so a wrong background is
    // reported as such and not only as a difference in the picture.
    EXPECT_EQ(card->backgroundImageView.lock()->image()->name(), "bg_paper_card_content");
    EXPECT_EQ(card->backgroundImageView.lock()->image()->capInsets().top, 12);
    auto tiles = driver.findAll<TRAssociationCollectionViewCell>(card);
    // Five tiles are one more than a row holds, so the recorded card shows a full row and the
    // start of a second.
    ASSERT_EQ(tiles.size(), 5u);
    EXPECT_EQ(tiles[0]->avatarBackgroundImageView.lock()->image()->name(), "bg_paper_card");
    EXPECT_EQ(tiles[0]->avatarImageView.lock()->image()->name(), "button_avatar_default");
    // The header, the card and the footer of the one section read as one card on the paper.
    EXPECT_EQ(driver.compareWithReference(referencePath("organisation-card-five"), screen->view(), 2), "");
}

TEST_F(SettingPages, HistoryRowsAlternateAsRecorded)
{
    standIn().setReplyBody("/app/news/paginate", historyEntries(5));
    auto screen = open(TRHistoryViewController::make());
    // Asserted first, so that a list which did not load fails here and is not compared with the
    // picture.
    ASSERT_EQ(screen->tableView.lock()->numberOfRowsInSection(0), 5);
    EXPECT_EQ(driver.compareWithReference(referencePath("history-rows"), screen->view(), 2), "");
}

} // namespace
