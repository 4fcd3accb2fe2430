#include "ViewController/Setting/TRFeedbackViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRFeedbackViewController, UIViewController);

std::shared_ptr<TRFeedbackViewController> TRFeedbackViewController::make()
{
    auto controller = std::shared_ptr<TRFeedbackViewController>(new TRFeedbackViewController());
    controller->initWithNibName("TRFeedbackViewController");
    return controller;
}

void TRFeedbackViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRFeedbackViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "意见反馈");
    TRScreenChrome::setBackButton(self, &TRFeedbackViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRFeedbackViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
