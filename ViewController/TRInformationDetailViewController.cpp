/*
 * Loads the screen from its nib and, once the view exists, dresses it with a navigation bar title,
 * a back button and a background; back pops the screen.
 */
#include "ViewController/TRInformationDetailViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRInformationDetailViewController, UIViewController);

std::shared_ptr<TRInformationDetailViewController> TRInformationDetailViewController::make()
{
    // The constructor is protected, so std::make_shared could not reach it.
    auto controller = std::shared_ptr<TRInformationDetailViewController>(new TRInformationDetailViewController());
    controller->initWithNibName("TRInformationDetailViewController");
    return controller;
}

void TRInformationDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRInformationDetailViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "资讯详情");
    TRScreenChrome::setBackButton(self, &TRInformationDetailViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRInformationDetailViewController::back()
{
    // Outside a navigation stack there is nothing to pop, and the tap has no effect.
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
