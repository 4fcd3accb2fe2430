// ModalViewController: a panel that its owner slides in and out itself (not presented); the panel
// asks to be taken away through its weakly held delegate.
#pragma once

#include "Platform/UIKit/UIViewController.h"

class ModalViewController;

class ModalViewControllerDelegate {
public:
    virtual ~ModalViewControllerDelegate() = default;
    virtual void modalViewControllerWannaDismiss(ModalViewController* controller) = 0;
};

class ModalViewController : public UIViewController {
public:
    std::shared_ptr<ModalViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<ModalViewControllerDelegate> delegate) { _delegate = std::move(delegate); }

protected:
    ModalViewController() = default;

private:
    std::weak_ptr<ModalViewControllerDelegate> _delegate;
};
