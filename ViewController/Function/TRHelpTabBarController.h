// TRHelpTabBarController: the help tab, demand and supply posts under a segmented title. Until
// the screen is built it shows the pending look under its own name (the function page pushes it).
#pragma once

#include "ViewController/Function/TRPendingScreen.h"

class TRHelpTabBarController : public TRPendingScreen {
public:
    static std::shared_ptr<TRHelpTabBarController> make(const std::string& nibName = "");

protected:
    TRHelpTabBarController()
        : TRPendingScreen("TRHelpTabBarController", "翎澜共济")
    {
    }
};
