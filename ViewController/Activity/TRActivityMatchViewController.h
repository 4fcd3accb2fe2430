// TRActivityMatchViewController: the group match screen (nib "TRActivityMatchViewController").
// `isFirstMatch` makes it the first match of a newly signed-in member. Until the activity screens
// land this is a stand-in that shows its title and closes with "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

class TRActivityMatchViewController : public UIViewController {
public:
    static std::shared_ptr<TRActivityMatchViewController> make();

    bool isFirstMatch() const { return _isFirstMatch; }
    void setIsFirstMatch(bool first) { _isFirstMatch = first; }

    void viewDidLoad() override;
    void back();

protected:
    TRActivityMatchViewController() = default;

private:
    bool _isFirstMatch { false };
};
