#include "ViewController/Activity/TRActivityDetailViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityDetailViewController, UIViewController);

std::shared_ptr<TRActivityDetailViewController> TRActivityDetailViewController::make()
{
    auto controller = std::shared_ptr<TRActivityDetailViewController>(new TRActivityDetailViewController());
    controller->initWithNibName("TRActivityDetailViewController");
    return controller;
}

void TRActivityDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRActivityDetailViewController>(sharedController());
    std::string title = "活动详情";
    if (auto activity = TRDataCenter::mainCenter()->activityWithIdentifier(_activityID))
        if (activity->title().isString())
            title = activity->title().stringValue();
    TRScreenChrome::setupNavigationBar(*this, title);
    TRScreenChrome::setBackButton(self, &TRActivityDetailViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRActivityDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
