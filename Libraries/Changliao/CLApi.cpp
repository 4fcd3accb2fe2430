/*
 * Sends records to the Changliao app and dispatches the ones it returns. Outgoing requests and
 * responses share one path: fill a record, store it under the registered identifier, then open a
 * URL. A returning URL leads to the stored record, whose command selects the delegate callback.
 * The conversation account read there is held until the next record is stored or the app is
 * opened, so an answer carries it back once.
 */
#include "Libraries/Changliao/CLApi.h"

#include "Libraries/Changliao/AppCommunicate.h"
#include "Libraries/Changliao/AppCommunicateData.h"
#include "Libraries/Changliao/CLApiRegister.h"
#include "Libraries/Changliao/ChangliaoApiUtil.h"
#include "Platform/UIKit/UIApplication.h"

namespace {

std::optional<std::string>& registeredID()
{
    static std::optional<std::string> appID;
    return appID;
}

std::optional<std::string>& account()
{
    static std::optional<std::string> value;
    return value;
}

// The shared road of sendReq and sendResp: the record, stored for the registered identifier,
// then the Changliao app opened to pick it up.
template <typename Fill>
bool sendRecord(Fill fill, const char* path)
{
    auto record = AppCommunicateData::make();
    // Set before filling, because the record copies the account into its dictionary when that is
    // started.
    record->setConversationAccount(account());
    if (!fill(*record))
        return false;
    if (!AppCommunicate::setAppCommunicateDataForAppID(record, registeredID()))
        return false;
    // Dropped only once the record is stored: a failed fill or store keeps the account for a
    // retry, while a failed opening below does not.
    account().reset();
    auto url = ChangliaoApiUtil::getChangliaoUrlExtraUrl(registeredID(), std::string(path));
    if (!url)
        return false;
    return UIApplication::sharedApplication()->openURL(*url);
}

} // namespace

const std::optional<std::string>& CLApi::registeredAppID() { return registeredID(); }

const std::optional<std::string>& CLApi::conversationAccount() { return account(); }

void CLApi::resetForTesting()
{
    registeredID().reset();
    account().reset();
    ChangliaoApiUtil::resetCachesForTesting();
}

bool CLApi::registerApp(const std::optional<std::string>& appID) { return registerAppWithDescription(appID, std::nullopt); }

bool CLApi::registerAppWithDescription(const std::optional<std::string>& appID, const std::optional<std::string>& description)
{
    if (!appID)
        return false;
    // Set before the registration record is written, so the identifier stays in force even when
    // that write fails.
    registeredID() = appID;
    return CLApiRegister::registerAppWithDescription(appID, description);
}

bool CLApi::isCLAppInstalled()
{
    auto url = ChangliaoApiUtil::getChangliaoUrl(registeredID());
    return url && UIApplication::sharedApplication()->canOpenURL(*url);
}

bool CLApi::isCLAppSupportApi() { return ChangliaoApiUtil::isCLAppSupportApi(); }

// Our own placeholder: the Changliao app's store page is not part of this system.
std::string CLApi::getCLAppInstallUrl() { return "https://changliao.tarvo.example/install"; }

std::string CLApi::getApiVersion() { return kCLApiVersion; }

bool CLApi::openCLApp()
{
    account().reset();
    auto url = ChangliaoApiUtil::getChangliaoUrl(registeredID());
    return url && UIApplication::sharedApplication()->openURL(*url);
}

bool CLApi::handleOpenURL(const std::string& url, CLApiDelegate* delegate)
{
    if (!delegate)
        return false;
    if (!ChangliaoApiUtil::isAppOpenUrl(url, registeredID()))
        return false;
    auto record = AppCommunicate::appCommunicateDataForAppID(registeredID());
    if (!record)
        return false;
    // Taken over before the callback runs, so a delegate that calls sendResp from inside onReq
    // already echoes this account. A record without one clears the previous value.
    account() = record->conversationAccount();
    switch (record->command()) {
    case CLCommandMediaMessage:
    case CLCommandGetMessage:
    case CLCommandLaunch: {
        auto req = record->DataToReq();
        if (!req)
            return false;
        delegate->onReq(req);
        return true;
    }
    case CLCommandSendResultOld:
    case CLCommandSendResult: {
        auto resp = record->DataToResp();
        if (!resp)
            return false;
        delegate->onResp(resp);
        return true;
    }
    default:
        // Other commands, such as CLCommandTextMessage, count as handled without any callback.
        return true;
    }
}

bool CLApi::sendReq(const std::shared_ptr<BaseReq>& req)
{
    if (!req)
        return false;
    return sendRecord([&](AppCommunicateData& record) { return record.ReqToData(req); }, "sendreq/?");
}

bool CLApi::sendResp(const std::shared_ptr<BaseResp>& resp)
{
    if (!resp)
        return false;
    return sendRecord(
        [&](AppCommunicateData& record) {
            // Both values go in before RespToData, since the common fields are written from them;
            // the result would otherwise stay at its initial 1.
            record.setReturnFromApp(true);
            record.setResult(resp->errCode());
            return record.RespToData(resp);
        },
        "sendresp/?");
}

std::map<std::string, std::string> CLApi::parseURLParams(const std::string& query)
{
    std::map<std::string, std::string> params;
    size_t start = 0;
    // With "a=1&&b" the pieces are "a=1", "" and "b", giving a → "1" and b → "". The last piece
    // ends at size(), so start becomes size() + 1 and the loop stops.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string piece = query.substr(start, end - start);
        if (!piece.empty()) {
            size_t equals = piece.find('=');
            if (equals == std::string::npos)
                params[piece] = "";
            else
                params[piece.substr(0, equals)] = piece.substr(equals + 1);
        }
        start = end + 1;
    }
    return params;
}
