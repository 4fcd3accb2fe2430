// ISViewController: a plain screen with nothing of its own; nothing in the app makes one.
#pragma once

#include "Platform/UIKit/UIViewController.h"

class ISViewController final : public UIViewController {
public:
    static std::shared_ptr<ISViewController> make();

private:
    ISViewController() = default;
};
