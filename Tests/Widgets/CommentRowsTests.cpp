// The comment section's rows as a detail screen shows them: news001's comments fetched from the
// stand-in through the real request and stored in the member's store, one row per comment from
// its nib, avatars loaded from the stand-in; the pin button, the section header, the meeting
// title row and the load-more row.
#include "Tests/Support/HangGuard.h"
#include "WidgetsTestSupport.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRGetCommentRequest.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextView.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/NSDate+ReadableString.h"
#include "Widgets/TRCommentCell.h"
#include "Widgets/TRCommentHeaderView.h"
#include "Widgets/TRMeetingCommentTitleCell.h"
#include "Widgets/TRRIImageView.h"
#include "Widgets/TRTopCommentCell.h"
#include "Widgets/TRWidgetImages.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace widgets_test;

namespace {
// Google Test takes ownership of the environment and runs its set-up and tear-down around the
// whole test program. The pointer is there so that the registration happens while statics are
// initialised, before main starts the tests; nothing reads it afterwards.
const auto* const stopTheServiceForComments = ::testing::AddGlobalTestEnvironment(new StopTheService);

// The thread screen: asks for a topic's comments, stores them and shows one row per comment.
class ThreadScreen final : public Object, public TRGetCommentRequestDelegate, public UITableViewDataSource, public UITableViewDelegate,
                           public TRCommentCellDelegate {
public:
    // The constructor is private, so each screen is owned by a shared_ptr from birth. load() and
    // the cell builder call shared_from_this(), which needs such an owner; a screen on the stack
    // would have none. make_shared can't reach a private constructor, hence the plain new.
    static std::shared_ptr<ThreadScreen> make() { return std::shared_ptr<ThreadScreen>(new ThreadScreen()); }

    // Only starts the fetch and returns. The answer comes later through one of the two delegate
    // calls below, so a caller has to pump until hasReply() is true and then call store(). Nothing
    // is stored by the fetch itself.
    void load(const std::string& topic, int count)
    {
        auto request = TRGetCommentRequest::make();
        request->setTopicID(topic);
        request->setTopicType(0);
        request->setPage(0);
        request->setCount(count);
        // shared_from_this() hands back the pointer by its own base class, and the delegate
        // interface is another base of the same object, so the cast has to cross over at run time.
        // A null result would leave the request without anyone to answer to.
        request->setDelegate(std::dynamic_pointer_cast<TRURLRequestDelegate>(shared_from_this()));
        // Kept so that a test can wait for the request to settle before the screen goes away.
        requests.push_back(request);
        TRSessionManager::defaultManager()->addURLRequest(request);
    }
    // On the session manager's queue: keep the reply for the main thread.
    void trGetCommentRequestDidReceiveJsonObject(TRGetCommentRequest&, const Value& json) override
    {
        std::lock_guard lock(replyLock);
        reply = json;
    }
    // A failed fetch leaves an empty array, not a missing value. That makes hasReply() true, so
    // the waiting test goes on at once and fails on the number of comments instead of sitting out
    // the hang guard.
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override
    {
        std::lock_guard lock(replyLock);
        reply = Value::makeArray();
        return true;
    }
    bool hasReply()
    {
        std::lock_guard lock(replyLock);
        // A missing value means that no answer has come yet; an empty array counts as an answer.
        return !reply.isMissing();
    }
    // On the main thread: into the member's store, newest first as the service sends them.
    void store()
    {
        auto center = TRDataCenter::mainCenter();
        // Held for the whole loop, because items points into reply and the session manager's queue
        // may write there. A reply that is not an array stores nothing, and a record that yields
        // no comment is skipped, so comments can be shorter than the reply.
        std::lock_guard lock(replyLock);
        if (auto* items = reply.array())
            for (auto& item : *items)
                if (auto comment = center->newCommentWithJsonObject(item))
                    comments.push_back(comment);
        // One save for the whole batch, after the last comment has been made.
        center->saveContext();
    }

    long tableViewNumberOfRowsInSection(UITableView*, long) override { return long(comments.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override
    {
        // The cast result is used unchecked, so the table must have the TRCommentCell nib
        // registered under this very identifier before it asks for a row.
        auto cell = std::dynamic_pointer_cast<TRCommentCell>(table->dequeueReusableCellWithIdentifier("TRCommentCell", indexPath));
        cell->setComment(comments[size_t(indexPath.row)]);
        // Two steps: down from the common base to the screen, then up to the one delegate
        // interface the cell wants. The first step is a static cast and relies on this object
        // being a ThreadScreen, which the final class guarantees.
        cell->setDelegate(std::static_pointer_cast<TRCommentCellDelegate>(std::static_pointer_cast<ThreadScreen>(shared_from_this())));
        // Row 0 alone offers the pin button. It is set on every row, since a dequeued cell may
        // still carry the setting of the row it showed before.
        cell->setEnableSticky(indexPath.row == 0);
        cell->setIsSticky(false);
        // Comes after the comment has been set: it fills the labels and sizes the text from it,
        // and cellHeight() is read only after this call.
        cell->showLayout();
        return cell;
    }
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override
    {
        // Builds and lays out a complete row just to measure it, so the height comes from the same
        // text and the same code as the visible row. A height query therefore dequeues a cell and
        // sets its delegate as well.
        return std::dynamic_pointer_cast<TRCommentCell>(tableViewCellForRowAtIndexPath(table, indexPath))->cellHeight();
    }
    void trCommentCellDidMakeSticky(TRCommentCell*) override { ++made; }
    void trCommentCellDidCancelSticky(TRCommentCell*) override { ++cancelled; }

    std::vector<std::shared_ptr<TRURLRequest>> requests;
    std::vector<std::shared_ptr<Comment>> comments;
    std::mutex replyLock;
    // Shared between the session manager's queue and the main thread; touch it only with replyLock
    // held. The comments list needs no lock, as store() and the table calls run on the main
    // thread.
    Value reply;
    int made { 0 };
    int cancelled { 0 };

private:
    ThreadScreen() = default;
};

// Counts both outcomes of an avatar load, so that a test can wait for whichever comes first and
// then check that it was the right one.
class Avatars : public TRRIImageViewDelegate {
public:
    void imageViewLoadedImage(TRRIImageView*) override { ++loaded; }
    void imageViewFailedToLoadImageError(TRRIImageView*, const Error&) override { ++failed; }
    int loaded { 0 };
    int failed { 0 };
};

class CommentRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        server();
        registerInterfaceFiles();
    }
    std::shared_ptr<TRCommentCell> cellFromNib()
    {
        auto cell = UINib::lastObject<TRCommentCell>(UINib::loadNibNamed("TRCommentCell", nullptr));
        // A fatal assertion can't be used in a function that returns a value, so a failed load is
        // reported here and the null cell still goes back to the caller.
        EXPECT_TRUE(cell);
        return cell;
    }
    // A stored comment made from a record as the service sends it.
    std::shared_ptr<Comment> comment(const std::string& id, const std::string& text, Value answeredID, Value answeredName,
        const std::string& face = "")
    {
        Value json = Value::makeDictionary({ { "_id", Value(id) }, { "content", Value(text) }, { "addTime", Value(int64_t(1700000000000)) },
            { "commentUserId", Value("u002") },
            { "commentUserInfo",
                Value::makeDictionary({ { "name", Value("李娜") }, { "userId", Value("u002") }, { "userFace", Value(face) } }) } });
        // The two fields are added independently, so a test can build a record with an id but no
        // name or the other way round. A missing argument leaves the key out altogether, while an
        // empty string writes the key with an empty value; the reply cases below use both forms.
        if (!answeredID.isMissing())
            json.set("commentedUserId", answeredID);
        if (!answeredName.isMissing())
            json.set("commentedUserInfo", Value::makeDictionary({ { "name", answeredName }, { "userId", Value("u003") } }));
        return TRDataCenter::mainCenter()->newCommentWithJsonObject(json);
    }

    UITestDriver driver { { 320, 480 } };
};
}

TEST_F(CommentRows, ANewsThreadFromTheStandIn)
{
    auto screen = ThreadScreen::make();
    screen->load("news001", 30);
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->hasReply(); }, hangGuardSeconds));
    screen->store();
    // Up to 30 were asked for; at least 25 must have come and been turned into comments. This is
    // also where a failed fetch shows, with a size of 0.
    ASSERT_GE(screen->comments.size(), 25u);

    auto table = UITableView::make({ { 0, 0 }, { 320, 480 } });
    // Must come before reloadData(), because the data source dequeues by this identifier without a
    // fallback.
    table->registerNib(UINib::nibWithNibName("TRCommentCell"), "TRCommentCell");
    table->setDataSource(screen);
    table->setDelegate(screen);
    driver.window()->addSubview(table);
    table->reloadData();
    // Forces the layout now, so that the rows exist when visibleCells() is read on the next line,
    // without waiting for a turn of the run loop.
    table->layoutIfNeeded();
    auto cells = table->visibleCells();
    ASSERT_GE(cells.size(), 3u);

    // Each row shows its comment: the author, the time, the text (with the answered member).
    for (auto& visible : cells) {
        auto cell = std::dynamic_pointer_cast<TRCommentCell>(visible);
        ASSERT_TRUE(cell);
        // The expected texts come from the comment the cell itself holds, so these checks hold
        // whichever rows are visible. They prove that a row shows its own comment, not that the
        // rows are in a given order.
        auto& c = cell->comment();
        EXPECT_EQ(cell->userNameLabel()->text(), c->commentUserInfo()->name().stringValue());
        EXPECT_EQ(cell->timeLabel()->text(), readableStringWithFormat(*c->addTime().date(), "MM-dd HH:mm"));
        std::string content = c->content().stringValue();
        // All three must hold: a non-empty id of the answered member, a record for that member,
        // and a non-empty name in it. Otherwise the plain content is expected, without the reply
        // prefix. The record is tested for null before its name is read.
        bool reply = !c->commentedUserID().stringValue().empty() && c->commentedUserInfo()
            && !c->commentedUserInfo()->name().stringValue().empty();
        EXPECT_EQ(cell->contentTextView()->text(), reply ? "回复" + c->commentedUserInfo()->name().stringValue() + ":" + content : content);
        // The row is the text view's height plus a fixed 25 points, so a text 40 points high makes
        // a row of 65.
        EXPECT_EQ(cell->cellHeight(), cell->contentTextView()->frame().size.height + 25);
    }

    // The avatars come from the stand-in and replace the placeholder.
    auto placeholder = TRWidgetImageNamed("button_avatar_default");
    // Ends when no visible row shows the placeholder any more. The comparison is by pointer and
    // relies on TRWidgetImageNamed giving the same image object for the same name. An avatar that
    // failed to load would keep the placeholder and run this into the hang guard.
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            for (auto& visible : cells)
                if (std::dynamic_pointer_cast<TRCommentCell>(visible)->portraitImageView()->image() == placeholder)
                    return false;
            return true;
        },
        hangGuardSeconds));
    auto portrait = std::dynamic_pointer_cast<TRCommentCell>(cells[0])->portraitImageView();
    auto picture = portrait->image()->CGImage();
    // A different image object could still look the same, so the middle pixels are compared too.
    // The middle is taken from each picture's own size, as the two need not be equally large.
    RGBA8 middle = picture->pixelAt(picture->width() / 2, picture->height() / 2);
    RGBA8 placeholderMiddle = placeholder->CGImage()->pixelAt(placeholder->CGImage()->width() / 2, placeholder->CGImage()->height() / 2);
    EXPECT_FALSE(middle == placeholderMiddle);
    EXPECT_EQ(portrait->layer()->cornerRadius(), 11);
    (void)driver.screenshot("comment-rows");

    // The pin button of the first row.
    auto first = std::dynamic_pointer_cast<TRCommentCell>(table->cellForRowAtIndexPath({ 0, 0 }));
    ASSERT_TRUE(first);
    // Visible because the data source enabled it for row 0; the row was set up as not pinned, so
    // the tap has to count as a pin and not as a cancel.
    ASSERT_FALSE(first->stickyButton()->isHidden());
    EXPECT_TRUE(driver.tap(first->stickyButton()));
    EXPECT_EQ(screen->made, 1);
    EXPECT_EQ(screen->cancelled, 0);
    // Lets the fetch come to rest before the screen that serves as its delegate goes out of scope.
    // The result is dropped, so this wait is tidying up and not a check.
    driver.pumpUntil([&] { return requestsSettled(screen->requests); }, hangGuardSeconds);
}

// The reply prefix needs both the id and the name. The first case has both and gets it; each of
// the next two has one of them empty, and the last has neither key in its record. All three must
// show the bare text.
TEST_F(CommentRows, ReplyTextOnlyForAnAnsweredMemberWithIdAndName)
{
    struct Case {
        const char* name;
        Value id, answeredName;
        std::string shown;
    } cases[] = {
        { "a reply", Value("u003"), Value("王芳"), "回复王芳:同意" },
        { "an answered record without a name", Value("u003"), Value(""), "同意" },
        { "a name without an id", Value(""), Value("王芳"), "同意" },
        { "no answered member", Value(), Value(), "同意" },
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cell = cellFromNib();
        // Each case has its own id, reply-case-1 to reply-case-4, so no case can pick up the
        // stored comment of an earlier one.
        cell->setComment(comment("reply-case-" + std::to_string(++n), "同意", c.id, c.answeredName));
        cell->showLayout();
        EXPECT_EQ(cell->contentTextView()->text(), c.shown);
        EXPECT_EQ(cell->userNameLabel()->text(), "李娜");
    }
}

TEST_F(CommentRows, HeightsFollowTheTextAndAReusedRowWithoutACommentKeepsItsContents)
{
    auto cell = cellFromNib();
    auto view = cell->contentTextView();
    // 236 is the width that the nib gives the text view. It is checked first because the expected
    // heights below are measured at exactly this width.
    EXPECT_EQ(view->frame().size.width, 236);
    cell->setComment(comment("height-1", "好", Value(), Value()));
    cell->showLayout();
    CGFloat one = cell->cellHeight();
    // The height limit of 1000 is only there to be larger than any text used here, so that it
    // doesn't cut the measured height. The 25 is the same fixed share of the row as in the thread
    // test.
    EXPECT_EQ(one, view->sizeThatFits({ 236, 1000 }).height + 25);
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += "这是一段比较长的评论内容，用来占满一整行的宽度。";
    cell->setComment(comment("height-5", five, Value(), Value()));
    cell->showLayout();
    CGFloat fiveLines = cell->cellHeight();
    EXPECT_EQ(fiveLines, view->sizeThatFits({ 236, 1000 }).height + 25);
    // Going from one line to five should add about four line heights. Asking for more than 3.5
    // leaves room for rounding and still fails if a line is lost.
    EXPECT_GT(fiveLines - one, 3.5 * view->font()->lineHeight());
    // The height constraint must carry the same value as the frame, or the next layout pass would
    // undo the measured height.
    EXPECT_EQ(cell->heightConstraint()->constant(), view->frame().size.height);

    // Reused without a comment: the old contents stay.
    std::string shown = view->text();
    // A null comment is accepted, and showLayout() then leaves the labels as they are. The text to
    // compare with is saved first, since the view is the same object before and after.
    cell->setComment(nullptr);
    cell->showLayout();
    EXPECT_EQ(view->text(), shown);
    EXPECT_EQ(cell->userNameLabel()->text(), "李娜");
}

TEST_F(CommentRows, APictureThatFailsKeepsThePlaceholder)
{
    // One answer with a status of 404 and one dropped connection: the first fails with a reply,
    // the second without. Both must end in the delegate's failure call and leave the placeholder
    // in place.
    for (auto [path, fault] : { std::pair { "/app/files/avatar-missing.png", failing(404) },
             std::pair { "/app/files/avatar-dropped.png", dropped() } }) {
        SCOPED_TRACE(path);
        server().setFault(path, fault);
        auto cell = cellFromNib();
        auto avatars = std::make_shared<Avatars>();
        // Set before showLayout(), so that the outcome of the load can't arrive before anyone
        // listens.
        cell->portraitImageView()->setDelegate(avatars);
        cell->setComment(comment(std::string("face") + path, "看不到头像", Value(), Value(), server().baseURL() + path));
        cell->showLayout();
        // Waits for either outcome. A picture that loads against expectation ends the wait at once
        // and is caught by the next check, instead of showing up as a timeout.
        ASSERT_TRUE(driver.pumpUntil([&] { return avatars->failed > 0 || avatars->loaded > 0; }, hangGuardSeconds));
        EXPECT_EQ(avatars->loaded, 0);
        EXPECT_EQ(cell->portraitImageView()->image(), TRWidgetImageNamed("button_avatar_default"));
    }
    server().clearFaults();
}

TEST_F(CommentRows, ThePinButtonWiresOneActionAtATime)
{
    // The screen serves only as a counting delegate here; it loads nothing and belongs to no
    // table.
    auto screen = ThreadScreen::make();
    auto cell = cellFromNib();
    cell->setFrame({ { 0, 100 }, { 320, 70 } });
    driver.window()->addSubview(cell);
    cell->setDelegate(std::static_pointer_cast<TRCommentCellDelegate>(screen));
    EXPECT_EQ(cell->stickyButton()->currentTitle(), "置顶");
    cell->setIsSticky(true);
    EXPECT_EQ(cell->stickyButton()->currentTitle(), "取消置顶");
    // Pinned and back again before the first tap. If each change added its action without removing
    // the previous one, this single tap would also count as a cancel or count as two pins; exactly
    // one pin and no cancel are expected.
    cell->setIsSticky(false);
    ASSERT_TRUE(driver.tap(cell->stickyButton()));
    EXPECT_EQ(screen->made, 1);
    EXPECT_EQ(screen->cancelled, 0);
    cell->setIsSticky(true);
    ASSERT_TRUE(driver.tap(cell->stickyButton()));
    // The count of pins stays at 1 after the second tap, which shows that the pin action was taken
    // off when the cancel action was put on.
    EXPECT_EQ(screen->made, 1);
    EXPECT_EQ(screen->cancelled, 1);
    // Not offered: hidden even when pinned.
    cell->setEnableSticky(false);
    EXPECT_TRUE(cell->stickyButton()->isHidden());
    // A gone delegate hears nothing.
    cell->setEnableSticky(true);
    // Drops the test's strong reference. The tap on the next line must still land on the button
    // and simply find no delegate, so the cell must not rely on the screen being alive.
    screen.reset();
    EXPECT_TRUE(driver.tap(cell->stickyButton()));
}

namespace {
// Keeps the calls by name in the order they arrive, so that one comparison shows a wrong call, an
// extra one and a missing one alike.
class HeaderOwner : public TRCommentHeaderViewDelegate {
public:
    void trCommentHeaderViewDidTriggerComment(TRCommentHeaderView*) override { events.push_back("comment"); }
    void trCommentHeaderViewDidTriggerFollow(TRCommentHeaderView*) override { events.push_back("follow"); }
    void trCommentHeaderViewDidTriggerThumbup(TRCommentHeaderView*) override { events.push_back("thumbup"); }
    std::vector<std::string> events;
};
// Answers only the comment button.
class CommentOnly : public TRCommentHeaderViewDelegate {
public:
    // Overriding just this call compiles only because the interface has default bodies for the
    // other two; a delegate need not answer all of them.
    void trCommentHeaderViewDidTriggerComment(TRCommentHeaderView*) override { ++comments; }
    int comments { 0 };
};

std::shared_ptr<TRCommentHeaderView> header(unsigned long type, bool followed, long count, const std::shared_ptr<TRCommentHeaderViewDelegate>& owner)
{
    auto view = UINib::lastObject<TRCommentHeaderView>(UINib::loadNibNamed("TRCommentHeaderView", nullptr));
    view->setType(type);
    view->setHasFollowed(followed);
    view->setFollowCount(count);
    view->setDelegate(owner);
    // Called last, once type, state, count and delegate are all in place, because it is the step
    // that turns them into image, label and visibility.
    view->updateViewContent();
    return view;
}
}

// A null image or label in the table means that it is not checked, and a null tap event means that
// no call may arrive. Type 2 shows the count in its label and followed changes only the picture:
// with 7 both rows read the same. Type 5 stands for an unknown type: label and image view stay
// visible, the text is empty and a tap does nothing.
TEST_F(CommentRows, TheHeaderByType)
{
    auto owner = std::make_shared<HeaderOwner>();
    struct Case {
        unsigned long type;
        bool followed;
        const char* image;
        const char* label;
        bool hidden;
        const char* tapEvent;
    } cases[] = {
        { 0, false, "icon_thumbup", "赞", false, "thumbup" },
        { 0, true, "icon_thumbup_active", "已赞", false, "thumbup" },
        { 1, false, nullptr, nullptr, true, nullptr },
        { 2, false, "button_star.png", "关注 (7)", false, "follow" },
        { 2, true, "button_starred.png", "关注 (7)", false, "follow" },
        { 5, false, nullptr, "", false, nullptr },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.followed ? " followed" : ""));
        // The owner is shared by all cases, so the calls of the previous one have to go first.
        owner->events.clear();
        auto view = header(c.type, c.followed, 7, owner);
        view->setFrame({ { 0, 100 }, { 320, 44 } });
        driver.window()->addSubview(view);
        EXPECT_EQ(view->startImageView()->isHidden(), c.hidden);
        EXPECT_EQ(view->focusLabel()->isHidden(), c.hidden);
        if (c.image) {
            EXPECT_EQ(view->startImageView()->image(), TRWidgetImageNamed(c.image));
        }
        if (c.label) {
            EXPECT_EQ(view->focusLabel()->text(), c.label);
        }
        if (!c.hidden)
            driver.tap(view->focusLabel());
        EXPECT_EQ(owner->events, c.tapEvent ? std::vector<std::string> { c.tapEvent } : std::vector<std::string> {});
        // The comment button, whatever the type.
        owner->events.clear();
        ASSERT_TRUE(driver.tapText("评论"));
        EXPECT_EQ(owner->events, std::vector<std::string> { "comment" });
        // Takes the header out before the next case; otherwise tapText() could find the comment
        // button of an old header in the same window.
        view->removeFromSuperview();
    }

    // A delegate without the follow call: tapping the count does nothing.
    auto commentOnly = std::make_shared<CommentOnly>();
    auto view = header(2, false, 3, commentOnly);
    view->setFrame({ { 0, 100 }, { 320, 44 } });
    driver.window()->addSubview(view);
    driver.tap(view->focusLabel());
    // The tap must not be passed on as a comment for want of a follow handler.
    EXPECT_EQ(commentOnly->comments, 0);
}

TEST_F(CommentRows, AThumbUpHeaderShiftsItsLabelOnce)
{
    auto owner = std::make_shared<HeaderOwner>();
    auto view = header(0, false, 0, owner);
    double nib = 50;
    // The nib's 50 becomes 20 on the first update, which header() has already run. Two more
    // updates follow below; a shift applied each time would give -10 and then -40.
    EXPECT_EQ(view->labelTrailingSpaceConstraint()->constant(), nib - 30);
    CGRect once = view->focusLabel()->frame();
    view->setHasFollowed(true);
    view->updateViewContent();
    view->updateViewContent();
    EXPECT_EQ(view->labelTrailingSpaceConstraint()->constant(), nib - 30);
    EXPECT_EQ(view->focusLabel()->frame(), once);
}

TEST_F(CommentRows, ReferencePicturesOfTheHeader)
{
    auto owner = std::make_shared<HeaderOwner>();
    // The reference name is the file name without its last four characters, so
    // comment-header-0.png becomes comment-header-0. An empty answer from the comparison means a
    // match; anything else is the text of the failure.
    for (auto [type, file] : { std::pair { 0ul, "comment-header-0.png" }, std::pair { 2ul, "comment-header-2.png" } }) {
        auto page = UIView::make({ { 0, 0 }, { 320, 44 } });
        page->setBackgroundColor(UIColor::colorWithRed(0.93, 0.9, 0.84, 1));
        page->addSubview(header(type, true, 12, owner));
        page->layoutIfNeeded();
        EXPECT_EQ(driver.compareWithReference(referencePath(std::string(file).substr(0, std::string(file).size() - 4)), page, 2), "") << file;
    }
}

namespace {
class TitleOwner : public TRCommentTitleCellDelegate {
public:
    void commentCellDidTriggerComment(TRMeetingCommentTitleCell*) override { events.push_back("comment"); }
    void commentCellDidTriggerFocus(TRMeetingCommentTitleCell*) override { events.push_back("focus"); }
    std::vector<std::string> events;
};
}

TEST_F(CommentRows, MeetingTitleLoadMoreAndCardRowsFromTheirNibs)
{
    auto title = UINib::lastObject<TRMeetingCommentTitleCell>(UINib::loadNibNamed("TRMeetingCommentTitleCell", nullptr));
    ASSERT_TRUE(title);
    auto owner = std::make_shared<TitleOwner>();
    title->setDelegate(owner);
    title->setFrame({ { 0, 100 }, { 320, 44 } });
    driver.window()->addSubview(title);
    ASSERT_TRUE(title->focusStarButton() && title->focusNumberButton() && title->backgroundImageView());
    ASSERT_TRUE(driver.tapText("评论"));
    ASSERT_TRUE(driver.tap(title->focusStarButton()));
    ASSERT_TRUE(driver.tap(title->focusNumberButton()));
    // The star and the number are two buttons with one meaning: each reports focus, so two taps
    // give two equal entries after the comment.
    EXPECT_EQ(owner->events, (std::vector<std::string> { "comment", "focus", "focus" }));

    // This table has no data source and no window; it is needed only to dequeue a row from the
    // registered nib.
    auto table = UITableView::make({ { 0, 0 }, { 320, 480 } });
    table->registerNib(UINib::nibWithNibName("TRLoadMoreCell"), TRLoadMoreCell::kReuseIdentifier);
    auto loadMore = std::dynamic_pointer_cast<TRLoadMoreCell>(table->dequeueReusableCellWithIdentifier(TRLoadMoreCell::kReuseIdentifier, { 0, 0 }));
    ASSERT_TRUE(loadMore);
    EXPECT_EQ(loadMore->reuseIdentifier(), "TRLoadMoreCellIdentifier");
    EXPECT_EQ(loadMore->selectionStyle(), UITableViewCellSelectionStyleNone);
    EXPECT_TRUE(loadMore->backgroundColor()->isEqual(*UIColor::clearColor()));
    ASSERT_TRUE(loadMore->loadMoreImageView()->image());

    // Unlike the rows above, the card is made in code. Its background leaves 16 points on each
    // side of a 320-point row: 320 - 2 * 16 = 288. The comment cell inside exists from the start
    // but has no superview yet.
    auto card = TRTopCommentCell::make(UITableViewCellStyleDefault, "TRTopCommentCellIdentifier");
    EXPECT_EQ(card->cellBackgroundView()->frame(), CGRectMake(16, 5, 288, 65));
    EXPECT_TRUE(card->commentCell());
    EXPECT_FALSE(card->commentCell()->superview());
}
