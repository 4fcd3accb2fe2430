// Accessibility as far as the system uses it: the traits views carry, and notifications posted to
// the assistive technology, which headless are recorded in order so tests can read them (an
// announcement's argument is the text spoken). Main thread only.
#pragma once

#include <string>
#include <vector>

using UIAccessibilityTraits = unsigned long long;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitNone = 0;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitButton = 1 << 0;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitLink = 1 << 1;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitImage = 1 << 2;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitSelected = 1 << 3;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitPlaysSound = 1 << 4;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitKeyboardKey = 1 << 5;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitStaticText = 1 << 6;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitSummaryElement = 1 << 7;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitNotEnabled = 1 << 8;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitUpdatesFrequently = 1 << 9;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitSearchField = 1 << 10;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitHeader = 1 << 16;

using UIAccessibilityNotifications = unsigned;
inline constexpr UIAccessibilityNotifications UIAccessibilityScreenChangedNotification = 1000;
inline constexpr UIAccessibilityNotifications UIAccessibilityLayoutChangedNotification = 1001;
inline constexpr UIAccessibilityNotifications UIAccessibilityAnnouncementNotification = 1008;

struct UIAccessibilityPostedNotification {
    UIAccessibilityNotifications notification;
    std::string argument;
};

void UIAccessibilityPostNotification(UIAccessibilityNotifications notification, const std::string& argument = "");

// The recorder of posted notifications.
class UIAccessibility {
public:
    static const std::vector<UIAccessibilityPostedNotification>& postedNotifications();
    // The texts of the announcements posted, in order.
    static std::vector<std::string> announcements();
    static void reset();
    UIAccessibility() = delete;
};
