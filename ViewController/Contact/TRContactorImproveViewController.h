// TRContactorImproveViewController: the profile completion of a first sign-in (nib
// "TRContactorImproveViewController"). It dismisses itself when done and then tells its delegate
// with the completed member's id. Until the profile screens land this is a stand-in: a form-less
// screen whose "完成" button does exactly that.
#pragma once

#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRContactorImproveViewControllerDelegate {
public:
    virtual ~TRContactorImproveViewControllerDelegate() = default;
    virtual void trContactorImproveViewControllerDidImproveUser(const std::string& userID) = 0;
};

class TRContactorImproveViewController : public UIViewController {
public:
    static std::shared_ptr<TRContactorImproveViewController> make();

    std::shared_ptr<TRContactorImproveViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRContactorImproveViewControllerDelegate> delegate) { _delegate = std::move(delegate); }

    void viewDidLoad() override;
    // Dismisses itself, then tells the delegate.
    void done();

protected:
    TRContactorImproveViewController() = default;

private:
    std::weak_ptr<TRContactorImproveViewControllerDelegate> _delegate;
};
