// TRGridViewController: the app's own grid controller; it adds nothing to the photo browser's.
#pragma once

#include "Libraries/PhotoBrowser/PBGridViewController.h"

class TRGridViewController final : public PBGridViewController {
public:
    static std::shared_ptr<TRGridViewController> make();
    void viewDidLoad() override;
    void didReceiveMemoryWarning() override;

private:
    TRGridViewController() = default;
};
