/*
 * Signs the demo member in by turning asynchronous request callbacks into a sequence of blocking
 * calls. walkSignIn sends three requests through one SignInReplies object, whose send() pumps the
 * main run loop until a callback on another thread has stored the outcome under the lock. The
 * steps depend on each other: the invite request comes before the passcode is read from the
 * server, the login needs that passcode, and the session id it returns is set on the session
 * manager before the own record is asked for. The first failure returns at once as a "TRWalk"
 * error whose code, 1 to 6, tells its kind.
 */
#include "App/Walk/WalkSignIn.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "DataModel/User.h"
#include "Networking/TRGetInviteCodeRequest.h"
#include "Networking/TRGetUserInfoRequest.h"
#include "Networking/TRLoginRequest.h"
#include "Networking/TRSessionManager.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"

#include <mutex>
#include <optional>

namespace {

// Takes the three replies of the road. Calls arrive on the session manager's operation queue; the
// main thread waits for one at a time.
class SignInReplies final : public virtual TRGetInviteCodeRequestDelegate,
                            public virtual TRLoginRequestDelegate,
                            public virtual TRGetUserInfoRequestDelegate {
public:
    // Which fields are filled depends on the request: body for the invite and the own record, the
    // two ids for the login.
    struct Reply {
        Value body;
        std::optional<std::string> sessionID;
        std::optional<std::string> userID;
    };

    // Handles one request at a time, because _done, _failure and _reply are shared and reset on
    // entry. The lock is released before the run loop is pumped: the predicate and the callbacks
    // take it themselves, and std::mutex is not recursive. A timeout gives error 1, a reported
    // failure error 2.
    Result<Reply> send(const std::shared_ptr<TRURLRequest>& request,
        const std::shared_ptr<SignInReplies>& self, const std::string& what, double timeout)
    {
        {
            std::lock_guard guard(_lock);
            _done = false;
            _failure.reset();
            _reply = Reply {};
        }
        request->setDelegate(self);
        TRSessionManager::defaultManager()->addURLRequest(request);
        bool arrived = NSRunLoop::main()->runUntil(
            [this] {
                std::lock_guard guard(_lock);
                return _done;
            },
            timeout);
        request->setDelegate({});
        std::lock_guard guard(_lock);
        if (!arrived)
            return Error::make(
                "TRWalk", 1, what + ": no reply within " + std::to_string(int(timeout)) + " s");
        if (_failure)
            return Error::make("TRWalk", 2, what + ": " + *_failure);
        return _reply;
    }

    void trGetInviteRequestDidReceiveJsonObject(TRGetInviteCodeRequest&, const Value& jsonObject) override
    {
        deliver(jsonObject);
    }
    void trLoginRequestSucceedWithSessionIDUserID(TRLoginRequest&,
        const std::optional<std::string>& sessionID, const std::optional<std::string>& userID) override
    {
        std::lock_guard guard(_lock);
        _reply.sessionID = sessionID;
        _reply.userID = userID;
        _done = true;
    }
    void trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest&, const Value& jsonObject) override
    {
        deliver(jsonObject);
    }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>& error) override
    {
        std::lock_guard guard(_lock);
        // The first outcome wins: a failure reported after a reply has been stored must not turn
        // that success into an error.
        if (!_done) {
            _failure = error ? error->localizedDescription() : std::string("the service refused the request");
            _done = true;
        }
        return true;
    }

private:
    void deliver(const Value& body)
    {
        std::lock_guard guard(_lock);
        _reply.body = body;
        _done = true;
    }

    std::mutex _lock;
    bool _done { false };
    std::optional<std::string> _failure;
    Reply _reply;
};

} // namespace

Result<WalkSignedIn> walkSignIn(DevServer& server, double replyTimeoutSeconds)
{
    auto replies = std::make_shared<SignInReplies>();
    WalkSignedIn signedIn { DevServer::kDemoName, DevServer::kDemoPhone, "", "" };

    auto invite = TRGetInviteCodeRequest::make();
    invite->setUserName(signedIn.name);
    invite->setPhoneNumber(signedIn.phone);
    if (auto sent = replies->send(invite, replies, "passcode request", replyTimeoutSeconds); !sent.ok())
        return sent.error();
    auto passcode = server.passcodeFor(signedIn.phone);
    if (!passcode)
        return Error::make(
            "TRWalk", 3, "passcode request: the service sent no passcode to " + signedIn.phone);

    auto login = TRLoginRequest::make();
    login->setName(signedIn.name);
    login->setPhone(signedIn.phone);
    login->setPassword(*passcode);
    auto reply = replies->send(login, replies, "sign-in", replyTimeoutSeconds);
    if (!reply.ok())
        return reply.error();
    // Missing and empty ids are both refused, so the dereferences below are valid and no empty
    // session id is stored.
    if (!reply.value().sessionID || reply.value().sessionID->empty() || !reply.value().userID
        || reply.value().userID->empty())
        return Error::make("TRWalk", 4, "sign-in: the reply held no session or user id");
    signedIn.sessionID = *reply.value().sessionID;
    signedIn.userID = *reply.value().userID;
    TRUtility::updateLoggedinUserID(signedIn.userID, signedIn.name, signedIn.phone, *passcode);
    TRUtility::updateSessionID(signedIn.sessionID);
    // The store and the folders follow the signed-in member from here on.
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    TRSessionManager::defaultManager()->setSessionID(signedIn.sessionID);

    auto own = replies->send(TRGetUserInfoRequest::make(), replies, "own record", replyTimeoutSeconds);
    if (!own.ok())
        return own.error();
    auto center = TRDataCenter::mainCenter();
    // A body that is not a dictionary never reaches the store; it becomes a null user and ends in
    // error 5.
    auto me = own.value().body.isDictionary() ? center->newUserWithJsonObject(own.value().body) : nullptr;
    if (!me)
        return Error::make("TRWalk", 5, "own record: the reply is no member record");
    // Both flags are set before saveContext() so that they are saved with the record.
    me->setInContact(false);
    me->setIsSpecial(false);
    if (!center->saveContext())
        return Error::make("TRWalk", 6, "own record: the store could not be saved");
    return signedIn;
}
