// TRTrendViewController: a member's trend feed (nib "TRTrendViewController"): `type` 0 activities,
// 1 votes, 2 help posts of the member `userID`. Until the activity screens land this is a stand-in
// that shows its title and pops with "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRTrendViewController : public UIViewController {
public:
    static std::shared_ptr<TRTrendViewController> make();

    unsigned long type() const { return _type; }
    void setType(unsigned long type) { _type = type; }
    const std::string& userID() const { return _userID; }
    void setUserID(std::string userID) { _userID = std::move(userID); }

    void viewDidLoad() override;
    void back();

protected:
    TRTrendViewController() = default;

private:
    unsigned long _type { 0 };
    std::string _userID;
};
