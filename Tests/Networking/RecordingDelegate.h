// A delegate for every endpoint request: it records each call it gets, in order.
// Generated from the endpoint list; one recorded event per delegate call.
#pragma once

#include <functional>
#include <memory>

#include "Networking/TRAboutSystemRequest.h"
#include "Networking/TRAboutTarvoRequest.h"
#include "Networking/TRActivityInviteRequest.h"
#include "Networking/TRAddActivityRequest.h"
#include "Networking/TRAddCommentRequest.h"
#include "Networking/TRAddHelpFocusRequest.h"
#include "Networking/TRAddHelpPostRequest.h"
#include "Networking/TRAddNewsRequest.h"
#include "Networking/TRAddVoteInfoRequest.h"
#include "Networking/TRAppreciateNewsRequest.h"
#include "Networking/TRCommitVoteRequest.h"
#include "Networking/TRConcernActivityRequest.h"
#include "Networking/TRConsumeMessageRequest.h"
#include "Networking/TRDeleteFriendRequest.h"
#include "Networking/TRDeleteHelpPostRequest.h"
#include "Networking/TRDeleteVoteRequest.h"
#include "Networking/TRFeedbackRequest.h"
#include "Networking/TRGetActivityInfoRequest.h"
#include "Networking/TRGetActivityListRequest.h"
#include "Networking/TRGetAssociationInfoRequest.h"
#include "Networking/TRGetCommentRequest.h"
#include "Networking/TRGetContactInfoRequest.h"
#include "Networking/TRGetGroupRequest.h"
#include "Networking/TRGetHelpDetailInfoRequest.h"
#include "Networking/TRGetHelpInfoRequest.h"
#include "Networking/TRGetInviteCodeRequest.h"
#include "Networking/TRGetMatchListRequest.h"
#include "Networking/TRGetMessageCountRequest.h"
#include "Networking/TRGetMessageRequest.h"
#include "Networking/TRGetNewsCoverRequest.h"
#include "Networking/TRGetNewsListRequest.h"
#include "Networking/TRGetNewsRequest.h"
#include "Networking/TRGetOrganizationOrderRequest.h"
#include "Networking/TRGetOrganizationRequest.h"
#include "Networking/TRGetSelfActivityListRequest.h"
#include "Networking/TRGetTopMatchListRequest.h"
#include "Networking/TRGetTrendListRequest.h"
#include "Networking/TRGetUserInfoRequest.h"
#include "Networking/TRGetVoteDetailRequest.h"
#include "Networking/TRGetVoteInfoRequest.h"
#include "Networking/TRJoinActivityRequest.h"
#include "Networking/TRLoginRequest.h"
#include "Networking/TRRegisterRequest.h"
#include "Networking/TRTopCommentRequest.h"
#include "Networking/TRUpdateAssociationInfoRequest.h"
#include "Networking/TRUpdateContactInfoRequest.h"
#include "Networking/TRUpdateUserInfoRequest.h"
#include "Networking/TRUploadActivityImageRequest.h"
#include "Platform/Foundation/Object.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One delegate call as a test sees it afterwards. The operation tells events apart: an absent
// error does not prove a success, since a failure may be reported without one, and an empty object
// may be a failure or a success that carries nothing.
struct DelegateEvent {
    // The name of the delegate method that was called, letter for letter. The tests compare it
    // with the names in their endpoint tables, so a renamed callback needs its string changed here
    // and there.
    std::string operation;
    // What the callback handed over: the reply's object, the raw body as a string, the login's ids
    // as a dictionary, or a default Value when the callback has no payload.
    Value object;
    // Filled from the failure callback alone; the other callbacks leave it at the default of
    // record().
    std::optional<Error> error;
};

// One object that implements the delegate interfaces of many requests, so a test can set the same
// kind of delegate on whichever request it runs and read the outcome in one form. Each callback
// turns its arguments into a DelegateEvent and passes it to record(), which appends it under the
// lock; events(), count() and operations() read the list back under the same lock. Nothing is
// merged or dropped as a duplicate, which lets HostileRun::check notice an operation that was
// reported twice.
class RecordingDelegate final : public Object,
                                public TRLoginRequestDelegate,
                                public TRGetInviteCodeRequestDelegate,
                                public TRFeedbackRequestDelegate,
                                public TRAboutTarvoRequestDelegate,
                                public TRAboutSystemRequestDelegate,
                                public TRGetOrganizationRequestDelegate,
                                public TRGetOrganizationOrderRequestDelegate,
                                public TRGetGroupRequestDelegate,
                                public TRGetMessageRequestDelegate,
                                public TRGetUserInfoRequestDelegate,
                                public TRGetContactInfoRequestDelegate,
                                public TRGetActivityListRequestDelegate,
                                public TRGetSelfActivityListRequestDelegate,
                                public TRGetActivityInfoRequestDelegate,
                                public TRConcernActivityRequestDelegate,
                                public TRJoinActivityRequestDelegate,
                                public TRActivityInviteRequestDelegate,
                                public TRUploadActivityImageRequestDelegate,
                                public TRAddActivityRequestDelegate,
                                public TRUpdateUserInfoRequestDelegate,
                                public TRGetMatchListRequestDelegate,
                                public TRGetTopMatchListRequestDelegate,
                                public TRGetTrendListRequestDelegate,
                                public TRGetCommentRequestDelegate,
                                public TRAddCommentRequestDelegate,
                                public TRTopCommentRequsetDelegate,
                                public TRAddHelpFocusRequestDelegate,
                                public TrGetNewsListRequestDelegate,
                                public TRGetNewsCoverRequestDelegate,
                                public TRGetNewsRequestDelegate,
                                public TRAppreciateNewsRequestDelegate,
                                public TRGetHelpInfoRequestDelegate,
                                public TRGetHelpDetailInfoRequestDelegate,
                                public TRAddHelpPostRequestDelegate,
                                public TRDeleteHelpPostRequestDelegate,
                                public TRGetVoteInfoRequestDelegate,
                                public TRGetVoteDetailRequestDelegate,
                                public TRCommitVoteRequestDelegate {
public:
    static std::shared_ptr<RecordingDelegate> make()
    {
        // The constructor is private, which std::make_shared could not reach, so the object is
        // created with a plain new inside the class. It is thereby always owned by a shared_ptr
        // from the start.
        return std::shared_ptr<RecordingDelegate>(new RecordingDelegate);
    }
    std::vector<DelegateEvent> events() const
    {
        std::lock_guard guard(_lock);
        // A copy made while the lock is held: the caller can walk it while further callbacks
        // arrive, but has to call again to see those.
        return _events;
    }
    size_t count() const
    {
        std::lock_guard guard(_lock);
        // Counts the raw envelope and data callbacks and the recorded failures too, so it can be
        // larger than the size of operations().
        return _events.size();
    }
    // The operations called, in order, without the raw envelope and data callbacks.
    std::vector<std::string> operations(bool withRaw = false) const
    {
        std::vector<std::string> names;
        // Walks the copy that events() returns, which lives until the loop ends. The lock is taken
        // inside events() and must not be held here as well, because a std::mutex cannot be locked
        // twice by one thread. For a call that recorded the data, the envelope and
        // trGetMessageRequestDidReceiveMessageList, the default gives that last name alone, and
        // withRaw gives all three.
        for (auto& event : events())
            if (withRaw
                || (event.operation != "trJSONRequestDidReceiveJSONObject"
                    && event.operation != "trDataRequestSucceedReceiveData"))
                names.push_back(event.operation);
        // A recorded failure stays in the list even without withRaw. HostileRun::check relies on
        // this when it takes the successes as the size of this list less the failures: one name
        // that is a failure gives 1 - 1 = 0 successes.
        return names;
    }
    bool takesFailures { true };

    void trDataRequestSucceedReceiveData(TRURLDataRequest&, const Data& data) override
    {
        // The body is kept as text and not parsed, so a broken or cut body can be recorded like
        // any other.
        record("trDataRequestSucceedReceiveData", Value(data.toString()));
    }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>& error) override
    {
        // With takesFailures off, the failure is declined and leaves no event, so a test cannot
        // tell it from silence by the events alone. The flag is read without the lock, so set it
        // before the request is launched.
        if (!takesFailures)
            return false;
        // The error is passed on as it came, empty or not; the event is recorded either way, so a
        // failure is counted by its operation and not by its error.
        record("trDataRequestFailedWithError", Value(), error);
        return true;
    }
    void trJSONRequestDidReceiveJSONObject(TRURLJSONRequest&, const Value& object) override
    {
        // Recorded beside the endpoint's own operation, not in its place. A request that ends well
        // may therefore leave several events, and readers look for the operation they want instead
        // of taking the first.
        record("trJSONRequestDidReceiveJSONObject", object);
    }
    void trLoginRequestSucceedWithSessionIDUserID(TRLoginRequest&,
        const std::optional<std::string>& sessionID, const std::optional<std::string>& userID) override
    {
        // This callback brings two strings where most others bring one Value, so they are folded
        // into a dictionary. HostileRun::signIn reads them back under the keys "userId" and
        // "sessionId", which have to stay as they are.
        Value ids = Value::makeDictionary();
        // A missing id leaves its key out, which keeps it distinct from an id that came as an
        // empty string.
        if (sessionID)
            ids.set("sessionId", *sessionID);
        if (userID)
            ids.set("userId", *userID);
        // Recorded even when both ids are missing; the object is then an empty dictionary, so its
        // kind is the same for each successful login.
        record("trLoginRequestSucceedWithSessionIDUserID", ids);
    }
    void trGetInviteRequestDidReceiveJsonObject(TRGetInviteCodeRequest&, const Value& object) override
    {
        record("trGetInviteRequestDidReceiveJsonObject", object);
    }
    void trFeedbackRequestDidReceiveJsonObject(TRFeedbackRequest&, const Value& object) override
    {
        record("trFeedbackRequestDidReceiveJsonObject", object);
    }
    void trAboutTarvoRequestDidReceiveJSONObject(TRAboutTarvoRequest&, const Value& object) override
    {
        record("trAboutTarvoRequestDidReceiveJSONObject", object);
    }
    void trAboutSystemRequestDidReceiveJSONObject(TRAboutSystemRequest&, const Value& object) override
    {
        record("trAboutSystemRequestDidReceiveJSONObject", object);
    }
    void trGetOrganizationRequestDidReceiveOrganizationInfo(
        TRGetOrganizationRequest&, const Value& object) override
    {
        record("trGetOrganizationRequestDidReceiveOrganizationInfo", object);
    }
    void trGetOrganizationOrderRequestDidReceiveOrganizationInfo(
        TRGetOrganizationOrderRequest&, const Value& object) override
    {
        record("trGetOrganizationOrderRequestDidReceiveOrganizationInfo", object);
    }
    void trGetGroupRequestDidReceiveGroups(TRGetGroupRequest&, const Value& object) override
    {
        record("trGetGroupRequestDidReceiveGroups", object);
    }
    void trGetMessageRequestDidReceiveMessageList(TRGetMessageRequest&, const Value& object) override
    {
        // HostileRun::store looks this operation up by name and gives its object to the message
        // list's store step; if it was recorded more than once, the last one is used.
        record("trGetMessageRequestDidReceiveMessageList", object);
    }
    void trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest&, const Value& object) override
    {
        record("trGetUserInfoRequestDidReceiveJsonObject", object);
    }
    void trGetContactInfoRequestDidReceiveContacts(TRGetContactInfoRequest&, const Value& object) override
    {
        record("trGetContactInfoRequestDidReceiveContacts", object);
    }
    void trGetActivityListRequestDidReciveActivityList(
        TRGetActivityListRequest&, const Value& object) override
    {
        // The spelling "Recive" is the delegate method's own, and PageReplyTests.cpp expects the
        // same string. Correcting it in one place only would make the comparison fail.
        record("trGetActivityListRequestDidReciveActivityList", object);
    }
    void trGetSelfActivityListRequestDidReceiveJsonObject(
        TRGetSelfActivityListRequest&, const Value& object) override
    {
        // The list is recorded as delivered, after the request has cut it to its page: asked for
        // 20 and given 21, the event holds 20 records, which PageReplyTests.cpp compares one by
        // one with the reply's first 20.
        record("trGetSelfActivityListRequestDidReceiveJsonObject", object);
    }
    void trGetActivityInfoRequestDidReceiveJsonObject(TRGetActivityInfoRequest&, const Value& object) override
    {
        record("trGetActivityInfoRequestDidReceiveJsonObject", object);
    }
    void trConcernActivityRequestSucceedWithJsonObject(
        TRConcernActivityRequest&, const Value& object) override
    {
        record("trConcernActivityRequestSucceedWithJsonObject", object);
    }
    void trJoinActivityRequestSucceedWithJsonObject(TRJoinActivityRequest&, const Value& object) override
    {
        record("trJoinActivityRequestSucceedWithJsonObject", object);
    }
    void trActivityInviteRequestDidReceiveJsonObject(TRActivityInviteRequest&, const Value& object) override
    {
        record("trActivityInviteRequestDidReceiveJsonObject", object);
    }
    void trUploadActivityImageRequestDidReceiveJsonObject(
        TRUploadActivityImageRequest&, const Value& object) override
    {
        record("trUploadActivityImageRequestDidReceiveJsonObject", object);
    }
    void trGetMatchListRequestDidReceiveMatchList(TRGetMatchListRequest&, const Value& object) override
    {
        record("trGetMatchListRequestDidReceiveMatchList", object);
    }
    void trGetTopMatchListRequestDidReceiveMatchList(TRGetTopMatchListRequest&, const Value& object) override
    {
        record("trGetTopMatchListRequestDidReceiveMatchList", object);
    }
    void trGetTrendListRequestDidReceiveJsonObject(TRGetTrendListRequest&, const Value& object) override
    {
        record("trGetTrendListRequestDidReceiveJsonObject", object);
    }
    void trGetCommentRequestDidReceiveJsonObject(TRGetCommentRequest&, const Value& object) override
    {
        record("trGetCommentRequestDidReceiveJsonObject", object);
    }
    void trAddCommentRequestSucceed(TRAddCommentRequest&) override
    {
        // The callback has no payload, so a default Value stands in. Its kind is the same at each
        // call, so the comparison with the valid reply's kind in HostileRun::check holds.
        record("trAddCommentRequestSucceed", Value());
    }
    void trTopCommentRequestDidReceiveJsonObject(TRTopCommentRequest&, const Value& object) override
    {
        // The string follows the method's name, not that of its interface, which is spelled
        // "Requset" in the class's list of bases.
        record("trTopCommentRequestDidReceiveJsonObject", object);
    }
    void trAddHelpFocusRequestDidReceiveJsonObject(TRAddHelpFocusRequest&, const Value& object) override
    {
        record("trAddHelpFocusRequestDidReceiveJsonObject", object);
    }
    void trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest&, const Value& object) override
    {
        record("trGetNewsListRequestDidReceiveJsonObject", object);
    }
    void trGetNewsCoverRequestDidReceiveCoverList(TRGetNewsCoverRequest&, const Value& object) override
    {
        record("trGetNewsCoverRequestDidReceiveCoverList", object);
    }
    void trGetNewsRequestDidReceiveNewsInfo(TRGetNewsRequest&, const Value& object) override
    {
        record("trGetNewsRequestDidReceiveNewsInfo", object);
    }
    void trAppreciateNewsRequestSucceed(TRAppreciateNewsRequest&) override
    {
        // No payload here either: the operation's name is all that a test can check.
        record("trAppreciateNewsRequestSucceed", Value());
    }
    void trGetHelpInfoRequestDidReceiveHelpList(TRGetHelpInfoRequest&, const Value& object) override
    {
        record("trGetHelpInfoRequestDidReceiveHelpList", object);
    }
    void trGetHelpDetailInfoRequestDidReceiveHelpInfo(
        TRGetHelpDetailInfoRequest&, const Value& object) override
    {
        record("trGetHelpDetailInfoRequestDidReceiveHelpInfo", object);
    }
    void trAddHelpPostRequestDidReceiveJsonObject(TRAddHelpPostRequest&, const Value& object) override
    {
        record("trAddHelpPostRequestDidReceiveJsonObject", object);
    }
    void trDeleteHelpPostRequestDidReceiveJsonObject(TRDeleteHelpPostRequest&, const Value& object) override
    {
        record("trDeleteHelpPostRequestDidReceiveJsonObject", object);
    }
    void trGetVoteInfoRequestDidReceiveVoteList(TRGetVoteInfoRequest&, const Value& object) override
    {
        // A paged list like the activity, help, trend and comment lists: what is recorded is the
        // page as the request handed it on.
        record("trGetVoteInfoRequestDidReceiveVoteList", object);
    }
    void trGetVoteDetailRequestDidReceiveJsonObject(TRGetVoteDetailRequest&, const Value& object) override
    {
        record("trGetVoteDetailRequestDidReceiveJsonObject", object);
    }
    void trCommitVoteRequestDidReceiveJsonObject(TRCommitVoteRequest&, const Value& object) override
    {
        record("trCommitVoteRequestDidReceiveJsonObject", object);
    }
    void trAddActivityRequestDidReceiveJsonObject(TRAddActivityRequest&, const Value& object) override
    {
        record("trAddActivityRequestDidReceiveJsonObject", object);
    }
    void trUpdateUserInfoRequestDidReceiveJsonObject(TRUpdateUserInfoRequest&, const Value& object) override
    {
        record("trUpdateUserInfoRequestDidReceiveJsonObject", object);
    }

private:
    RecordingDelegate() = default;
    void record(std::string operation, Value object, std::optional<Error> error = std::nullopt)
    {
        // The one place that writes the list. Callbacks may come on another thread than the one
        // reading the events, and an append can move the whole vector, so it must not overlap with
        // the copy in events().
        std::lock_guard guard(_lock);
        // The callbacks receive references, but the parameters here are values of their own that
        // are moved into the event, so it does not refer to the caller's arguments after the
        // callback returns. Events stand in the order in which their calls took the lock.
        _events.push_back({ std::move(operation), std::move(object), std::move(error) });
    }
    mutable std::mutex _lock;
    std::vector<DelegateEvent> _events;
};

// A request made with its inputs, then configured (the endpoint tables build their cases this way).
template <typename T, typename... Args>
std::shared_ptr<T> made(std::function<void(T&)> configure, Args... args)
{
    // T is named by the caller and the other types are deduced, as in
    // made<TRLoginRequest>(lambda), which calls make() without arguments. The inputs are passed on
    // as named values, so make() gets lvalues and nothing is moved into it.
    auto request = T::make(args...);
    // A nullptr or an empty function is allowed and leaves the request as make() built it; calling
    // an empty std::function would throw std::bad_function_call.
    if (configure)
        configure(*request);
    // The request has its inputs but no delegate from here and has not been launched.
    // HostileRun::launch sets the delegate before it adds the request to a session manager, so
    // that no callback is missed.
    return request;
}
