/*
 * Runs a screen of four foldable message lists read from the main store. viewDidLoad wires the
 * table and calls setupData; the first appearance asks for new records, which storeMessageList
 * writes on the store context's own queue before storedReply, back on the main queue, reloads the
 * lists. A tapped row goes through addMessageID, which marks it read, and then to a goTo method,
 * which pushes a detail screen at once or first fetches the missing record through send. The
 * section number, 0 to 3, ties the parts together: it indexes the types, titles, cell nibs, _lists
 * and _statusArray alike.
 */
#include "ViewController/Setting/TRSettingMessageViewController.h"

#include "DataModel/Activity.h"
#include "DataModel/Information.h"
#include "DataModel/MatchLocal.h"
#include "DataModel/MessageContents.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/Vote.h"
#include "Networking/TRConsumeMessageRequest.h"
#include "Networking/TRReachability.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRDirectMatchViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRVoteDetailViewController.h"
#include "ViewController/News/TRInformationDetailViewController.h"

#include <algorithm>

TARVO_REGISTER_CLASS(TRSettingMessageViewController, UIViewController);

namespace {

// The section types in order; "OTHER" notices are never stored.
const char* const kMessageTypes[] = { "COMMENT", "INVITE", "MATCHING", "FRIEND", "OTHER" };
// Indexed by section, in step with kMessageTypes and kCellNibs. A further section needs an entry
// in each, and a change to the fixed 4s and 3s in the table methods.
const char* const kHeaderTitles[] = { "评论提醒", "邀请提醒", "匹配提醒", "特别关注" };
// Positions matter here: 0 is the header of section 0, 1 the header of the other three sections, 2
// the footer they share. The last four repeat kCellNibs so that one loop in viewDidLoad registers
// them all.
const char* const kNibs[] = { "TRSettingMessageCommentHeaderView", "TRSettingMessageOtherHeaderView",
    "TRSettingMessageFooterView", "TRSettingMessageCommentCell", "TRSettingMessageInviteCell",
    "TRSettingMessageMatchCell", "TRSettingMessageFavouriteCell" };
const char* const kCellNibs[] = { "TRSettingMessageCommentCell", "TRSettingMessageInviteCell",
    "TRSettingMessageMatchCell", "TRSettingMessageFavouriteCell" };

// Used both to register a nib and to dequeue its cell, so the two strings stay equal:
// "TRSettingMessageFooterView" gives "TRSettingMessageFooterViewIdentifier".
std::string identifierOf(const char* nib)
{
    return std::string(nib) + "Identifier";
}

} // namespace

std::shared_ptr<TRSettingMessageViewController> TRSettingMessageViewController::make()
{
    // The constructor is protected, so std::make_shared cannot reach it; a plain new inside the
    // class can.
    auto controller = std::shared_ptr<TRSettingMessageViewController>(new TRSettingMessageViewController());
    controller->initWithNibName("TRSettingMessageViewController");
    return controller;
}

// Leaving before a reply: the pending list takes the HUDs that still cover the window along.
TRSettingMessageViewController::~TRSettingMessageViewController() = default;

// Gives the owning pointer in this class's own type. Delegates are set from it, and the reply
// callbacks take a weak pointer from it so that a late reply does not keep the screen alive.
std::shared_ptr<TRSettingMessageViewController> TRSettingMessageViewController::self()
{
    return std::static_pointer_cast<TRSettingMessageViewController>(sharedController());
}

void TRSettingMessageViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    _consumedIDs.clear();
    // True means the section is open. All four start closed, showing just a header and a footer.
    _statusArray.assign(4, false);
    auto me = self();
    TRScreenChrome::setupNavigationBar(*this, "消息通知");
    TRScreenChrome::setBackButton(me, &TRSettingMessageViewController::back);
    TRScreenChrome::setupBackground(*this);
    if (auto table = tableView.lock()) {
        for (auto nib : kNibs)
            table->registerNib(UINib::nibWithNibName(nib), identifierOf(nib));
        table->setContentInset(UIEdgeInsetsMake(10, 0, 0, 0));
        // Set after _statusArray has its four entries, since the cell and click methods index it
        // by section without checking its size.
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    }
    setupData();
}

void TRSettingMessageViewController::setupData()
{
    auto center = TRDataCenter::mainCenter();
    // Replaces each list as a whole. A lookup without a result becomes an empty list, so the row
    // arithmetic needs no special case.
    for (int section = 0; section < 4; ++section)
        _lists[section] = center->messagesWithMessageType(kMessageTypes[section])
                              .value_or(std::vector<std::shared_ptr<Message>> {});
}

void TRSettingMessageViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    if (_hasRequestMessage)
        return;
    refreshMessages();
    // Set whether or not refreshMessages found a network, so coming back from a detail screen does
    // not fetch again.
    _hasRequestMessage = true;
}

void TRSettingMessageViewController::send(const std::shared_ptr<TRURLRequest>& request)
{
    // The delegate goes in before the request is sent, as the reply comes back through it.
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self()));
    _pending.send(request, true);
}

void TRSettingMessageViewController::refreshMessages()
{
    // Status 0 means not reachable: nothing is sent, no HUD appears, and the lists from setupData
    // stay as they are.
    if (TRReachability::reachabilityForInternetConnection()->currentReachabilityStatus() == 0)
        return;
    send(TRGetMessageRequest::make());
}

void TRSettingMessageViewController::trGetMessageRequestDidReceiveMessageList(
    TRGetMessageRequest& request, const Value& messageList)
{
    // Stored through a store object of the callback's own; its save reaches the main store.
    auto store = TRDataCenter::make();
    std::weak_ptr<TRSettingMessageViewController> weak = self();
    // Kept as a bare address, to find the request in _pending later; the blocks do not call
    // anything through it.
    const TRURLRequest* sent = &request;
    Value list = messageList;
    // The block captures the store by shared pointer, which keeps it alive until the work on its
    // context has run. Storing does not depend on the screen still being there.
    store->managedObjectContext()->performBlock([store, list, weak, sent] {
        auto notices = storeMessageList(*store, list);
        // Saved before the hop to the main queue: storedReply rereads the main store and would
        // otherwise miss the new records.
        store->saveContext();
        DispatchQueue::main()->async([weak, sent, notices] {
            if (auto screen = weak.lock()) {
                screen->_pending.take(sent);
                screen->storedReply(notices);
            }
        });
    });
}

// Splits the reply in two: "OTHER" records are collected for the caller, the others are upserted
// into the store. Three records of types COMMENT, OTHER and INVITE give two stored messages and
// one returned notice. The caller saves the context; nothing is saved here.
std::vector<Value> TRSettingMessageViewController::storeMessageList(
    TRDataCenter& store, const Value& messageList)
{
    std::vector<Value> notices;
    auto records = messageList.array();
    if (!records)
        return notices;
    // A record whose messageType is not a string does not count as a notice and goes to the store
    // with the others.
    auto isNotice = [](const Value& record) {
        return record["messageType"].isString() && record["messageType"].stringValue() == kMessageTypes[4];
    };
    // The stored records' contents are archived side by side first (the largest part of storing
    // them), while the lookups run. The list shares the records themselves, so their contents are
    // the ones the upserts meet.
    Value stored = Value::makeArray();
    for (auto& record : *records)
        if (!isNotice(record))
            stored.append(record);
    // Neither this object nor lookups is used by name below. They are held in locals so that they
    // last until the loop over the records has finished; as bare temporaries they would be
    // destroyed before it starts.
    TRPreparedArchives archives(stored, { { "content", TRField::ArchivedDictionary } });
    auto lookups = store.lookUpMessages(messageList);
    for (auto& record : *records) {
        if (isNotice(record))
            notices.push_back(record);
        else
            store.newMessageWithJsonObject(record);
    }
    return notices;
}

// The two lists are filled independently and may differ in length. A notice with id "a" and an
// empty text adds "a" to ids and nothing to texts, so it is consumed without being shown.
TRSettingMessageViewController::NoticeActions TRSettingMessageViewController::noticeActions(
    const std::vector<Value>& notices)
{
    NoticeActions actions;
    for (auto& notice : notices) {
        // Only a notice with text to show is notified, and only a text id is consumed.
        const Value& text = notice["content"]["msg"];
        if (text.isString() && !text.stringValue().empty())
            actions.texts.push_back(text.stringValue());
        if (notice["_id"].isString())
            actions.ids.push_back(notice["_id"].stringValue());
    }
    return actions;
}

// Runs on the main queue once the records are saved. Notifications and the consume request come
// from the returned notices alone, while the table is refilled from the store.
void TRSettingMessageViewController::storedReply(const std::vector<Value>& notices)
{
    auto actions = noticeActions(notices);
    for (auto& text : actions.texts) {
        auto notification = UILocalNotification::make();
        notification->alertBody = text;
        UIApplication::sharedApplication()->scheduleLocalNotification(notification);
    }
    std::vector<Value> ids(actions.ids.begin(), actions.ids.end());
    // Goes straight to the session manager instead of through send, so it has no entry in _pending
    // and this screen is not its delegate.
    if (!ids.empty())
        TRSessionManager::defaultManager()->addURLRequest(
            TRConsumeMessageRequest::make(Value(ValueArray(ids.begin(), ids.end()))));
    // The lists must be reread before reloadData, which asks the data source for the new row
    // counts.
    setupData();
    if (auto table = tableView.lock())
        table->reloadData();
}

void TRSettingMessageViewController::back()
{
    // Reports the ids gathered by addMessageID in a single request. Like the one in storedReply it
    // bypasses _pending, whose requests are bound to this screen, and the screen is popped right
    // after.
    std::vector<Value> ids(_consumedIDs.begin(), _consumedIDs.end());
    TRSessionManager::defaultManager()->addURLRequest(
        TRConsumeMessageRequest::make(Value(ValueArray(ids.begin(), ids.end()))));
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// ---- Table ----

long TRSettingMessageViewController::numberOfSectionsInTableView(UITableView*)
{
    return 4;
}

long TRSettingMessageViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    if (section < 0 || section > 3)
        return 0;
    // An open section has its messages plus a header and a footer, a closed one just those two.
    // With 3 messages that is 5 rows when open: header 0, messages 1 to 3, footer 4. The size
    // check covers a call made before viewDidLoad has filled _statusArray.
    return _statusArray.size() == 4 && _statusArray[section] ? long(_lists[section].size()) + 2 : 2;
}

std::optional<CGFloat> TRSettingMessageViewController::tableViewHeightForRowAtIndexPath(
    UITableView* table, NSIndexPath indexPath)
{
    if (indexPath.row == 0)
        return 45;
    // The last row is the footer whether the section is open or closed; in a closed one it is row
    // 1.
    if (indexPath.row == tableViewNumberOfRowsInSection(table, indexPath.section) - 1)
        return 25;
    return 55;
}

std::shared_ptr<UITableViewCell> TRSettingMessageViewController::tableViewCellForRowAtIndexPath(
    UITableView* table, NSIndexPath indexPath)
{
    long section = indexPath.section;
    long rows = tableViewNumberOfRowsInSection(table, section);
    const auto& list = _lists[section];
    if (indexPath.row == 0) {
        // One pointer type serves both headers because TRSettingMessageOtherHeaderView derives
        // from the comment header. Should the dequeue give nothing usable, a header of the
        // matching kind is made directly.
        auto header = std::dynamic_pointer_cast<TRSettingMessageCommentHeaderView>(
            table->dequeueReusableCellWithIdentifier(
                identifierOf(section == 0 ? kNibs[0] : kNibs[1]), indexPath));
        if (!header)
            header = section == 0 ? TRSettingMessageCommentHeaderView::make()
                                  : TRSettingMessageOtherHeaderView::make();
        header->setTitle(kHeaderTitles[section]);
        header->setSection(int(section));
        header->setIsFolded(_statusArray[section]);
        header->setDelegate(std::static_pointer_cast<TRSettingMessageHeaderViewDelegate>(self()));
        // Section 0 shows how many messages it holds; the other headers show just a hint that
        // there are some.
        if (section == 0)
            header->setCount(int(list.size()));
        else if (auto other = std::dynamic_pointer_cast<TRSettingMessageOtherHeaderView>(header))
            other->setIsNeededTip(!list.empty());
        return header;
    }
    // Must come before the message branch: for the footer, row - 1 would equal the list's size
    // when the section is open and read past its end.
    if (indexPath.row == rows - 1) {
        auto footer = table->dequeueReusableCellWithIdentifier(identifierOf(kNibs[2]), indexPath);
        return footer ? footer : TRSettingMessageFooterView::make();
    }
    auto cell = std::dynamic_pointer_cast<TRSettingMessageCell>(
        table->dequeueReusableCellWithIdentifier(identifierOf(kCellNibs[section]), indexPath));
    if (!cell)
        return UITableViewCell::make(UITableViewCellStyleDefault, identifierOf(kCellNibs[section]));
    // Row 0 is the header, so message n sits in row n + 1. A closed section does not get this far,
    // as its two rows are handled above.
    cell->setMessage(list[indexPath.row - 1]);
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    cell->showLayout();
    return cell;
}

void TRSettingMessageViewController::TRSettingMessageHeaderViewDidClickAtSection(int section)
{
    if (section < 0 || section > 3)
        return;
    // Flipped before the reload, because the row count is worked out from this flag.
    _statusArray[section] = !_statusArray[section];
    if (auto table = tableView.lock())
        table->reloadSections({ section }, UITableViewRowAnimationAutomatic);
}

// Records a message as read once per visit. The id goes to _consumedIDs for back to report, and an
// id already there skips both the store write and the append, so tapping a message twice reports
// it once.
void TRSettingMessageViewController::addMessageID(const std::shared_ptr<Message>& message)
{
    std::string identifier = message->identifier().stringValue();
    if (std::find(_consumedIDs.begin(), _consumedIDs.end(), identifier) != _consumedIDs.end())
        return;
    message->setRead(true);
    TRDataCenter::mainCenter()->saveContext();
    _consumedIDs.push_back(identifier);
}

void TRSettingMessageViewController::tableViewDidSelectRowAtIndexPath(
    UITableView* table, NSIndexPath indexPath)
{
    long section = indexPath.section;
    if (section < 0 || section > 3)
        return;
    long rows = tableViewNumberOfRowsInSection(table, section);
    // Header and footer rows open nothing. In a closed section rows is 2, which leaves no row to
    // pass this test.
    if (indexPath.row == 0 || indexPath.row >= rows - 1)
        return;
    auto message = _lists[section][indexPath.row - 1];
    // Marked read before its content is examined, so a message whose content or topic type matches
    // no case below still counts as read.
    addMessageID(message);
    auto content = message->messageContent();
    // Each section expects its own content class. The dynamic cast yields null for any other, and
    // the tap then opens nothing.
    switch (section) {
    case 0:
        if (auto comment = std::dynamic_pointer_cast<CommentMessageContent>(content)) {
            std::string type = comment->topicType.value_or(""), topic = comment->topicId.value_or("");
            if (type == "news")
                goToInformationViewWithTopicID(topic);
            else if (type == "activity")
                goToActivityViewWithTopicID(topic);
            else if (type == "help")
                goToHelpViewWithTopicID(topic);
            else if (type == "vote")
                goToVoteViewWithTopicID(topic);
        }
        break;
    case 1:
        if (auto invite = std::dynamic_pointer_cast<InviteMessageContent>(content))
            goToActivityViewWithTopicID(invite->activityId.value_or(""));
        break;
    case 2:
        if (auto match = std::dynamic_pointer_cast<MatchMessageContent>(content))
            goToMatchViewWithMatchLocal(match->display);
        break;
    case 3:
        if (auto favourite = std::dynamic_pointer_cast<FriendMessageContent>(content)) {
            std::string type = favourite->topicType.value_or(""), topic = favourite->topicId.value_or("");
            if (type == "help")
                goToHelpViewWithTopicID(topic);
            else if (type == "activity")
                goToActivityViewWithTopicID(topic);
        }
        break;
    }
}

// ---- Targets ----

void TRSettingMessageViewController::push(const std::shared_ptr<UIViewController>& controller)
{
    if (auto navigation = navigationController())
        navigation->pushViewController(controller, true);
}

void TRSettingMessageViewController::goToInformationViewWithTopicID(const std::string& topicID)
{
    // A stored record opens at once. Otherwise a request goes out, and
    // trGetNewsRequestDidReceiveNewsInfo pushes the screen when the reply is in.
    if (auto information = TRDataCenter::mainCenter()->informationWithIdentifier(topicID)) {
        auto detail = TRInformationDetailViewController::make();
        detail->information = information;
        push(detail);
        return;
    }
    send(TRGetNewsRequest::make(topicID));
}

void TRSettingMessageViewController::goToActivityViewWithTopicID(const std::string& topicID)
{
    // Same two paths as for news: stored activities open directly, others after
    // trGetActivityInfoRequestDidReceiveJsonObject has stored them.
    if (auto activity = TRDataCenter::mainCenter()->activityWithIdentifier(topicID)) {
        auto detail = TRActivityDetailViewController::make();
        detail->setActivityID(topicID);
        detail->setIsHistory(activity->isHistory().boolValue());
        push(detail);
        return;
    }
    send(TRGetActivityInfoRequest::make(topicID));
}

void TRSettingMessageViewController::goToHelpViewWithTopicID(const std::string& topicID)
{
    auto detail = TRHelpDetailViewController::make();
    // No store lookup or request here; the detail screen is handed the id alone.
    detail->helpID = topicID;
    push(detail);
}

void TRSettingMessageViewController::goToVoteViewWithTopicID(const std::string& topicID)
{
    auto vote = TRDataCenter::mainCenter()->voteWithIdentifier(topicID);
    auto detail = TRVoteDetailViewController::make();
    detail->voteID = topicID;
    // Type 1 needs a stored vote that has been voted on or has ended. An open vote not yet voted
    // on gives 0, and so does one missing from the store, where the null test comes first and
    // keeps hasVoted from being called.
    detail->type = vote && (vote->hasVoted().boolValue() || vote->isEnd()) ? 1 : 0;
    push(detail);
}

void TRSettingMessageViewController::goToMatchViewWithMatchLocal(const std::shared_ptr<MatchLocal>& match)
{
    auto detail = TRDirectMatchViewController::make();
    detail->match = match;
    push(detail);
}

void TRSettingMessageViewController::trGetNewsRequestDidReceiveNewsInfo(
    TRGetNewsRequest& request, const Value& newsInfo)
{
    std::weak_ptr<TRSettingMessageViewController> weak = self();
    const TRURLRequest* sent = &request;
    DispatchQueue::main()->async([weak, sent, newsInfo] {
        auto screen = weak.lock();
        // The request is taken out before the check on the container, so its HUD goes even when
        // the screen is already leaving. A reply whose request is no longer pending is dropped.
        if (!screen || !screen->_pending.take(sent))
            return;
        // Already taken out of its stack (sliding away): nothing more to show.
        if (screen->hasLeftItsContainer())
            return;
        auto center = TRDataCenter::mainCenter();
        auto information = newsInfo.isDictionary() ? center->newInformationWithJsonObject(newsInfo) : nullptr;
        // A record without an id stores nothing: an empty detail screen is never pushed.
        if (!information) {
            screen->showAlert("解析失败");
            return;
        }
        // The record is saved before the detail screen that shows it is pushed.
        center->saveContext();
        auto detail = TRInformationDetailViewController::make();
        detail->information = information;
        screen->push(detail);
    });
}

void TRSettingMessageViewController::trGetActivityInfoRequestDidReceiveJsonObject(
    TRGetActivityInfoRequest& request, const Value& jsonObject)
{
    std::weak_ptr<TRSettingMessageViewController> weak = self();
    const TRURLRequest* sent = &request;
    DispatchQueue::main()->async([weak, sent, jsonObject] {
        auto screen = weak.lock();
        // Same order as in the news reply: take the request first, then see whether the screen is
        // still in place.
        if (!screen || !screen->_pending.take(sent))
            return;
        // Already taken out of its stack (sliding away): nothing more to show.
        if (screen->hasLeftItsContainer())
            return;
        auto center = TRDataCenter::mainCenter();
        auto activity = jsonObject.isDictionary() ? center->newActivityWithJsonObject(jsonObject) : nullptr;
        if (!activity) {
            screen->showAlert("解析失败");
            return;
        }
        center->saveContext();
        auto detail = TRActivityDetailViewController::make();
        // The id comes from the record just stored, since the reply callback does not carry the
        // topic id that was asked for.
        detail->setActivityID(activity->identifier().stringValue());
        detail->setIsHistory(false);
        screen->push(detail);
    });
}

// Handles failures for the requests given to send, which share this delegate. The error itself is
// not looked at, so the user sees the same text whatever went wrong.
bool TRSettingMessageViewController::trDataRequestFailedWithError(
    TRURLDataRequest& request, const std::optional<Error>&)
{
    std::weak_ptr<TRSettingMessageViewController> weak = self();
    const TRURLRequest* sent = &request;
    DispatchQueue::main()->async([weak, sent] {
        auto screen = weak.lock();
        if (!screen || !screen->_pending.take(sent))
            return;
        // Already taken out of its stack (sliding away): nothing more to show.
        if (screen->hasLeftItsContainer())
            return;
        screen->showAlert("网络不可用，加载失败");
    });
    // Returned at once, before the block queued above has shown its alert.
    return true;
}

void TRSettingMessageViewController::showAlert(const std::string& message)
{
    TRScreenChrome::replyAlert(sharedController(), "信息", message);
}
