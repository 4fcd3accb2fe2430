// TRActivityTitleView: a plain view class of the activities tab's interface files; it adds
// nothing to the platform view. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

#include <memory>

class TRActivityTitleView : public UIView {
public:
    static std::shared_ptr<TRActivityTitleView> make(CGRect frame = CGRectZero);

protected:
    TRActivityTitleView() = default;
};
