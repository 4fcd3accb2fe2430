#include "ViewController/Function/TRHelpDetailViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRHelpDetailViewController, UIViewController);

std::shared_ptr<TRHelpDetailViewController> TRHelpDetailViewController::make()
{
    auto controller = std::shared_ptr<TRHelpDetailViewController>(new TRHelpDetailViewController());
    controller->initWithNibName("TRHelpDetailViewController");
    return controller;
}

void TRHelpDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRHelpDetailViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "互助详情");
    TRScreenChrome::setBackButton(self, &TRHelpDetailViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRHelpDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
