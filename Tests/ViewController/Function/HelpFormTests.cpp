// The help post and edit forms against the stand-in: the checks in order, what goes on the wire,
// the pop before the review alert, a failure that keeps the form, the preselected discussion
// category, an edited supply post that stays supply and the write-back before any refresh.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/Function/FunctionFixture.h"

#include "DataModel/TRDataCenter.h"
#include "ViewController/Function/TRHelpPostViewController.h"
#include "ViewController/Function/TRHelpViewController.h"
#include "Widgets/TRPopoverView.h"

namespace {

class HelpForm : public FunctionFixture {
protected:
    void TearDown() override
    {
        // The id length is the only mark used below: more than 7 bytes means not seeded. That also
        // catches "form-supply" (11 bytes) when a failed ASSERT returns from a test before its own
        // remove, and it means a seeded help id must stay within 7 bytes.
        FunctionFixture::TearDown();
        // Posts the forms sent (ids the stand-in made) leave the seeded lists as they were.
        for (auto& help : standIn().store().list("help"))
            if (help["_id"].stringValue().size() > 7)
                standIn().store().remove("help", help["_id"].stringValue());
    }
    // A form on top of a plain root screen.
    std::shared_ptr<TRHelpPostViewController> openForm(const std::shared_ptr<TRHelpPostViewController>& form)
    {
        // The root gives a successful post something to pop back to; without it the check that the
        // form is no longer on top would mean nothing.
        show(UIViewController::make());
        return push(form);
    }
    // Until the session manager and the form have both let go of what it sent: the manager's
    // lists empty before the reply's step on the main queue has run.
    bool answered(const TRHelpPostViewController& form)
    {
        // The order matters: the form's list is pumped only after quiet() has succeeded, and the
        // wait is bounded by hangGuardSeconds, so a reply that never arrives fails the caller's
        // ASSERT instead of hanging.
        return quiet() && driver.pumpUntil([&] { return form.allRequests().empty(); }, hangGuardSeconds);
    }
    // Call this after openForm, because the outlets are reached through weak pointers that are
    // locked and used directly.
    static void fill(TRHelpPostViewController& form, const std::string& title, const std::string& text)
    {
        form.titleTextField.lock()->setText(title);
        form.descriptionTextView.lock()->setText(text);
    }
    // Stores a post of the demo member locally and at the stand-in.
    static std::shared_ptr<Help> ownPost(const std::string& id, bool discuss, int type, int typeDetail)
    {
        Value record = Value::makeDictionary({ { "_id", id }, { "title", "旧标题" }, { "content", "旧的描述" }, { "type", type },
            { "typeDetail", typeDetail }, { "isEmergency", 0 }, { "isDiscuss", discuss }, { "userId", DevServer::kDemoUserID },
            { "userName", DevServer::kDemoName }, { "status", 2 }, { "attentionNum", 0 }, { "commentCount", 0 }, { "addTime", int64_t(1) },
            { "topCommentList", Value::makeArray() }, { "focusUserIds", Value::makeArray() } });
        standIn().store().put("help", id, record);
        auto center = TRDataCenter::mainCenter();
        auto help = center->newHelpWithJsonObject(record);
        // Set on the object itself, so finding the post as help or as a discussion does not rest
        // on what the conversion takes from the record.
        help->setIsDiscuss(discuss);
        center->saveContext();
        return help;
    }
};

TEST_F(HelpForm, ChecksRunInOrderWithTheirAlertsAndSendNothing)
{
    // A postType of -1 means no category has been chosen; 0 and up are categories.
    struct Case {
        const char* name;
        std::string title;
        std::string text;
        long postType;
        bool reachable;
        const char* alertTitle; // nullptr: sent
        const char* message;
    };
    const std::string twelve = "一二三四五六七八九十一二";
    // Twelve units is the longest title that passes and this is the first that fails. The limit is
    // not in bytes: these characters take three bytes each in UTF-8, so twelve of them are already
    // 36.
    const std::string thirteen = twelve + "三";
    // "𠀀" is one character of two UTF-16 units.
    const std::string elevenAndPair = "一二三四五六七八九十𠀀";
    // Rows that break several rules at once prove the order: the first has a long title, no text
    // and no type, yet only the length alert appears. The second has 12 characters but 10 + 2 + 1
    // = 13 units, so counting characters would let it through. The last has 10 + 2 = 12 units and
    // is sent.
    const Case cases[] = {
        { "13 units, nothing else", thirteen, "", -1, true, "提示", "标题长度请短于12字" },
        { "11 CJK and a pair make 13", elevenAndPair + "一", "描述", 0, true, "提示", "标题长度请短于12字" },
        { "no type before an empty title", "", "", -1, true, "提示", "请选择类型" },
        { "category 4 is refused", "讨论", "描述", 4, true, "提示", "请选择类型" },
        { "empty title", "", "描述", 1, true, "信息", "请填写标题" },
        { "empty description", twelve, "", 1, true, "信息", "请填写描述" },
        { "no network", twelve, "描述", 2, false, "信息", "网络不可用" },
        { "12 units pass", elevenAndPair, "描述", 2, true, nullptr, nullptr },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests and alerts are cleared per case because the checks below count them exactly.
        standIn().clearRequests();
        UIAlertView::clearLog();
        auto form = openForm(TRHelpPostViewController::make());
        fill(*form, c.title, c.text);
        // Written straight to the field rather than through the menu callback, which lets the
        // table try values such as 4.
        form->postType = c.postType;
        reachable = c.reachable;
        form->onClickSubmit();
        if (c.alertTitle) {
            ASSERT_EQ(UIAlertView::log().size(), 1u);
            EXPECT_EQ(UIAlertView::log()[0]->title(), c.alertTitle);
            EXPECT_EQ(UIAlertView::log()[0]->message(), c.message);
            EXPECT_EQ(UIAlertView::log()[0]->buttonTitleAtIndex(0), "确定");
            EXPECT_TRUE(form->allRequests().empty());
            ASSERT_TRUE(quiet());
            EXPECT_TRUE(requestsTo("/app/feature/help/add").empty());
        } else {
            // Read before anything is pumped: a submit that passes the checks registers its
            // request with the form synchronously.
            EXPECT_EQ(form->allRequests().size(), 1u);
            ASSERT_TRUE(quiet());
            EXPECT_EQ(requestsTo("/app/feature/help/add").size(), 1u);
        }
        UIAlertView::log();
        for (auto& alert : UIAlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0, false);
    }
    // The last case already leaves this true; the line keeps the flag right if the table is
    // reordered.
    reachable = true;
}

TEST_F(HelpForm, ANewPostGoesOutPopsThenSaysItAwaitsReview)
{
    auto form = openForm(TRHelpPostViewController::make());
    form->helpType = 1;
    // With helpType 1, row 2 becomes postType 2 and the button reads 供场地. The body then carries
    // the kind in type (1) and the category in typeDetail (2).
    form->trPopoverViewDidSelectItemAtIndex(nullptr, 2);
    EXPECT_EQ(form->postType, 2);
    EXPECT_EQ(form->typeButton.lock()->titleForState(UIControlStateNormal), "供场地");
    fill(*form, "出租小会议室", "可容纳二十人");
    form->onClickEmergency();
    EXPECT_TRUE(form->emergencyButton.lock()->isSelected());
    form->onClickSubmit();
    ASSERT_TRUE(answered(*form));
    auto sent = requestsTo("/app/feature/help/add");
    ASSERT_EQ(sent.size(), 1u);
    // isDiscuss travels as a request parameter, in text form, while the post's own fields are in
    // the body.
    EXPECT_EQ(sent[0].params["isDiscuss"], "false");
    Value body = bodyOf(sent[0]);
    EXPECT_EQ(body["title"].stringValue(), "出租小会议室");
    EXPECT_EQ(body["content"].stringValue(), "可容纳二十人");
    EXPECT_EQ(body["type"].intValue(), 1);
    EXPECT_EQ(body["typeDetail"].intValue(), 2);
    EXPECT_TRUE(body["isEmergency"].boolValue());
    EXPECT_EQ(body["userId"].stringValue(), DevServer::kDemoUserID);
    // Popped, then the alert.
    EXPECT_NE(navigation->topViewController(), form);
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    EXPECT_EQ(UIAlertView::log()[0]->title(), "提示");
    EXPECT_EQ(UIAlertView::log()[0]->message(), TRHelpPostViewController::kReviewMessage);
    // The stand-in keeps it awaiting review.
    bool found = false;
    for (auto& help : standIn().store().list("help"))
        if (help["title"].stringValue() == "出租小会议室") {
            found = true;
            EXPECT_EQ(help["status"].intValue(), 1);
            standIn().store().remove("help", help["_id"].stringValue());
        }
    EXPECT_TRUE(found);
}

TEST_F(HelpForm, AFailedPostKeepsTheFormAndItsContents)
{
    auto form = openForm(TRHelpPostViewController::make());
    // Category 0 is a real choice, unlike -1, so the submit gets past the type check and reaches
    // the fault set below.
    form->postType = 0;
    fill(*form, "找司机", "长期合作");
    DevServerFault refused;
    refused.httpStatus = 500;
    standIn().setFault("/app/feature/help/add", refused);
    form->onClickSubmit();
    ASSERT_TRUE(answered(*form));
    EXPECT_EQ(navigation->topViewController(), form);
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    // The longer text tells this failure from the plain 网络不可用 alert, which is raised before
    // anything is sent.
    EXPECT_EQ(UIAlertView::log()[0]->message(), "网络不可用，发布失败");
    EXPECT_EQ(form->titleTextField.lock()->text(), "找司机");
    EXPECT_TRUE(form->allRequests().empty());
}

TEST_F(HelpForm, ADiscussionFromTheListComesWithItsCategory)
{
    auto list = TRHelpViewController::make();
    list->type = 2;
    show(list);
    ASSERT_TRUE(quiet());
    // Row 2 of the list's menu arrives as postType 3, one higher than the row, whereas the form's
    // own supply menu keeps row 2 as 2.
    list->trPopoverViewDidSelectItemAtIndex(nullptr, 2);
    driver.settle();
    auto form = std::dynamic_pointer_cast<TRHelpPostViewController>(navigation->topViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->helpType, 2u);
    EXPECT_EQ(form->postType, 3);
    EXPECT_EQ(form->typeMenuVariant(), 7);
    EXPECT_EQ(form->typeButton.lock()->titleForState(UIControlStateNormal), "读书");
    EXPECT_EQ(form->emergencyLabel.lock()->text(), "极力推荐");
    fill(*form, "好书推荐", "说说最近读的书");
    form->onClickSubmit();
    ASSERT_TRUE(answered(*form));
    auto sent = requestsTo("/app/feature/help/add");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params["isDiscuss"], "true");
    // A discussion sends its category in both type and typeDetail, here 3 and 3; a help post uses
    // type for demand or supply.
    EXPECT_EQ(bodyOf(sent[0])["type"].intValue(), 3);
    EXPECT_EQ(bodyOf(sent[0])["typeDetail"].intValue(), 3);
    for (auto& help : standIn().store().list("help"))
        if (help["title"].stringValue() == "好书推荐")
            standIn().store().remove("help", help["_id"].stringValue());
}

TEST_F(HelpForm, AnEditedSupplyPostStaysSupplyAndTheStoreShowsTheEditAtOnce)
{
    auto post = ownPost("form-supply", false, 1, 0);
    auto form = TRHelpEditViewController::make();
    // Only the id is given, and before the form opens: kind, category and texts must all come from
    // the stored post.
    form->helpID = "form-supply";
    openForm(form);
    EXPECT_TRUE(form->isEditable);
    EXPECT_EQ(form->helpType, 1u);
    EXPECT_EQ(form->postType, 0);
    EXPECT_EQ(form->typeMenuVariant(), 6);
    EXPECT_EQ(form->typeButton.lock()->titleForState(UIControlStateNormal), "供人");
    EXPECT_EQ(form->titleTextField.lock()->text(), "旧标题");
    // Moves the category from 0 to 1, so typeDetail must change while type stays 1 for supply.
    form->trPopoverViewDidSelectItemAtIndex(nullptr, 1);
    fill(*form, "新标题", "新的描述");
    form->onClickSubmit();
    ASSERT_TRUE(answered(*form));
    auto sent = requestsTo("/app/feature/help/update");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params["helpId"], "form-supply");
    EXPECT_EQ(sent[0].params["isDiscuss"], "false");
    EXPECT_EQ(bodyOf(sent[0])["type"].intValue(), 1);
    EXPECT_EQ(bodyOf(sent[0])["typeDetail"].intValue(), 1);
    // Nothing has fetched the post again, so the new values can only come from the form's own
    // write-back.
    auto stored = TRDataCenter::mainCenter()->helpWithIdentifier("form-supply");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title().stringValue(), "新标题");
    EXPECT_EQ(stored->content().stringValue(), "新的描述");
    EXPECT_EQ(stored->type().intValue(), 1);
    EXPECT_EQ(stored->typeDetail().intValue(), 1);
    // The update kept the post's status at the stand-in.
    EXPECT_EQ((*standIn().store().get("help", "form-supply"))["status"].intValue(), 2);
    standIn().store().remove("help", "form-supply");
}

TEST_F(HelpForm, ADiscussionIsEditedAsOneAndAMissingPostWritesNothing)
{
    ownPost("form-discussion", true, 5, 5);
    auto form = TRHelpEditViewController::make();
    form->helpID = "form-discussion";
    // Set before opening, because the form looks the post up as it loads and this one is a
    // discussion.
    form->helpType = 2;
    openForm(form);
    ASSERT_TRUE(form->help);
    EXPECT_EQ(form->postType, 5);
    EXPECT_EQ(form->typeButton.lock()->titleForState(UIControlStateNormal), "健康");
    EXPECT_EQ(form->titleTextField.lock()->text(), "旧标题");
    fill(*form, "健康饮食", "少油少盐");
    form->onClickSubmit();
    ASSERT_TRUE(answered(*form));
    auto sent = requestsTo("/app/feature/help/update");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params["isDiscuss"], "true");
    // Read through the discussion lookup, which shows the edit landed on the discussion.
    EXPECT_EQ(TRDataCenter::mainCenter()->discussionWithIdentifier("form-discussion")->title().stringValue(), "健康饮食");
    standIn().store().remove("help", "form-discussion");

    // A post the store does not hold: the form stays as loaded and asks for a type.
    UIAlertView::clearLog();
    auto missing = TRHelpEditViewController::make();
    missing->helpID = "no-such-post";
    missing->helpType = 2;
    openForm(missing);
    EXPECT_FALSE(missing->help);
    EXPECT_EQ(missing->postType, -1);
    EXPECT_EQ(missing->typeButton.lock()->titleForState(UIControlStateNormal), "请选择类型");
    // Title and text are both valid, so the missing category is what stops this submit.
    fill(*missing, "标题", "描述");
    missing->onClickSubmit();
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    EXPECT_EQ(UIAlertView::log()[0]->message(), "请选择类型");
}

} // namespace
