#include "ViewController/Activity/TRDirectMatchViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRDirectMatchViewController, UIViewController);

std::shared_ptr<TRDirectMatchViewController> TRDirectMatchViewController::make()
{
    auto controller = std::shared_ptr<TRDirectMatchViewController>(new TRDirectMatchViewController());
    controller->initWithNibName("TRDirectMatchViewController");
    return controller;
}

void TRDirectMatchViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRDirectMatchViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "配对");
    TRScreenChrome::setBackButton(self, &TRDirectMatchViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRDirectMatchViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
