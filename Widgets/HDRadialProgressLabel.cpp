/*
 * Sizes the label to the hole of its radial progress view and keeps it that way. The factory takes
 * geometry and look from the theme; observe then registers for a change of theme and for a change
 * of that theme's thickness, and both end in thicknessChanged, which works out the bounds again.
 * The links to the view and the theme are weak, so the label keeps neither alive.
 */
#include "Widgets/HDRadialProgressLabel.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Widgets/HDRadialProgressTheme.h"
#include "Widgets/HDRadialProgressView.h"

std::shared_ptr<HDRadialProgressLabel> HDRadialProgressLabel::initWithFrameAndTheme(
    CGRect frame, const std::shared_ptr<HDRadialProgressTheme>& theme)
{
    auto label = std::shared_ptr<HDRadialProgressLabel>(new HDRadialProgressLabel());
    label->initWithFrame(frame);
    CGFloat t = theme->thickness();
    label->setCenter({ frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2 });
    // The size matches the hole, whose side is the view's width minus the thickness: a 100 point
    // frame with thickness 15 gives a label 85 wide.
    label->setBounds({ frame.origin.x + t, frame.origin.y + t, frame.size.width - t, frame.size.height - t });
    label->setFont(theme->font);
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setTextColor(theme->labelColor);
    if (theme->dropLabelShadow) {
        label->setShadowColor(theme->labelShadowColor);
        label->setShadowOffset(theme->labelShadowOffset);
    }
    label->setNumberOfLines(0);
    label->setAdjustsFontSizeToFitWidth(true);
    label->setBackgroundColor(UIColor::clearColor());
    return label;
}

void HDRadialProgressLabel::observe(const std::shared_ptr<HDRadialProgressView>& view)
{
    _view = view;
    std::weak_ptr<HDRadialProgressLabel> weakSelf = std::static_pointer_cast<HDRadialProgressLabel>(shared_from_this());
    view->addObserver(shared_from_this(), "theme", NSKeyValueObservingOptionNew, [weakSelf](const std::string&, Object&, const KeyValueChange&) {
        if (auto self = weakSelf.lock()) {
            self->watchTheme();
            self->thicknessChanged();
        }
    });
    watchTheme();
}

void HDRadialProgressLabel::watchTheme()
{
    // The registration on the old theme goes first; otherwise a replaced theme could still resize
    // the label.
    if (auto old = _watchedTheme.lock())
        old->removeObserver(this, "thickness");
    auto view = _view.lock();
    if (!view || !view->theme())
        return;
    _watchedTheme = view->theme();
    std::weak_ptr<HDRadialProgressLabel> weakSelf = std::static_pointer_cast<HDRadialProgressLabel>(shared_from_this());
    view->theme()->addObserver(shared_from_this(), "thickness", NSKeyValueObservingOptionNew, [weakSelf](const std::string&, Object&, const KeyValueChange&) {
        if (auto self = weakSelf.lock())
            self->thicknessChanged();
    });
}

void HDRadialProgressLabel::stopObserving()
{
    // When the view's destructor calls this, the weak pointer no longer locks, so only the theme's
    // registration is removed; the theme may outlive the view.
    if (auto view = _view.lock())
        view->removeObserver(this, "theme");
    if (auto theme = _watchedTheme.lock())
        theme->removeObserver(this, "thickness");
}

void HDRadialProgressLabel::thicknessChanged()
{
    auto view = _view.lock();
    if (!view || !view->theme())
        return;
    CGRect f = view->frame();
    CGFloat t = view->theme()->thickness();
    setBounds({ f.origin.x + t, f.origin.y + t, f.size.width - t, f.size.height - t });
    setNeedsLayout();
}

void HDRadialProgressLabel::drawRect(CGRect rect)
{
    if (_adjustFontSizeToFitBounds && font()) {
        // A width of 85 and a factor of 0.5 give a limit of 42.5, so a 64 point font goes down to
        // 42. The floor of 1 ends the loop when the width is 0.
        CGFloat limit = rect.size.width * _pointSizeToWidthFactor;
        while (font()->pointSize() > limit && font()->pointSize() > 1)
            setFont(font()->fontWithSize(font()->pointSize() - 1));
    }
    UILabel::drawRect(rect);
}
