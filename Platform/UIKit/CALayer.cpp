#include "Platform/UIKit/CALayer.h"

#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIDisplayUpdates.h"
#include "Platform/UIKit/UIView.h"

#include <algorithm>
#include <cmath>

void CALayer::setBounds(CGRect bounds)
{
    CGSize old = _bounds.size;
    _bounds = bounds;
    UIDisplaySetNeedsFrame();
    if (_view && old != bounds.size)
        _view->boundsSizeDidChange(old);
}

void CALayer::setPosition(CGPoint position)
{
    _position = position;
    UIDisplaySetNeedsFrame();
}
void CALayer::setAnchorPoint(CGPoint anchorPoint)
{
    _anchorPoint = anchorPoint;
    UIDisplaySetNeedsFrame();
}
void CALayer::setAffineTransform(const CGAffineTransform& transform)
{
    _transform = transform;
    UIDisplaySetNeedsFrame();
    _transform3D = CATransform3DMakeAffineTransform(transform);
}

void CALayer::setTransform(const CATransform3D& transform)
{
    _transform3D = transform;
    _transform = CATransform3DGetAffineTransform(transform);
    UIDisplaySetNeedsFrame();
}

void CALayer::addAnimation(std::shared_ptr<CAAnimation> animation, const std::string& key)
{
    if (!animation)
        return;
    _animations[key] = animation;
    _animationBegins[key] = VirtualClock::shared().now();
    // A property animation leaves the record once it has run its course on the UI clock; one that
    // repeats for ever stays until removed.
    if (auto basic = std::dynamic_pointer_cast<CABasicAnimation>(animation); basic && !std::isinf(basic->repeatCount())) {
        double seconds = basic->duration() * std::max(1.0f, basic->repeatCount());
        std::weak_ptr<CALayer> weakLayer = std::static_pointer_cast<CALayer>(shared_from_this());
        std::weak_ptr<CAAnimation> weakAnimation = animation;
        VirtualClock::shared().after(seconds, [weakLayer, weakAnimation, key] {
            auto layer = weakLayer.lock();
            auto running = weakAnimation.lock();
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
    return it == _values.end() ? Object::valueForKey(key) : it->second;
}

void CALayer::setValueForKey(const Value& value, const std::string& key) { _values[key] = value; }

double CALayer::presentationValueForKey(const std::string& key) const
{
    double now = VirtualClock::shared().now();
    for (auto& [name, animation] : _animations) {
        auto basic = std::dynamic_pointer_cast<CABasicAnimation>(animation);
        if (!basic || basic->keyPath() != key || !basic->fromValue() || !basic->toValue() || basic->duration() <= 0)
            continue;
        auto begin = _animationBegins.find(name);
        double t = begin == _animationBegins.end() ? 1 : (now - begin->second) / basic->duration();
        if (t < 0 || t >= 1)
            continue;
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
    CGAffineTransform t = CGAffineTransformMakeTranslation(-_bounds.origin.x - _anchorPoint.x * w, -_bounds.origin.y - _anchorPoint.y * h);
    t = CGAffineTransformConcat(t, _transform);
    return CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(_position.x, _position.y));
}

CGRect CALayer::frame() const
{
    CGFloat w = _bounds.size.width, h = _bounds.size.height;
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
        _position.x += frame.origin.x - current.origin.x;
        _position.y += frame.origin.y - current.origin.y;
        return;
    }
    _position = { frame.origin.x + _anchorPoint.x * frame.size.width, frame.origin.y + _anchorPoint.y * frame.size.height };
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
    _sublayers.insert(_sublayers.begin() + std::min(index, _sublayers.size()), keep);
}

void CALayer::removeFromSuperlayer()
{
    if (!_superlayer)
        return;
    auto& siblings = _superlayer->_sublayers;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](auto& l) { return l.get() == this; }), siblings.end());
    _superlayer = nullptr;
}

static CGRect gravityRect(const std::string& gravity, CGSize imageSize, CGRect bounds)
{
    if (gravity == kCAGravityResize || imageSize.width <= 0 || imageSize.height <= 0)
        return bounds;
    if (gravity == kCAGravityCenter)
        return CGRectMake(CGRectGetMidX(bounds) - imageSize.width / 2, CGRectGetMidY(bounds) - imageSize.height / 2, imageSize.width,
            imageSize.height);
    CGFloat sx = bounds.size.width / imageSize.width, sy = bounds.size.height / imageSize.height;
    CGFloat s = gravity == kCAGravityResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
    CGSize fitted { imageSize.width * s, imageSize.height * s };
    return CGRectMake(CGRectGetMidX(bounds) - fitted.width / 2, CGRectGetMidY(bounds) - fitted.height / 2, fitted.width, fitted.height);
}

void CALayer::drawContentsAndSublayers(CGContext& context) const
{
    if (_contents) {
        CGSize size = _contents->size();
        CGFloat scaleFix = _contents->scale() / (_contentsScale > 0 ? _contentsScale : 1);
        size.width *= scaleFix;
        size.height *= scaleFix;
        context.saveGState();
        if (_masksToBounds)
            context.clipToRect(_bounds);
        _contents->drawInRect(context, gravityRect(_contentsGravity, size, _bounds));
        context.restoreGState();
    }
    for (auto& sublayer : _sublayers)
        sublayer->renderInContext(context);
}

void CALayer::renderInContext(CGContext& context) const
{
    if (_hidden || _opacity <= 0)
        return;
    context.saveGState();
    context.concatCTM(transformToSuperlayer());
    if (_opacity < 1) {
        context.setAlpha(_opacity);
        context.beginTransparencyLayer();
    }
    if (_backgroundColor) {
        context.setFillColorWithColor(*_backgroundColor);
        context.fillRect(_bounds);
    }
    drawInContext(context);
    drawContentsAndSublayers(context);
    if (_borderWidth > 0 && _borderColor) {
        context.setStrokeColorWithColor(*_borderColor);
        context.strokeRectWithWidth(CGRectInset(_bounds, _borderWidth / 2, _borderWidth / 2), _borderWidth);
    }
    if (_opacity < 1)
        context.endTransparencyLayer();
    context.restoreGState();
}
