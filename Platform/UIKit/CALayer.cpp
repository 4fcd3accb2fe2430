/*
 * Keeps a layer's model values and, beside them, the motions that show them changing. A setter
 * first hands the new value to recordMotion, which inside an animation context notes where the
 * property starts, and then stores the model value. presentationValue later works out what shows
 * at the current clock time by interpolating from that start to the model; the drawn getters and
 * presentationLayer take their moving values from it, and renderInContext draws with them. Layers
 * with motions are listed in CAMotionRegistry until the motions end. Animations added under a key
 * are a separate record, read by presentationValueForKey and not by the drawing code here.
 */
#include "Platform/UIKit/CALayer.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIDisplayUpdates.h"
#include "Platform/UIKit/UIView.h"

#include <algorithm>
#include <cmath>

namespace {

CAMotionValue scalar(double value)
{
    CAMotionValue v;
    v.v[0] = value;
    return v;
}

CAMotionValue rectValue(CGRect r)
{
    CAMotionValue v;
    v.v = { r.origin.x, r.origin.y, r.size.width, r.size.height, 0, 0 };
    return v;
}

CAMotionValue pointValue(CGPoint p)
{
    CAMotionValue v;
    v.v = { p.x, p.y, 0, 0, 0, 0 };
    return v;
}

CAMotionValue transformValue(const CGAffineTransform& t)
{
    CAMotionValue v;
    v.v = { t.a, t.b, t.c, t.d, t.tx, t.ty };
    return v;
}

CAMotionValue imageValue(const std::shared_ptr<UIImage>& image)
{
    CAMotionValue v;
    v.image = image;
    v.has = bool(image);
    return v;
}

// Numbers are compared exactly, without a tolerance, and images by identity: an equal picture in
// another UIImage object counts as a change. The has flag tells no colour at all from a colour
// whose components are all 0.
bool sameValue(CAMotionProperty property, const CAMotionValue& a, const CAMotionValue& b)
{
    if (property == CAMotionProperty::Contents)
        return a.image == b.image;
    return a.has == b.has && a.v == b.v;
}

// A pattern cannot be carried by the four components of a motion value, so the colour setters
// record no motion when either the old or the new colour is one.
bool isPattern(const std::optional<CGColor>& color) { return color && color->pattern; }

} // namespace

CALayer::~CALayer()
{
    // The registry is given a bare pointer to the layer, so the entry must go before the layer
    // does. The rule throughout is that a layer is registered while _motions is not empty, and
    // whatever empties the list also removes the entry.
    if (!_motions.empty())
        CAMotionRegistry::remove(this);
}

double CALayer::clockNow() { return VirtualClock::shared().now(); }

CAMotionValue CALayer::colorValue(const std::optional<CGColor>& color)
{
    CAMotionValue v;
    v.has = bool(color);
    if (color) {
        auto c = color->rgba();
        v.v = { c[0], c[1], c[2], c[3], 0, 0 };
    }
    return v;
}

std::optional<CGColor> CALayer::colorFrom(const CAMotionValue& value)
{
    if (!value.has)
        return std::nullopt;
    return CGColor::rgb(value.v[0], value.v[1], value.v[2], value.v[3]);
}

// Reads the value as last set, whatever is moving. ViewAlpha and ViewBackgroundColor live in the
// view and not in the layer; a layer without a view answers alpha 1 and no colour.
CAMotionValue CALayer::modelValue(CAMotionProperty property) const
{
    switch (property) {
    case CAMotionProperty::Bounds:
        return rectValue(_bounds);
    case CAMotionProperty::Position:
        return pointValue(_position);
    case CAMotionProperty::Transform:
        return transformValue(_transform);
    case CAMotionProperty::Opacity:
        return scalar(_opacity);
    case CAMotionProperty::ViewAlpha:
        return scalar(_view ? _view->_alpha : 1);
    case CAMotionProperty::BackgroundColor:
        return colorValue(_backgroundColor);
    case CAMotionProperty::ViewBackgroundColor:
        return colorValue(_view && _view->_backgroundColor ? std::optional<CGColor>(_view->_backgroundColor->CGColor()) : std::nullopt);
    case CAMotionProperty::CornerRadius:
        return scalar(_cornerRadius);
    case CAMotionProperty::BorderWidth:
        return scalar(_borderWidth);
    case CAMotionProperty::BorderColor:
        return colorValue(_borderColor);
    case CAMotionProperty::ShadowColor:
        return colorValue(_shadowColor);
    case CAMotionProperty::ShadowOpacity:
        return scalar(_shadowOpacity);
    case CAMotionProperty::ShadowOffset:
        return pointValue({ _shadowOffset.width, _shadowOffset.height });
    case CAMotionProperty::ShadowRadius:
        return scalar(_shadowRadius);
    case CAMotionProperty::Contents:
        return imageValue(_contents);
    }
    return {};
}

// The first match is enough because recordMotion keeps at most one motion for each property. The
// pointer goes into _motions, so it does not outlive the next change to that list.
const CAMotion* CALayer::motionOf(CAMotionProperty property) const
{
    for (auto& motion : _motions)
        if (motion.property == property)
            return &motion;
    return nullptr;
}

CAMotionValue CALayer::presentationValue(CAMotionProperty property) const
{
    CAMotionValue model = modelValue(property);
    const CAMotion* motion = motionOf(property);
    if (!motion)
        return model;
    auto progress = motion->progressAt(clockNow());
    if (!progress)
        return model;
    // A motion stores only its start; the target is the model value as it is now. If the model is
    // set outside an animation context while the motion runs, the motion stays and heads for the
    // new value.
    CAMotionValue value = CAMotionInterpolate(property, motion->from, model, *progress);
    if (property == CAMotionProperty::Contents) {
        // The fading image and how far the new one has come in.
        value.image = model.image;
        value.v[0] = *progress;
    }
    return value;
}

// Must be called before the caller stores the new value: both the check for an unchanged value and
// the starting point read the old model. Called afterwards, it would find nothing to animate.
void CALayer::recordMotion(CAMotionProperty property, const CAMotionValue& to)
{
    // Every property change comes through here: a host showing the kit draws a new frame.
    UIDisplaySetNeedsFrame();
    // Without an animation context the change is immediate and no motion is made.
    const CAMotionContext* context = CAMotionContext::forLayer(*this);
    if (!context)
        return;
    auto current = std::find_if(_motions.begin(), _motions.end(), [property](auto& m) { return m.property == property; });
    bool moving = current != _motions.end() && current->progressAt(clockNow());
    // An unchanged value needs no motion, unless one is still running for the property; then the
    // new context takes over from it. A motion that has ended but was not yet cleared away gives
    // no progress and does not count as running.
    if (!moving && sameValue(property, modelValue(property), to))
        return;
    // Without BeginFromCurrentState a new motion starts where the model was (a motion under way
    // jumps to its end first), as the platform's view animations did before they became additive.
    CAMotionValue from = context->beginsFromCurrentState ? presentationValue(property) : modelValue(property);
    // The old motion may go only now, since presentationValue has just read it for the starting
    // point. Take an opacity on its way from 1 to 0 and showing 0.5 when it is set back to 1: the
    // new motion starts at 0.5 when it begins from the current state, and at 0 otherwise.
    if (current != _motions.end())
        _motions.erase(current);
    _motions.push_back({ property, std::move(from), context->timing });
    CAMotionRegistry::add(this);
}

// More than a question: it drops the motions that are over at the given time and takes the layer
// off the registry when none is left. Do not call it while holding a pointer from motionOf.
bool CALayer::hasMotionAt(double now)
{
    std::erase_if(_motions, [now](const CAMotion& m) { return !m.progressAt(now); });
    if (_motions.empty())
        CAMotionRegistry::remove(this);
    return !_motions.empty();
}

// The latest end on the clock's scale, or 0 when no motion has a timing. A motion begun at 5 that
// lasts 0.3 ends at 5.3; one whose timing is not committed yet has no fixed end and counts as
// ending now.
double CALayer::motionsEnd() const
{
    double end = 0;
    for (auto& m : _motions)
        if (m.timing)
            end = std::max(end, m.timing->committed ? m.timing->begin + m.timing->duration : clockNow());
    return end;
}

// Dropping the motions is enough to show the end state, as the model values are final from the
// moment they are set. The whole tree of sublayers is covered, including those below a layer that
// has no motions itself.
void CALayer::endMotions()
{
    if (!_motions.empty()) {
        _motions.clear();
        CAMotionRegistry::remove(this);
    }
    for (auto& sublayer : _sublayers)
        sublayer->endMotions();
}

std::shared_ptr<CALayer> CALayer::presentationLayer() const
{
    // The fields are written directly and not through the setters, which would record motions on
    // the copy and ask for a new frame.
    auto copy = CALayer::layer();
    auto rect = [](const CAMotionValue& v) { return CGRectMake(v.v[0], v.v[1], v.v[2], v.v[3]); };
    copy->_bounds = rect(presentationValue(CAMotionProperty::Bounds));
    auto position = presentationValue(CAMotionProperty::Position);
    copy->_position = { position.v[0], position.v[1] };
    copy->_anchorPoint = _anchorPoint;
    auto t = presentationValue(CAMotionProperty::Transform).v;
    copy->_transform = { t[0], t[1], t[2], t[3], t[4], t[5] };
    // Rebuilt from the affine transform showing now, so whatever part of a 3D transform is not
    // affine does not reach the copy.
    copy->_transform3D = CATransform3DMakeAffineTransform(copy->_transform);
    copy->_zPosition = _zPosition;
    copy->_opacity = float(presentationValue(CAMotionProperty::Opacity).v[0]);
    copy->_backgroundColor = colorFrom(presentationValue(CAMotionProperty::BackgroundColor));
    if (_view) {
        // The view's share is folded into the copy: layer opacity 0.5 under a view alpha of 0.5
        // gives 0.25. A background colour of the view takes precedence over the layer's own, and a
        // hidden view makes the copy hidden.
        copy->_opacity *= float(presentationValue(CAMotionProperty::ViewAlpha).v[0]);
        if (_view->_backgroundColor)
            copy->_backgroundColor = colorFrom(presentationValue(CAMotionProperty::ViewBackgroundColor));
    }
    copy->_hidden = _view ? _hidden || _view->isHidden() : _hidden;
    copy->_cornerRadius = presentationValue(CAMotionProperty::CornerRadius).v[0];
    copy->_masksToBounds = _masksToBounds;
    copy->_borderWidth = presentationValue(CAMotionProperty::BorderWidth).v[0];
    copy->_borderColor = colorFrom(presentationValue(CAMotionProperty::BorderColor));
    copy->_shadowColor = colorFrom(presentationValue(CAMotionProperty::ShadowColor));
    copy->_shadowOpacity = float(presentationValue(CAMotionProperty::ShadowOpacity).v[0]);
    auto offset = presentationValue(CAMotionProperty::ShadowOffset);
    copy->_shadowOffset = { offset.v[0], offset.v[1] };
    copy->_shadowRadius = presentationValue(CAMotionProperty::ShadowRadius).v[0];
    copy->_contents = _contents;
    copy->_contentsGravity = _contentsGravity;
    copy->_contentsScale = _contentsScale;
    copy->_values = _values;
    return copy;
}

// Drawn values.

CGRect CALayer::drawnBounds() const
{
    if (!drawnMoving())
        return _bounds;
    auto v = presentationValue(CAMotionProperty::Bounds).v;
    return CGRectMake(v[0], v[1], v[2], v[3]);
}

// The same steps as transformToSuperlayer, fed with the values showing now. Keep the two in step,
// or a layer would jump at the start and end of a motion.
CGAffineTransform CALayer::drawnTransformToSuperlayer() const
{
    if (!drawnMoving())
        return transformToSuperlayer();
    CGRect bounds = drawnBounds();
    auto p = presentationValue(CAMotionProperty::Position).v;
    auto m = presentationValue(CAMotionProperty::Transform).v;
    CGFloat w = bounds.size.width, h = bounds.size.height;
    CGAffineTransform t = CGAffineTransformMakeTranslation(-bounds.origin.x - _anchorPoint.x * w, -bounds.origin.y - _anchorPoint.y * h);
    t = CGAffineTransformConcat(t, CGAffineTransform { m[0], m[1], m[2], m[3], m[4], m[5] });
    return CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(p[0], p[1]));
}

float CALayer::drawnOpacity() const { return drawnMoving() ? float(presentationValue(CAMotionProperty::Opacity).v[0]) : _opacity; }
CGFloat CALayer::drawnCornerRadius() const { return drawnMoving() ? presentationValue(CAMotionProperty::CornerRadius).v[0] : _cornerRadius; }
CGFloat CALayer::drawnBorderWidth() const { return drawnMoving() ? presentationValue(CAMotionProperty::BorderWidth).v[0] : _borderWidth; }
std::optional<CGColor> CALayer::drawnBorderColor() const
{
    // The motion is checked for, and not just drawnMoving(), because a trip through colorFrom
    // always gives a plain RGB colour. A pattern border would lose its pattern whenever some other
    // property moved. The background and shadow colours follow the same rule.
    return drawnMoving() && motionOf(CAMotionProperty::BorderColor) ? colorFrom(presentationValue(CAMotionProperty::BorderColor)) : _borderColor;
}
std::optional<CGColor> CALayer::drawnBackgroundColor() const
{
    return drawnMoving() && motionOf(CAMotionProperty::BackgroundColor) ? colorFrom(presentationValue(CAMotionProperty::BackgroundColor))
                                                                         : _backgroundColor;
}
std::optional<CGColor> CALayer::drawnShadowColor() const
{
    return drawnMoving() && motionOf(CAMotionProperty::ShadowColor) ? colorFrom(presentationValue(CAMotionProperty::ShadowColor)) : _shadowColor;
}
float CALayer::drawnShadowOpacity() const
{
    return drawnMoving() ? float(presentationValue(CAMotionProperty::ShadowOpacity).v[0]) : _shadowOpacity;
}
CGSize CALayer::drawnShadowOffset() const
{
    if (!drawnMoving())
        return _shadowOffset;
    auto v = presentationValue(CAMotionProperty::ShadowOffset).v;
    return { v[0], v[1] };
}
CGFloat CALayer::drawnShadowRadius() const { return drawnMoving() ? presentationValue(CAMotionProperty::ShadowRadius).v[0] : _shadowRadius; }

// Setters: each records its motion first, then sets the model value.

void CALayer::setBounds(CGRect bounds)
{
    recordMotion(CAMotionProperty::Bounds, rectValue(bounds));
    CGSize old = _bounds.size;
    _bounds = bounds;
    // The view is told after _bounds is stored, so it already finds the new size there and gets
    // the old one as argument. A change of the origin alone, as in scrolling, does not call it.
    if (_view && old != bounds.size)
        _view->boundsSizeDidChange(old);
}

void CALayer::setPosition(CGPoint position)
{
    recordMotion(CAMotionProperty::Position, pointValue(position));
    _position = position;
}

// The position stays put, so the frame shifts: on a layer 100 wide, going from 0.5 to 0 across
// moves the frame 50 to the right.
void CALayer::setAnchorPoint(CGPoint anchorPoint) { _anchorPoint = anchorPoint; }

void CALayer::setAffineTransform(const CGAffineTransform& transform)
{
    recordMotion(CAMotionProperty::Transform, transformValue(transform));
    _transform = transform;
    // Both forms of the transform are set together here and in setTransform. Layout and drawing
    // use the affine one, so setting only one of them would let the two drift apart.
    _transform3D = CATransform3DMakeAffineTransform(transform);
}

void CALayer::setTransform(const CATransform3D& transform)
{
    // Only the affine part can move; the full 3D matrix is stored at once.
    recordMotion(CAMotionProperty::Transform, transformValue(CATransform3DGetAffineTransform(transform)));
    _transform3D = transform;
    _transform = CATransform3DGetAffineTransform(transform);
}

void CALayer::setCornerRadius(CGFloat radius)
{
    recordMotion(CAMotionProperty::CornerRadius, scalar(radius));
    _cornerRadius = radius;
}

void CALayer::setBorderWidth(CGFloat width)
{
    recordMotion(CAMotionProperty::BorderWidth, scalar(width));
    _borderWidth = width;
}

void CALayer::setBorderColor(std::optional<CGColor> color)
{
    if (!isPattern(color) && !isPattern(_borderColor))
        recordMotion(CAMotionProperty::BorderColor, colorValue(color));
    _borderColor = std::move(color);
}

void CALayer::setBackgroundColor(std::optional<CGColor> color)
{
    if (!isPattern(color) && !isPattern(_backgroundColor))
        recordMotion(CAMotionProperty::BackgroundColor, colorValue(color));
    _backgroundColor = std::move(color);
}

void CALayer::setOpacity(float opacity)
{
    recordMotion(CAMotionProperty::Opacity, scalar(opacity));
    _opacity = opacity;
}

void CALayer::setShadowColor(std::optional<CGColor> color)
{
    if (!isPattern(color) && !isPattern(_shadowColor))
        recordMotion(CAMotionProperty::ShadowColor, colorValue(color));
    _shadowColor = std::move(color);
}

void CALayer::setShadowOffset(CGSize offset)
{
    recordMotion(CAMotionProperty::ShadowOffset, pointValue({ offset.width, offset.height }));
    _shadowOffset = offset;
}

void CALayer::setShadowOpacity(float opacity)
{
    recordMotion(CAMotionProperty::ShadowOpacity, scalar(opacity));
    _shadowOpacity = opacity;
}

void CALayer::setShadowRadius(CGFloat radius)
{
    recordMotion(CAMotionProperty::ShadowRadius, scalar(radius));
    _shadowRadius = radius;
}

void CALayer::setContents(std::shared_ptr<UIImage> image)
{
    recordMotion(CAMotionProperty::Contents, imageValue(image));
    _contents = std::move(image);
}

void CALayer::addAnimation(std::shared_ptr<CAAnimation> animation, const std::string& key)
{
    if (!animation)
        return;
    _animations[key] = animation;
    // Adding under a key already in use replaces both the animation and its start time.
    _animationBegins[key] = VirtualClock::shared().now();
    // A property animation leaves the record once it has run its course on the UI clock; one that
    // repeats for ever stays until removed.
    if (auto basic = std::dynamic_pointer_cast<CABasicAnimation>(animation); basic && !std::isinf(basic->repeatCount())) {
        // A repeat count of 0 still means one run: 0.3 seconds with count 0 lasts 0.3, and with
        // count 3 lasts 0.9.
        double seconds = basic->duration() * std::max(1.0f, basic->repeatCount());
        // The clock's block holds weak references, so waiting for the end does not keep a removed
        // layer or a replaced animation alive. shared_from_this() needs a layer that is owned by a
        // shared_ptr.
        std::weak_ptr<CALayer> weakLayer = std::static_pointer_cast<CALayer>(shared_from_this());
        std::weak_ptr<CAAnimation> weakAnimation = animation;
        VirtualClock::shared().after(seconds, [weakLayer, weakAnimation, key] {
            auto layer = weakLayer.lock();
            auto running = weakAnimation.lock();
            // The key may have been given to another animation meanwhile; comparing the objects
            // keeps the old one's timer from removing the new one.
            if (layer && running && layer->animationForKey(key) == running)
                layer->removeAnimationForKey(key);
        });
    }
}

namespace {

// The eased fraction of the timing function at fraction t of the duration: the cubic curve from
// (0, 0) to (1, 1) with the function's two control points, solved for x = t.
double eased(const std::shared_ptr<CAMediaTimingFunction>& function, double t)
{
    // An animation without a timing function runs linearly.
    std::string name = function ? function->name() : kCAMediaTimingFunctionLinear;
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
    if (name == kCAMediaTimingFunctionEaseIn)
        x1 = 0.42, y1 = 0, x2 = 1, y2 = 1;
    else if (name == kCAMediaTimingFunctionEaseOut)
        x1 = 0, y1 = 0, x2 = 0.58, y2 = 1;
    else if (name == kCAMediaTimingFunctionEaseInEaseOut)
        x1 = 0.42, y1 = 0, x2 = 0.58, y2 = 1;
    else
        return t;
    auto bezier = [](double a, double b, double u) { return 3 * a * u * (1 - u) * (1 - u) + 3 * b * u * u * (1 - u) + u * u * u; };
    // Bisection finds the curve parameter u whose x is t, which works because x only rises between
    // 0 and 1 for these control points. Forty halvings leave an error of about 1e-12. For ease-in
    // at t = 0.5, u comes to about 0.374 and the result to about 0.315.
    double lo = 0, hi = 1, u = t;
    for (int i = 0; i < 40; ++i) {
        u = (lo + hi) / 2;
        if (bezier(x1, x2, u) < t)
            lo = u;
        else
            hi = u;
    }
    return bezier(y1, y2, u);
}

} // namespace

void CALayer::drawInContext(CGContext&) const
{
    if (_view)
        _view->drawRect(_view->bounds());
}

void CALayer::setNeedsDisplay()
{
    UIDisplaySetNeedsFrame();
    if (_view)
        _view->setNeedsDisplay();
}

Value CALayer::valueForKey(const std::string& key) const
{
    auto it = _values.find(key);
    // A value stored by key hides whatever Object would answer for the same key.
    return it == _values.end() ? Object::valueForKey(key) : it->second;
}

void CALayer::setValueForKey(const Value& value, const std::string& key) { _values[key] = value; }

double CALayer::presentationValueForKey(const std::string& key) const
{
    double now = VirtualClock::shared().now();
    for (auto& [name, animation] : _animations) {
        auto basic = std::dynamic_pointer_cast<CABasicAnimation>(animation);
        // An animation counts only if it moves this key path and has both ends and a positive
        // duration, which also keeps the division below from dividing by 0.
        if (!basic || basic->keyPath() != key || !basic->fromValue() || !basic->toValue() || basic->duration() <= 0)
            continue;
        auto begin = _animationBegins.find(name);
        double t = begin == _animationBegins.end() ? 1 : (now - begin->second) / basic->duration();
        if (t < 0 || t >= 1)
            continue;
        // The first animation under way decides. From 0 to 10 over 2 seconds, linear, 1 second
        // after the start gives t = 0.5 and the value 5. Before the start, or from t = 1 on, the
        // loop passes it over and the stored value answers.
        return *basic->fromValue() + (*basic->toValue() - *basic->fromValue()) * eased(basic->timingFunction(), t);
    }
    return valueForKey(key).doubleValue();
}

std::shared_ptr<CAAnimation> CALayer::animationForKey(const std::string& key) const
{
    auto it = _animations.find(key);
    return it == _animations.end() ? nullptr : it->second;
}

std::vector<std::string> CALayer::animationKeys() const
{
    std::vector<std::string> keys;
    for (auto& [key, animation] : _animations)
        keys.push_back(key);
    return keys;
}

CGAffineTransform CALayer::transformToSuperlayer() const
{
    CGFloat w = _bounds.size.width, h = _bounds.size.height;
    // Moves the anchor point to the origin, so that the transform turns and scales about it, and
    // then carries it to the position. With bounds 100 by 40, anchor 0.5, 0.5, no transform and
    // position 60, 40, the corner 0, 0 goes to -50, -20 and ends at 10, 20.
    CGAffineTransform t = CGAffineTransformMakeTranslation(-_bounds.origin.x - _anchorPoint.x * w, -_bounds.origin.y - _anchorPoint.y * h);
    t = CGAffineTransformConcat(t, _transform);
    return CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(_position.x, _position.y));
}

CGRect CALayer::frame() const
{
    CGFloat w = _bounds.size.width, h = _bounds.size.height;
    // The bounds origin is left out on purpose of geometry: it shifts the content inside the
    // layer, not the layer in its parent. Under a transform the result is the box around the
    // transformed rectangle.
    CGRect local = CGRectMake(-_anchorPoint.x * w, -_anchorPoint.y * h, w, h);
    CGRect r = CGAffineTransformIsIdentity(_transform) ? local : CGRectApplyAffineTransform(local, _transform);
    r.origin.x += _position.x;
    r.origin.y += _position.y;
    return r;
}

void CALayer::setFrame(CGRect frame)
{
    frame = CGRectStandardize(frame);
    if (!CGAffineTransformIsIdentity(_transform)) {
        // With a transform the platform's result is undefined; keep the size, move the position.
        CGRect current = this->frame();
        setPosition({ _position.x + frame.origin.x - current.origin.x, _position.y + frame.origin.y - current.origin.y });
        return;
    }
    // The inverse of frame() for a layer without a transform: frame 10, 20, 100, 40 with anchor
    // 0.5, 0.5 gives position 60, 40. The bounds keep their origin, so a scrolled layer stays
    // scrolled.
    setPosition({ frame.origin.x + _anchorPoint.x * frame.size.width, frame.origin.y + _anchorPoint.y * frame.size.height });
    setBounds({ _bounds.origin, frame.size });
}

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) { insertSublayer(layer, _sublayers.size()); }

void CALayer::insertSublayer(const std::shared_ptr<CALayer>& layer, size_t index)
{
    if (!layer || layer.get() == this)
        return;
    auto keep = layer;
    layer->removeFromSuperlayer();
    layer->_superlayer = this;
    UIDisplaySetNeedsFrame();
    // The index is limited only here because the removal above may have shortened this very list.
    // Adding the first of three sublayers again passes index 3, finds two left and puts it at the
    // end.
    _sublayers.insert(_sublayers.begin() + std::min(index, _sublayers.size()), keep);
}

void CALayer::removeFromSuperlayer()
{
    if (!_superlayer)
        return;
    auto& siblings = _superlayer->_sublayers;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](auto& l) { return l.get() == this; }), siblings.end());
    _superlayer = nullptr;
    UIDisplaySetNeedsFrame();
}

static CGRect gravityRect(const std::string& gravity, CGSize imageSize, CGRect bounds)
{
    if (gravity == kCAGravityResize || imageSize.width <= 0 || imageSize.height <= 0)
        return bounds;
    if (gravity == kCAGravityCenter)
        return CGRectMake(CGRectGetMidX(bounds) - imageSize.width / 2, CGRectGetMidY(bounds) - imageSize.height / 2, imageSize.width,
            imageSize.height);
    // An image of 100 by 50 in bounds of 200 by 200 has factors 2 and 4: aspect fill takes 4 and
    // covers 400 by 200, while any other gravity left here takes 2 and fits 200 by 100. Both are
    // centred.
    CGFloat sx = bounds.size.width / imageSize.width, sy = bounds.size.height / imageSize.height;
    CGFloat s = gravity == kCAGravityResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
    CGSize fitted { imageSize.width * s, imageSize.height * s };
    return CGRectMake(CGRectGetMidX(bounds) - fitted.width / 2, CGRectGetMidY(bounds) - fitted.height / 2, fitted.width, fitted.height);
}

void CALayer::drawContentsAndSublayers(CGContext& context) const
{
    CGRect bounds = drawnBounds();
    auto drawContents = [&](const std::shared_ptr<UIImage>& image) {
        CGSize size = image->size();
        // Turns the image's size from its own scale to the layer's: 50 points at image scale 2
        // become 100 at contents scale 1. A contents scale of 0 or less counts as 1.
        CGFloat scaleFix = image->scale() / (_contentsScale > 0 ? _contentsScale : 1);
        size.width *= scaleFix;
        size.height *= scaleFix;
        image->drawInRect(context, gravityRect(_contentsGravity, size, bounds));
    };
    const CAMotion* fade = drawnMoving() ? motionOf(CAMotionProperty::Contents) : nullptr;
    auto progress = fade ? fade->progressAt(clockNow()) : std::nullopt;
    if (progress && (fade->from.image || _contents)) {
        // New contents come in over the old ones.
        context.saveGState();
        if (_masksToBounds)
            context.clipToRect(bounds);
        if (fade->from.image) {
            // At progress 0.25 the old image is drawn at alpha 0.75 and the new one over it at
            // 0.25. Either may be missing, so contents can also fade in from nothing or out to
            // nothing.
            context.setAlpha(1 - *progress);
            drawContents(fade->from.image);
        }
        if (_contents) {
            context.setAlpha(*progress);
            drawContents(_contents);
        }
        context.restoreGState();
    } else if (_contents) {
        context.saveGState();
        if (_masksToBounds)
            context.clipToRect(bounds);
        drawContents(_contents);
        context.restoreGState();
    }
    for (auto& sublayer : _sublayers)
        sublayer->renderInContext(context);
}

void CALayer::renderInContext(CGContext& context) const
{
    float opacity = drawnOpacity();
    if (_hidden || opacity <= 0)
        return;
    context.saveGState();
    context.concatCTM(drawnTransformToSuperlayer());
    if (opacity < 1) {
        context.setAlpha(opacity);
        // The group is composed as a whole and then faded once by the alpha set before it. Without
        // it each overlapping part would fade by itself and show those beneath it.
        context.beginTransparencyLayer();
    }
    CGRect bounds = drawnBounds();
    if (auto background = drawnBackgroundColor()) {
        context.setFillColorWithColor(*background);
        context.fillRect(bounds);
    }
    // The order sets what covers what: background, the view's own drawing, contents, sublayers,
    // and the border last, over them all.
    drawInContext(context);
    drawContentsAndSublayers(context);
    CGFloat borderWidth = drawnBorderWidth();
    if (auto border = drawnBorderColor(); borderWidth > 0 && border) {
        context.setStrokeColorWithColor(*border);
        // A stroke lies half on each side of its path, so a border of width 4 is inset by 2 and
        // stays wholly inside the bounds.
        context.strokeRectWithWidth(CGRectInset(bounds, borderWidth / 2, borderWidth / 2), borderWidth);
    }
    if (opacity < 1)
        context.endTransparencyLayer();
    context.restoreGState();
}
