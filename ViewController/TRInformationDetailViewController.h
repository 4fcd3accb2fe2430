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
    void setInformation(std::shared_ptr<Information> value) { information = std::move(value); }
    const std::string& informationID() const { return _informationID; }
    void setInformationID(std::string value) { _informationID = std::move(value); }
    void viewDidLoad() override;
    void back();

protected:
    TRInformationDetailViewController() = default;

private:
    std::string _informationID;
};
