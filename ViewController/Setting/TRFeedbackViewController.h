// TRFeedbackViewController: the feedback form (nib "TRFeedbackViewController"), pushed from the settings tab with the leather chrome and "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRFeedbackViewController : public UIViewController {
public:
    static std::shared_ptr<TRFeedbackViewController> make();

    void viewDidLoad() override;
    void back();

protected:
    TRFeedbackViewController() = default;
};
