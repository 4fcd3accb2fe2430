// TRSettingMessageViewController: the message centre (nib "TRSettingMessageViewController"), pushed from the settings tab with the leather chrome and "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRSettingMessageViewController : public UIViewController {
public:
    static std::shared_ptr<TRSettingMessageViewController> make();

    void viewDidLoad() override;
    void back();

protected:
    TRSettingMessageViewController() = default;
};
