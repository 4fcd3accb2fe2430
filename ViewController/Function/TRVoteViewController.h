// TRVoteViewController: the vote list. Until the screen is built it shows the pending look
// under its own name (the function page pushes it).
#pragma once

#include "ViewController/Function/TRPendingScreen.h"

class TRVoteViewController : public TRPendingScreen {
public:
    static std::shared_ptr<TRVoteViewController> make(const std::string& nibName = "");

protected:
    TRVoteViewController()
        : TRPendingScreen("TRVoteViewController", "翎澜表决")
    {
    }
};
