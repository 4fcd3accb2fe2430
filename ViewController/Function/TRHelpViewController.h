// TRHelpViewController: one list of help posts, demand (type 0) or supply (1), or the discussion
// list (2). Until the list is built it shows the pending look under its own name, titled by type.
#pragma once

#include "ViewController/Function/TRPendingScreen.h"

class TRHelpViewController : public TRPendingScreen {
public:
    static std::shared_ptr<TRHelpViewController> make(const std::string& nibName = "");

    // Set before the view loads.
    unsigned long type { 0 };

protected:
    TRHelpViewController()
        : TRPendingScreen("TRHelpViewController", "")
    {
    }
    std::string screenTitle() const override;
};
