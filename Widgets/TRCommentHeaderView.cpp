/*
 * Shows a header whose label and icon depend on its type: 0 is a thumb-up, 1 hides both, and 2 is
 * a star with the follow count. awakeFromNib styles the outlets, records the label's original
 * trailing space and attaches the tap. updateViewContent applies the current type, follow flag and
 * count, and has to run again after they change. Taps are passed to the delegate and alter no
 * state here.
 */
#include "Widgets/TRCommentHeaderView.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Widgets/TRWidgetImages.h"

std::shared_ptr<TRCommentHeaderView> TRCommentHeaderView::make(CGRect frame)
{
    auto view = std::shared_ptr<TRCommentHeaderView>(new TRCommentHeaderView());
    view->initWithFrame(frame);
    return view;
}

void TRCommentHeaderView::awakeFromNib()
{
    UIView::awakeFromNib();
    if (auto label = focusLabel()) {
        label->setTextColor(UIColor::orangeColor());
        // Labels ignore touches by default, so the tap recognizer would never fire without this.
        label->setUserInteractionEnabled(true);
    }
    if (auto constraint = labelTrailingSpaceConstraint())
        _nibTrailingSpace = constraint->constant();
    setupBackground();
    setupGesture();
}

void TRCommentHeaderView::setupBackground()
{
    setBackgroundColor(UIColor::clearColor());
    if (auto background = backgroundImageView()) {
        if (auto image = TRWidgetImageNamed("round_bg_top"))
            background->setImage(image->stretchableImageWithLeftCapWidth(12, 8));
        background->setBackgroundColor(UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1));
    }
}

void TRCommentHeaderView::setupGesture()
{
    if (auto label = focusLabel()) {
        // Each call attaches another recognizer, so this should run once per view. The target also
        // needs the view to be owned by a shared pointer.
        auto tap = UITapGestureRecognizer::make();
        tap->addTarget(std::static_pointer_cast<TRCommentHeaderView>(sharedView()), &TRCommentHeaderView::focus);
        label->addGestureRecognizer(tap);
    }
}

std::shared_ptr<UIImage> TRCommentHeaderView::starImage() const
{
    return TRWidgetImageNamed(_hasFollowed ? "button_starred.png" : "button_star.png");
}

std::shared_ptr<UIImage> TRCommentHeaderView::thumbupImage() const
{
    // The follow flag doubles as the thumbed-up flag for type 0.
    return TRWidgetImageNamed(_hasFollowed ? "icon_thumbup_active" : "icon_thumbup");
}

void TRCommentHeaderView::updateViewContent()
{
    auto image = startImageView();
    auto label = focusLabel();
    switch (_type) {
    // The shift is taken from the nib's constant, not the current one, so repeated updates do not
    // push the label further each time. The current constant serves only if none was recorded.
    case 0:
        if (auto constraint = labelTrailingSpaceConstraint())
            constraint->setConstant(_nibTrailingSpace.value_or(constraint->constant()) - kThumbupTrailingShift);
        if (image)
            image->setImage(thumbupImage());
        if (label)
            label->setText(_hasFollowed ? kThumbedUpTitle : kThumbupTitle);
        break;
    case 1:
        if (image)
            image->setHidden(true);
        if (label)
            label->setHidden(true);
        break;
    case 2:
        if (image)
            image->setImage(starImage());
        if (label)
            label->setText(stringWithFormat(kFollowFormat, _followCount));
        break;
    default:
        break;
    }
}

void TRCommentHeaderView::comment(UIButton*)
{
    if (auto delegate = _delegate.lock())
        delegate->trCommentHeaderViewDidTriggerComment(this);
}

void TRCommentHeaderView::focus(UITapGestureRecognizer*)
{
    auto delegate = _delegate.lock();
    if (!delegate)
        return;
    // Types 1 and 2 both report a follow, and any other type except 0 sends nothing.
    if (_type == 0)
        delegate->trCommentHeaderViewDidTriggerThumbup(this);
    else if (_type == 1 || _type == 2)
        delegate->trCommentHeaderViewDidTriggerFollow(this);
}
