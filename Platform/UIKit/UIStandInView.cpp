#include "Platform/UIKit/UIStandInView.h"

#include "Platform/Graphics/UIImage.h"

#include <algorithm>
#include <map>

std::shared_ptr<UIStandInView> UIStandInView::standIn(const std::shared_ptr<UIView>& shown, const std::shared_ptr<UIView>& superview,
    const UIView* above, double seconds)
{
    auto view = std::shared_ptr<UIStandInView>(new UIStandInView());
    view->initWithFrame(CGRectZero);
    view->_shown = shown;
    // Called inside an animation block, these assignments would otherwise animate from the zero
    // frame. Bounds, centre and transform are copied instead of the frame, since a frame doesn't
    // describe a rotated or scaled view.
    UIView::performWithoutAnimation([&] {
        view->setBounds(shown->bounds());
        view->setCenter(shown->center());
        view->setTransform(shown->transform());
    });
    view->place(superview, above, seconds);
    return view;
}

std::shared_ptr<UIStandInView> UIStandInView::standInPicture(const std::shared_ptr<UIImage>& picture, CGRect frame,
    const std::shared_ptr<UIView>& superview, const UIView* above, double seconds)
{
    auto view = std::shared_ptr<UIStandInView>(new UIStandInView());
    view->initWithFrame(frame);
    view->_picture = picture;
    view->place(superview, above, seconds);
    return view;
}

void UIStandInView::place(const std::shared_ptr<UIView>& superview, const UIView* above, double seconds)
{
    setUserInteractionEnabled(false);
    setOpaque(false);
    auto self = std::static_pointer_cast<UIStandInView>(sharedView());
    if (above)
        superview->insertSubviewAboveSubview(self, above);
    else
        superview->insertSubviewAtIndex(self, 0);
    std::weak_ptr<UIStandInView> weak = self;
    UIView::runAfterAnimation(seconds, [weak] {
        if (auto view = weak.lock())
            view->removeFromSuperview();
    });
}

void UIStandInView::drawLayerContent(const std::shared_ptr<CGContext>& context)
{
    // Snapshots show the model, where the view is gone.
    if (!CALayer::drawsPresentation())
        return;
    if (_picture) {
        _picture->drawInRect(*context, layer()->drawnBounds());
        return;
    }
    if (_shown && !_shown->superview() && !_shown->isHidden())
        _shown->renderContent(context);
}

void UIStandInView::crossFade(UIView& view, double seconds)
{
    static std::map<const UIView*, double> takenAt;
    double now = CALayer::clockNow();
    // Drops entries from other clock times, so the map stays small and a view's address doesn't
    // block a picture at a later moment.
    std::erase_if(takenAt, [now](auto& entry) { return entry.second != now; });
    auto superview = view.superview();
    // The emplace comes last so that a view failing an earlier test isn't recorded. Of two calls
    // for one view at clock time 2.0, the second finds the entry and returns, which keeps the
    // picture of the look before the first change.
    if (!UIView::areAnimationsEnabled() || !superview || !view.window() || view.isHidden() || !takenAt.emplace(&view, now).second)
        return;
    auto picture = view.snapshotImage();
    if (!picture)
        return;
    auto standIn = standInPicture(picture, view.frame(), superview, &view, seconds);
    UIView::animateWithDuration(seconds, [&] { standIn->setAlpha(0); });
}
