#include "ViewController/Setting/TRHistoryViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRHistoryViewController, UIViewController);

std::shared_ptr<TRHistoryViewController> TRHistoryViewController::make()
{
    auto controller = std::shared_ptr<TRHistoryViewController>(new TRHistoryViewController());
    controller->initWithNibName("TRHistoryViewController");
    return controller;
}

void TRHistoryViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRHistoryViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "协会发展事记");
    TRScreenChrome::setBackButton(self, &TRHistoryViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRHistoryViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
