#include "ViewController/Setting/TRAssociationViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRAssociationViewController, UIViewController);

std::shared_ptr<TRAssociationViewController> TRAssociationViewController::make()
{
    auto controller = std::shared_ptr<TRAssociationViewController>(new TRAssociationViewController());
    controller->initWithNibName("TRAssociationViewController");
    return controller;
}

void TRAssociationViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRAssociationViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "协会组织架构");
    TRScreenChrome::setBackButton(self, &TRAssociationViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRAssociationViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
