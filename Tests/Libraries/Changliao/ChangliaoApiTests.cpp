/*
 * Drives the messaging SDK through CLApi, with ChangliaoPeer playing the other application inside
 * the process or as a spawned program. A send stores a record on a pasteboard and then opens a
 * URL; the peer takes the record while the main run loop turns, and its answer comes back through
 * the application delegate to handleOpenURL and from there to a RecordingDelegate. Pasteboards,
 * the shared application and the SDK's static state are shared by both sides, so the base fixture
 * resets them around a test. Registration must come before a send, and the run loop must turn
 * before exchanges or responses are inspected. Tests that loop over 7.0 and 6.1.3 cover the
 * general board and the named boards in turn.
 */
#include "Libraries/Changliao/AppCommunicate.h"
#include "Libraries/Changliao/CLApiRegister.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIApplicationDelegate.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Libraries/Changliao/ChangliaoFixture.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"
#include "Tests/Support/ChildErrors.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. posix_spawn receives it so that the child runs
// with the parent's environment.
extern char** environ;

namespace {

// Records what the library hands over.
class RecordingDelegate : public CLApiDelegate {
public:
    // Kept in order of arrival, so a test can match an index to the record it left at that step.
    std::vector<std::shared_ptr<BaseReq>> requests;
    std::vector<std::shared_ptr<BaseResp>> responses;
    void onReq(const std::shared_ptr<BaseReq>& req) override { requests.push_back(req); }
    void onResp(const std::shared_ptr<BaseResp>& resp) override { responses.push_back(resp); }
};

// An application delegate that passes every URL to the library, as the application's does.
class ForwardingAppDelegate : public UIApplicationDelegate {
public:
    // Owned here rather than by the test body, so the pointer given to the SDK stays good for as
    // long as the application delegate lives.
    RecordingDelegate library;
    // Each URL with the SDK's verdict on it. Its size shows how often the application was opened,
    // which the count of responses alone would not tell.
    std::vector<std::pair<std::string, bool>> opened;
    std::optional<bool> applicationOpenURLSourceApplicationAnnotation(UIApplication&, const std::string& url,
        const std::string&, const Value&) override
    {
        // The callback runs inside this call, so the request or response is already recorded when
        // the verdict is stored.
        bool handled = CLApi::handleOpenURL(url, &library);
        opened.emplace_back(url, handled);
        return handled;
    }
};

// Builds a web-page share: the URL goes into a page object, the object into a message, the message
// into the request. The scene ends up in the record as text, so 1 is expected there as "1".
std::shared_ptr<SendMessageToCLReq> shareRequest(const std::string& title, const std::string& url, int scene)
{
    auto message = CLMediaMessage::message();
    message->setTitle(title);
    auto page = CLWebpageObject::object();
    page->setWebpageUrl(url);
    message->setMediaObject(page);
    auto req = SendMessageToCLReq::make();
    // With true the request would be judged by its text, and as none is set here it would be
    // refused.
    req->setBText(false);
    req->setMessage(message);
    req->setScene(scene);
    return req;
}

// Folds absent data and bytes that are no property list into one default Value. Callers compare
// the result with the content they expect, so either case shows up as a mismatch.
Value decode(const std::optional<Data>& data)
{
    if (!data)
        return Value();
    auto plist = NSPropertyListSerialization::propertyListWithData(*data);
    return plist ? *plist : Value();
}

// Runs the stand-in program as a second process of the same device; its exit status and output.
std::pair<int, std::string> runPeerProgram(std::vector<std::string> arguments)
{
    // The program's path is argv[0] by convention and is also the path handed to posix_spawn. It
    // has to be inserted before pointers are taken below, because insertion moves the strings.
    arguments.insert(arguments.begin(), TARVO_CHANGLIAO_PEER);
    // Holds pointers into the strings of arguments, which must therefore not change until the
    // child has been spawned.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    // posix_spawn finds the end of the argument list by this null entry.
    argv.push_back(nullptr);
    int out[2];
    // Without a pipe there is nothing to run or clean up; -1 is the same status a failed spawn
    // gives.
    if (pipe(out) != 0)
        return { -1, "" };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in the order they are added: its standard output becomes
    // the pipe's write end, then it drops the read end, which belongs to the parent.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    ChildErrors errors;
    // Standard error goes to a file and not into the pipe, since a caller parses the output as a
    // property list and a stray message would spoil it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.path().c_str(), O_WRONLY | O_APPEND, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading. While it stayed open, read would
    // never report end of file and the loop below would hang.
    close(out[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Drains the pipe before waiting for the child: one that writes more than the pipe holds would
    // block, and a parent already in waitpid would block with it. The loop ends at end of file or
    // on a read error, and is skipped if nothing was spawned.
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    close(out[0]);
    int status = -1;
    // Only a child that was started can be waited for; after a failed spawn pid names no child of
    // this call.
    if (spawned == 0)
        waitpid(pid, &status, 0);
    // Checked after the wait, when the child has written all it will write to the file.
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    // A normal exit gives 0 to 255, so -1 cannot be mistaken for one. It covers a failed spawn and
    // a child ended by a signal.
    return { spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, output };
}

// Adds the run loop and the shared application to the base fixture, for tests in which the peer
// has to react to an opened URL.
class ChangliaoApi : public ChangliaoTest {
protected:
    // Turns the main run loop until the condition holds or hangGuardSeconds have passed, so a lost
    // answer becomes a failure and not a hang. Wrap it in ASSERT_TRUE before indexing what it
    // waited for.
    bool pumpUntil(const std::function<bool()>& condition) { return NSRunLoop::main()->runUntil(condition, hangGuardSeconds); }
    std::shared_ptr<UIApplication> app = UIApplication::sharedApplication();
};

} // namespace

// Registers once at 2x and once at 1x and compares the stored entry field by field, as the icon
// depends on the screen.
TEST_F(ChangliaoApi, RegistrationWritesTheApplicationsEntry)
{
    EXPECT_FALSE(CLApi::registerAppWithDescription(std::nullopt, "d"));
    // The false argument asks for an existing board only, so the lookup cannot itself create what
    // it checks for.
    EXPECT_EQ(UIPasteboard::pasteboardWithName("changliao_register", false), nullptr) << "nothing was made";
    for (double scale : { 2.0, 1.0 }) {
        UIScreen::mainScreen()->setScale(scale);
        // Forgets the SDK's process-wide state so that the second pass registers anew and does not
        // lean on the first.
        CLApi::resetForTesting();
        ASSERT_TRUE(CLApi::registerAppWithDescription(kTestAppID, "商会会员"));
        EXPECT_EQ(CLApi::registeredAppID(), kTestAppID);
        auto board = UIPasteboard::pasteboardWithName("changliao_register", false);
        ASSERT_NE(board, nullptr);
        // A persistent board outlives the application that made it, so the entry can still be read
        // after this application has quit.
        EXPECT_TRUE(board->isPersistent());
        auto entry = ChangliaoPeer::registrationEntry(kTestAppID);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ((*entry)["appID"], Value(kTestAppID));
        EXPECT_EQ((*entry)["appIdentifier"], Value("com.tarvo.member"));
        EXPECT_EQ((*entry)["appName"], Value("Tarvo"));
        EXPECT_EQ((*entry)["appDescriptionSDK"], Value("商会会员"));
        EXPECT_TRUE((*entry)["firstLaunchTime"].isString());
        // The moment of the call is not known in advance, so a lower bound is all that is checked.
        EXPECT_GT((*entry)["laststLaunchTime"].intValue(), 1600000000);
        // The icon named for the screen, else "Icon.png", else none.
        std::string bundle = NSBundle::mainBundle()->bundlePath();
        auto icon = dataWithContentsOfFile(CLApiRegister::getIconString());
        // Takes the same fallback as the library, so the expectation holds whether or not the
        // bundle carries an icon.
        if (!icon)
            icon = dataWithContentsOfFile(bundle + "/Icon.png");
        if (icon)
            EXPECT_EQ((*entry)["appIcon"], Value(*icon)) << scale;
        else
            EXPECT_TRUE((*entry)["appIcon"].isMissing()) << scale;
        EXPECT_NE(CLApiRegister::getIconString().find(scale == 2 ? "@2x" : "Icon"), std::string::npos);
    }
}

// Registration merges into the board: it keeps this application's first launch time and other
// applications' entries, and renews the last launch time.
TEST_F(ChangliaoApi, ASecondRegistrationKeepsTheFirstLaunchAndOtherApplications)
{
    Value old = Value::makeDictionary({ { kTestAppID, Value::makeDictionary({ { "firstLaunchTime", "123" }, { "appID", kTestAppID } }) },
        { "cl0000000000000001", Value::makeDictionary({ { "appID", "cl0000000000000001" } }) } });
    // Left as XML on purpose: the binary format found further down proves that the board was
    // written again.
    ASSERT_TRUE(ChangliaoPeer::leaveBytes("changliao_register", *NSPropertyListSerialization::dataWithPropertyList(old, NSPropertyListFormat::XML)));
    // One character over the limit. The registration still succeeds and only the description is
    // dropped.
    ASSERT_TRUE(CLApi::registerAppWithDescription(kTestAppID, std::string(1025, 'd')));
    auto entry = ChangliaoPeer::registrationEntry(kTestAppID);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)["firstLaunchTime"], Value("123"));
    EXPECT_NE((*entry)["laststLaunchTime"], Value("123"));
    EXPECT_TRUE((*entry)["appDescriptionSDK"].isMissing()) << "1025 characters are not stored";
    EXPECT_TRUE(ChangliaoPeer::registrationEntry("cl0000000000000001").has_value());
    NSPropertyListFormat format;
    ASSERT_TRUE(NSPropertyListSerialization::propertyListWithData(*ChangliaoPeer::boardContent("changliao_register"), &format).ok());
    EXPECT_EQ(format, NSPropertyListFormat::Binary);

    // The longest description that is stored. With 1025 above, both sides of the limit are
    // covered.
    ASSERT_TRUE(CLApi::registerAppWithDescription(kTestAppID, std::string(1024, 'd')));
    EXPECT_EQ((*ChangliaoPeer::registrationEntry(kTestAppID))["appDescriptionSDK"].string()->size(), 1024u);
}

// What another process left there is type-tested: a board that does not decode, an entry that is
// not a dictionary and a first launch time of another kind.
TEST_F(ChangliaoApi, ARegistrationBoardOfTheWrongShapeIsReplaced)
{
    struct Case {
        const char* what;
        Data content;
        // The text expected to survive, or nullopt if the old time is unusable and a new one must
        // be written. The number 77 survives as "77", while a data value is discarded.
        std::optional<std::string> firstLaunch;
    } cases[] = {
        { "raw bytes", Data::fromString("\x01garbage"), std::nullopt },
        { "not a dictionary", *NSPropertyListSerialization::dataWithPropertyList(Value::makeArray({ 1 }), NSPropertyListFormat::Binary), std::nullopt },
        { "entry not a dictionary",
            *NSPropertyListSerialization::dataWithPropertyList(Value::makeDictionary({ { kTestAppID, "x" } }), NSPropertyListFormat::Binary),
            std::nullopt },
        { "first launch as a number",
            *NSPropertyListSerialization::dataWithPropertyList(
                Value::makeDictionary({ { kTestAppID, Value::makeDictionary({ { "firstLaunchTime", 77 } }) } }), NSPropertyListFormat::Binary),
            "77" },
        { "first launch as data",
            *NSPropertyListSerialization::dataWithPropertyList(
                Value::makeDictionary({ { kTestAppID, Value::makeDictionary({ { "firstLaunchTime", Data::fromString("1") } }) } }),
                NSPropertyListFormat::Binary),
            std::nullopt },
    };
    for (const auto& c : cases) {
        // Overwrites what the previous case's registration stored, so each case starts from its
        // own content.
        ASSERT_TRUE(ChangliaoPeer::leaveBytes("changliao_register", c.content));
        ASSERT_TRUE(CLApi::registerAppWithDescription(kTestAppID, std::nullopt)) << c.what;
        auto entry = ChangliaoPeer::registrationEntry(kTestAppID);
        ASSERT_TRUE(entry.has_value()) << c.what;
        if (c.firstLaunch)
            EXPECT_EQ((*entry)["firstLaunchTime"], Value(*c.firstLaunch)) << c.what;
        else
            EXPECT_GT((*entry)["firstLaunchTime"].intValue(), 1600000000) << c.what;
    }
}

TEST_F(ChangliaoApi, NothingIsSentBeforeRegistration)
{
    // With the peer installed, the refusals below can only come from the absent registration and
    // not from an absent application.
    ChangliaoPeer peer;
    peer.install();
    EXPECT_FALSE(CLApi::sendReq(shareRequest("t", "http://x", 1)));
    EXPECT_FALSE(CLApi::sendResp(SendMessageToCLResp::make()));
    EXPECT_FALSE(CLApi::isCLAppInstalled());
    EXPECT_FALSE(CLApi::openCLApp());
    EXPECT_TRUE(app->openedURLs().empty());
    // A null request is refused by its return value; the caller need not check first.
    EXPECT_FALSE(CLApi::sendReq(nullptr));
    // The version and the install address are available without a registration.
    EXPECT_EQ(CLApi::getApiVersion(), "1.4.2.1");
    EXPECT_FALSE(CLApi::getCLAppInstallUrl().empty());
}

// Installation is judged by whether the scheme can be opened, and the version by what the other
// application left on its information board, with "1.0" as the fallback.
TEST_F(ChangliaoApi, TheChangliaoAppIsFoundThroughItsScheme)
{
    ASSERT_TRUE(CLApi::registerApp(kTestAppID));
    EXPECT_FALSE(CLApi::isCLAppInstalled());
    EXPECT_FALSE(CLApi::isCLAppSupportApi());
    // Without the application the version is empty; "1.0" is given only once the application is
    // there but has left no version.
    EXPECT_EQ(ChangliaoApiUtil::getSDKVersion(), "");
    ChangliaoPeer peer;
    peer.install();
    EXPECT_TRUE(CLApi::isCLAppInstalled());
    EXPECT_TRUE(CLApi::isCLAppSupportApi());
    EXPECT_EQ(ChangliaoApiUtil::getSDKVersion(), "1.0");
    EXPECT_TRUE(ChangliaoApiUtil::isAppInstalled(kTestAppID)) << "the application's own scheme";
    EXPECT_TRUE(CLApi::openCLApp());
    // openCLApp returns before the peer has recorded the URL, so the loop must turn first.
    ASSERT_TRUE(pumpUntil([&] { return !peer.exchanges().empty(); }));
    EXPECT_EQ(peer.exchanges()[0].url, "changliao://app/" + kTestAppID + "/");

    // A version counts only as text inside a dictionary. The number 3.1 therefore gives "1.0", the
    // same as having no version.
    struct Case {
        const char* what;
        Value information;
        std::string version;
    } cases[] = {
        { "its version", Value::makeDictionary({ { "version", "3.1" } }), "3.1" },
        { "a version of another kind", Value::makeDictionary({ { "version", 3.1 } }), "1.0" },
        { "no dictionary", Value::makeArray({ "3.1" }), "1.0" },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ChangliaoPeer::writeInformation(c.information));
        EXPECT_EQ(ChangliaoApiUtil::getSDKVersion(), c.version) << c.what;
    }
    ASSERT_TRUE(ChangliaoPeer::leaveBytes("changliao_sdk_infomation", Data::fromString("junk")));
    // The fallback is not applied at this level: bytes that do not decode give nullopt here, not
    // "1.0".
    EXPECT_EQ(ChangliaoApiUtil::_internal_getSDKVersion(), std::nullopt);

    EXPECT_EQ(ChangliaoApiUtil::getChangliaoUrl(std::nullopt), std::nullopt);
    // An empty extra part adds nothing after the identifier's slash.
    EXPECT_EQ(ChangliaoApiUtil::getChangliaoUrlExtraUrl("x", ""), "changliao://app/x/");
    EXPECT_EQ(ChangliaoApiUtil::getAppUrlWithPlatformId("x"), "x://platformId=changliao");
    EXPECT_TRUE(ChangliaoApiUtil::isAppOpenUrl("x://y", "x"));
    // Schemes are compared with regard to case, so "X" does not match "x".
    EXPECT_FALSE(ChangliaoApiUtil::isAppOpenUrl("X://y", "x"));
    EXPECT_FALSE(ChangliaoApiUtil::isAppOpenUrl("x://y", std::nullopt));
}

TEST_F(ChangliaoApi, RequestsOfTheChangliaoAppReachOnReq)
{
    ASSERT_TRUE(CLApi::registerApp(kTestAppID));
    for (const char* system : { "7.0", "6.1.3" }) {
        // Sets the version and also drops the cached answer about it. Without that, the second
        // pass would stay on the road picked by the first.
        setSystem(system);
        RecordingDelegate delegate;
        const Data thumb = Data::fromString("thumb");
        // The record has to be on the board before the URL is handled, because the URL itself
        // carries no content, only the signal to look.
        ASSERT_TRUE(ChangliaoPeer::leaveRecord(kTestAppID, ChangliaoPeer::getMessageRecord("a1")));
        EXPECT_TRUE(CLApi::handleOpenURL(kTestAppID + "://", &delegate));
        EXPECT_EQ(CLApi::conversationAccount(), "a1");
        // The file bytes are handed over apart from the record, yet must come back inside the
        // extension object on both systems.
        ASSERT_TRUE(ChangliaoPeer::leaveRecord(kTestAppID,
            ChangliaoPeer::showMessageRecord("标题", "内容", "附带", "app://x", thumb), Data::fromString("file")));
        EXPECT_TRUE(CLApi::handleOpenURL(kTestAppID + "://x", &delegate));
        EXPECT_EQ(CLApi::conversationAccount(), std::nullopt) << "a record without an account leaves none";
        ASSERT_TRUE(ChangliaoPeer::leaveRecord(kTestAppID, ChangliaoPeer::launchRecord()));
        EXPECT_TRUE(CLApi::handleOpenURL(kTestAppID + "://", &delegate));

        // Asserted before the indexing below, which would otherwise run past the end of the
        // vector.
        ASSERT_EQ(delegate.requests.size(), 3u) << system;
        EXPECT_NE(std::dynamic_pointer_cast<GetMessageFromCLReq>(delegate.requests[0]), nullptr);
        auto show = std::dynamic_pointer_cast<ShowMessageFromCLReq>(delegate.requests[1]);
        ASSERT_NE(show, nullptr);
        EXPECT_EQ(show->message()->title(), "标题");
        EXPECT_EQ(show->message()->descriptionText(), "内容");
        EXPECT_EQ(show->message()->thumbData(), thumb);
        auto extend = std::dynamic_pointer_cast<CLAppExtendObject>(show->message()->mediaObject());
        ASSERT_NE(extend, nullptr);
        EXPECT_EQ(extend->extInfo(), "附带");
        EXPECT_EQ(extend->url(), "app://x");
        EXPECT_EQ(extend->fileData(), Data::fromString("file")) << system;
        EXPECT_NE(std::dynamic_pointer_cast<LaunchFromCLReq>(delegate.requests[2]), nullptr);
        EXPECT_TRUE(delegate.responses.empty());
        EXPECT_FALSE(CLApi::handleOpenURL(kTestAppID + "://", &delegate)) << "each record is collected once";
    }
}

TEST_F(ChangliaoApi, OtherCommandsAreAcceptedWithoutACall)
{
    ASSERT_TRUE(CLApi::registerApp(kTestAppID));
    for (const char* command : { "1020", "1030", "1070" }) {
        RecordingDelegate delegate;
        // A text message is read from title and an authorization from scope. One record carries
        // both, so neither command is turned away for an absent field.
        Value record = Value::makeDictionary({ { "command", command }, { "account", std::string("acc") + command }, { "title", "t" },
            { "scope", "s" } });
        ASSERT_TRUE(ChangliaoPeer::leaveRecord(kTestAppID, record));
        EXPECT_TRUE(CLApi::handleOpenURL(kTestAppID + "://", &delegate)) << command;
        EXPECT_TRUE(delegate.requests.empty());
        EXPECT_TRUE(delegate.responses.empty());
        // The account differs by command, for example "acc1020" and then "acc1030", so a value
        // left from the previous pass cannot satisfy the check.
        EXPECT_EQ(CLApi::conversationAccount(), std::string("acc") + command);
    }
    // The base class has default bodies for both callbacks. The records still count as handled,
    // since the result does not depend on the delegate doing anything.
    CLApiDelegate silent; // answers neither operation
    ASSERT_TRUE(ChangliaoPeer::leaveRecord(kTestAppID, ChangliaoPeer::launchRecord()));
    EXPECT_TRUE(CLApi::handleOpenURL(kTestAppID + "://", &silent));
    ASSERT_TRUE(ChangliaoPeer::leaveRecord(kTestAppID, ChangliaoPeer::sendResultRecord(0, std::nullopt)));
    EXPECT_TRUE(CLApi::handleOpenURL(kTestAppID + "://", &silent));
}

TEST_F(ChangliaoApi, URLsAndRecordsThatAreNotForItGiveNo)
{
    ASSERT_TRUE(CLApi::registerApp(kTestAppID));
    RecordingDelegate delegate;
    // The account "first" works as a marker. Collecting a record replaces the stored account, so
    // finding "first" later shows that the "second" record was not taken.
    ASSERT_TRUE(ChangliaoPeer::leaveRecord(kTestAppID, ChangliaoPeer::launchRecord("first")));
    ASSERT_TRUE(CLApi::handleOpenURL(kTestAppID + "://", &delegate));
    ASSERT_TRUE(ChangliaoPeer::leaveRecord(kTestAppID, ChangliaoPeer::launchRecord("second")));
    auto general = UIPasteboard::generalPasteboard();
    // The count rises with each change to the board, including the emptying done by a collection,
    // so an equal count means the board was left alone.
    long count = general->changeCount();

    EXPECT_FALSE(CLApi::handleOpenURL("otherapp://" + kTestAppID, &delegate));
    // The identifier must be followed by a colon and both slashes; one slash is not enough.
    EXPECT_FALSE(CLApi::handleOpenURL(kTestAppID + ":/", &delegate));
    // Refused before the board is read, so a call without a delegate does not use up the pending
    // record.
    EXPECT_FALSE(CLApi::handleOpenURL(kTestAppID + "://", nullptr));
    EXPECT_EQ(general->changeCount(), count) << "nothing was read";
    EXPECT_EQ(CLApi::conversationAccount(), "first");

    // A web-page message is not shown; bytes that do not decode are left where they are.
    ASSERT_TRUE(ChangliaoPeer::leaveRecord(kTestAppID,
        Value::makeDictionary({ { "command", "1010" }, { "objectType", "5" }, { "mediaUrl", "http://p" } })));
    EXPECT_FALSE(CLApi::handleOpenURL(kTestAppID + "://", &delegate));
    // Begins with the binary property list signature, but what follows is no valid list, so
    // decoding has to fail.
    const Data garbage = Data::fromString("bplist00\xff\xfe garbage");
    ASSERT_TRUE(ChangliaoPeer::leaveBytes("general", garbage));
    // Taken again because leaving the garbage changed the board as well.
    count = general->changeCount();
    EXPECT_FALSE(CLApi::handleOpenURL(kTestAppID + "://", &delegate));
    EXPECT_EQ(general->dataForPasteboardType("content"), garbage);
    EXPECT_EQ(general->changeCount(), count);
    ASSERT_TRUE(ChangliaoPeer::leaveRecord("cl0000000000000001", ChangliaoPeer::launchRecord()));
    EXPECT_FALSE(CLApi::handleOpenURL(kTestAppID + "://", &delegate)) << "another application's record";
    // Only the "first" record reached the delegate; none of the refused calls added to it.
    EXPECT_EQ(delegate.requests.size(), 1u);
}

// A news item shared to the timeline: the stand-in collects exactly the record's keys and answers;
// the answer reaches onResp; the account it carried goes out with the next send only.
TEST_F(ChangliaoApi, AShareRoundTripsThroughTheChangliaoApp)
{
    for (const char* system : { "7.0", "6.1.3" }) {
        setSystem(system);
        CLApi::resetForTesting();
        UIDevice::currentDevice()->setSystemVersion(system);
        auto delegate = std::make_shared<ForwardingAppDelegate>();
        app->setDelegate(delegate);
        // Made anew in each pass, so exchanges are counted from 0 for both systems.
        ChangliaoPeer peer;
        peer.install();
        // Set before the send, since the peer answers as soon as the loop turns. The account given
        // here is the one the next request must carry.
        peer.setAnswer(ChangliaoPeer::Answer { 0, "会话" });
        ASSERT_TRUE(CLApi::registerAppWithDescription(kTestAppID, "d"));

        ASSERT_TRUE(CLApi::sendReq(shareRequest("新闻标题", "http://127.0.0.1:8080/app/share/news?id=12", 1))) << system;
        // Waits for the response and not for the exchange, because the answer is the last step of
        // the round trip.
        ASSERT_TRUE(pumpUntil([&] { return delegate->library.responses.size() == 1; })) << system;
        ASSERT_EQ(peer.exchanges().size(), 1u);
        const auto& exchange = peer.exchanges()[0];
        EXPECT_EQ(exchange.url, "changliao://app/" + kTestAppID + "/sendreq/?");
        EXPECT_EQ(exchange.sourceApplication, "com.tarvo.member");
        // Compared as a whole, so an extra key fails the test just as an absent one does.
        EXPECT_EQ(exchange.record, Value::makeDictionary({ { "command", "1010" }, { "returnFromApp", "0" }, { "result", "1" },
                                       { "sdkver", "1.4.2.1" }, { "title", "新闻标题" }, { "objectType", "5" },
                                       { "mediaUrl", "http://127.0.0.1:8080/app/share/news?id=12" }, { "scene", "1" } }))
            << system;
        // Before system 7 a share without a file leaves empty data on the file board, so absent
        // and empty count as equal here.
        EXPECT_EQ(exchange.fileData.value_or(Data()), Data());
        EXPECT_EQ(delegate->library.responses[0]->errCode(), 0);
        EXPECT_NE(std::dynamic_pointer_cast<SendMessageToCLResp>(delegate->library.responses[0]), nullptr);
        EXPECT_EQ(delegate->opened.size(), 1u);

        // This answer has an error code and no account, which is why the third request must go out
        // without one.
        peer.setAnswer(ChangliaoPeer::Answer { -2, std::nullopt });
        ASSERT_TRUE(CLApi::sendReq(shareRequest("活动", "http://x/app/share/activity?id=3", 0)));
        ASSERT_TRUE(pumpUntil([&] { return delegate->library.responses.size() == 2; }));
        EXPECT_EQ(peer.exchanges()[1].record["account"], Value("会话")) << "the account goes back once";
        EXPECT_EQ(peer.exchanges()[1].record["scene"], Value("0"));
        EXPECT_EQ(delegate->library.responses[1]->errCode(), -2);

        // With no answer set nothing comes back, so the next waits watch the exchanges and not the
        // responses.
        peer.setAnswer(std::nullopt);
        ASSERT_TRUE(CLApi::sendReq(shareRequest("活动", "http://x/3", 0)));
        ASSERT_TRUE(pumpUntil([&] { return peer.exchanges().size() == 3; }));
        EXPECT_TRUE(peer.exchanges()[2].record["account"].isMissing()) << "and only once";

        auto resp = SendMessageToCLResp::make();
        resp->setErrCode(5);
        ASSERT_TRUE(CLApi::sendResp(resp));
        ASSERT_TRUE(pumpUntil([&] { return peer.exchanges().size() == 4; }));
        EXPECT_EQ(peer.exchanges()[3].path, "sendresp");
        EXPECT_EQ(peer.exchanges()[3].record["command"], Value("2020"));
        // Marks a reply; the requests above carry "0" under this key.
        EXPECT_EQ(peer.exchanges()[3].record["returnFromApp"], Value("1"));
        EXPECT_EQ(peer.exchanges()[3].record["result"], Value("5"));
        // Peer and application are cleared before the next pass sets up its own, as both passes
        // use the one shared application.
        peer.uninstall();
        app->reset();
    }
}

TEST_F(ChangliaoApi, WithTheChangliaoAppAbsentTheExchangeStaysOnTheGeneralBoard)
{
    ASSERT_TRUE(CLApi::registerApp(kTestAppID));
    // False because nobody took the URL. The record was stored and the URL tried before that was
    // known, as the next checks show.
    EXPECT_FALSE(CLApi::sendReq(shareRequest("t", "http://x", 1)));
    EXPECT_EQ(app->openedURLs(), std::vector<std::string> { "changliao://app/" + kTestAppID + "/sendreq/?" });
    Value onBoard = decode(UIPasteboard::generalPasteboard()->dataForPasteboardType("content"));
    // The board holds a dictionary keyed by application identifier, with the record one level
    // below.
    EXPECT_EQ(onBoard[kTestAppID]["title"], Value("t"));
}

// Before system 7 the pending records of every application share one board: a record that
// cannot be encoded, or a write that fails, leaves the board's content as it was.
TEST_F(ChangliaoApi, AStoreThatFailsKeepsOtherApplicationsRecords)
{
    setSystem("6.1.3");
    ASSERT_TRUE(CLApi::registerApp(kTestAppID));
    ChangliaoPeer peer;
    peer.install();
    // Another application's pending record, the content that the failing stores below must not
    // harm.
    ASSERT_TRUE(ChangliaoPeer::leaveRecord("cl0000000000000001", ChangliaoPeer::launchRecord()));
    auto before = ChangliaoPeer::boardContent("changliao_data");
    ASSERT_TRUE(before.has_value());

    // The byte 0xFF never occurs in UTF-8, so this title cannot be stored as text. The count 9
    // covers "bad", that byte and " text".
    EXPECT_FALSE(CLApi::sendReq(shareRequest(std::string("bad\xff text", 9), "http://x", 1))) << "cannot be encoded";
    EXPECT_EQ(ChangliaoPeer::boardContent("changliao_data"), before);
    {
        // Writes to the named board fail until the block ends. One failure is expected, so the
        // send gives up and does not try again.
        FailingPasteboardWriter failing("changliao_data");
        EXPECT_FALSE(CLApi::sendReq(shareRequest("t", "http://x", 1)));
        EXPECT_EQ(failing.failures, 1);
    }
    EXPECT_EQ(ChangliaoPeer::boardContent("changliao_data"), before);
    {
        // Here the record's own board can be written and only the file board fails; the send must
        // still answer no and open nothing.
        FailingPasteboardWriter failing("changliao_file");
        EXPECT_FALSE(CLApi::sendReq(shareRequest("t", "http://x", 1))) << "the file board write failed";
        EXPECT_FALSE(AppCommunicate::setFileDataForAppID(Data::fromString("f"), kTestAppID));
    }
    EXPECT_TRUE(app->openedURLs().empty()) << "nothing was opened after a failed store";
    // Checks just the other application's entry: this application's record may already have been
    // stored when the file board failed.
    EXPECT_TRUE(decode(ChangliaoPeer::boardContent("changliao_data"))["cl0000000000000001"].isDictionary());
}

TEST_F(ChangliaoApi, AFailedWriteIsNoAndOpensNothing)
{
    ASSERT_TRUE(CLApi::registerApp(kTestAppID));
    ChangliaoPeer peer;
    peer.install();
    {
        // The fixture starts with system 7.0, so both the request and the response go to the
        // general board, one failed write for each.
        FailingPasteboardWriter failing("/general/");
        EXPECT_FALSE(CLApi::sendReq(shareRequest("t", "http://x", 1)));
        EXPECT_FALSE(CLApi::sendResp(SendMessageToCLResp::make()));
        EXPECT_EQ(failing.failures, 2);
    }
    {
        FailingPasteboardWriter failing("changliao_register");
        EXPECT_FALSE(CLApi::registerAppWithDescription(kTestAppID, "d"));
    }
    // The condition is never true, so the loop runs for its full 0.05 seconds. A URL queued by
    // mistake would arrive in that time and fail the checks below.
    NSRunLoop::main()->runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(app->openedURLs().empty());
    EXPECT_TRUE(peer.exchanges().empty());
}

TEST_F(ChangliaoApi, TheStandInAsASecondProcess)
{
    ASSERT_TRUE(CLApi::registerAppWithDescription(kTestAppID, "第二个进程"));
    // The child sees the entry only if it really lies in the store shared between processes and
    // not just in this one's memory.
    auto [status, output] = runPeerProgram({ "registration", kTestAppID });
    ASSERT_EQ(status, 0) << output;
    auto entry = NSPropertyListSerialization::propertyListWithData(Data::fromString(output));
    ASSERT_TRUE(entry.ok()) << output;
    EXPECT_EQ((*entry)["appID"], Value(kTestAppID));
    EXPECT_EQ((*entry)["appDescriptionSDK"], Value("第二个进程"));
    // Status 1 means the program ran and found no entry; a failure to run it would give -1.
    EXPECT_EQ(runPeerProgram({ "registration", "cl0000000000000001" }).first, 1);

    for (const char* system : { "7.0", "6.1.3" }) {
        setSystem(system);
        // The child has its own system version, so it is told which to use. Otherwise it could
        // leave the record on a board the parent does not read.
        ASSERT_EQ(runPeerProgram({ "--system", system, "launch", kTestAppID, "远方" }).first, 0) << system;
        RecordingDelegate delegate;
        EXPECT_TRUE(CLApi::handleOpenURL(kTestAppID + "://", &delegate)) << system;
        ASSERT_EQ(delegate.requests.size(), 1u);
        EXPECT_NE(std::dynamic_pointer_cast<LaunchFromCLReq>(delegate.requests[0]), nullptr);
        EXPECT_EQ(CLApi::conversationAccount(), "远方");
    }
}
