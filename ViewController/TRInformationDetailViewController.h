// TRInformationDetailViewController: a news item's detail (nib "TRInformationDetailViewController"). Until its screen family lands this is a stand-in with only the properties
// the message centre sets, on the leather chrome with "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>

class Information;
class TRInformationDetailViewController : public UIViewController {
public:
    static std::shared_ptr<TRInformationDetailViewController> make();

    std::shared_ptr<Information> information;
    void viewDidLoad() override;
    void back();

protected:
    TRInformationDetailViewController() = default;
};
