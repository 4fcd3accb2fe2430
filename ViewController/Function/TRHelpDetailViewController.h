// TRHelpDetailViewController: a help post's detail (nib "TRHelpDetailViewController"). Until its screen family lands this is a stand-in with only the properties
// the message centre sets, on the leather chrome with "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>


class TRHelpDetailViewController : public UIViewController {
public:
    static std::shared_ptr<TRHelpDetailViewController> make();

    std::string helpID;
    void viewDidLoad() override;
    void back();

protected:
    TRHelpDetailViewController() = default;
};
