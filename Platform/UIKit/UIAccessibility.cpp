/*
 * Keeps one process-wide list of posted notifications, which posting appends to, the queries read
 * and reset empties.
 */
#include "Platform/UIKit/UIAccessibility.h"

static std::vector<UIAccessibilityPostedNotification>& posted()
{
    static std::vector<UIAccessibilityPostedNotification> notifications;
    return notifications;
}

void UIAccessibilityPostNotification(UIAccessibilityNotifications notification, const std::string& argument)
{
    posted().push_back({ notification, argument });
}

// Hands out the live list, not a copy: later posts show up in it, and a reset empties it under the
// caller.
const std::vector<UIAccessibilityPostedNotification>& UIAccessibility::postedNotifications() { return posted(); }

std::vector<std::string> UIAccessibility::announcements()
{
    std::vector<std::string> texts;
    for (auto& entry : posted())
        if (entry.notification == UIAccessibilityAnnouncementNotification)
            texts.push_back(entry.argument);
    return texts;
}

void UIAccessibility::reset() { posted().clear(); }
