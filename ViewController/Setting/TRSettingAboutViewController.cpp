#include "ViewController/Setting/TRSettingAboutViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRSettingAboutViewController, UIViewController);

std::shared_ptr<TRSettingAboutViewController> TRSettingAboutViewController::make()
{
    auto controller = std::shared_ptr<TRSettingAboutViewController>(new TRSettingAboutViewController());
    controller->initWithNibName("TRSettingAboutViewController");
    return controller;
}

void TRSettingAboutViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRSettingAboutViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, _viewControllerTitle);
    TRScreenChrome::setBackButton(self, &TRSettingAboutViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRSettingAboutViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
