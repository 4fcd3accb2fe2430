/*
 * Turns a press on the share sheet into a web-page message for CLApi. shareForButtonIndex runs the
 * whole path: the index picks a scene, pageURL builds the link, webpageRequest wraps them with the
 * title, and sendReq gets the result. Nothing is remembered between the calls, so the caller
 * passes title, path and id at the press.
 */
#include "ViewController/Activity/TRChangliaoShare.h"

#include "Libraries/Changliao/CLApi.h"
#include "Networking/TRURLConstants.h"
#include "Platform/Foundation/NSString.h"

// An id "a&b" ends as "?id=a%26b", so it cannot start a second parameter. The share path is joined
// on as it is.
std::string TRChangliaoShare::pageURL(std::string_view sharePath, std::string_view identifier)
{
    // The id goes into a query value: the separators of a query must not stand in it unescaped.
    return TRBaseHost() + std::string(sharePath) + "?id=" + stringByAddingPercentEscapes(identifier, "!*'();:@&=+$,/?%#[]");
}

std::shared_ptr<UIActionSheet> TRChangliaoShare::showShareSheet(std::weak_ptr<UIActionSheetDelegate> delegate,
    const std::shared_ptr<UIView>& view)
{
    // The order of these titles fixes the button indices that sceneForButtonIndex maps, so change
    // both together.
    auto sheet = UIActionSheet::make("分享", std::move(delegate), "取消", "分享到畅聊圈", { "分享给畅聊好友" });
    sheet->setTag(kShareSheetTag);
    sheet->showInView(view);
    return sheet;
}

std::optional<int> TRChangliaoShare::sceneForButtonIndex(long buttonIndex)
{
    // Index and scene number cross over (0 gives 1, 1 gives 0), so the index cannot be passed on
    // as the scene.
    if (buttonIndex == 0)
        return kSceneTimeline;
    if (buttonIndex == 1)
        return kSceneChat;
    return std::nullopt;
}

std::shared_ptr<SendMessageToCLReq> TRChangliaoShare::webpageRequest(const std::optional<std::string>& title,
    const std::string& pageURL, int scene)
{
    auto message = CLMediaMessage::message();
    message->setTitle(title);
    auto page = CLWebpageObject::object();
    page->setWebpageUrl(pageURL);
    message->setMediaObject(page);
    auto request = SendMessageToCLReq::make();
    request->setBText(false);
    request->setMessage(message);
    request->setScene(scene);
    return request;
}

std::shared_ptr<SendMessageToCLReq> TRChangliaoShare::shareForButtonIndex(long buttonIndex,
    const std::optional<std::string>& title, std::string_view sharePath, std::string_view identifier)
{
    auto scene = sceneForButtonIndex(buttonIndex);
    // This asks whether a scene is present, not whether it is nonzero: the chat scene is 0 and
    // must be sent.
    if (!scene)
        return nullptr;
    auto request = webpageRequest(title, pageURL(sharePath, identifier), *scene);
    CLApi::sendReq(request);
    return request;
}
