#include "ViewController/Function/TRHelpTabBarController.h"

#include "Platform/Foundation/ClassRegistry.h"

TARVO_REGISTER_CLASS(TRHelpTabBarController, UIViewController);

std::shared_ptr<TRHelpTabBarController> TRHelpTabBarController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRHelpTabBarController>(new TRHelpTabBarController());
    controller->initWithNibName(nibName);
    return controller;
}
