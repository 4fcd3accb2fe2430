/*
 * Adds a pressed-state rectangle to a button and turns its touch events into delegate calls.
 * Waking from the nib runs config, which makes the rectangle and registers both actions; after
 * that setHighlighted shows or hides it.
 */
#include "Widgets/TRPopoverButton.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UILabel.h"

std::shared_ptr<TRPopoverButton> TRPopoverButton::make(CGRect frame)
{
    auto button = std::shared_ptr<TRPopoverButton>(new TRPopoverButton());
    button->initWithFrame(frame);
    return button;
}

void TRPopoverButton::awakeFromNib()
{
    UIButton::awakeFromNib();
    config();
}

// Meant to run once: a second call would add another rectangle.
void TRPopoverButton::config()
{
    CGRect b = bounds();
    // Inset by one point on each side: a 100 by 40 button gets 98 by 38 at (1, 1).
    _highlightView = UIView::make({ b.origin.x + 1, b.origin.y + 1, b.size.width - 2, b.size.height - 2 });
    _highlightView->setBackgroundColor(UIColor::colorWithRed(49 / 255.0, 49 / 255.0, 49 / 255.0, 1));
    _highlightView->setHidden(true);
    // The rectangle must stay behind the text. Inserting below the label works only if it is a
    // direct subview; otherwise the rectangle goes to the very back.
    if (auto label = textLabel(); label && label->superview().get() == this)
        insertSubviewBelowSubview(_highlightView, label.get());
    else
        insertSubviewAtIndex(_highlightView, 0);
    auto self = std::static_pointer_cast<TRPopoverButton>(shared_from_this());
    addTarget(self, &TRPopoverButton::buttonDidTouchDown, UIControlEventTouchDown);
    addTarget(self, &TRPopoverButton::buttonDidClick, UIControlEventTouchUpInside);
}

void TRPopoverButton::setHighlighted(bool highlighted)
{
    UIButton::setHighlighted(highlighted);
    // Highlighting may be set before config has made the rectangle.
    if (_highlightView)
        _highlightView->setHidden(!highlighted);
}

void TRPopoverButton::buttonDidClick(UIButton*)
{
    if (auto listener = delegate())
        listener->trPopoverButtonDidClick(this);
}

void TRPopoverButton::buttonDidTouchDown(UIButton*)
{
    if (auto listener = delegate())
        listener->trPopoverButtonDidTouchDown(this);
}
