// TRActivityDetailViewController: an activity's detail screen (nib "TRActivityDetailViewController"),
// opened with `activityID` and `isHistory` (a past activity). Until its body is built it shows the
// stored activity's title in the leather frame and goes back with "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRActivityDetailViewController : public UIViewController {
public:
    static std::shared_ptr<TRActivityDetailViewController> make();

    const std::string& activityID() const { return _activityID; }
    void setActivityID(std::string activityID) { _activityID = std::move(activityID); }
    bool isHistory() const { return _isHistory; }
    void setIsHistory(bool isHistory) { _isHistory = isHistory; }

    void viewDidLoad() override;
    void back();

protected:
    TRActivityDetailViewController() = default;

private:
    std::string _activityID;
    bool _isHistory { false };
};
