// TRPlaceholderViewController: stands in the storyboard for a screen that is not built yet. It
// keeps the screen's identifier and shows it with the tab's title (as its title, its tab item's
// title and two centred lines), so the road to the screen can already be walked and seen.
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRPlaceholderViewController final : public UIViewController {
public:
    static std::shared_ptr<TRPlaceholderViewController> make(std::string identifier, const std::string& title);

    const std::string& identifier() const { return _identifier; }
    // How often the storyboard woke it (once, before its view loads).
    int awakeCount() const { return _awakeCount; }
    void awakeFromNib() override { ++_awakeCount; }
    void viewDidLoad() override;

private:
    TRPlaceholderViewController() = default;
    std::string _identifier;
    int _awakeCount { 0 };
};
