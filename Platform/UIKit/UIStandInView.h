// UIStandInView: what stays on screen of a view taken out of the tree while it slides or fades
// away (the screen popped, the modal dismissed, the keyboard going down, the navigation bar's old
// items). The model is final at once, as everywhere in the kit: the view is gone from the tree,
// from hit testing and from snapshots; the stand-in draws it, as it is now, in the screen's frames
// only, and takes itself out when its motion ends. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

class UIImage;

class UIStandInView final : public UIView {
public:
    // Stands where `shown` was in `superview`, just above `below` (nullptr: at the back), for
    // `seconds`; then leaves. A view still in a tree is drawn by its tree instead.
    static std::shared_ptr<UIStandInView> standIn(const std::shared_ptr<UIView>& shown, const std::shared_ptr<UIView>& superview,
        const UIView* above, double seconds);
    // A picture that stands in the same way (the old look of a view that stays).
    static std::shared_ptr<UIStandInView> standInPicture(const std::shared_ptr<UIImage>& picture, CGRect frame,
        const std::shared_ptr<UIView>& superview, const UIView* above, double seconds);

    // On screen, what `view` shows now fades into what it shows next: a picture of it taken now
    // lies over it and fades out over `seconds`. One picture a moment for a view (the first
    // change of a batch); none for a view out of a window or while animations are off.
    static void crossFade(UIView& view, double seconds);

    const std::shared_ptr<UIView>& shown() const { return _shown; }

protected:
    void drawLayerContent(const std::shared_ptr<CGContext>& context) override;
    bool drawsOpaquelyOverBounds(const CGAffineTransform&) const override { return false; }

private:
    UIStandInView() = default;
    void place(const std::shared_ptr<UIView>& superview, const UIView* above, double seconds);

    std::shared_ptr<UIView> _shown;
    std::shared_ptr<UIImage> _picture;
};
