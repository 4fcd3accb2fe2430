// TRChangliaoShare: how a detail screen shares the item it shows to the Changliao app as a
// web-page message (a link to the service's public page of the item), into a chat or onto the
// timeline. The activity detail and the news detail use it the same way:
//
//   share button:   _shareSheet = TRChangliaoShare::showShareSheet(self, view());
//   sheet delegate: void actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, long index) override
//                   {
//                       if (sheet->tag() == TRChangliaoShare::kShareSheetTag)
//                           TRChangliaoShare::shareForButtonIndex(index, title, kTRShareNewsPath, newsID);
//                   }
//
// The sheet reads "分享" with the buttons 0 "分享到畅聊圈" (timeline, scene 1), 1 "分享给畅聊好友"
// (chat, scene 0) and 2 "取消" (nothing sent). The page URL is the base host, the share path
// ("/app/share/activity" or "/app/share/news", Networking/TRURLConstants.h), "?id=" and the id
// escaped as a query value (plain ids are unchanged). The screen gives no feedback of its own:
// the SDK's answer is not looked at. Main thread only (the SDK and the sheet are main-thread
// services).
#pragma once

#include "Libraries/Changliao/CLApiObject.h"
#include "Platform/UIKit/UIActionSheet.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TRChangliaoShare final {
public:
    // The tag the share sheet carries, so a screen with several sheets tells them apart.
    static constexpr long kShareSheetTag = 102;
    static constexpr int kSceneChat = 0;
    static constexpr int kSceneTimeline = 1;

    // The base host, the share path, "?id=" and the percent-escaped id.
    static std::string pageURL(std::string_view sharePath, std::string_view identifier);
    // The sheet "分享" (tag 102) shown in the view; keep it while it shows.
    static std::shared_ptr<UIActionSheet> showShareSheet(std::weak_ptr<UIActionSheetDelegate> delegate,
        const std::shared_ptr<UIView>& view);
    // The scene a button of the share sheet sends: 0 gives the timeline (1), 1 the chat (0),
    // any other index nothing.
    static std::optional<int> sceneForButtonIndex(long buttonIndex);
    // The web-page request: a media message with the title (none for nil: the link only) and the
    // page URL, sent as a media message (bText NO) to the scene.
    static std::shared_ptr<SendMessageToCLReq> webpageRequest(const std::optional<std::string>& title,
        const std::string& pageURL, int scene);
    // Builds and hands the message to CLApi::sendReq for the button pressed; the request that was
    // handed over (nullptr for "取消" or any other index). The SDK's result is ignored.
    static std::shared_ptr<SendMessageToCLReq> shareForButtonIndex(long buttonIndex,
        const std::optional<std::string>& title, std::string_view sharePath, std::string_view identifier);
};
