// The nib "TRSelectView": a 120 x 40 row with one centred label, the view last.
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Widgets/TRSelectView.h"

namespace {
// The origin is zero, so the same rectangle serves as the label's frame inside the row and the
// label covers it fully.
constexpr CGRect kRowFrame { 0, 0, 120, 40 };
}

void registerTRSelectView()
{
    UINib::registerNib("TRSelectView", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto row = TRSelectView::make(kRowFrame);
        row->setBackgroundColor(UIColor::clearColor());
        auto label = UILabel::make(kRowFrame);
        label->setFont(UIFont::systemFontOfSize(16));
        label->setTextColor(UIColor::colorWithRed(0.329, 0.341, 0.353, 1));
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setBackgroundColor(UIColor::clearColor());
        // With interaction off the label is passed over in hit testing, so a touch on the text
        // lands on the row.
        label->setUserInteractionEnabled(false);
        row->addSubview(label);
        // Adding the subview displays the label; this second step gives the row its own handle to
        // it.
        row->setTitleLabel(label);
        return { row };
    });
}
