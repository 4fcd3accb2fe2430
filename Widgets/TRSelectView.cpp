#include "Widgets/TRSelectView.h"

#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"

std::shared_ptr<TRSelectView> TRSelectView::make(CGRect frame)
{
    auto view = std::shared_ptr<TRSelectView>(new TRSelectView());
    view->initWithFrame(frame);
    return view;
}

std::shared_ptr<TRSelectView> TRSelectView::loadFromNib() { return UINib::lastObject<TRSelectView>(UINib::loadNibNamed("TRSelectView", nullptr)); }

void TRSelectView::setTitle(const std::string& title)
{
    if (auto label = titleLabel())
        label->setText(title);
}
