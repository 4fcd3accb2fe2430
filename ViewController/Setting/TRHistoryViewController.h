// TRHistoryViewController: the association history (nib "TRHistoryViewController"), pushed from the settings tab with the leather chrome and "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRHistoryViewController : public UIViewController {
public:
    static std::shared_ptr<TRHistoryViewController> make();

    void viewDidLoad() override;
    void back();

protected:
    TRHistoryViewController() = default;
};
