// TRAssociationViewController: the organisation chart (nib "TRAssociationViewController"), pushed from the settings tab with the leather chrome and "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRAssociationViewController : public UIViewController {
public:
    static std::shared_ptr<TRAssociationViewController> make();

    void viewDidLoad() override;
    void back();

protected:
    TRAssociationViewController() = default;
};
