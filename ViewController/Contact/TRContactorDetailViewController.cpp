#include "ViewController/Contact/TRContactorDetailViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRContactorDetailViewController, UIViewController);

std::shared_ptr<TRContactorDetailViewController> TRContactorDetailViewController::make()
{
    auto controller = std::shared_ptr<TRContactorDetailViewController>(new TRContactorDetailViewController());
    controller->initWithNibName("TRContactorDetailViewController");
    return controller;
}

void TRContactorDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRContactorDetailViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, _isEditable ? "资料编辑" : "个人资料");
    TRScreenChrome::setBackButton(self, &TRContactorDetailViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRContactorDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
