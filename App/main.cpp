// TarvoApp: the app's main job without screens. Starts the stand-in service in-process on a free
// loopback port, signs in as the seeded member through the service client, fetches the member's
// contacts, activities, news, help posts, votes and messages into the member's store and prints
// one line per step. `TarvoApp [--out DIR]`: the home folder is "<DIR>/home", made afresh, so a
// run never touches the user's real home. Exits 0 when every step worked, else 1.
#include "DataModel/Activity.h"
#include "DataModel/Help.h"
#include "DataModel/Information.h"
#include "DataModel/Message.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "DataModel/User.h"
#include "DataModel/Vote.h"
#include "Networking/TRGetActivityListRequest.h"
#include "Networking/TRGetContactInfoRequest.h"
#include "Networking/TRGetHelpInfoRequest.h"
#include "Networking/TRGetInviteCodeRequest.h"
#include "Networking/TRGetMessageRequest.h"
#include "Networking/TRGetNewsListRequest.h"
#include "Networking/TRGetUserInfoRequest.h"
#include "Networking/TRGetVoteInfoRequest.h"
#include "Networking/TRLoginRequest.h"
#include "Networking/TRSessionManager.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Shell/TRProcessEntry.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr double kReplyTimeoutSeconds = 20;

// A step that could not be done; main prints it and exits 1.
struct StepFailure {
    std::string message;
};

// Takes every endpoint's reply. Calls arrive on the session manager's operation queue; the main
// thread waits for one reply at a time and reads it here.
class ReplyCollector final : public virtual TRGetInviteCodeRequestDelegate,
                             public virtual TRLoginRequestDelegate,
                             public virtual TRGetUserInfoRequestDelegate,
                             public virtual TRGetContactInfoRequestDelegate,
                             public virtual TRGetActivityListRequestDelegate,
                             public virtual TrGetNewsListRequestDelegate,
                             public virtual TRGetHelpInfoRequestDelegate,
                             public virtual TRGetVoteInfoRequestDelegate,
                             public virtual TRGetMessageRequestDelegate {
public:
    struct Reply {
        Value body;
        std::optional<std::string> sessionID;
        std::optional<std::string> userID;
    };

    // Queues the request and pumps the main run loop until its reply or failure arrives.
    Reply send(const std::shared_ptr<TRURLRequest>& request, const std::shared_ptr<ReplyCollector>& self,
        const std::string& what)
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
            kReplyTimeoutSeconds);
        std::lock_guard guard(_lock);
        if (!arrived)
            throw StepFailure { what + ": no reply within " + std::to_string(int(kReplyTimeoutSeconds)) + " s" };
        if (_failure)
            throw StepFailure { what + ": " + *_failure };
        return _reply;
    }

    void trGetInviteRequestDidReceiveJsonObject(TRGetInviteCodeRequest&, const Value& jsonObject) override
    {
        deliver(jsonObject);
    }
    void trLoginRequestSucceedWithSessionIDUserID(TRLoginRequest&, const std::optional<std::string>& sessionID,
        const std::optional<std::string>& userID) override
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
    void trGetContactInfoRequestDidReceiveContacts(TRGetContactInfoRequest&, const Value& contacts) override
    {
        deliver(contacts);
    }
    void trGetActivityListRequestDidReciveActivityList(TRGetActivityListRequest&, const Value& list) override
    {
        deliver(list);
    }
    void trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest&, const Value& jsonObject) override
    {
        deliver(jsonObject);
    }
    void trGetHelpInfoRequestDidReceiveHelpList(TRGetHelpInfoRequest&, const Value& helpList) override
    {
        deliver(helpList);
    }
    void trGetVoteInfoRequestDidReceiveVoteList(TRGetVoteInfoRequest&, const Value& voteList) override
    {
        deliver(voteList);
    }
    void trGetMessageRequestDidReceiveMessageList(TRGetMessageRequest&, const Value& messageList) override
    {
        deliver(messageList);
    }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>& error) override
    {
        std::lock_guard guard(_lock);
        if (!_done) {
            _failure = error ? error->localizedDescription() : std::string("the service's reply was not usable");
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

// Stores every record of a list reply with `store` (which answers whether it kept the record
// and gives its label), saves, and prints "<step>: stored N of M (label, label, ...)".
void storeList(const std::string& step, const Value& list,
    const std::function<std::optional<std::string>(const Value&)>& store)
{
    if (!list.isNil() && !list.isArray())
        throw StepFailure { step + ": the reply is not a list" };
    size_t total = list.isArray() ? list.count() : 0;
    size_t stored = 0;
    std::vector<std::string> labels;
    for (size_t i = 0; i < total; ++i) {
        auto label = store(list[i]);
        if (!label)
            continue;
        ++stored;
        if (labels.size() < 3)
            labels.push_back(*label);
    }
    if (!TRDataCenter::mainCenter()->saveContext())
        throw StepFailure { step + ": the store could not be saved" };
    std::string line = step + ": stored " + std::to_string(stored) + " of " + std::to_string(total);
    if (!labels.empty()) {
        line += " (";
        for (size_t i = 0; i < labels.size(); ++i)
            line += (i ? ", " : "") + labels[i];
        line += stored > labels.size() ? ", ...)" : ")";
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

template <typename Record> std::optional<std::string> labelOf(const std::shared_ptr<Record>& record, const Value& text)
{
    if (!record)
        return std::nullopt;
    return text.isString() ? text.stringValue() : std::string("(untitled)");
}

void run(DevServer& server)
{
    auto collector = std::make_shared<ReplyCollector>();
    const std::string name = DevServer::kDemoName;
    const std::string phone = DevServer::kDemoPhone;

    auto invite = TRGetInviteCodeRequest::make();
    invite->setUserName(name);
    invite->setPhoneNumber(phone);
    collector->send(invite, collector, "passcode request");
    auto passcode = server.passcodeFor(phone);
    if (!passcode)
        throw StepFailure { "passcode request: the service sent no passcode to " + phone };
    std::printf("passcode: %s sent to %s\n", passcode->c_str(), phone.c_str());

    auto login = TRLoginRequest::make();
    login->setName(name);
    login->setPhone(phone);
    login->setPassword(*passcode);
    auto signedIn = collector->send(login, collector, "sign-in");
    if (!signedIn.sessionID || signedIn.sessionID->empty() || !signedIn.userID || signedIn.userID->empty())
        throw StepFailure { "sign-in: the reply held no session or user id" };
    TRUtility::updateLoggedinUserID(*signedIn.userID, name, phone, *passcode);
    TRUtility::updateSessionID(*signedIn.sessionID);
    // The store and folders follow the signed-in user from here on.
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    TRSessionManager::defaultManager()->setSessionID(*signedIn.sessionID);
    std::printf("sign-in: %s (%s), user id %s\n", name.c_str(), phone.c_str(), signedIn.userID->c_str());

    auto center = TRDataCenter::mainCenter();
    auto own = collector->send(TRGetUserInfoRequest::make(), collector, "own record");
    if (!own.body.isDictionary())
        throw StepFailure { "own record: the reply is not a record" };
    auto me = center->newUserWithJsonObject(own.body);
    if (!me)
        throw StepFailure { "own record: the record could not be stored" };
    if (!center->saveContext())
        throw StepFailure { "own record: the store could not be saved" };
    std::printf("own record: %s, %s; store %s\n", me->name().stringValue().c_str(),
        me->enterpriseName().stringValue().c_str(), TRWorkingFolder::sharedWorkingFolder()->dataModelPath().c_str());

    auto contacts = collector->send(TRGetContactInfoRequest::make(), collector, "contacts");
    storeList("contacts", contacts.body, [&](const Value& json) {
        auto user = center->newUserWithJsonObject(json);
        return labelOf(user, user ? user->name() : Value());
    });

    auto activityRequest = TRGetActivityListRequest::make();
    activityRequest->setPageIndex(1);
    activityRequest->setCount(20);
    auto activities = collector->send(activityRequest, collector, "ongoing activities");
    storeList("ongoing activities", activities.body, [&](const Value& json) {
        auto activity = center->newActivityWithJsonObject(json);
        return labelOf(activity, activity ? activity->title() : Value());
    });

    auto news = collector->send(TRGetNewsListRequest::make(std::string("association"), 0, 20), collector, "news");
    storeList("news", news.body, [&](const Value& json) {
        auto information = center->newInformationWithJsonObject(json);
        return labelOf(information, information ? information->title() : Value());
    });

    // Help posts come in two kinds (0 and 1), each listed on its own.
    for (unsigned type : { 0u, 1u }) {
        auto helpRequest = TRGetHelpInfoRequest::make();
        helpRequest->setHelpType(type);
        helpRequest->setPageIndex(1);
        helpRequest->setCount(20);
        std::string step = "help posts of type " + std::to_string(type);
        auto helps = collector->send(helpRequest, collector, step);
        storeList(step, helps.body, [&](const Value& json) {
            auto help = center->newHelpWithJsonObject(json);
            return labelOf(help, help ? help->title() : Value());
        });
    }

    auto voteRequest = TRGetVoteInfoRequest::make();
    voteRequest->setPageIndex(1);
    voteRequest->setCount(20);
    auto votes = collector->send(voteRequest, collector, "votes");
    storeList("votes", votes.body, [&](const Value& json) {
        auto vote = center->newVoteWithJsonObject(json);
        return labelOf(vote, vote ? vote->title() : Value());
    });

    auto messages = collector->send(TRGetMessageRequest::make(), collector, "messages");
    storeList("messages", messages.body, [&](const Value& json) {
        auto message = center->newMessageWithJsonObject(json);
        return labelOf(message, message ? message->messageType() : Value());
    });

    // Nothing saved may be left in memory when the process ends.
    TRDataCenter::waitForWriter();
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path out = "out";
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--out"))
            out = argv[i + 1];

    std::error_code error;
    std::filesystem::path home = std::filesystem::absolute(out / "home", error);
    if (!error)
        std::filesystem::remove_all(home, error);
    if (!error)
        std::filesystem::create_directories(home, error);
    if (error) {
        std::fprintf(stderr, "cannot make the home folder %s: %s\n", home.c_str(), error.message().c_str());
        return 1;
    }
    ::setenv("TARVO_HOME", home.c_str(), 1);
    // Logging comes first (its files live under the home just set), so every later error is kept.
    TRInstallStandardLoggers();

    auto server = DevServer::make({ ":memory:", false });
    if (!server.ok()) {
        std::fprintf(stderr, "stand-in service: %s\n", server.error().localizedDescription().c_str());
        return 1;
    }
    auto port = server.value()->start();
    if (!port.ok()) {
        std::fprintf(stderr, "stand-in service: %s\n", port.error().localizedDescription().c_str());
        return 1;
    }
    // Read once, at the first request: it must be set before then.
    ::setenv("TARVO_BASE_HOST", server.value()->baseURL().c_str(), 1);
    std::printf("stand-in service: %s; home %s\n", server.value()->baseURL().c_str(), home.c_str());
    std::fflush(stdout);

    int status = TRRunGuarded([&] {
        try {
            run(*server.value());
            std::printf("done\n");
            return 0;
        } catch (const StepFailure& failure) {
            std::fprintf(stderr, "failed: %s\n", failure.message.c_str());
            return 1;
        }
    });
    std::fflush(stdout);
    server.value()->stop();
    return status;
}
