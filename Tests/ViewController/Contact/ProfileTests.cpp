// The profile screen and its cells against the stand-in: the refresh of a member the store lacks,
// follow and unfollow with the service's answers, the own profile's edits and save, the avatar
// road (sheet, picker, crop, upload, update) with its failures, the card's badges, the detail
// cell's heights and the call.
#include "ContactFixture.h"

#include "DataModel/TRWorkingFolder.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRTrendViewController.h"
#include "ViewController/Contact/TRContactCompanyViewController.h"
#include "ViewController/Contact/TRContactorDetailViewController.h"
#include "ViewController/Contact/TRContactsEducationViewController.h"
#include "ViewController/Contact/TRHobbyViewController.h"
#include "Widgets/CRCropViewController.h"
#include "Widgets/HDProgressHUD.h"

#include <fstream>

namespace {

// Runs the profile screen and its cells against a local dev server and checks the outcome in up to
// three places: the requests the server received, the shared user in TRDataCenter, and the texts
// on screen. A screen test puts a record on the server if it needs one, opens the profile over a
// plain root and lets the refresh answer, unless it delays or holds that answer to test the order
// of events. Edits on the own profile go to the screen's own user and reach the shared one with
// the save. Faults and held replies have to be set before the action they should meet. The cell
// tests load a nib and give it a stored user, without opening the screen.
Value memberRecord(const std::string& id, const std::string& name)
{
    return Value::makeDictionary({ { "_id", id }, { "associationId", "a001" }, { "name", name }, { "phone", "13900000000" },
        { "sex", 1 }, { "identity", "理事" }, { "group", "甲组" }, { "job", "董事长" }, { "enterpriseName", "示例实业" },
        { "interests", Value::makeArray({ "高尔夫", "品茶" }) } });
}

// Draws a plain filled image. The context is opaque with scale 1, so size is also the pixel count
// and the crop rectangle can be worked out from it exactly.
std::shared_ptr<UIImage> photo(CGSize size)
{
    UIGraphicsBeginImageContextWithOptions(size, true, 1);
    auto context = UIGraphicsGetCurrentContext();
    context->setRGBFillColor(0.3, 0.5, 0.7, 1);
    context->fillRect({ 0, 0, size.width, size.height });
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    // Ends the context begun above. The two calls have to stay paired, since image contexts form a
    // stack and a leftover one would stay current.
    UIGraphicsEndImageContext();
    return image;
}

// A body that is not valid JSON gives a missing Value, so the caller's comparisons fail with a
// readable message.
Value jsonBody(const DevServerRequest& request)
{
    auto parsed = NSJSONSerialization::JSONObjectWithData(Data::fromString(request.body), 0);
    return parsed.ok() ? parsed.value() : Value();
}

class Profile : public ContactFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, and the sign-in record is then added on top of what it
        // prepared.
        ContactFixture::SetUp();
        // The own record, as the sign-in stores it.
        auto center = TRDataCenter::mainCenter();
        // The user is created just when the store lacks one, so a record already there is not made
        // twice. The server's store has to hold the demo user, as the result of get() is used
        // without a check.
        if (!center->userWithIdentifier(DevServer::kDemoUserID)) {
            center->newUserWithJsonObject(*contactStandIn().store().get("user", DevServer::kDemoUserID));
            center->saveContext();
        }
    }
    // The profile pushed over a plain root screen, so that it can pop.
    std::shared_ptr<TRContactorDetailViewController> open(const std::string& userID, bool editable, bool waitForRefresh = true)
    {
        auto root = UIViewController::make();
        navigation = show(root);
        auto screen = TRContactorDetailViewController::make();
        // The member and the editable flag are set before the push, because the push is what
        // brings the view up and starts the refresh.
        screen->setUserID(userID);
        screen->setIsEditable(editable);
        navigation->pushViewController(screen, false);
        driver.settle();
        // The outcome of the wait is not asserted here. Tests that depend on the refresh check
        // refreshes() themselves.
        if (waitForRefresh)
            driver.pumpUntil([&] { return screen->refreshes() == 1u; }, hangGuardSeconds);
        driver.settle();
        return screen;
    }
    // The card is the first row of the first section. The result is null if that row is not on
    // screen or holds another kind of cell.
    std::shared_ptr<TRContactorDetailMainCell> card(const std::shared_ptr<TRContactorDetailViewController>& screen)
    {
        return std::dynamic_pointer_cast<TRContactorDetailMainCell>(
            screen->tableView.lock()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    }
    // A button that no longer exists reads as an empty title, so polling this while the screen
    // changes does not crash.
    std::string rightTitle(const std::shared_ptr<TRContactorDetailViewController>& screen)
    {
        auto button = screen->rightButton.lock();
        return button ? button->titleForState(UIControlStateNormal) : "";
    }
    std::shared_ptr<UINavigationController> navigation;
};

// Puts the member's own record back on the stand-in, for tests that change it there.
struct OwnRecordRestored {
    DevServer& standIn;
    Value record;
    // Done in the destructor, so the record goes back even when a failed ASSERT leaves the test
    // early. The next tests then find the original one.
    ~OwnRecordRestored() { standIn.store().put("user", DevServer::kDemoUserID, record); }
};

TEST_F(Profile, AMemberTheStoreLacksShowsEmptyUntilTheRefreshFillsIt)
{
    contactStandIn().store().put("user", "p100", memberRecord("p100", "周密"));
    DevServerFault slow;
    // The delay leaves time to look at the screen while the member is still unknown.
    slow.delayMilliseconds = 400;
    contactStandIn().setFault("/app/user", slow);
    auto screen = open("p100", false, false);
    // With nothing in the store there is no user yet, but the card row has to exist all the same
    // and show an empty name.
    EXPECT_EQ(screen->user, nullptr);
    ASSERT_NE(card(screen), nullptr);
    EXPECT_EQ(card(screen)->nameLabel.lock()->text(), "");
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->refreshes() == 1u; }, hangGuardSeconds));
    driver.settle();
    ASSERT_NE(screen->user, nullptr);
    EXPECT_EQ(card(screen)->nameLabel.lock()->text(), "周密");
    EXPECT_EQ(screen->detailCell->pnTextField.lock()->text(), "13900000000");
    auto refreshes = requestsTo("/app/user");
    ASSERT_EQ(refreshes.size(), 1u);
    // One request went out, naming the member asked for, and the screen's list of running requests
    // is empty again after the answer.
    EXPECT_EQ(refreshes[0].params.at("userId"), "p100");
    EXPECT_TRUE(screen->allRequsets().empty());
    // The trend buttons open the member's feed; coming back reloads without a second refresh.
    card(screen)->onClickVoting();
    driver.settle();
    auto trends = std::dynamic_pointer_cast<TRTrendViewController>(navigation->topViewController());
    ASSERT_NE(trends, nullptr);
    // The voting button opens the feed as type 1, for the member whose profile is open.
    EXPECT_EQ(trends->type(), 1u);
    EXPECT_EQ(trends->userID(), "p100");
    navigation->popViewControllerAnimated(false);
    driver.settle();
    quiet();
    // The count is still one, so appearing again after the pop did not ask the service a second
    // time.
    EXPECT_EQ(requestsTo("/app/user").size(), 1u);
}

TEST_F(Profile, FollowThenUnfollowTalksToTheDirectory)
{
    contactStandIn().store().put("user", "p101", memberRecord("p101", "吴桐"));
    auto screen = open("p101", false);
    // The record has no follow mark, so the button offers 关注. The title is what the test waits on,
    // as it changes after the service has answered.
    ASSERT_EQ(rightTitle(screen), "关注");
    driver.tap(screen->rightButton.lock());
    ASSERT_TRUE(driver.pumpUntil([&] { return rightTitle(screen) == "取消"; }, hangGuardSeconds));
    auto follows = requestsTo("/app/user/directory");
    ASSERT_EQ(follows.size(), 1u);
    EXPECT_EQ(follows[0].method, "POST");
    Value body = jsonBody(follows[0]);
    EXPECT_EQ(body["userId"].stringValue(), "p101");
    // The follow is a POST with the member and a true flag in its JSON body, and the shared user
    // is marked special as well.
    EXPECT_EQ(body["special"], Value(true));
    EXPECT_TRUE(TRDataCenter::mainCenter()->userWithIdentifier("p101")->isSpecial().boolValue());
    // The progress display has to be gone before the next tap, or it could cover the button.
    hudGone();

    driver.tap(screen->rightButton.lock());
    ASSERT_TRUE(driver.pumpUntil([&] { return rightTitle(screen) == "关注"; }, hangGuardSeconds));
    auto unfollows = requestsTo("/app/user/directory/delete");
    ASSERT_EQ(unfollows.size(), 1u);
    // Undoing the follow uses another path and another form: a GET with the member in the query as
    // friendId, not a body with userId.
    EXPECT_EQ(unfollows[0].method, "GET");
    EXPECT_EQ(unfollows[0].params.at("friendId"), "p101");
    EXPECT_FALSE(TRDataCenter::mainCenter()->userWithIdentifier("p101")->isSpecial().boolValue());
    EXPECT_TRUE(alertMessages().empty());
}

// A refusal must not be stored as a follow, whether the status or only the envelope says no.
TEST_F(Profile, ARefusedFollowChangesNothingAndSaysSo)
{
    // The first fault reports the failure in the reply's own code, the second in the HTTP status.
    // Both have to end in the same alert and the same unchanged state.
    DevServerFault envelope;
    envelope.code = 500;
    DevServerFault status;
    status.httpStatus = 500;
    for (const auto& fault : { envelope, status }) {
        // The log is emptied per round, since the wait below ends at the first alert and an old
        // one would satisfy it at once.
        UIAlertView::clearLog();
        contactStandIn().store().put("user", "p102", memberRecord("p102", "郑和"));
        auto screen = open("p102", false);
        // Set after the profile has opened, so that opening runs undisturbed and the tap on the
        // button is what meets the refusal.
        contactStandIn().setFault("/app/user/directory", fault);
        driver.tap(screen->rightButton.lock());
        ASSERT_TRUE(driver.pumpUntil([&] { return !alertMessages().empty(); }, hangGuardSeconds));
        EXPECT_EQ(alertMessages(), std::vector<std::string> { "网络不可用，更新失败!" });
        EXPECT_EQ(UIAlertView::log().back()->title(), "信息");
        // The button still offers the follow and the shared user is not marked, so nothing was
        // stored ahead of the answer.
        EXPECT_EQ(rightTitle(screen), "关注");
        EXPECT_FALSE(TRDataCenter::mainCenter()->userWithIdentifier("p102")->isSpecial().boolValue());
        contactStandIn().clearFaults();
        // The alert is dismissed before the next round, which opens a new profile and has to be
        // able to tap it.
        driver.tapAlertButton("确定");
        quiet();
        hudGone();
    }
}

// A refusal that lands while another screen covers the profile waits for the profile: nothing
// shows over the screen in front, and the alert comes when the member is back on the profile.
TEST_F(Profile, ARefusalLandingWhileTheProfileIsCoveredWaitsForIt)
{
    contactStandIn().store().put("user", "p103", memberRecord("p103", "钱塘"));
    auto screen = open("p103", false);
    UIAlertView::clearLog();
    DevServerFault refused;
    refused.httpStatus = 500;
    contactStandIn().setFault("/app/user/directory", refused);
    // Holding the reply fixes the order of events: the refusal cannot land before the covering
    // screen has been pushed, however fast the machine is.
    contactStandIn().holdReplies("/app/user/directory");
    driver.tap(screen->rightButton.lock());
    // The refusal is known to be waiting at the server before anything covers the profile.
    ASSERT_TRUE(driver.pumpUntil([&] { return contactStandIn().heldReplyCount() == 1; }, hangGuardSeconds));
    auto over = UIViewController::make();
    navigation->pushViewController(over, true);
    // The reply is let go 0.1 seconds after the animated push began, so it arrives close to the
    // change of screens. The full second that follows leaves time for a wrongly shown alert to
    // appear.
    driver.advance(0.1);
    contactStandIn().releaseHeldReplies();
    quiet();
    driver.advance(1);
    driver.settle();
    EXPECT_TRUE(UIAlertView::visibleAlerts().empty()) << "an alert over the screen in front";
    navigation->popViewControllerAnimated(true);
    driver.advance(1);
    driver.settle();
    // The same message as for an uncovered profile, and just once, after the pop has had its
    // second to finish.
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "网络不可用，更新失败!" });
    contactStandIn().clearFaults();
    driver.tapAlertButton("确定");
    quiet();
    hudGone();
}

TEST_F(Profile, TheOwnProfileSavesTypedFieldsAndPickedHobbiesThenPops)
{
    auto screen = open(DevServer::kDemoUserID, true);
    ASSERT_NE(screen->user, nullptr);
    // The own profile has to use the editable cell. The cast gives null for the plain one, which
    // stops the test here.
    auto cell = std::dynamic_pointer_cast<TRContactorEditableDetailCell>(screen->detailCell);
    ASSERT_NE(cell, nullptr);
    auto phone = cell->pnTextField.lock();
    // Typed text is added to what a field holds, so the old number is cleared first and the result
    // is exactly what is typed.
    phone->setText("");
    ASSERT_TRUE(typeInto(phone, "13911112222"));
    auto title = cell->titleTextField.lock();
    title->setText("");
    // The keyboard covers the lower rows: dragging the table closes it and brings them up.
    driver.drag(CGPointMake(160, 330), CGPointMake(160, 230));
    driver.settle();
    EXPECT_FALSE(phone->isFirstResponder());
    ASSERT_TRUE(typeInto(title, "总监"));
    driver.tapOutside();

    cell->onClickHobby();
    driver.settle();
    auto hobbies = std::dynamic_pointer_cast<TRHobbyViewController>(navigation->topViewController());
    ASSERT_NE(hobbies, nullptr);
    // The list is emptied so that the stored hobbies do not mix in. The save can then be compared
    // with just the two added here, in the order of adding.
    hobbies->selectedHobbies.clear();
    hobbies->addHobby("游泳");
    hobbies->addHobby("自酿啤酒");
    hobbies->onClickCommit();
    driver.settle();
    // Committing the picker pops it and leaves the profile on top, still unsaved.
    ASSERT_EQ(navigation->topViewController(), screen);
    // Nothing shared changes before the save.
    auto shared = TRDataCenter::mainCenter()->userWithIdentifier(DevServer::kDemoUserID);
    // The typed number is so far held by the screen alone; the user shared with the rest of the
    // app must not have it yet.
    EXPECT_NE(shared->phone().stringValue(), "13911112222");

    driver.tap(navigation->topViewController()->navigationItem()->rightBarButtonItem()->customView());
    ASSERT_TRUE(driver.pumpUntil([&] { return !requestsTo("/app/user/self").empty(); }, hangGuardSeconds));
    // The request going out and the screen leaving are two steps, so both are waited for. The
    // shared user is read after the second.
    ASSERT_TRUE(driver.pumpUntil([&] { return navigation->topViewController() != screen; }, hangGuardSeconds));
    auto saves = requestsTo("/app/user/self");
    ASSERT_EQ(saves.size(), 1u);
    // The fields travel in the body, and nothing may be left in the address's query.
    EXPECT_TRUE(saves[0].query.empty());
    Value body = jsonBody(saves[0]);
    EXPECT_EQ(body["phone"].stringValue(), "13911112222");
    EXPECT_EQ(body["job"].stringValue(), "总监");
    EXPECT_EQ(body["interests"], Value::makeArray({ "游泳", "自酿啤酒" }));
    // This is the pointer fetched before the save, so the save updates the shared user itself.
    EXPECT_EQ(shared->job().stringValue(), "总监");
}

TEST_F(Profile, LeavingTheOwnProfileWithoutSavingChangesNothingShared)
{
    auto screen = open(DevServer::kDemoUserID, true);
    std::string before = TRDataCenter::mainCenter()->userWithIdentifier(DevServer::kDemoUserID)->phone().stringValue();
    auto phone = screen->detailCell->pnTextField.lock();
    // The field is not cleared, so the digits follow the stored number and the screen's user reads
    // the old number with 99 at the end.
    ASSERT_TRUE(typeInto(phone, "99"));
    EXPECT_EQ(screen->user->phone().stringValue(), before + "99");
    screen->back();
    driver.settle();
    // Looked up again after leaving: the shared number is unchanged, and no save was sent on the
    // way out.
    EXPECT_EQ(TRDataCenter::mainCenter()->userWithIdentifier(DevServer::kDemoUserID)->phone().stringValue(), before);
    EXPECT_TRUE(requestsTo("/app/user/self").empty());
}

// Typing before the refresh answers must not be thrown away by the answer.
TEST_F(Profile, EditsMadeBeforeTheRefreshAnswersStay)
{
    DevServerFault slow;
    slow.delayMilliseconds = 400;
    contactStandIn().setFault("/app/user", slow);
    auto screen = open(DevServer::kDemoUserID, true, false);
    auto phone = screen->detailCell->pnTextField.lock();
    phone->setText("");
    ASSERT_TRUE(typeInto(phone, "10086"));
    // Editing is ended before the answer comes, so it is the changed record that has to protect
    // the text, not a field that still has the focus.
    driver.tapOutside();
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->refreshes() == 1u; }, hangGuardSeconds));
    driver.settle();
    // Both are checked, because the answer could overwrite the record while the field still showed
    // the typed number, or the other way round.
    EXPECT_EQ(screen->user->phone().stringValue(), "10086");
    EXPECT_EQ(screen->detailCell->pnTextField.lock()->text(), "10086");
}

// The refresh asked for when the own profile opens answers only after "保存": made before the
// update reached the service, it holds the old title and must not be stored over the saved edit,
// nor reach the service with the next save.
TEST_F(Profile, ARefreshAskedBeforeTheSaveIsNotStoredOverIt)
{
    auto& standIn = contactStandIn();
    Value before = *standIn.store().get("user", DevServer::kDemoUserID);
    // Declared before the server's record is touched, so each way out of the test puts the
    // original back.
    OwnRecordRestored restore { standIn, before };
    Value old = before;
    // The title is set to a known old value that differs from the one typed later, so the two
    // cannot be confused in the checks.
    old.set("job", "董事长");
    standIn.store().put("user", DevServer::kDemoUserID, old);

    // The answer is kept back instead of delayed, so its place after the save does not depend on
    // timing.
    standIn.holdReplies("/app/user");
    auto screen = open(DevServer::kDemoUserID, true, false);
    // The refresh has reached the server by now, ahead of any edit, so its answer belongs to the
    // time before the save.
    ASSERT_TRUE(driver.pumpUntil([&] { return standIn.heldReplyCount() == 1; }, hangGuardSeconds));
    auto cell = std::dynamic_pointer_cast<TRContactorEditableDetailCell>(screen->detailCell);
    ASSERT_NE(cell, nullptr);
    auto title = cell->titleTextField.lock();
    title->setText("");
    ASSERT_TRUE(typeInto(title, "总监"));
    driver.tapOutside();
    // Saves while the refresh is still unanswered. The reply is let go right after, and the
    // refresh has to count as finished even though its title must not be kept.
    driver.tap(screen->navigationItem()->rightBarButtonItem()->customView());
    standIn.releaseHeldReplies();
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->refreshes() == 1u; }, hangGuardSeconds));
    ASSERT_TRUE(driver.pumpUntil([&] { return navigation->topViewController() != screen; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.settle();
    auto saves = requestsTo("/app/user/self");
    ASSERT_EQ(saves.size(), 1u);
    // The new title has to be in three places: the request that was sent, the shared user, and the
    // server's own record.
    EXPECT_EQ(jsonBody(saves[0])["job"].stringValue(), "总监");
    EXPECT_EQ(TRDataCenter::mainCenter()->userWithIdentifier(DevServer::kDemoUserID)->job().stringValue(), "总监");
    EXPECT_EQ((*standIn.store().get("user", DevServer::kDemoUserID))["job"].stringValue(), "总监");

    // Reopened, the profile shows the saved title; the next save of another field keeps it.
    auto again = open(DevServer::kDemoUserID, true);
    // This refresh ran after the save, so it brings the saved title and the screen may take it
    // over.
    ASSERT_EQ(again->refreshes(), 1u);
    EXPECT_EQ(again->detailCell->titleTextField.lock()->text(), "总监");
    auto cellAgain = std::dynamic_pointer_cast<TRContactorEditableDetailCell>(again->detailCell);
    ASSERT_NE(cellAgain, nullptr);
    auto mail = cellAgain->emailTextField.lock();
    // Any small change to another field will do, as the second save is looked at for the title it
    // carries along.
    ASSERT_TRUE(typeInto(mail, "x"));
    driver.tapOutside();
    driver.tap(again->navigationItem()->rightBarButtonItem()->customView());
    ASSERT_TRUE(driver.pumpUntil([&] { return requestsTo("/app/user/self").size() == 2u; }, hangGuardSeconds));
    // Requests are listed in the order they came, so index 1 is the save of the reopened profile.
    EXPECT_EQ(jsonBody(requestsTo("/app/user/self")[1])["job"].stringValue(), "总监");
}

// A field the member empties reaches the service as an empty text: the service keeps it empty, and
// the next refresh does not bring the old text back.
TEST_F(Profile, AnEmptiedFieldIsSentEmptyAndStaysEmpty)
{
    auto& standIn = contactStandIn();
    Value before = *standIn.store().get("user", DevServer::kDemoUserID);
    OwnRecordRestored restore { standIn, before };
    // The demo record needs a weibo text to begin with, or emptying the field would prove nothing.
    ASSERT_FALSE(before["weibo"].stringValue().empty());

    auto screen = open(DevServer::kDemoUserID, true);
    auto weibo = screen->detailCell->weiboTextField.lock();
    ASSERT_TRUE(weibo);
    // The lowest field: focused directly rather than tapped under the keyboard.
    ASSERT_TRUE(weibo->becomeFirstResponder());
    driver.settle();
    // size() counts bytes, and a character takes at least one, so this asks for at least as many
    // deletions as there are characters. Deleting goes through the keyboard's path, which setText
    // would skip.
    ASSERT_TRUE(driver.deleteBackward(int(weibo->text().size())));
    ASSERT_EQ(weibo->text(), "");
    driver.tapOutside();
    EXPECT_EQ(screen->user->weibo().stringValue(), "");
    driver.tap(screen->navigationItem()->rightBarButtonItem()->customView());
    ASSERT_TRUE(driver.pumpUntil([&] { return navigation->topViewController() != screen; }, hangGuardSeconds));
    auto saves = requestsTo("/app/user/self");
    ASSERT_EQ(saves.size(), 1u);
    Value body = jsonBody(saves[0]);
    // The type is checked before the text, since a key that was not sent could also read as an
    // empty string.
    ASSERT_TRUE(body["weibo"].isString()) << "the emptied field is sent";
    EXPECT_EQ(body["weibo"].stringValue(), "");
    // Compared with an empty text Value, so a record that lost the key altogether would not pass.
    EXPECT_EQ((*standIn.store().get("user", DevServer::kDemoUserID))["weibo"], Value(""));

    auto again = open(DevServer::kDemoUserID, true);
    ASSERT_EQ(again->refreshes(), 1u);
    // The refresh has been stored by now, and neither the field nor the shared user got the old
    // text back.
    EXPECT_EQ(again->detailCell->weiboTextField.lock()->text(), "");
    EXPECT_EQ(TRDataCenter::mainCenter()->userWithIdentifier(DevServer::kDemoUserID)->weibo().stringValue(), "");
}

// A slow refresh must not swap the record out from under a picker or editor opened before it
// answered: what is picked or typed there is what the save sends.
TEST_F(Profile, APickerOpenWhileTheRefreshAnswersKeepsWhatItChanges)
{
    // One row per screen that edits the user: how to open it from the profile, how to find the
    // field to type in, and the key under which the save has to send it.
    struct Case {
        const char* name;
        std::function<void(TRContactorDetailViewController&)> open;
        std::function<std::shared_ptr<UITextField>(UIViewController&)> field;
        const char* key;
    };
    const Case cases[] = {
        { "education", [](auto& screen) { screen.trContactorDetailCellDidTriggerEducation(); },
            [](UIViewController& top) { return dynamic_cast<TRContactsEducationViewController&>(top).schoolTextField.lock(); },
            "school" },
        { "company", [](auto& screen) { screen.trContactorDetailCellDidTriggerCompany(); },
            [](UIViewController& top) { return dynamic_cast<TRContactCompanyViewController&>(top).companyNameTF.lock(); },
            "enterpriseName" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The requests of the round before are dropped, so that exactly one save can be expected
        // below.
        contactStandIn().clearRequests();
        DevServerFault slow;
        slow.delayMilliseconds = 400;
        slow.times = 1;
        contactStandIn().setFault("/app/user", slow);
        auto screen = open(DevServer::kDemoUserID, true, false);
        c.open(*screen);
        driver.settle();
        auto top = navigation->topViewController();
        ASSERT_NE(top, screen);
        // No refresh has been counted yet, which proves that the screen was opened before the
        // answer. The typing comes after it, so it would go to a stale record if the answer had
        // swapped the user.
        ASSERT_EQ(screen->refreshes(), 0u);
        ASSERT_TRUE(driver.pumpUntil([&] { return screen->refreshes() == 1u; }, hangGuardSeconds));
        driver.settle();
        auto field = c.field(*top);
        ASSERT_NE(field, nullptr);
        field->setText("");
        ASSERT_TRUE(typeInto(field, "新填写"));
        driver.tapOutside();
        // Popped straight from the navigation, without the screen's back(), so what was typed has
        // to be in the record already.
        navigation->popViewControllerAnimated(false);
        driver.settle();
        ASSERT_EQ(navigation->topViewController(), screen);

        driver.tap(screen->navigationItem()->rightBarButtonItem()->customView());
        ASSERT_TRUE(driver.pumpUntil([&] { return navigation->topViewController() != screen; }, hangGuardSeconds));
        auto saves = requestsTo("/app/user/self");
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(jsonBody(saves[0])[c.key].stringValue(), "新填写");
    }
}

// ---- Avatar ----

class ProfileAvatar : public Profile {
protected:
    // Taps the own avatar, picks a 3000 x 2000 photo from the library and returns the crop editor.
    std::shared_ptr<CRCropViewController> pickPhoto(const std::shared_ptr<TRContactorDetailViewController>& screen)
    {
        card(screen)->onClickPortrait();
        driver.settle();
        if (UIActionSheet::log().empty()) {
            return nullptr;
        }
        auto sheet = UIActionSheet::log().back();
        EXPECT_EQ(sheet->title(), "请选择");
        driver.tapAlertButton("从相册选择");
        driver.settle();
        if (!driver.pickImage(photo({ 3000, 2000 }))) {
            return nullptr;
        }
        std::shared_ptr<CRCropViewController> editor;
        // The editor is looked for repeatedly, since it comes up inside a navigation controller
        // presented over the profile, some time after the photo was picked.
        driver.pumpUntil(
            [&] {
                auto presented = std::dynamic_pointer_cast<UINavigationController>(navigation->presentedViewController());
                editor = presented ? std::dynamic_pointer_cast<CRCropViewController>(presented->topViewController()) : nullptr;
                return editor != nullptr;
            },
            hangGuardSeconds);
        driver.settle();
        return editor;
    }
};

TEST_F(ProfileAvatar, ACroppedPhotoIsUploadedAsA400SquareJPEGAndBecomesTheAvatar)
{
    auto screen = open(DevServer::kDemoUserID, true);
    auto editor = pickPhoto(screen);
    ASSERT_NE(editor, nullptr);
    // The first crop is the largest square in the middle: the side is the photo's height, 2000,
    // and the left edge is (3000 - 2000) / 2 = 500.
    EXPECT_TRUE(CGRectEqualToRect(editor->imageCropRect(), CGRectMake(500, 0, 2000, 2000)));
    EXPECT_TRUE(editor->keepingCropAspectRatio());
    EXPECT_TRUE(editor->toolbarHidden());
    editor->done(nullptr);
    ASSERT_TRUE(driver.pumpUntil([&] { return !requestsTo("/app/user/self").empty(); }, hangGuardSeconds));
    // The update request is seen before its answer has been handled, so the end of the upload is
    // waited for separately. After that the new address is in the user.
    ASSERT_TRUE(driver.pumpUntil([&] { return !screen->isUploadingAvatar(); }, hangGuardSeconds));
    driver.settle();
    auto uploads = requestsTo("/app/upload");
    ASSERT_EQ(uploads.size(), 1u);
    std::string face = screen->user->userFace().stringValue();
    // The last part of the address is the name under which the server filed the upload, so the
    // stored bytes can be fetched and decoded.
    auto name = face.substr(face.rfind('/') + 1);
    ASSERT_TRUE(name.starts_with("upload-"));
    auto bytes = contactStandIn().store().file(name);
    ASSERT_TRUE(bytes.has_value());
    auto sent = UIImage::imageWithData(Data::fromString(*bytes));
    ASSERT_NE(sent, nullptr);
    // The 2000 point square was reduced to 400 on both sides before sending.
    EXPECT_EQ(sent->size().width, 400);
    EXPECT_EQ(sent->size().height, 400);
    // The profile update has to carry the same address that the user now holds, which ties the
    // upload to the update.
    EXPECT_EQ(jsonBody(requestsTo("/app/user/self")[0])["userFace"].stringValue(), face);
    // The screen stays, and the avatar file is named after the member and the time.
    EXPECT_EQ(navigation->topViewController(), screen);
    // The name goes on with a time that the test cannot know, so the folder is searched for the
    // member's id and a dash at the start.
    bool named = false;
    for (auto& entry : std::filesystem::directory_iterator(TRWorkingFolder::sharedWorkingFolder()->imagePath()))
        named = named || entry.path().filename().string().starts_with(std::string(DevServer::kDemoUserID) + "-");
    EXPECT_TRUE(named);
}

// A failed upload, and an upload that answers with no address, both leave the avatar alone.
TEST_F(ProfileAvatar, AnUploadWithoutAnAddressFails)
{
    DevServerFault status;
    status.httpStatus = 500;
    // A row sets either the fault or the body, not both.
    struct Case {
        std::optional<DevServerFault> fault;
        std::optional<Value> body;
    };
    // After the failed status come replies that arrive well but hold no usable address: null, a
    // number, an empty text, a plain word, and a path without scheme or host. All of them have to
    // end like the failed status.
    for (const auto& c : { Case { status, std::nullopt }, Case { std::nullopt, Value::null() }, Case { std::nullopt, Value(7) },
             Case { std::nullopt, Value("") }, Case { std::nullopt, Value("ok") }, Case { std::nullopt, Value("/pictures/a.jpg") } }) {
        UIAlertView::clearLog();
        UIActionSheet::clearLog();
        contactStandIn().clearFaults();
        contactStandIn().clearRequests();
        if (c.fault)
            contactStandIn().setFault("/app/upload", *c.fault);
        if (c.body)
            contactStandIn().setReplyBody("/app/upload", *c.body);
        auto screen = open(DevServer::kDemoUserID, true);
        // Taken after the profile has opened, so the comparison below covers just what the upload
        // does.
        std::string before = screen->user->userFace().stringValue();
        auto editor = pickPhoto(screen);
        ASSERT_NE(editor, nullptr);
        editor->done(nullptr);
        ASSERT_TRUE(driver.pumpUntil([&] { return !alertMessages().empty(); }, hangGuardSeconds));
        EXPECT_EQ(UIAlertView::log().back()->title(), "失败");
        EXPECT_EQ(alertMessages().back(), "网络不可用，请求失败");
        EXPECT_EQ(screen->user->userFace().stringValue(), before);
        // Without an address the profile must not be updated on the service either.
        EXPECT_TRUE(requestsTo("/app/user/self").empty());
        driver.tapAlertButton("确定");
    }
}

TEST_F(ProfileAvatar, AnUnwritableImageFolderStopsBeforeTheUpload)
{
    auto screen = open(DevServer::kDemoUserID, true);
    std::string folder = TRWorkingFolder::sharedWorkingFolder()->imagePath();
    // The folder is replaced by an ordinary file of the same name. Writing below that path then
    // fails whatever rights the test runs with, which taking away permissions would not ensure.
    std::filesystem::remove_all(folder);
    { std::ofstream blocker(folder); }
    auto editor = pickPhoto(screen);
    ASSERT_NE(editor, nullptr);
    editor->done(nullptr);
    ASSERT_TRUE(driver.pumpUntil([&] { return !alertMessages().empty(); }, hangGuardSeconds));
    EXPECT_EQ(UIAlertView::log().back()->title(), "错误");
    // Title and text differ from those of a failed upload, so the member is told about a local
    // problem, and no upload request was sent.
    EXPECT_EQ(alertMessages().back(), "上传图片失败");
    EXPECT_TRUE(requestsTo("/app/upload").empty());
    // The file is removed and the folder made again, since later tests write images there.
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder);
}

TEST_F(ProfileAvatar, AnotherMembersAvatarZoomsInsteadOfAsking)
{
    contactStandIn().store().put("user", "p103", memberRecord("p103", "钱多"));
    auto screen = open("p103", false);
    auto window = driver.window();
    // The enlarged picture is expected directly on the window, above the navigation, so the
    // window's own subviews are counted before and after.
    size_t before = window->subviews().size();
    card(screen)->onClickPortrait();
    driver.settle();
    EXPECT_TRUE(UIActionSheet::log().empty());
    EXPECT_GT(window->subviews().size(), before);
}

// ---- Cells ----

class ProfileCells : public ContactFixture {
protected:
    // Makes a user from an id, a default name and the pairs of extra, which win over the defaults.
    // The extra value has to be a dictionary.
    std::shared_ptr<User> stored(const std::string& id, const Value& extra)
    {
        Value json = Value::makeDictionary({ { "_id", id }, { "name", "测试" } });
        for (auto& [key, value] : *extra.dictionary())
            json.set(key, value);
        auto center = TRDataCenter::mainCenter();
        auto user = center->newUserWithJsonObject(json);
        center->saveContext();
        return user;
    }
};

TEST_F(ProfileCells, BadgesShowIdentityAndGroupInTheirSlots)
{
    struct Case {
        const char* identity;
        const char* group;
        bool firstShown;
        std::string firstText;
        bool secondShown;
        CGFloat firstFontSize; // 0: the nib's font
        bool firstIsGroup;
    };
    // The rows cover both texts, identity alone, group alone, and neither. The five characters of
    // 常务副会长 bring the font down to 12 points, while the three of 副会长 keep the nib's size.
    const Case cases[] = {
        { "副会长", "甲组", true, "副会长", true, 0, false },
        { "常务副会长", "", true, "常务副会长", false, 12, false },
        { "", "乙组", true, "乙组", false, 0, true },
        { "", "", false, "", false, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity + std::string("/") + c.group);
        // Each row loads a new card, so a font made smaller by one row cannot pass for the nib's
        // size in the next.
        auto card = UINib::firstObject<TRContactorDetailMainCell>(UINib::loadNibNamed("TRContactorDetailMainCell", nullptr));
        ASSERT_NE(card, nullptr);
        // Read before setUser(), which may change the font.
        CGFloat nibSize = card->identityUITextField.lock()->font()->pointSize();
        card->setUser(stored("b1", Value::makeDictionary({ { "identity", c.identity }, { "group", c.group } })));
        EXPECT_EQ(!card->identityPanel.lock()->isHidden(), c.firstShown);
        EXPECT_EQ(!card->groupPanel.lock()->isHidden(), c.secondShown);
        // Text and font are compared just for a visible slot, as a hidden one may hold anything.
        if (c.firstShown) {
            EXPECT_EQ(card->identityUITextField.lock()->text(), c.firstText);
        }
        EXPECT_EQ(card->firstBadgeShowsGroup(), c.firstIsGroup);
        if (c.firstShown) {
            EXPECT_EQ(card->identityUITextField.lock()->font()->pointSize(), c.firstFontSize ? c.firstFontSize : nibSize);
        }
        if (c.secondShown) {
            EXPECT_EQ(card->groupUITextField.lock()->text(), c.group);
        }
    }
}

// The first slot holds the group when there is no identity: editing it edits the group.
TEST_F(ProfileCells, EditingABadgeWritesOnlyTheAttributeItShows)
{
    auto card = UINib::firstObject<TRContactorDetailMainCell>(UINib::loadNibNamed("TRContactorDetailMainCell", nullptr));
    auto user = stored("b2", Value::makeDictionary({ { "identity", "" }, { "group", "乙组" } }));
    // The flag is set before the user, so the card is filled as an editable one.
    card->isEditable = true;
    card->setUser(user);
    auto first = card->identityUITextField.lock();
    first->setText("丙组");
    // The end of editing is reported by hand, since the card is not in a window and nothing gives
    // its fields the focus.
    card->textFieldDidEndEditing(first.get());
    EXPECT_EQ(user->group().stringValue(), "丙组");
    // The identity has to stay empty although the text was typed into the field otherwise used for
    // it.
    EXPECT_EQ(user->identity().stringValue(), "");

    // With both texts present the second slot holds the group, so the same edit arrives through
    // the other field and must leave the identity alone.
    auto both = stored("b3", Value::makeDictionary({ { "identity", "理事" }, { "group", "甲组" } }));
    card->setUser(both);
    auto second = card->groupUITextField.lock();
    second->setText("丁组");
    card->textFieldDidEndEditing(second.get());
    EXPECT_EQ(both->group().stringValue(), "丁组");
    EXPECT_EQ(both->identity().stringValue(), "理事");
}

TEST_F(ProfileCells, GenderIconIsFemaleOnlyForOne)
{
    auto card = UINib::firstObject<TRContactorDetailMainCell>(UINib::loadNibNamed("TRContactorDetailMainCell", nullptr));
    // Only the value 1 gives the female icon. 0, 2 and null all fall back to the male one, so an
    // unset value still shows an icon.
    for (auto [sex, female] : std::vector<std::pair<Value, bool>> { { Value(0), false }, { Value(1), true }, { Value(2), false },
             { Value::null(), false } }) {
        card->setUser(stored("g1", Value::makeDictionary({ { "sex", sex } })));
        EXPECT_EQ(card->genderImageView.lock()->image(), UIImage::imageNamed(female ? "icon_personal_female" : "icon_personal_male"));
    }
}

TEST_F(ProfileCells, RowHeightsFollowTheTagArea)
{
    // All the preset hobbies together need several rows of tags, which pushes the tag area past
    // its smallest height.
    Value many = Value::makeArray();
    for (auto& hobby : TRHobbyViewController::presetHobbies())
        many.append(hobby);
    for (bool editable : { false, true }) {
        auto cell = UINib::firstObject<TRContactorDetailCell>(
            UINib::loadNibNamed(editable ? "TRContactorEditableDetailCell" : "TRContactorDetailCell", nullptr));
        ASSERT_NE(cell, nullptr);
        // The cell is prepared before it gets a user, and the order is the same in the other tests
        // of this cell.
        cell->prepare();
        cell->setUser(stored("h1", Value::makeDictionary({ { "interests", Value::null() } })));
        // The fixed part is 318 points on the editable cell and 284 on the plain one. Without tags
        // the area keeps its least height of 30, which gives 348 and 314.
        EXPECT_EQ(cell->calculateHeight(), editable ? 348 : 314);
        EXPECT_EQ(cell->cvHeight->constant(), 30);
        cell->setUser(stored("h2", Value::makeDictionary({ { "interests", many } })));
        CGFloat tags = cell->tagContentHeight();
        EXPECT_GT(tags, 30);
        // The same fixed parts as above, now with the measured tag height in place of 30. The
        // constraint has to follow as well, or row and tag area would disagree.
        EXPECT_EQ(cell->calculateHeight(), tags + (editable ? 318 : 284));
        EXPECT_EQ(cell->cvHeight->constant(), tags);
    }
}

TEST_F(ProfileCells, TheTitleFieldEditsTheTitle)
{
    auto cell = UINib::firstObject<TRContactorEditableDetailCell>(UINib::loadNibNamed("TRContactorEditableDetailCell", nullptr));
    cell->prepare();
    // Both job and profession are given, because the title field has to read and write the job and
    // leave the profession as it is.
    auto user = stored("t1", Value::makeDictionary({ { "job", "董事长" }, { "profession", "金融" } }));
    cell->setUser(user);
    auto title = cell->titleTextField.lock();
    EXPECT_EQ(title->text(), "董事长");
    title->setText("总经理");
    cell->textFieldDidEndEditing(title.get());
    EXPECT_EQ(user->job().stringValue(), "总经理");
    EXPECT_EQ(user->profession().stringValue(), "金融");
    // Setting the user again refills the field from the record, so the text shown now comes from
    // what was stored.
    cell->setUser(user);
    EXPECT_EQ(cell->titleTextField.lock()->text(), "总经理");
}

TEST_F(ProfileCells, TheCallAsksFirstAndDialsAnEscapedNumber)
{
    struct Case {
        const char* phone;
        const char* url; // nullptr: no alert
    };
    // Digits, plus and minus pass as they are and the other characters here become percent codes,
    // letters included. For "ext9a" that gives %65, %78, %74, a plain 9 and %61, so the 9 right
    // after %74 is the digit itself.
    const Case cases[] = {
        { "13800000001", "tel:13800000001" },
        { "+86 138", "tel:+86%20138" },
        { "138?x=1&y", "tel:138%3F%78%3D1%26%79" },
        { "138\n0000", "tel:138%0A0000" },
        { "123#45", "tel:123%2345" },
        { "010-8888*1,2;3.4", "tel:010-8888%2A1%2C2%3B3%2E4" },
        { "ext9a", "tel:%65%78%749%61" },
        { "", nullptr },
    };
    auto cell = UINib::firstObject<TRContactorDetailCell>(UINib::loadNibNamed("TRContactorDetailCell", nullptr));
    cell->prepare();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        UIAlertView::clearLog();
        // This is a reference to the application's list and not a copy, so it shows the addresses
        // opened later. The list is not cleared, so new entries are counted from its size at the
        // start of the row.
        auto& opened = UIApplication::sharedApplication()->openedURLs();
        size_t before = opened.size();
        cell->setUser(stored("c1", Value::makeDictionary({ { "name", "王五" }, { "phone", c.phone } })));
        cell->onClickCall();
        // Without a number there is nothing to confirm, so the button must not bring up an alert.
        if (!c.url) {
            EXPECT_TRUE(UIAlertView::log().empty());
            continue;
        }
        ASSERT_EQ(UIAlertView::log().size(), 1u);
        EXPECT_EQ(UIAlertView::log()[0]->title(), "提示");
        // The question shows the number as it was stored; the escaping applies to the address
        // alone.
        EXPECT_EQ(UIAlertView::log()[0]->message(), std::string("确认呼叫 王五 ") + c.phone + "?");
        driver.tapAlertButton("确定");
        // Confirming opens exactly one address, and it is the last in the list.
        ASSERT_EQ(opened.size(), before + 1);
        EXPECT_EQ(opened.back(), c.url);
    }
}

} // namespace
