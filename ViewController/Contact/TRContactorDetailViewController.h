// TRContactorDetailViewController: a member's profile (nib "TRContactorDetailViewController");
// `isEditable` opens the signed-in member's own profile for editing, `userID` names the member.
// Until the profile screens land this is a stand-in that shows its title and pops with "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRContactorDetailViewController : public UIViewController {
public:
    static std::shared_ptr<TRContactorDetailViewController> make();

    bool isEditable() const { return _isEditable; }
    void setIsEditable(bool editable) { _isEditable = editable; }
    const std::string& userID() const { return _userID; }
    void setUserID(std::string userID) { _userID = std::move(userID); }

    void viewDidLoad() override;
    void back();

protected:
    TRContactorDetailViewController() = default;

private:
    bool _isEditable { false };
    std::string _userID;
};
