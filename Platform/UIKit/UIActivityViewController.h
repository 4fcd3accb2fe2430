// UIActivityViewController: the share sheet. It records the items it was given and offers no
// services; the test driver completes or cancels it, which runs the completion handler once.
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One shared item: an object (an image) or a text.
struct UIActivityItem {
    std::shared_ptr<Object> object;
    std::optional<std::string> text;
};

class UIActivityViewController final : public UIViewController {
public:
    using CompletionHandler = std::function<void(const std::string& activityType, bool completed)>;

    static std::shared_ptr<UIActivityViewController> initWithActivityItems(std::vector<UIActivityItem> items);
    const std::vector<UIActivityItem>& activityItems() const { return _activityItems; }
    void setCompletionHandler(CompletionHandler handler) { _completionHandler = std::move(handler); }
    // Dismisses the sheet and reports the outcome (at most once).
    void finish(bool completed);
    bool isFinished() const { return _finished; }

private:
    UIActivityViewController() = default;
    std::vector<UIActivityItem> _activityItems;
    CompletionHandler _completionHandler;
    bool _finished { false };
};
