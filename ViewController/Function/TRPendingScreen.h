// TRPendingScreen: what a screen of this family shows until it is built: the leather frame with
// its title and back button, and its class name and title centred on the paper. Each such screen
// keeps its real class name and the inputs its callers set, so the roads to it work already.
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>

class TRPendingScreen : public UIViewController {
public:
    const std::string& screenName() const { return _screenName; }
    void viewDidLoad() override;
    void back();

protected:
    TRPendingScreen(std::string screenName, std::string screenTitle)
        : _screenName(std::move(screenName))
        , _screenTitle(std::move(screenTitle))
    {
    }
    // The title may depend on inputs set after creation.
    virtual std::string screenTitle() const { return _screenTitle; }

private:
    std::string _screenName;
    std::string _screenTitle;
};
