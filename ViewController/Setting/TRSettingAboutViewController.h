// TRSettingAboutViewController: the association's introduction or the text about the software (nib "TRSettingAboutViewController"), pushed from the settings tab with the leather chrome and "返回".
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRSettingAboutViewController : public UIViewController {
public:
    static std::shared_ptr<TRSettingAboutViewController> make();

    const std::string& viewControllerTitle() const { return _viewControllerTitle; }
    void setViewControllerTitle(std::string title) { _viewControllerTitle = std::move(title); }
    // 1: about the association, 2: about the software.
    int aboutType() const { return _aboutType; }
    void setAboutType(int type) { _aboutType = type; }

    void viewDidLoad() override;
    void back();

protected:
    TRSettingAboutViewController() = default;

private:
    std::string _viewControllerTitle;
    int _aboutType { 0 };
};
