// CLApi: the application's only door into the Changliao messaging library (class operations
// only). It registers the application with the Changliao app, opens it, sends requests and
// responses to it as communication records left on pasteboards, and takes back the URLs with
// which the Changliao app returns, handing what they carry to a CLApiDelegate.
//
// Process-wide state: the registered application identifier and the conversation account (the
// "account" of the last record read, echoed once in the next record sent). Every failure is a
// NO or nil result; nothing throws. Main thread only (the application object, pasteboards and
// URL opening are main-thread services); the state is not locked.
#pragma once

#include "Libraries/Changliao/CLApiObject.h"
#include "Platform/Foundation/Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

// What the application implements to receive the Changliao app's requests and answers. Both
// are optional: a delegate without them still gets YES from handleOpenURL for known commands.
class CLApiDelegate {
public:
    virtual ~CLApiDelegate() = default;
    // A GetMessageFromCLReq, ShowMessageFromCLReq or LaunchFromCLReq.
    virtual void onReq(const std::shared_ptr<BaseReq>& req) { (void)req; }
    // A SendMessageToCLResp whose errCode carries the result.
    virtual void onResp(const std::shared_ptr<BaseResp>& resp) { (void)resp; }
};

class CLApi final {
public:
    // YES when the registration record was written. A nil identifier changes nothing.
    static bool registerApp(const std::optional<std::string>& appID);
    static bool registerAppWithDescription(const std::optional<std::string>& appID,
        const std::optional<std::string>& description);

    static bool isCLAppInstalled();
    static bool isCLAppSupportApi();
    static std::string getCLAppInstallUrl();
    static std::string getApiVersion();
    static bool openCLApp();

    // Whether the URL was the Changliao app's return to this application and was handled.
    static bool handleOpenURL(const std::string& url, CLApiDelegate* delegate);
    // YES when the Changliao app was opened with the request / response.
    static bool sendReq(const std::shared_ptr<BaseReq>& req);
    static bool sendResp(const std::shared_ptr<BaseResp>& resp);

    // The key/value pairs of a query string: pieces split at "&", each key the text before the
    // first "=", its value everything after it (a piece without "=" has an empty value; empty
    // pieces are skipped); a later duplicate wins.
    static std::map<std::string, std::string> parseURLParams(const std::string& query);

    // The process-wide state, for ChangliaoApiUtil and the transport.
    static const std::optional<std::string>& registeredAppID();
    static const std::optional<std::string>& conversationAccount();
    // Tests: forgets the registered identifier, the account and the cached system and screen answers.
    static void resetForTesting();
};

// The SDK's version, in every record's "sdkver".
inline const std::string kCLApiVersion = "1.4.2.1";
