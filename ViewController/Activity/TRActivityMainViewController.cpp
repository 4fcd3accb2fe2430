#include "ViewController/Activity/TRActivityMainViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityMainViewController, UIViewController);

std::shared_ptr<TRActivityMainViewController> TRActivityMainViewController::make()
{
    auto controller = std::shared_ptr<TRActivityMainViewController>(new TRActivityMainViewController());
    controller->initWithNibName("TRActivityMainViewController");
    return controller;
}

void TRActivityMainViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    TRScreenChrome::setupBackground(*this);
}
