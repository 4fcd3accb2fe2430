// TRSettingMessageViewController: the message centre ("消息通知"), pushed from the settings tab.
// Four foldable sections (comments, invitations, matches, followed members' posts) of the unread
// messages in the store. On its first appearance it fetches the member's messages (when the
// network is reachable), stores them through a store object of its own, schedules a local
// notification per "OTHER" notice and tells the service those were consumed. A tapped message is
// marked read and opens what it is about; leaving tells the service which messages were read.
//
// Request callbacks arrive on the session manager's queue and hop to the main queue before they
// touch the pending requests, the lists or the table. Each request shows a HUD of its own, and its
// reply hides that one only, not another screen's shown over it.
#pragma once

#include "DataModel/Message.h"
#include "Networking/TRGetActivityInfoRequest.h"
#include "Networking/TRGetMessageRequest.h"
#include "Networking/TRGetNewsRequest.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "ViewController/Setting/TRSettingMessageCells.h"

#include <memory>
#include <string>
#include <vector>

class MatchLocal;
class TRDataCenter;

class TRSettingMessageViewController : public UIViewController,
                                       public virtual UITableViewDelegate,
                                       public virtual UITableViewDataSource,
                                       public virtual TRSettingMessageHeaderViewDelegate,
                                       public virtual TRGetMessageRequestDelegate,
                                       public virtual TRGetNewsRequestDelegate,
                                       public virtual TRGetActivityInfoRequestDelegate {
public:
    static std::shared_ptr<TRSettingMessageViewController> make();
    ~TRSettingMessageViewController() override;

    // The reply's records through `store` (on its context's queue), "OTHER" notices left out and
    // returned; a body that is no array stores nothing.
    static std::vector<Value> storeMessageList(TRDataCenter& store, const Value& messageList);
    // What the notices ask for: a local notification per text, a consume of the text ids.
    struct NoticeActions {
        std::vector<std::string> texts;
        std::vector<std::string> ids;
    };
    static NoticeActions noticeActions(const std::vector<Value>& notices);

    std::weak_ptr<UITableView> tableView;

    bool hasRequestMessage() const { return _hasRequestMessage; }
    std::vector<std::shared_ptr<TRURLRequest>> allRequests() const { return _pending.requests(); }
    const std::vector<bool>& statusArray() const { return _statusArray; }
    const std::vector<std::shared_ptr<Message>>& comments() const { return _lists[0]; }
    const std::vector<std::shared_ptr<Message>>& invites() const { return _lists[1]; }
    const std::vector<std::shared_ptr<Message>>& matches() const { return _lists[2]; }
    const std::vector<std::shared_ptr<Message>>& favourite() const { return _lists[3]; }
    const std::vector<std::string>& consumedIDs() const { return _consumedIDs; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void refreshMessages();
    void back();
    void setupData();
    void addMessageID(const std::shared_ptr<Message>& message);
    void goToInformationViewWithTopicID(const std::string& topicID);
    void goToActivityViewWithTopicID(const std::string& topicID);
    void goToHelpViewWithTopicID(const std::string& topicID);
    void goToVoteViewWithTopicID(const std::string& topicID);
    void goToMatchViewWithMatchLocal(const std::shared_ptr<MatchLocal>& match);

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void TRSettingMessageHeaderViewDidClickAtSection(int section) override;

    void trGetMessageRequestDidReceiveMessageList(TRGetMessageRequest& request, const Value& messageList) override;
    void trGetNewsRequestDidReceiveNewsInfo(TRGetNewsRequest& request, const Value& newsInfo) override;
    void trGetActivityInfoRequestDidReceiveJsonObject(TRGetActivityInfoRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

protected:
    TRSettingMessageViewController() = default;

private:
    std::shared_ptr<TRSettingMessageViewController> self();
    void send(const std::shared_ptr<TRURLRequest>& request);
    void storedReply(const std::vector<Value>& notices);
    void push(const std::shared_ptr<UIViewController>& controller);
    void showAlert(const std::string& message);

    bool _hasRequestMessage { false };
    // The requests out, each with its HUD; going away with the screen, it takes the HUDs along.
    TRPendingRequests<> _pending;
    std::vector<bool> _statusArray;
    std::vector<std::shared_ptr<Message>> _lists[4];
    std::vector<std::string> _consumedIDs;
};
