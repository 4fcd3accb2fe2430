/*
 * Registers the screen class under its own name and builds instances in two steps, construction
 * and then nib initialisation.
 */
#include "Shell/App/ISViewController.h"

#include "Platform/Foundation/ClassRegistry.h"

TARVO_REGISTER_CLASS(ISViewController, UIViewController);

std::shared_ptr<ISViewController> ISViewController::make()
{
    auto controller = std::shared_ptr<ISViewController>(new ISViewController());
    controller->initWithNibName("");
    return controller;
}
