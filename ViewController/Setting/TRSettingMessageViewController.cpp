#include "ViewController/Setting/TRSettingMessageViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRSettingMessageViewController, UIViewController);

std::shared_ptr<TRSettingMessageViewController> TRSettingMessageViewController::make()
{
    auto controller = std::shared_ptr<TRSettingMessageViewController>(new TRSettingMessageViewController());
    controller->initWithNibName("TRSettingMessageViewController");
    return controller;
}

void TRSettingMessageViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRSettingMessageViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "消息通知");
    TRScreenChrome::setBackButton(self, &TRSettingMessageViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRSettingMessageViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
