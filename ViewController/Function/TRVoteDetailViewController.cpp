#include "ViewController/Function/TRVoteDetailViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRVoteDetailViewController, UIViewController);

std::shared_ptr<TRVoteDetailViewController> TRVoteDetailViewController::make()
{
    auto controller = std::shared_ptr<TRVoteDetailViewController>(new TRVoteDetailViewController());
    controller->initWithNibName("TRVoteDetailViewController");
    return controller;
}

void TRVoteDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRVoteDetailViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "投票详情");
    TRScreenChrome::setBackButton(self, &TRVoteDetailViewController::back);
    TRScreenChrome::setupBackground(*this);
}

void TRVoteDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
