// The comment bars at the bottom of a detail screen, typed into through the driver: the bar grows
// upward with the text and keeps its phone button 7 points above its bottom edge, the Send key
// goes to the screen, the phone button calls the answered author, and the reply flow sets and
// clears the bar's reply state. The help variant keeps its text after Send.
#include "WidgetsTestSupport.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Widgets/TRCommentHeaderView.h"
#include "Widgets/TRCommentInputToolbar.h"

#include <gtest/gtest.h>

using namespace widgets_test;

namespace {
// Used both when the bar is made and when a reply is given up, so the two states show the same
// hint.
const char* const kPlaceholder = "评论...";
const char* const kReplyPlaceholder = "回复: %@";

// A news detail screen's comment part: the header above, the bar at the bottom.
class DetailScreen final : public UIViewController, public TRInfoCommentIntputToolbarDelegate, public TRCommentHeaderViewDelegate {
public:
    // Shared ownership is needed because viewDidLoad() calls shared_from_this(); the private
    // constructor enforces it.
    static std::shared_ptr<DetailScreen> make() { return std::shared_ptr<DetailScreen>(new DetailScreen()); }
    void viewDidLoad() override
    {
        auto self = std::static_pointer_cast<DetailScreen>(shared_from_this());
        CGRect b = view()->bounds();
        // The nib can be found only after registerInterfaceFiles(), which SetUp() calls before
        // this view loads.
        header = UINib::lastObject<TRCommentHeaderView>(UINib::loadNibNamed("TRCommentHeaderView", nullptr));
        header->setFrame({ { 0, 80 }, { 320, 44 } });
        header->setType(0);
        header->setDelegate(std::static_pointer_cast<TRCommentHeaderViewDelegate>(self));
        header->updateViewContent();
        view()->addSubview(header);
        // Sits on the bottom edge: in a view 480 high the 40-point bar starts at 440.
        bar = TRInfoCommentInputToolbar::make({ { 0, b.size.height - 40 }, { 320, 40 } });
        bar->textView()->setPlaceholder(kPlaceholder);
        // The bar reports on two channels: this delegate hears of sent text and phone taps, while
        // the input delegate below gets the text view's events, the return key among them.
        bar->setDelegate(std::static_pointer_cast<TRInfoCommentIntputToolbarDelegate>(self));
        bar->setInputDelegate(std::static_pointer_cast<GTInputToolbarDelegate>(self));
        view()->addSubview(bar);
        // The bar rides on the keyboard: its bottom edge on the keyboard's top.
        std::weak_ptr<DetailScreen> weakSelf = self;
        auto center = NSNotificationCenter::defaultCenter();
        // The blocks capture the screen weakly, so a registered observer does not keep it alive,
        // and a notification arriving after its end does nothing.
        center->addObserver(shared_from_this(), [weakSelf](const NSNotification& note) {
            // The keyboard's final frame travels as a string, and its origin.y is the keyboard's
            // top edge.
            if (auto self = weakSelf.lock())
                self->moveBar(CGRectFromString(note.userInfo[UIKeyboardFrameEndUserInfoKey].stringValue()).origin.y);
        }, UIKeyboardWillShowNotification);
        // With the keyboard gone, the bar's bottom edge returns to the bottom of the view.
        center->addObserver(shared_from_this(), [weakSelf](const NSNotification&) {
            if (auto self = weakSelf.lock())
                self->moveBar(self->view()->bounds().size.height);
        }, UIKeyboardWillHideNotification);
    }
    // Places the bar by its bottom edge using its present height, so a bar that has grown still
    // rests on the keyboard: with the edge at 264, a height of 40 gives y = 224 and a height of 76
    // gives 188.
    void moveBar(CGFloat bottomEdge)
    {
        CGRect r = bar->frame();
        r.origin.y = bottomEdge - r.size.height;
        bar->setFrame(r);
    }
    // Tapping a comment row: answer its author.
    void replyTo(const std::string& name, const std::string& id, const std::string& phone)
    {
        // The user ID and the phone number are set together so that Send and the phone button
        // address the same author.
        bar->setCommentedUserID(id);
        bar->setPhoneNumber(phone);
        bar->textView()->setPlaceholder(stringWithFormat(kReplyPlaceholder, name));
        bar->textView()->internalTextView()->becomeFirstResponder();
    }
    void trCommentHeaderViewDidTriggerComment(TRCommentHeaderView*) override
    {
        // Both values are cleared, not just the placeholder; otherwise the next text would still
        // be recorded as a reply and the phone button would still call the earlier author.
        bar->setCommentedUserID(std::nullopt);
        bar->setPhoneNumber(std::nullopt);
        bar->textView()->setPlaceholder(kPlaceholder);
        bar->textView()->internalTextView()->becomeFirstResponder();
    }
    // Makes the return key act as Send by passing the bar's current text to the same method the
    // bar's delegate uses, and answers false to refuse the key's usual effect. The text is not
    // cleared here.
    std::optional<bool> expandingTextViewShouldReturn(GTExpandingTextView*) override
    {
        trInfoCommentInputToolbarSendText(bar.get(), bar->textView()->text());
        return false;
    }
    void trInfoCommentInputToolbarSendText(TRInfoCommentInputToolbar* toolbar, const std::string& text) override
    {
        // Pairs the text with the answered user's ID, or with an empty string when it is a new
        // comment.
        sent.push_back({ text, toolbar->commentedUserID().value_or("") });
    }
    void trInfoCommentInputToolbarDidTriggerPhone(TRInfoCommentInputToolbar* toolbar) override
    {
        // Counted before the number is looked at, so a tap is recorded even when there is no
        // number or an empty one and no URL is opened.
        ++phoneTaps;
        if (auto number = toolbar->phoneNumber(); number && !number->empty())
            UIApplication::sharedApplication()->openURL("tel://" + *number);
    }

    std::shared_ptr<TRCommentHeaderView> header;
    std::shared_ptr<TRInfoCommentInputToolbar> bar;
    std::vector<std::pair<std::string, std::string>> sent;
    int phoneTaps { 0 };

private:
    DetailScreen() = default;
};

class HelpScreen final : public TRHelpCommentIntputToolbarDelegate {
public:
    void trHelpCommentInputToolbarSendText(TRHelpCommentInputToolbar*, const std::string& text) override { sent.push_back(text); }
    std::vector<std::string> sent;
};

// Puts a loaded detail screen into a 320 by 480 window, the width its fixed frames are laid out
// for. The bar exists only once the view has loaded, so it is fetched after the screen becomes
// root.
class CommentBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerInterfaceFiles();
        screen = DetailScreen::make();
        driver.setRootViewController(screen);
        driver.advance(0.3);
        bar = screen->bar;
    }
    // The share button is a bar button item and not a view; its custom view is what can be tapped
    // and measured.
    std::shared_ptr<UIView> phoneButton() const { return bar->shareButton()->customView(); }

    UITestDriver driver { { 320, 480 } };
    std::shared_ptr<DetailScreen> screen;
    std::shared_ptr<TRInfoCommentInputToolbar> bar;
};
}

TEST_F(CommentBar, GrowsUpwardToThreeLinesWithThePhoneButtonAtTheBottom)
{
    // Margins of 7 above and below leave 40 - 14 = 26 points of height for the text.
    EXPECT_EQ(bar->textView()->frame(), CGRectMake(7, 7, 250, 26));
    EXPECT_TRUE(bar->backgroundColor()->isEqual(*UIColor::colorWithRed(248 / 255.0, 248 / 255.0, 248 / 255.0, 1)));
    // With no text yet there is nothing to send, while the phone button does not depend on the
    // text.
    EXPECT_FALSE(bar->inputButton()->isEnabled());
    EXPECT_TRUE(bar->shareButton()->isEnabled());
    ASSERT_TRUE(driver.tap(bar->textView()->internalTextView()));
    // Measured after the tap, because the keyboard it brings up moves the bar.
    CGFloat bottom = CGRectGetMaxY(bar->frame());
    driver.type("这次活动组织得非常好，嘉宾的分享很有启发，希望下次还能安排类似的 salon，也欢迎更多会员参加交流与讨论，谢谢大家");
    EXPECT_GT(bar->frame().size.height, 40);
    // Exact equality: growth may only move the top edge, or the bar would slide under the
    // keyboard.
    EXPECT_EQ(CGRectGetMaxY(bar->frame()), bottom);
    (void)driver.screenshot("comment-bar-grown");
    // Both values are in the bar's own coordinates, so in a bar grown to 76 the button must end at
    // 69.
    EXPECT_EQ(CGRectGetMaxY(phoneButton()->frame()), bar->bounds().size.height - 7);
    EXPECT_GT(CGRectGetMinX(phoneButton()->frame()), CGRectGetMaxX(bar->textView()->frame()));
}

TEST_F(CommentBar, SendKeyPhoneButtonAndTheReplyFlow)
{
    // A reply to a comment's author.
    screen->replyTo("王芳", "u003", "13800000003");
    EXPECT_EQ(bar->textView()->placeholder(), "回复: 王芳");
    EXPECT_TRUE(bar->textView()->internalTextView()->isFirstResponder());
    driver.type("同意");
    // Runs through expandingTextViewShouldReturn(), which records the text with the ID that
    // replyTo() set.
    driver.pressReturn();
    ASSERT_EQ(screen->sent.size(), 1u);
    EXPECT_EQ(screen->sent[0], (std::pair<std::string, std::string> { "同意", "u003" }));

    // The phone button calls the answered author, once per tap.
    ASSERT_TRUE(driver.tap(phoneButton()));
    EXPECT_EQ(screen->phoneTaps, 1);
    // Checked first because calling back() on an empty list is undefined.
    ASSERT_FALSE(UIApplication::sharedApplication()->openedURLs().empty());
    EXPECT_EQ(UIApplication::sharedApplication()->openedURLs().back(), "tel://13800000003");

    // The header's comment button goes back to a new comment.
    ASSERT_TRUE(driver.tapText("评论"));
    // The header's callback has reset both optionals, so this is no value at all and not an empty
    // string.
    EXPECT_FALSE(bar->commentedUserID());
    EXPECT_FALSE(bar->phoneNumber());
    EXPECT_EQ(bar->textView()->placeholder(), "评论...");

    // Without a delegate the phone button does nothing.
    bar->textView()->resignFirstResponder();
    // Only the toolbar's delegate goes; the input delegate stays. The count below must remain at
    // the 1 left by the earlier tap.
    bar->setDelegate({});
    ASSERT_TRUE(driver.tap(phoneButton()));
    EXPECT_EQ(screen->phoneTaps, 1);
}

TEST_F(CommentBar, TheHelpVariantKeepsItsTextAfterSend)
{
    auto help = TRHelpCommentInputToolbar::make({ { 0, 300 }, { 320, 40 } });
    auto owner = std::make_shared<HelpScreen>();
    help->setDelegate(owner);
    screen->view()->addSubview(help);
    // Narrower than the 250 points of the news bar's text view.
    EXPECT_EQ(help->textView()->frame().size.width, 236);
    ASSERT_TRUE(driver.tap(help->textView()->internalTextView()));
    driver.type("可以提供场地");
    // Seen through the item's custom view, which must be a UIControl for its enabled state to be
    // read.
    auto send = std::dynamic_pointer_cast<UIControl>(help->inputButton()->customView());
    ASSERT_TRUE(send);
    // Focus is given up first to show that Send depends on the text being there and not on the
    // keyboard being up.
    help->textView()->resignFirstResponder();
    EXPECT_TRUE(send->isEnabled());
    ASSERT_TRUE(driver.tap(send));
    EXPECT_EQ(owner->sent, std::vector<std::string> { "可以提供场地" });
    // The owner only records what it receives, so text still present here was kept by the bar
    // itself.
    EXPECT_EQ(help->textView()->text(), "可以提供场地");

    // The bar moves to a bare page of its own, so the reference picture holds nothing of the
    // detail screen.
    auto page = UIView::make({ { 0, 0 }, { 320, 40 } });
    help->removeFromSuperview();
    help->setFrame({ { 0, 0 }, { 320, 40 } });
    page->addSubview(help);
    // Emptied because the text typed above has survived Send and would otherwise appear in the
    // picture.
    help->textView()->clearText();
    // The page is in no window, so its layout is asked for explicitly before it is drawn.
    page->layoutIfNeeded();
    EXPECT_EQ(driver.compareWithReference(referencePath("help-comment-bar"), page, 2), "");
}
