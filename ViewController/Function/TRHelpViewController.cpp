#include "ViewController/Function/TRHelpViewController.h"

#include "Platform/Foundation/ClassRegistry.h"

TARVO_REGISTER_CLASS(TRHelpViewController, UIViewController);

std::shared_ptr<TRHelpViewController> TRHelpViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRHelpViewController>(new TRHelpViewController());
    controller->initWithNibName(nibName);
    return controller;
}

std::string TRHelpViewController::screenTitle() const
{
    switch (type) {
    case 0:
        return "需求";
    case 1:
        return "提供";
    default:
        return "翎澜论剑";
    }
}
