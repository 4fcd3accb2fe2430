// TRDirectMatchViewController: a direct match (nib "TRDirectMatchViewController"). Until its screen family lands this is a stand-in with only the properties
// the message centre sets, on the leather chrome with "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>

class MatchLocal;
class TRDirectMatchViewController : public UIViewController {
public:
    static std::shared_ptr<TRDirectMatchViewController> make();

    std::shared_ptr<MatchLocal> match;
    void viewDidLoad() override;
    void back();

protected:
    TRDirectMatchViewController() = default;
};
