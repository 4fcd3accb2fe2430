// The service client against the real stand-in service, end to end: the sign-in road (passcode,
// sign-in, credentials, working folder, session id, own record in the member's store), every
// endpoint class through the session manager (what reached the service and what the delegate
// heard), and the stand-in's injected faults as the delegate sees them.
#include "StandInEndpoints.h"

#include "DataModel/Activity.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "DataModel/User.h"
#include "Networking/TRAddActivityRequest.h"
#include "Networking/TRSessionManager.h"
#include "Networking/TRUpdateUserInfoRequest.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

DevServer& server()
{
    // One per process: the app's base host is read once, at the first request.
    static DevServer* made = [] {
        auto result = DevServer::make({ ":memory:", true });
        if (!result.ok() || !result.value()->start().ok())
            std::abort();
        auto* started = result.value().release();
        ::setenv("TARVO_BASE_HOST", started->baseURL().c_str(), 1);
        auto home = std::filesystem::temp_directory_path() / ("standin-e2e-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("TARVO_HOME", home.c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        return started;
    }();
    return *made;
}

namespace {

using namespace standin;

// The service stops before the process's static objects go, its handlers still use some.
class StopTheService final : public ::testing::Environment {
public:
    void TearDown() override { server().stop(); }
};
const auto* const stopTheService = ::testing::AddGlobalTestEnvironment(new StopTheService);

// Queues the request with the shared manager and pumps the main run loop until the manager has
// finished its session (after the last delegate call).
bool run(const std::shared_ptr<TRURLJSONRequest>& request, const std::shared_ptr<RecordingDelegate>& delegate)
{
    request->setDelegate(delegate);
    TRSessionManager::defaultManager()->addURLRequest(request);
    return NSRunLoop::main()->runUntil([&] { return !request->session()->delegate(); }, hangGuardSeconds);
}

std::optional<DelegateEvent> event(const RecordingDelegate& delegate, const std::string& operation)
{
    for (auto& e : delegate.events())
        if (e.operation == operation)
            return e;
    return std::nullopt;
}

struct SignedIn {
    std::string sessionID;
    std::string userID;
};

// The road the sign-in screen takes: passcode by SMS, sign-in, credentials, working folder,
// session id, own record into the member's store.
std::optional<SignedIn> signInRoad()
{
    server();
    auto delegate = RecordingDelegate::make();
    auto invite = TRGetInviteCodeRequest::make();
    invite->setUserName(std::string(DevServer::kDemoName));
    invite->setPhoneNumber(std::string(DevServer::kDemoPhone));
    if (!run(invite, delegate))
        return std::nullopt;
    auto passcode = server().passcodeFor(DevServer::kDemoPhone);
    if (!passcode)
        return std::nullopt;

    auto login = TRLoginRequest::make();
    login->setName(std::string(DevServer::kDemoName));
    login->setPhone(std::string(DevServer::kDemoPhone));
    login->setPassword(*passcode);
    auto loginDelegate = RecordingDelegate::make();
    if (!run(login, loginDelegate))
        return std::nullopt;
    auto signedIn = event(*loginDelegate, "trLoginRequestSucceedWithSessionIDUserID");
    if (!signedIn)
        return std::nullopt;
    SignedIn result { signedIn->object["sessionId"].stringValue(), signedIn->object["userId"].stringValue() };
    TRUtility::updateLoggedinUserID(result.userID, DevServer::kDemoName, DevServer::kDemoPhone, *passcode);
    TRUtility::updateSessionID(result.sessionID);
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    TRSessionManager::defaultManager()->setSessionID(result.sessionID);

    auto own = TRGetUserInfoRequest::make();
    auto ownDelegate = RecordingDelegate::make();
    if (!run(own, ownDelegate))
        return std::nullopt;
    auto record = event(*ownDelegate, "trGetUserInfoRequestDidReceiveJsonObject");
    if (!record)
        return std::nullopt;
    auto center = TRDataCenter::mainCenter();
    if (!center->newUserWithJsonObject(record->object) || !center->saveContext())
        return std::nullopt;
    TRDataCenter::waitForWriter();
    return result;
}

TEST(StandInSignIn, SignsInStoresCredentialsSwitchesTheFolderAndStoresTheOwnRecord)
{
    auto signedIn = signInRoad();
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->userID, DevServer::kDemoUserID);
    EXPECT_EQ(signedIn->sessionID.size(), 32u);
    EXPECT_EQ(TRUtility::loggedinUserID(), DevServer::kDemoUserID);
    EXPECT_EQ(TRSessionManager::defaultManager()->sessionID(), signedIn->sessionID);
    auto folder = TRWorkingFolder::sharedWorkingFolder()->dataModelPath();
    EXPECT_NE(folder.find(DevServer::kDemoUserID), std::string::npos) << folder;
    auto me = TRDataCenter::mainCenter()->userWithIdentifier(DevServer::kDemoUserID);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->name().stringValue(), DevServer::kDemoName);
    EXPECT_TRUE(std::filesystem::exists(folder + "/TarvoData.sqlite"));

    // The sign-in call carried no Cookie, the own-record call the new session.
    bool sawLogin = false, sawSelf = false;
    for (auto& request : server().requests()) {
        if (request.path == "/app/account/applogin") {
            sawLogin = true;
            EXPECT_EQ(request.headers.count("Cookie"), 0u);
        }
        if (request.path == "/app/user/self" && request.method == "GET") {
            sawSelf = true;
            EXPECT_EQ(request.headers["Cookie"], "u=" + signedIn->sessionID);
        }
    }
    EXPECT_TRUE(sawLogin && sawSelf);
}

TEST(StandInSignIn, AWrongPasscodeIsRefusedWithTheServicesMessage)
{
    server();
    auto login = TRLoginRequest::make();
    login->setName(std::string(DevServer::kDemoName));
    login->setPhone(std::string(DevServer::kDemoPhone));
    login->setPassword(std::string("wrong"));
    auto delegate = RecordingDelegate::make();
    ASSERT_TRUE(run(login, delegate));
    ASSERT_EQ(delegate->operations(), std::vector<std::string> { "trDataRequestFailedWithError" });
    auto failure = event(*delegate, "trDataRequestFailedWithError")->error;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, TRURLDataRequestErrorDomain);
    EXPECT_EQ(failure->code, 403);
    EXPECT_EQ(failure->userInfo["message"].stringValue(), "验证码错误");
}

class StandInEndpointTest : public ::testing::TestWithParam<EndToEndCase> {
protected:
    static void SetUpTestSuite()
    {
        if (!TRSessionManager::defaultManager()->sessionID()) {
            ASSERT_TRUE(signInRoad());
        }
    }
};

TEST_P(StandInEndpointTest, ReachesTheServiceAndReportsItsReply)
{
    const EndToEndCase& c = GetParam();
    auto session = TRSessionManager::defaultManager()->sessionID();
    ASSERT_TRUE(session) << "signed in";
    auto request = c.make();
    server().clearRequests();
    auto delegate = RecordingDelegate::make();
    ASSERT_TRUE(run(request, delegate));

    auto wire = server().requests();
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].method, c.method);
    EXPECT_EQ(wire[0].path, c.path);
    auto cookie = wire[0].headers.count("Cookie") ? wire[0].headers["Cookie"] : std::string("<none>");
    switch (c.cookie) {
    case CookieKind::Session:
        EXPECT_EQ(cookie, "u=" + *session);
        break;
    case CookieKind::Token:
        EXPECT_EQ(cookie, std::string("u=") + DevServer::kRegistrationToken);
        break;
    case CookieKind::None:
        EXPECT_EQ(cookie, "<none>");
        break;
    }

    // The service took the call: the whole envelope came first, with code 200, and no failure.
    auto envelope = event(*delegate, "trJSONRequestDidReceiveJSONObject");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->object["code"], Value(200)) << envelope->object["msg"].stringValue();
    EXPECT_EQ(delegate->operations(), c.operations);
    if (c.check && !c.operations.empty()) {
        auto delivered = event(*delegate, c.operations.back());
        ASSERT_TRUE(delivered);
        c.check(delivered->object, wire[0]);
    } else if (c.check) {
        c.check(Value(), wire[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEndpoint, StandInEndpointTest, ::testing::ValuesIn(standInEndpoints()),
    [](const auto& info) { return info.param.name; });

// The stand-in's injected faults, as the delegate of a dictionary-form endpoint sees them.
struct FaultCase {
    std::string name;
    DevServerFault fault;
    std::vector<std::string> operations;
    std::optional<std::string> domain; // of the failure's error; none for a failure without one
    long code;
    std::string message;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

DevServerFault fault(std::function<void(DevServerFault&)> shape)
{
    DevServerFault made;
    made.times = 1;
    shape(made);
    return made;
}

class StandInFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    static void SetUpTestSuite()
    {
        if (!TRSessionManager::defaultManager()->sessionID()) {
            ASSERT_TRUE(signInRoad());
        }
    }
};

TEST_P(StandInFaultTest, TheDelegateHearsExactlyOneOutcome)
{
    const FaultCase& c = GetParam();
    server().setFault("/app/news/load", c.fault);
    auto request = TRGetNewsRequest::make(std::string("news001"));
    auto delegate = RecordingDelegate::make();
    ASSERT_TRUE(run(request, delegate));
    server().clearFaults();
    EXPECT_EQ(delegate->operations(), c.operations);
    auto failure = event(*delegate, "trDataRequestFailedWithError");
    if (!failure)
        return;
    if (!c.domain) {
        EXPECT_FALSE(failure->error) << failure->error->description();
        return;
    }
    ASSERT_TRUE(failure->error);
    EXPECT_EQ(failure->error->domain, *c.domain);
    EXPECT_EQ(failure->error->code, c.code);
    EXPECT_EQ(failure->error->userInfo["message"].stringValue(), c.message);
}

const std::vector<std::string> kFailed { "trDataRequestFailedWithError" };

INSTANTIATE_TEST_SUITE_P(InjectedFaults, StandInFaultTest,
    ::testing::Values(
        // A bad status is reported once, without an error, even though the envelope says 200
        // and the body is a record: the endpoint hook is not run after it.
        FaultCase { "Status500", fault([](auto& f) { f.httpStatus = 500; }), kFailed, std::nullopt, 0, "" },
        FaultCase { "EnvelopeCode", fault([](auto& f) { f.code = 403; }), kFailed,
            std::string(TRURLDataRequestErrorDomain), 403, "成功" },
        FaultCase { "WrongBodyType", fault([](auto& f) { f.body = DevServerFault::Body::WrongType; }),
            kFailed, std::nullopt, 0, "" },
        FaultCase { "NotJSON", fault([](auto& f) { f.body = DevServerFault::Body::NotJSON; }), kFailed,
            std::string(TRURLDataRequestErrorDomain), 0, "" },
        FaultCase { "DroppedConnection", fault([](auto& f) { f.dropConnection = true; }), kFailed,
            std::string(NSURLErrorDomain), NSURLErrorNetworkConnectionLost, "" },
        // A slow reply is still a reply.
        FaultCase { "Delay", fault([](auto& f) { f.delayMilliseconds = 300; }),
            { "trGetNewsRequestDidReceiveNewsInfo" }, std::nullopt, 0, "" }),
    [](const auto& info) { return info.param.name; });

} // namespace
