#include "ViewController/Activity/TRActivityMatchViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityMatchViewController, UIViewController);

std::shared_ptr<TRActivityMatchViewController> TRActivityMatchViewController::make()
{
    auto controller = std::shared_ptr<TRActivityMatchViewController>(new TRActivityMatchViewController());
    controller->initWithNibName("TRActivityMatchViewController");
    return controller;
}

void TRActivityMatchViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRActivityMatchViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "活动配对");
    TRScreenChrome::setBackButton(self, &TRActivityMatchViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRActivityMatchViewController::back() { dismissViewControllerAnimated(true); }
