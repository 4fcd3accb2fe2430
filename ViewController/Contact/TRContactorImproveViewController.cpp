#include "ViewController/Contact/TRContactorImproveViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Shell/TRUtility.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRContactorImproveViewController, UIViewController);

std::shared_ptr<TRContactorImproveViewController> TRContactorImproveViewController::make()
{
    auto controller = std::shared_ptr<TRContactorImproveViewController>(new TRContactorImproveViewController());
    controller->initWithNibName("TRContactorImproveViewController");
    return controller;
}

void TRContactorImproveViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRContactorImproveViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "完善资料");
    TRScreenChrome::setFunctionButton(self, "完成", &TRContactorImproveViewController::done);
    TRScreenChrome::setupBackground(*this);
}

void TRContactorImproveViewController::done()
{
    std::weak_ptr<TRContactorImproveViewControllerDelegate> delegate = _delegate;
    std::string userID = TRUtility::loggedinUserID();
    dismissViewControllerAnimated(true, [delegate, userID] {
        if (auto target = delegate.lock())
            target->trContactorImproveViewControllerDidImproveUser(userID);
    });
}
