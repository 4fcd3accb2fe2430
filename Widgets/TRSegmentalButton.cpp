/*
 * Builds a title button that is its own touch target and passes each click on to a weakly held
 * delegate. It starts with a zero frame, so the owner has to place it.
 */
#include "Widgets/TRSegmentalButton.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UILabel.h"


std::shared_ptr<TRSegmentalButton> TRSegmentalButton::make(const std::string& title, std::weak_ptr<TRSegmentalDelegate> delegate)
{
    auto button = std::shared_ptr<TRSegmentalButton>(new TRSegmentalButton());
    button->initWithFrame(CGRectZero);
    button->setTitle(title, UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::fontWithName("Helvetica-Bold", 16));
    button->setTitleColor(UIColor::colorWithRed(170 / 255.0, 157 / 255.0, 148 / 255.0, 1.0), UIControlStateNormal);
    // Highlighted and selected share one colour, so a pressed title already looks chosen.
    button->setTitleColor(UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1.0), UIControlStateHighlighted);
    button->setTitleColor(UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1.0), UIControlStateSelected);
    button->setBackgroundColor(UIColor::clearColor());
    button->_delegate = std::move(delegate);
    button->addTarget(button, &TRSegmentalButton::onButtonClick, UIControlEventTouchUpInside);
    return button;
}

void TRSegmentalButton::onButtonClick(UIButton* sender)
{
    // The delegate runs first, so it can deselect the previous button before this one is marked.
    // Selection follows even when no delegate is left.
    if (auto delegate = _delegate.lock())
        delegate->segmentalButtonDidClick(dynamic_cast<TRSegmentalButton*>(sender));
    setSelected(true);
}
