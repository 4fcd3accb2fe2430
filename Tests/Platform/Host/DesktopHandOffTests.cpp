// What the window hands the desktop: http(s) links to its browser as one argument, never through
// a shell; other schemes stay recorded as on the phone; notifications to its notification service
// with bounded text that cannot pass for an option.
#include "Platform/Host/DesktopHandOff.h"
#include "Platform/UIKit/UIApplication.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopHandOff, LinksGoToTheBrowserAsOneArgumentAndOthersAreRefused)
{
    struct Case {
        std::string url;
        bool handed;
    };
    for (auto& c : std::vector<Case> {
             { "http://example.org/a?b=c&d=e", true },
             { "HTTPS://example.org/新闻", true },
             { "https://example.org/$(id);`id`&x='y'", true }, // one argument: no shell reads it
             { "tel:13800000001", false },
             { "sms:13800000001", false },
             { "file:///etc/passwd", false },
             { "https://example.org/a b", false },
             { "https://example.org/\n--help", false },
             { "-https://example.org", false },
             { "", false },
         }) {
        // An empty command means the link was refused, so one check covers both outcomes. The
        // refused cases include a space, a newline and a leading dash, even where the rest is a
        // web address.
        auto command = desktopOpenURLCommand(c.url);
        EXPECT_EQ(!command.empty(), c.handed) << c.url;
        if (c.handed) {
            // The address must come through byte for byte: the upper-case scheme, the non-ASCII
            // path and the shell characters are neither rewritten nor escaped.
            EXPECT_EQ(command, (std::vector<std::string> { "xdg-open", c.url }));
        }
    }
}

TEST(DesktopHandOff, NotificationTextIsBoundedAndNeverAnOption)
{
    auto command = desktopNotifyCommand("Tarvo", "--urgency=critical");
    // Fatal on purpose, since the lines below index up to element 4 and would read past the end of
    // a shorter command.
    ASSERT_EQ(command.size(), 5u);
    EXPECT_EQ(command[2], "--");
    EXPECT_EQ(command[4], "--urgency=critical");
    // An empty body gives no command at all, so nothing is run.
    EXPECT_TRUE(desktopNotifyCommand("Tarvo", "").empty());
    std::string longBody;
    for (int i = 0; i < 2000; ++i)
        longBody += "会";
    auto bounded = desktopNotifyCommand("Tarvo", longBody)[4];
    // The body is 6000 bytes; at most 1024 of them may stay, plus 3 for the ellipsis.
    EXPECT_LE(bounded.size(), 1024u + 3);
    EXPECT_EQ(bounded.substr(bounded.size() - 3), "…");
    // Each character takes 3 bytes, so the kept part must be a multiple of 3: 1023 bytes (341
    // characters) fits, while a plain cut at 1024 would leave one stray byte.
    EXPECT_EQ((bounded.size() - 3) % 3, 0u) << "a character was cut in half";
}

TEST(DesktopHandOff, TheApplicationHandsOnlyWebLinksToTheDesktopAndStillRecordsAll)
{
    auto application = UIApplication::sharedApplication();
    // The application object is shared, so records left by earlier tests would upset the exact
    // lists below.
    application->reset();
    std::vector<std::string> handed;
    std::vector<std::string> notified;
    application->setDesktopURLOpener([&](const std::string& url) { handed.push_back(url); });
    application->setDesktopNotifier([&](const UILocalNotification& n) { notified.push_back(n.alertBody); });
    EXPECT_TRUE(application->openURL("https://example.org/news/1"));
    EXPECT_TRUE(application->openURL("tel:13800000001"));
    auto notification = UILocalNotification::make();
    notification->alertBody = "活动提醒";
    application->scheduleLocalNotification(notification);
    // Both callbacks hold references to this test's local vectors and must be removed before those
    // go out of scope.
    application->setDesktopURLOpener(nullptr);
    application->setDesktopNotifier(nullptr);
    EXPECT_EQ(handed, (std::vector<std::string> { "https://example.org/news/1" }));
    EXPECT_EQ(application->openedURLs(), (std::vector<std::string> { "https://example.org/news/1", "tel:13800000001" }));
    EXPECT_EQ(notified, (std::vector<std::string> { "活动提醒" }));
    EXPECT_EQ(application->scheduledLocalNotifications().size(), 1u);
    application->reset();
}

} // namespace
