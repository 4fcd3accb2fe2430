// The Changliao exchanges: the Changliao stand-in launches the app, then asks it to show a
// message; each alert the app answers with is captured and its "OK" tapped.
#include "App/Walk/Walk.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Shell/App/ISAppDelegate.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"

#include <optional>

namespace {

// One exchange: the record left and the app opened; then the alert it shows, pictured, and closed.
void exchange(Walk& walk, const std::string& what, const Value& record, const std::string& alertTitle,
    const std::string& screenName)
{
    std::optional<bool> handled;
    if (!ChangliaoPeer::startExchange(
            TRChangliaoAppID(), record, std::nullopt, [&](bool answer) { handled = answer; }))
        walk.fail("the Changliao stand-in to leave its record for " + what);
    walk.waitForReply("the app to take " + what, [&] { return handled.has_value(); });
    if (!*handled)
        walk.fail("the app to accept " + what);
    std::shared_ptr<UIAlertView> shown;
    walk.waitForReply("the alert \"" + alertTitle + "\"", [&] {
        for (auto& alert : UIAlertView::visibleAlerts())
            if (alert->title() == alertTitle)
                shown = alert;
        return shown != nullptr;
    });
    // One line per step: the alert's line breaks are shown as spaces.
    std::string message = stringByReplacingOccurrencesOfString(shown->message(), "\n", " ");
    walk.step(what + ": alert \"" + shown->title() + "\": \"" + message + "\"", screenName);
    if (!walk.driver().tapAlertButton("OK"))
        walk.fail("the alert's OK button");
    walk.waitForReply("the alert to close", [] { return UIAlertView::visibleAlerts().empty(); });
    walk.step("OK tapped: " + walk.describeShown());
}

} // namespace

void walkChangliao(Walk& walk)
{
    exchange(
        walk, "Changliao launched the app", ChangliaoPeer::launchRecord(), "从畅聊启动", "changliao-launch");

    auto icon = NSBundle::mainBundle()->pathForResource("Icon", "png");
    std::optional<Data> thumb;
    if (icon)
        if (auto data = dataWithContentsOfFile(*icon))
            thumb = *data;
    exchange(walk, "Changliao asked the app to show a message",
        ChangliaoPeer::showMessageRecord("畅聊里的一条消息", "这是畅聊请 App 显示的内容", "activity=5370b4c1",
            "changliao://app/show", thumb),
        "畅聊请求App显示内容", "changliao-show-message");
}
