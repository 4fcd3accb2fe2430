// TRActivityMainViewController: the ongoing activity posters (nib "TRActivityMainViewController"),
// the first child of the activities tab. Until the carousel is built it shows the paper frame.
#pragma once

#include "Platform/UIKit/UIViewController.h"

class TRActivityMainViewController : public UIViewController {
public:
    static std::shared_ptr<TRActivityMainViewController> make();
    void viewDidLoad() override;

protected:
    TRActivityMainViewController() = default;
};
