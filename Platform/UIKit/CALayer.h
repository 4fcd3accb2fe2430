// CALayer: the geometry and appearance under a view (a view's frame, bounds and center live in its
// layer), and free-standing sublayers that show an image (contents) with a gravity, scale and
// transform. A subclass may draw its own content (drawInContext) from keyed values, and a keyed
// value it marks as needing display is drawn at its animated value while a basic animation of
// that key runs on the UI clock.
//
// Model and presentation, as on the platform: a setter makes the model value final at once; inside
// an animation context (CAMotion.h) it also records a motion, and the presentation value (what is
// on screen) moves from where it was to the model value over the motion's time. Hit testing and
// rendering into a context (renderInContext, a view's snapshot) read the model; the screen's frames
// and presentationLayer() read the presentation. Main thread only.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGAffineTransform.h"
#include "Platform/Graphics/CGColor.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/UIKit/CAAnimation.h"
#include "Platform/UIKit/CAMotion.h"
#include "Platform/UIKit/CATransform3D.h"

#include <map>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class UIView;
class UIImage;

inline const std::string kCAGravityResize = "resize";
inline const std::string kCAGravityResizeAspect = "resizeAspect";
inline const std::string kCAGravityResizeAspectFill = "resizeAspectFill";
inline const std::string kCAGravityCenter = "center";

class CALayer : public Object {
public:
    static std::shared_ptr<CALayer> layer() { return std::shared_ptr<CALayer>(new CALayer()); }
    ~CALayer() override;

    // Geometry: bounds in the layer's own space, position of the anchor point in the superlayer.
    CGRect bounds() const { return _bounds; }
    void setBounds(CGRect bounds);
    CGPoint position() const { return _position; }
    void setPosition(CGPoint position);
    CGPoint anchorPoint() const { return _anchorPoint; }
    void setAnchorPoint(CGPoint anchorPoint);
    CGAffineTransform affineTransform() const { return _transform; }
    void setAffineTransform(const CGAffineTransform& transform);
    // The full matrix; its affine part is the transform above (setting either sets both).
    CATransform3D transform() const { return _transform3D; }
    void setTransform(const CATransform3D& transform);
    // Drawing order among sibling views' layers (higher draws later); hit testing keeps the
    // subview order.
    CGFloat zPosition() const { return _zPosition; }
    void setZPosition(CGFloat zPosition) { _zPosition = zPosition; }
    // The bounding box of the transformed bounds in the superlayer.
    CGRect frame() const;
    void setFrame(CGRect frame);
    // Maps a point of this layer's bounds space into the superlayer's space, and the inverse.
    CGAffineTransform transformToSuperlayer() const;

    // Appearance.
    CGFloat cornerRadius() const { return _cornerRadius; }
    void setCornerRadius(CGFloat radius);
    bool masksToBounds() const { return _masksToBounds; }
    void setMasksToBounds(bool masks) { _masksToBounds = masks; }
    CGFloat borderWidth() const { return _borderWidth; }
    void setBorderWidth(CGFloat width);
    std::optional<CGColor> borderColor() const { return _borderColor; }
    void setBorderColor(std::optional<CGColor> color);
    std::optional<CGColor> backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(std::optional<CGColor> color);
    float opacity() const { return _opacity; }
    void setOpacity(float opacity);
    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden) { _hidden = hidden; }
    std::optional<CGColor> shadowColor() const { return _shadowColor; }
    void setShadowColor(std::optional<CGColor> color);
    CGSize shadowOffset() const { return _shadowOffset; }
    void setShadowOffset(CGSize offset);
    float shadowOpacity() const { return _shadowOpacity; }
    void setShadowOpacity(float opacity);
    CGFloat shadowRadius() const { return _shadowRadius; }
    void setShadowRadius(CGFloat radius);

    // Contents (an image) drawn into the bounds by the gravity.
    const std::shared_ptr<UIImage>& contents() const { return _contents; }
    void setContents(std::shared_ptr<UIImage> image);
    const std::string& contentsGravity() const { return _contentsGravity; }
    void setContentsGravity(std::string gravity) { _contentsGravity = std::move(gravity); }
    CGFloat contentsScale() const { return _contentsScale; }
    void setContentsScale(CGFloat scale) { _contentsScale = scale; }

    // Recorded animations by key (a later one replaces the key's earlier one).
    void addAnimation(std::shared_ptr<CAAnimation> animation, const std::string& key);
    std::shared_ptr<CAAnimation> animationForKey(const std::string& key) const;
    void removeAnimationForKey(const std::string& key) { _animations.erase(key); }
    void removeAllAnimations() { _animations.clear(); }
    std::vector<std::string> animationKeys() const;

    // Drawing its own content: the default draws the view it backs (its drawRect); a subclass
    // draws from its keyed values. A key for which needsDisplayForKey answers true is drawn at its
    // presentation value.
    virtual bool needsDisplayForKey(const std::string& key) const
    {
        (void)key;
        return false;
    }
    virtual void drawInContext(CGContext& context) const;
    void setNeedsDisplay();
    // Keyed values (the layer's own storage, which animations of the key interpolate).
    Value valueForKey(const std::string& key) const override;
    void setValueForKey(const Value& value, const std::string& key);
    // The number under the key now: a running basic animation of that key path with from and to
    // values gives its value at the UI clock's time (by its timing function), else the model value.
    double presentationValueForKey(const std::string& key) const;

    // Presentation. The layer as seen now: a copy with every property at its presentation value
    // (for a view's layer, opacity is the view's alpha times the layer's, and the background the
    // view's when it has one).
    std::shared_ptr<CALayer> presentationLayer() const;
    // Whether a motion of this layer is under way at `now` (ended ones are dropped).
    bool hasMotionAt(double now);
    bool hasMotion() { return !_motions.empty() && hasMotionAt(clockNow()); }
    const std::vector<CAMotion>& motions() const { return _motions; }
    // When the last recorded motion ends (0 when none).
    double motionsEnd() const;
    // Ends the motions of this layer and its sublayers: the presentation is the model again.
    void endMotions();
    // The presentation value of a property now (the model value when nothing moves it).
    CAMotionValue presentationValue(CAMotionProperty property) const;
    CAMotionValue modelValue(CAMotionProperty property) const;
    // The UI clock.
    static double clockNow();

    // What drawing reads: the presentation values while the screen's frame is drawn
    // (drawsPresentation), else the model values, exactly.
    static bool drawsPresentation() { return s_drawsPresentation; }
    static void setDrawsPresentation(bool presentation) { s_drawsPresentation = presentation; }
    bool drawnMoving() const { return s_drawsPresentation && !_motions.empty(); }
    CGRect drawnBounds() const;
    CGAffineTransform drawnTransformToSuperlayer() const;
    float drawnOpacity() const;
    CGFloat drawnCornerRadius() const;
    CGFloat drawnBorderWidth() const;
    std::optional<CGColor> drawnBorderColor() const;
    std::optional<CGColor> drawnBackgroundColor() const;
    std::optional<CGColor> drawnShadowColor() const;
    float drawnShadowOpacity() const;
    CGSize drawnShadowOffset() const;
    CGFloat drawnShadowRadius() const;

    // Free-standing sublayers (a view's subviews are not among them).
    const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return _sublayers; }
    void addSublayer(const std::shared_ptr<CALayer>& layer);
    void insertSublayer(const std::shared_ptr<CALayer>& layer, size_t index);
    void removeFromSuperlayer();
    CALayer* superlayer() const { return _superlayer; }
    // The view this layer backs, if any.
    UIView* delegateView() const { return _view; }

    // Draws the contents and then the sublayers, in this layer's bounds space.
    void drawContentsAndSublayers(CGContext& context) const;
    // Draws a free-standing layer in its superlayer's space.
    void renderInContext(CGContext& context) const;

protected:
    CALayer() = default;

private:
    friend class UIView;

    // Records the motion of a property about to change to `to`, when an animation context
    // applies (a change to the value it already has, with nothing moving it, records none).
    void recordMotion(CAMotionProperty property, const CAMotionValue& to);
    const CAMotion* motionOf(CAMotionProperty property) const;
    static CAMotionValue colorValue(const std::optional<CGColor>& color);
    static std::optional<CGColor> colorFrom(const CAMotionValue& value);
    static inline bool s_drawsPresentation { false };
    std::vector<CAMotion> _motions;

    CGRect _bounds;
    CGPoint _position;
    CGPoint _anchorPoint { 0.5, 0.5 };
    CGAffineTransform _transform;
    CATransform3D _transform3D;
    CGFloat _zPosition { 0 };
    std::map<std::string, std::shared_ptr<CAAnimation>> _animations;
    std::map<std::string, double> _animationBegins; // UI clock time each keyed animation was added
    std::map<std::string, Value> _values;
    CGFloat _cornerRadius { 0 };
    bool _masksToBounds { false };
    CGFloat _borderWidth { 0 };
    std::optional<CGColor> _borderColor;
    std::optional<CGColor> _backgroundColor;
    float _opacity { 1 };
    bool _hidden { false };
    std::optional<CGColor> _shadowColor;
    CGSize _shadowOffset { 0, -3 };
    float _shadowOpacity { 0 };
    CGFloat _shadowRadius { 3 };
    std::shared_ptr<UIImage> _contents;
    std::string _contentsGravity { kCAGravityResize };
    CGFloat _contentsScale { 1 };
    std::vector<std::shared_ptr<CALayer>> _sublayers;
    CALayer* _superlayer { nullptr };
    UIView* _view { nullptr };
};
