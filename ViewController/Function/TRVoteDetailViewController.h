// TRVoteDetailViewController: a vote's detail (nib "TRVoteDetailViewController"). Until its screen family lands this is a stand-in with only the properties
// the message centre sets, on the leather chrome with "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>


class TRVoteDetailViewController : public UIViewController {
public:
    static std::shared_ptr<TRVoteDetailViewController> make();

    std::string voteID;
    // 1 shows the results, 0 lets the member vote.
    unsigned type { 0 };
    void viewDidLoad() override;
    void back();

protected:
    TRVoteDetailViewController() = default;
};
