// The first sign-in's profile completion against the stand-in: the required fields, the pickers
// it opens, submit as the first completion with the delegate told after the dismissal, a failed
// submit and its retry, the avatar uploaded at once, and what the form shows for a record.
#include "ContactFixture.h"

#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "ViewController/Contact/TRContactCompanyViewController.h"
#include "ViewController/Contact/TRContactorImproveViewController.h"
#include "ViewController/Contact/TRContactorIndustryViewController.h"
#include "ViewController/Contact/TRHobbyViewController.h"
#include "Widgets/CRCropViewController.h"

namespace {

constexpr const char* kNewcomer = "n001";
constexpr const char* kNewcomerSession = "contact-tests-newcomer";

// The screen the form is presented over; records the delegate call and whether the form was
// still presented then.
class CompletionHost : public UIViewController, public TRContactorImproveViewControllerDelegate {
public:
    static std::shared_ptr<CompletionHost> make()
    {
        // The constructor is private, which rules out std::make_shared, so the object is made with
        // new and then initialised here.
        auto host = std::shared_ptr<CompletionHost>(new CompletionHost());
        host->initWithNibName("");
        return host;
    }
    void trContactorImproveViewControllerDidImproveUser(const std::string& userID) override
    {
        // Appending instead of setting a flag lets a test see a second call as well as a wrong id.
        improved.push_back(userID);
        stillPresented = presentedViewController() != nullptr;
    }
    std::vector<std::string> improved;
    // False is also the value before any call, so it says something about the dismissal only once
    // improved has an entry.
    bool stillPresented { false };

private:
    CompletionHost() = default;
};

class Completion : public ContactFixture {
protected:
    void SetUp() override
    {
        ContactFixture::SetUp();
        // A member whose record lacks the birthday, the hobbies and the industry.
        Value record = Value::makeDictionary({ { "_id", kNewcomer }, { "name", "新会员" }, { "phone", "13800009999" }, { "sex", 1 } });
        contactStandIn().store().put("user", kNewcomer, record);
        contactStandIn().store().put("session", kNewcomerSession, Value::makeDictionary({ { "userId", kNewcomer } }));
        auto center = TRDataCenter::mainCenter();
        // The local copy outlives a test: one test gives it a birthday, hobbies and an industry.
        // Without the removal a later test could start with those fields already filled.
        if (auto old = center->userWithIdentifier(kNewcomer))
            old->removeFromStoarge();
        center->newUserWithJsonObject(record);
        center->saveContext();
        TRUtility::updateLoggedinUserID(kNewcomer, "新会员", "13800009999", "");
        TRSessionManager::defaultManager()->setSessionID(kNewcomerSession);
    }
    void TearDown() override
    {
        // The base class goes first because it waits for the data centre's writer. The demo
        // sign-in is restored after that, for the other tests in the same process.
        ContactFixture::TearDown();
        TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
        TRSessionManager::defaultManager()->setSessionID(kContactTestSession);
    }
    std::shared_ptr<TRContactorImproveViewController> present()
    {
        // The host must be the settled root before it can present. The members keep host and
        // navigation alive for the checks after this returns, and a repeated call replaces both.
        host = CompletionHost::make();
        driver.setRootViewController(host);
        driver.settle();
        auto form = TRContactorImproveViewController::make();
        form->setDelegate(std::static_pointer_cast<TRContactorImproveViewControllerDelegate>(host));
        navigation = UINavigationController::withRootViewController(form);
        host->presentViewController(navigation, false);
        driver.settle();
        return form;
    }
    void submit(const std::shared_ptr<TRContactorImproveViewController>& form)
    {
        driver.tap(form->submitButton.lock());
        driver.settle();
    }
    void pickBirthday(const std::shared_ptr<TRContactorImproveViewController>& form, Date date)
    {
        // A failed ASSERT in a void helper leaves the helper, not the calling test, so the test
        // goes on and its next check on the date text fails too.
        ASSERT_TRUE(driver.tap(form->dobTextField.lock()));
        ASSERT_TRUE(form->dobTextField.lock()->isFirstResponder());
        form->datePicker->pickDate(date);
        // The picker is set from code, so the form's handler is called by hand to copy the date
        // into the field.
        form->dateDidPick();
        driver.settle();
    }
    std::shared_ptr<CompletionHost> host;
    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(Completion, MissingFieldsStopTheSubmitUntilChosen)
{
    auto form = present();
    EXPECT_EQ(form->dobTextField.lock()->text(), "");
    EXPECT_EQ(form->identityButton.lock()->titleForState(UIControlStateNormal), "普通会员");
    submit(form);
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    EXPECT_EQ(UIAlertView::log()[0]->title(), "缺少信息");
    EXPECT_EQ(UIAlertView::log()[0]->message(), "请填写完整");
    driver.tapAlertButton("确定");
    // The log is read after quiet(), since a look straight after the tap could miss a request
    // still on its way.
    quiet();
    EXPECT_TRUE(requestsTo("/app/user/self").empty());

    // The birthday from its picker, an empty hobby list, and an industry from the library.
    pickBirthday(form, Date::fromTimeIntervalSince1970(631195200)); // 1990-01-01 noon
    EXPECT_EQ(form->dobTextField.lock()->text(), "1990年01月01日");
    form->onClickHobby();
    driver.settle();
    auto hobbies = std::dynamic_pointer_cast<TRHobbyViewController>(navigation->topViewController());
    ASSERT_NE(hobbies, nullptr);
    driver.tap(hobbies->submitButton.lock());
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), form);
    // Confirming with no hobby chosen leaves the text empty, yet it counts as an answer: the last
    // submit below goes through with this field still blank.
    EXPECT_EQ(form->hobbyTextField.lock()->text(), "");
    submit(form);
    // The industry is still unset, so this submit is refused as well. The log keeps earlier
    // alerts, hence back().
    EXPECT_EQ(UIAlertView::log().back()->title(), "缺少信息");
    driver.tapAlertButton("确定");

    form->onClickIndustry();
    driver.settle();
    auto industries = std::dynamic_pointer_cast<TRContactorIndustryViewController>(navigation->topViewController());
    ASSERT_NE(industries, nullptr);
    // Item 14 of section 0 has to be 教育; a reordered industry library would break this index.
    driver.tap(industries->industryLibraryCollectionView.lock()->cellForItemAtIndexPath({ 0, 14 }));
    driver.settle();
    driver.tap(industries->submitButton.lock());
    driver.settle();
    EXPECT_EQ(form->industryTextField.lock()->text(), "教育");

    submit(form);
    ASSERT_TRUE(driver.pumpUntil([&] { return !host->improved.empty(); }, hangGuardSeconds));
    EXPECT_EQ(host->improved, std::vector<std::string> { kNewcomer });
    // The delegate hears of the completion after the form is gone, so the host is free to present
    // something else from that call.
    EXPECT_FALSE(host->stillPresented);
    auto saves = requestsTo("/app/user/self");
    // One request in total shows that the two refused submits sent nothing.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].query, "first=true");
    auto body = NSJSONSerialization::JSONObjectWithData(Data::fromString(saves[0].body), 0).value();
    EXPECT_EQ(body["enterpriseIndustry"].stringValue(), "教育");
    // The birthday travels as a number, not as the 1990年01月01日 shown in the field.
    EXPECT_TRUE(body["birthday"].isNumber());
    EXPECT_TRUE(contactStandIn().store().get("user", kNewcomer).value()["firstCompleted"].boolValue());
}

TEST_F(Completion, AFailedSubmitStaysOpenAndCanBeSentAgain)
{
    auto center = TRDataCenter::mainCenter();
    auto me = center->userWithIdentifier(kNewcomer);
    // The three missing fields are filled before present(), so the form opens complete and the
    // submit reaches the network.
    me->setBirthday(Date::fromTimeIntervalSince1970(631195200));
    me->setInterestTagsArray(Value::makeArray({ "品茶" }));
    me->setEnterpriseIndustry("教育");
    center->saveContext();
    auto form = present();
    DevServerFault refused;
    refused.code = 500;
    // The fault covers one request: the first submit gets the 500 and the retry is answered
    // normally.
    refused.times = 1;
    contactStandIn().setFault("/app/user/self", refused);
    submit(form);
    ASSERT_TRUE(driver.pumpUntil([&] { return !UIAlertView::log().empty(); }, hangGuardSeconds));
    EXPECT_EQ(UIAlertView::log()[0]->title(), "失败");
    EXPECT_EQ(UIAlertView::log()[0]->message(), "网络不可用，请求失败");
    EXPECT_NE(host->presentedViewController(), nullptr);
    EXPECT_TRUE(host->improved.empty());
    driver.tapAlertButton("确定");
    ASSERT_TRUE(hudGone());
    submit(form);
    ASSERT_TRUE(driver.pumpUntil([&] { return !host->improved.empty(); }, hangGuardSeconds));
    auto saves = requestsTo("/app/user/self");
    // The refused request is logged too, so index 1 is the retry. It must still say first=true,
    // because the failed attempt completed nothing.
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1].query, "first=true");
}

TEST_F(Completion, ANewAvatarIsUploadedAtOnceAndSentWithTheSubmit)
{
    auto form = present();
    form->onClickPortrait();
    driver.settle();
    driver.tapAlertButton("从相册选择");
    driver.settle();
    // Scale 1 makes points equal pixels, so the crop rectangle below can be read in picture
    // pixels.
    UIGraphicsBeginImageContextWithOptions({ 600, 800 }, true, 1);
    UIGraphicsGetCurrentContext()->setRGBFillColor(0.8, 0.4, 0.2, 1);
    UIGraphicsGetCurrentContext()->fillRect({ 0, 0, 600, 800 });
    auto picture = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(driver.pickImage(picture));
    std::shared_ptr<CRCropViewController> editor;
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            // The editor sits two presentations up: the host presents the form's navigation
            // controller, which presents another. Both casts give null until the crop screen is on
            // top, and the pumping goes on until then.
            auto presented = std::dynamic_pointer_cast<UINavigationController>(host->presentedViewController()->presentedViewController());
            editor = presented ? std::dynamic_pointer_cast<CRCropViewController>(presented->topViewController()) : nullptr;
            return editor != nullptr;
        },
        5));
    // The crop starts as the largest centred square: 600 wide in a 600 by 800 picture, leaving
    // (800 - 600) / 2 = 100 above and below.
    EXPECT_TRUE(CGRectEqualToRect(editor->imageCropRect(), CGRectMake(0, 100, 600, 600)));
    editor->done(nullptr);
    ASSERT_TRUE(driver.pumpUntil([&] { return !UIAlertView::log().empty(); }, hangGuardSeconds));
    EXPECT_EQ(UIAlertView::log().back()->title(), "信息");
    EXPECT_EQ(UIAlertView::log().back()->message(), "图片上传成功");
    EXPECT_NE(form->user->userFace().stringValue().find("upload-"), std::string::npos);
    // Uploading the picture sets the user's face but does not submit the profile.
    EXPECT_TRUE(requestsTo("/app/user/self").empty());
}

TEST_F(Completion, TheFormShowsTheRecordAsStored)
{
    struct Case {
        Value degree;
        Value place;
        Value hobbies;
        Value sex;
        const char* education;
        const char* hobbyText;
        const char* gender; // nullptr: no icon
    };
    // Degree 1 without a place reads MBA, while degree 4 with place 1 puts the place first, 海外 博士.
    // Several hobbies are joined with a space and a comma.
    const Case cases[] = {
        { Value(), Value(), Value(), Value(), "", "", nullptr },
        { Value(1), Value(), Value::makeArray({ "高尔夫" }), Value(2), "MBA", "高尔夫", "icon_male" },
        { Value(4), Value(1), Value::makeArray({ "高尔夫", "品茶", "摄影" }), Value(1), "海外 博士", "高尔夫 ,品茶 ,摄影", "icon_female" },
    };
    for (const auto& c : cases) {
        auto center = TRDataCenter::mainCenter();
        auto me = center->userWithIdentifier(kNewcomer);
        // The cases share one record, so a missing value is written as an explicit null. Otherwise
        // the sex of 1 from SetUp would give the first case an icon.
        me->setDegree(c.degree.isMissing() ? Value::null() : c.degree);
        me->setEduPlace(c.place.isMissing() ? Value::null() : c.place);
        me->setInterestTagsArray(c.hobbies.isMissing() ? Value::null() : c.hobbies);
        me->setSex(c.sex.isMissing() ? Value::null() : c.sex);
        auto form = present();
        EXPECT_EQ(form->eduTextField.lock()->text(), c.education);
        EXPECT_EQ(form->hobbyTextField.lock()->text(), c.hobbyText);
        auto icon = form->genderImageView.lock()->image();
        if (c.gender) {
            EXPECT_EQ(icon, UIImage::imageNamed(c.gender));
        } else {
            EXPECT_EQ(icon, nullptr);
        }
        // Both fields refuse typing through their delegate; their text comes from a choice, not
        // the keyboard.
        EXPECT_FALSE(form->eduTextField.lock()->delegate()->textFieldShouldBeginEditing(form->eduTextField.lock().get()));
        EXPECT_FALSE(form->industryTextField.lock()->delegate()->textFieldShouldBeginEditing(form->industryTextField.lock().get()));
    }
}

// Week-based years would show 2015 for the last days of 2014.
TEST(ContactDates, YearsAreCalendarYears)
{
    // This day is a Monday, and its ISO week is week 1 of 2015, which is why a week-based year
    // would be wrong. Noon UTC keeps the date the same in most time zones, for example 20:00 at
    // UTC+8.
    Value lastWeek(Date::fromTimeIntervalSince1970(1419854400)); // 2014-12-29 12:00 UTC
    EXPECT_EQ(TRContactorImproveViewController::birthdayText(lastWeek), "2014年12月29日");
    EXPECT_EQ(TRContactCompanyViewController::yearText(lastWeek), "2014年");
    // A missing birthday gives empty text, which is what a new member's form shows.
    EXPECT_EQ(TRContactorImproveViewController::birthdayText(Value()), "");
}

} // namespace
