#include "ViewController/Function/TRVoteViewController.h"

#include "Platform/Foundation/ClassRegistry.h"

TARVO_REGISTER_CLASS(TRVoteViewController, UIViewController);

std::shared_ptr<TRVoteViewController> TRVoteViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRVoteViewController>(new TRVoteViewController());
    controller->initWithNibName(nibName);
    return controller;
}
