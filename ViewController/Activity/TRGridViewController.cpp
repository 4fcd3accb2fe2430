/*
 * Builds the grid controller in two steps, construction, then init, and passes both lifecycle
 * overrides straight on to PBGridViewController.
 */
#include "ViewController/Activity/TRGridViewController.h"

std::shared_ptr<TRGridViewController> TRGridViewController::make()
{
    auto controller = std::shared_ptr<TRGridViewController>(new TRGridViewController());
    controller->init();
    return controller;
}

void TRGridViewController::viewDidLoad() { PBGridViewController::viewDidLoad(); }

void TRGridViewController::didReceiveMemoryWarning() { PBGridViewController::didReceiveMemoryWarning(); }
