#include "ViewController/Activity/TRTrendViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRTrendViewController, UIViewController);

std::shared_ptr<TRTrendViewController> TRTrendViewController::make()
{
    auto controller = std::shared_ptr<TRTrendViewController>(new TRTrendViewController());
    controller->initWithNibName("TRTrendViewController");
    return controller;
}

void TRTrendViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRTrendViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "动态");
    TRScreenChrome::setBackButton(self, &TRTrendViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRTrendViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
