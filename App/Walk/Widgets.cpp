// The shared interface components, each on a fixture screen laid over the app and fed from the
// stand-in: the news thread's comment rows with their avatars, a three-line reply in the comment
// bar, the about text with its links (one pressed), a photo under a square crop with the grid, the
// activity menu with a row highlighted, and an avatar zoomed.
#include "App/Walk/Walk.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRAboutTarvoRequest.h"
#include "Networking/TRGetCommentRequest.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIWindow.h"
#include "Widgets/CRCropView.h"
#include "Widgets/TRCommentCell.h"
#include "Widgets/TRCommentInputToolbar.h"
#include "Widgets/TRMeetingCommentTitleCell.h"
#include "Widgets/TRPopoverView.h"
#include "Widgets/TRRIImageView.h"
#include "Widgets/TRWidgetImages.h"
#include "Widgets/TRZoomView.h"
#include "Widgets/TXAttributedLabel.h"

#include <mutex>

namespace {

// Takes the replies of the section's requests on the session manager's queue.
class Replies final : public Object, public TRGetCommentRequestDelegate, public TRAboutTarvoRequestDelegate {
public:
    // Both success callbacks end in keep(), so the reply is stored under the lock on the request's
    // side while the walk polls it through has() and take().
    void trGetCommentRequestDidReceiveJsonObject(TRGetCommentRequest&, const Value& json) override
    {
        keep(comments, json);
    }
    void trAboutTarvoRequestDidReceiveJSONObject(TRAboutTarvoRequest&, const Value& json) override
    {
        keep(about, json);
    }
    // One failure flag serves both requests. Setting it makes has() answer true, so a wait ends on
    // a refused request as well as on a reply; the slot then stays missing and the reader has to
    // cope with that.
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override
    {
        std::lock_guard lock(_lock);
        failed = true;
        return true;
    }
    // Hands out a copy made under the lock. The caller passes the member itself by reference,
    // which is not read until the lock is held.
    Value take(const Value& slot)
    {
        std::lock_guard lock(_lock);
        return slot;
    }
    bool has(const Value& slot)
    {
        std::lock_guard lock(_lock);
        return !slot.isMissing() || failed;
    }
    Value comments;
    Value about;
    bool failed { false };

private:
    // Shared by both callbacks; the slot reference picks which reply is written.
    void keep(Value& slot, const Value& json)
    {
        std::lock_guard lock(_lock);
        slot = json;
    }
    std::mutex _lock;
};

// The comment table: stored comments, a pinned first row and the load-more row last.
class Thread final : public Object, public UITableViewDataSource, public UITableViewDelegate {
public:
    // The extra row is the load-more row. With 10 comments there are 11 rows and index 10 is
    // load-more; with no comments the single row 0 is load-more.
    long tableViewNumberOfRowsInSection(UITableView*, long) override { return long(comments.size()) + 1; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView* table, NSIndexPath path) override
    {
        // This test must come before comments is indexed, because the last row lies one past the
        // end of the vector.
        if (size_t(path.row) == comments.size())
            return table->dequeueReusableCellWithIdentifier(TRLoadMoreCell::kReuseIdentifier, path);
        auto cell = std::dynamic_pointer_cast<TRCommentCell>(
            table->dequeueReusableCellWithIdentifier("TRCommentCell", path));
        // The comment and the sticky state go in before showLayout(), and
        // tableViewHeightForRowAtIndexPath() reads cellHeight() from the cell after that, so the
        // height belongs to the finished content.
        cell->setComment(comments[size_t(path.row)]);
        cell->setEnableSticky(path.row == 0);
        cell->setIsSticky(path.row == 0);
        cell->showLayout();
        return cell;
    }
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* table, NSIndexPath path) override
    {
        if (size_t(path.row) == comments.size())
            return 44;
        // The height comes from a row built in the same way as the one shown, so the two agree.
        // The cast holds because load-more rows have already returned above.
        return std::dynamic_pointer_cast<TRCommentCell>(tableViewCellForRowAtIndexPath(table, path))
            ->cellHeight();
    }
    std::vector<std::shared_ptr<Comment>> comments;
};

// Covers the whole window with an opaque view and adds it as a subview at once. The caller owns
// the removal: walkWidgets() takes one screen down before it asks for the next.
std::shared_ptr<UIView> fixtureScreen(Walk& walk)
{
    auto window = walk.driver().window();
    auto screen = UIView::make(window->bounds());
    screen->setBackgroundColor(UIColor::colorWithRed(0.93, 0.9, 0.84, 1));
    window->addSubview(screen);
    return screen;
}

// Makes the picture in code, so the crop needs no image file. Red grows to the right, green grows
// downwards and blue falls along the diagonal, which makes a shifted or stretched crop visible.
std::shared_ptr<UIImage> photo()
{
    const size_t w = 640, h = 480;
    std::vector<uint8_t> px(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(y * w + x) * 4];
            // Integer arithmetic keeps the channels within a byte. The top left pixel is (60, 90,
            // 160); the bottom right one, x 639 and y 479, is (60 + 159, 90 + 119, 160 - 99) =
            // (219, 209, 61).
            p[0] = uint8_t(60 + x * 160 / w);
            p[1] = uint8_t(90 + y * 120 / h);
            p[2] = uint8_t(160 - (x + y) * 100 / (w + h));
            p[3] = 255;
        }
    return UIImage::imageWithCGImage(CGImage::makeWithRGBA(w, h, px.data(), false));
}

} // namespace

// Runs the components one after another, each on its own fixture screen. The replies object and
// the comment table live through the whole function: the about request reuses the first and the
// zoomed avatar is taken from the second.
void walkWidgets(Walk& walk)
{
    auto replies = std::make_shared<Replies>();
    auto& driver = walk.driver();
    // Kept as a pointer because avatarsLoaded below compares by identity: a row that still shows
    // this very image counts as not loaded.
    auto placeholder = TRWidgetImageNamed("button_avatar_default");

    // The news thread.
    auto request = TRGetCommentRequest::make();
    request->setTopicID(std::string("news001"));
    request->setTopicType(0);
    request->setPage(0);
    request->setCount(10);
    // Replies reaches TRURLRequestDelegate through two interfaces, so the inner cast names the
    // comment side first. The about request further down goes through the other one.
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(
        std::static_pointer_cast<TRGetCommentRequestDelegate>(replies)));
    TRSessionManager::defaultManager()->addURLRequest(request);
    walk.waitForReply("the comments of news001", [&] { return replies->has(replies->comments); });
    auto thread = std::make_shared<Thread>();
    auto center = TRDataCenter::mainCenter();
    // After a failed request this is a missing value and not an array, so the thread stays empty
    // and the table has just its load-more row. Items that yield no comment are skipped.
    Value records = replies->take(replies->comments);
    if (auto* items = records.array())
        for (auto& item : *items)
            if (auto comment = center->newCommentWithJsonObject(item))
                thread->comments.push_back(comment);
    center->saveContext();
    auto screen = fixtureScreen(walk);
    auto table = UITableView::make(screen->bounds());
    table->setBackgroundColor(UIColor::clearColor());
    // Both nibs are registered before the first reload, under the identifiers that Thread dequeues
    // with.
    table->registerNib(UINib::nibWithNibName("TRCommentCell"), "TRCommentCell");
    table->registerNib(UINib::nibWithNibName("TRLoadMoreCell"), TRLoadMoreCell::kReuseIdentifier);
    table->setDataSource(thread);
    table->setDelegate(thread);
    screen->addSubview(table);
    table->reloadData();
    // Forces the visible rows into being now. The avatar check goes through visibleCells(), and
    // with no cells it would answer true without having looked at one.
    table->layoutIfNeeded();
    // The load-more row fails the cast and is passed over. The table is captured by reference and
    // asked anew on each poll, so the same check serves after the scroll.
    auto avatarsLoaded = [&] {
        for (auto& cell : table->visibleCells())
            if (auto row = std::dynamic_pointer_cast<TRCommentCell>(cell);
                row && row->portraitImageView()->image() == placeholder)
                return false;
        return true;
    };
    walk.waitForReply("the avatars of the thread", avatarsLoaded);
    walk.step(
        std::to_string(thread->comments.size()) + " comments of news001 with their avatars, the first pinned",
        "widgets-comments");
    // The end of the page: the load-more row.
    table->setContentOffset(table->maximumContentOffset());
    // The scroll brings other rows into view; laying out first makes the next wait look at those
    // and not at the rows of the top.
    table->layoutIfNeeded();
    walk.waitForReply("the avatars further down", avatarsLoaded);
    walk.step("the end of the page with the load-more row", "widgets-comments-end");

    // A three-line reply in the comment bar, riding on the keyboard.
    screen->removeFromSuperview();
    screen = fixtureScreen(walk);
    // Leaves 216 points below the bar for the keyboard. On a 568 point screen the bar starts at
    // 568 - 40 - 216 = 312 and ends at 352.
    auto bar
        = TRInfoCommentInputToolbar::make({ { 0, screen->bounds().size.height - 40 - 216 }, { 320, 40 } });
    bar->textView()->setPlaceholder("回复: 王勇");
    screen->addSubview(bar);
    // The tap gives the inner text view the keyboard, so it has to come before the typing.
    driver.tap(bar->textView()->internalTextView());
    driver.type("同意！这次的分享很有启发，我们公司下个月也想办一场类似的 "
                "salon，欢迎各位会员来参加交流，详情稍后发在群里");
    // The height is read after the typing, so the step's text reports what the bar really grew to
    // from its initial 40.
    walk.step("a reply grown to " + std::to_string(int(bar->frame().size.height)) + " points",
        "widgets-comment-bar");
    // Puts the keyboard away before the bar's screen is removed.
    bar->textView()->resignFirstResponder();

    // The about text with its links, one pressed.
    auto about = TRAboutTarvoRequest::make();
    about->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(
        std::static_pointer_cast<TRAboutTarvoRequestDelegate>(replies)));
    TRSessionManager::defaultManager()->addURLRequest(about);
    walk.waitForReply("the about text", [&] { return replies->has(replies->about); });
    screen->removeFromSuperview();
    screen = fixtureScreen(walk);
    auto label = TXAttributedLabel::make({ { 20, 80 }, { 280, 300 } });
    label->setFont(UIFont::systemFontOfSize(15));
    label->setNumberOfLines(0);
    label->setVerticalAlignment(TXAttributedLabelVerticalAlignmentTop);
    label->setEnabledTextCheckingTypes(NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber);
    // The service answers with the text itself.
    Value aboutBody = replies->take(replies->about);
    // Also accepts an object carrying the words under "text".
    label->setText(aboutBody.string() ? *aboutBody.string() : aboutBody["text"].stringValue());
    screen->addSubview(label);
    walk.waitForReply("the links of the about text", [&] { return label->links().size() >= 3; });
    // front() needs a non-empty list, hence the press comes after the wait for the links.
    label->setActiveLink(label->links().front());
    walk.step(std::to_string(label->links().size()) + " links found, the first pressed", "widgets-label");
    label->setActiveLink(nullptr);

    // A photo under a square crop with the grid.
    screen->removeFromSuperview();
    screen = fixtureScreen(walk);
    screen->setBackgroundColor(UIColor::blackColor());
    auto crop = CRCropView::make(screen->bounds());
    screen->addSubview(crop);
    crop->setImage(photo());
    crop->layoutIfNeeded();
    crop->setKeepingCropAspectRatio(false);
    // Ratio 1 makes the crop square although the photo is 4:3.
    crop->setCropAspectRatio(1);
    crop->cropRectView()->setShowsGridMinor(true);
    walk.step("a square crop of a 640 x 480 photo", "widgets-crop");

    // The activity menu with its second row highlighted.
    screen->removeFromSuperview();
    screen = fixtureScreen(walk);
    auto anchor = UIButton::make({ { 120, 100 }, { 80, 40 } });
    screen->addSubview(anchor);
    auto menu = TRPopoverView::showPopoverWithIndex(1, anchor.get(), { 40, 40 }, 1, {}, 1);
    // Lets the clock run on so the menu is on screen before the step is recorded.
    driver.advance(0.5);
    walk.step("the activity menu, row 1 highlighted", "widgets-popover-menu");
    if (menu)
        menu->dismiss();
    driver.advance(0.3);

    // An avatar zoomed.
    auto avatar = std::dynamic_pointer_cast<TRCommentCell>(table->visibleCells().front());
    // The cell still exists although its screen was removed, since the local pointer holds the
    // table. It is the topmost row in view after the scroll to the end.
    auto picture = UIImageView::make({ { 30, 120 }, { 44, 44 } });
    // A load-more row at the top fails the cast, and the placeholder is zoomed in its stead.
    picture->setImage(avatar ? avatar->portraitImageView()->image() : placeholder);
    screen->addSubview(picture);
    TRZoomView::showImageView(picture);
    driver.advance(0.3);
    walk.step("an avatar zoomed", "widgets-zoom");
    // The zoom's view is looked for as the window's last subview. If the fixture screen itself is
    // last there is nothing above it to remove, and it goes with the line below.
    if (auto backdrop = driver.window()->subviews().back(); backdrop != screen)
        backdrop->removeFromSuperview();
    screen->removeFromSuperview();
}
