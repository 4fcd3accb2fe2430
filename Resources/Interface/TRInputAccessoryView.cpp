// The nib "TRInputAccessoryView": a 320 x 44 bar over the picker, "取消" on the left (cancel) and
// "完成" on the right (done); the bar is the first top-level object.
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Widgets/TRInputAccessoryView.h"

namespace {
constexpr CGRect kBarFrame { 0, 0, 320, 44 };
// Buttons 30 high in a bar of 44 leave 7 points above and below. This one starts 8 points from the
// left edge, and the other ends at 312, 8 points from the right.
constexpr CGRect kCancelFrame { 8, 7, 60, 30 };
constexpr CGRect kDoneFrame { 252, 7, 60, 30 };
const char* const kCancelTitle = "取消";
const char* const kDoneTitle = "完成";

// The frame is in the bar's coordinates; only weight, title and place differ between the two
// buttons.
std::shared_ptr<UIButton> barButton(CGRect frame, const char* title, bool bold)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(frame);
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1), UIControlStateNormal);
    button->titleLabel()->setFont(bold ? UIFont::boldSystemFontOfSize(16) : UIFont::systemFontOfSize(16));
    return button;
}
}

void registerTRInputAccessoryView()
{
    UINib::registerNib("TRInputAccessoryView", [](const std::shared_ptr<Object>&) -> UINibObjects {
        // The bar is the target of its own buttons, so the owner is not needed and is ignored.
        auto bar = TRInputAccessoryView::make(kBarFrame);
        bar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        bar->setBackgroundColor(UIColor::colorWithRed(0.94, 0.92, 0.88, 1));
        auto cancel = barButton(kCancelFrame, kCancelTitle, false);
        cancel->addTarget(bar, &TRInputAccessoryView::onClickCancel, UIControlEventTouchUpInside);
        bar->addSubview(cancel);
        auto done = barButton(kDoneFrame, kDoneTitle, true);
        // The left margin flexes, so the button keeps its 8 points to the right edge: when the bar
        // widens from 320 to 375, x goes from 252 to 307. The cancel button has no mask and stays
        // at the left.
        done->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
        done->addTarget(bar, &TRInputAccessoryView::onClickDone, UIControlEventTouchUpInside);
        bar->addSubview(done);
        return { bar };
    });
}
