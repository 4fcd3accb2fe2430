#include "Platform/UIKit/CAMotion.h"

#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIDisplayUpdates.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace {

// The cubic curve from (0, 0) to (1, 1) with control points (x1, y1) and (x2, y2), solved for x.
double bezier(double x1, double y1, double x2, double y2, double x)
{
    auto at = [](double a, double b, double u) { return 3 * a * u * (1 - u) * (1 - u) + 3 * b * u * u * (1 - u) + u * u * u; };
    double lo = 0, hi = 1, u = x;
    for (int i = 0; i < 40; ++i) {
        u = (lo + hi) / 2;
        if (at(x1, x2, u) < x)
            lo = u;
        else
            hi = u;
    }
    return at(y1, y2, u);
}

// A damped spring that comes to rest (within a thousandth) at the end of the motion.
double spring(double damping, double velocity, double t)
{
    double zeta = std::clamp(damping, 0.05, 1.0);
    double omega = std::log(1000.0) / zeta;
    if (zeta >= 1)
        return 1 - (1 + (omega - velocity) * t) * std::exp(-omega * t);
    double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1
        - std::exp(-zeta * omega * t) * (std::cos(damped * t) + (zeta * omega - velocity) / damped * std::sin(damped * t));
}

} // namespace

double CAMotionCurve::progress(double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    switch (kind) {
    case Linear:
        return t;
    case EaseIn:
        return bezier(0.42, 0, 1, 1, t);
    case EaseOut:
        return bezier(0, 0, 0.58, 1, t);
    case EaseInOut:
        return bezier(0.42, 0, 0.58, 1, t);
    case Keyboard:
        // The keyboard's own curve: quick to leave, long to settle.
        return bezier(0.1, 0.76, 0.25, 1, t);
    case Spring:
        return spring(damping, velocity, t);
    }
    return t;
}

std::optional<double> CAMotion::progressAt(double now) const
{
    if (!timing || !timing->committed)
        return 0.0;
    // A motion of no time is over at once, delay or not.
    if (timing->duration <= 0)
        return std::nullopt;
    double elapsed = now - timing->begin;
    if (elapsed < 0)
        return 0.0; // during its delay a motion shows where it starts, as the platform fills back
    if (elapsed >= timing->duration)
        return std::nullopt;
    return timing->curve.progress(elapsed / timing->duration);
}

namespace {

struct Parts {
    double tx, ty, sx, sy, shear, angle;
};

Parts decompose(const CGAffineTransform& m)
{
    Parts p {};
    p.tx = m.tx;
    p.ty = m.ty;
    double r0x = m.a, r0y = m.b, r1x = m.c, r1y = m.d;
    p.sx = std::hypot(r0x, r0y);
    if (p.sx > 0) {
        r0x /= p.sx;
        r0y /= p.sx;
    }
    p.shear = r0x * r1x + r0y * r1y;
    r1x -= p.shear * r0x;
    r1y -= p.shear * r0y;
    p.sy = std::hypot(r1x, r1y);
    if (p.sy > 0)
        p.shear /= p.sy;
    // A mirror becomes a negative x scale.
    if (r0x * r1y - r0y * r1x < 0) {
        r0x = -r0x;
        r0y = -r0y;
        p.sx = -p.sx;
    }
    p.angle = std::atan2(r0y, r0x);
    return p;
}

CGAffineTransform recompose(const Parts& p)
{
    double c = std::cos(p.angle), s = std::sin(p.angle);
    CGAffineTransform m;
    m.a = p.sx * c;
    m.b = p.sx * s;
    m.c = p.sy * (-s + p.shear * c);
    m.d = p.sy * (c + p.shear * s);
    m.tx = p.tx;
    m.ty = p.ty;
    return m;
}

} // namespace

CGAffineTransform CAMotionInterpolateTransform(const CGAffineTransform& from, const CGAffineTransform& to, double t)
{
    Parts a = decompose(from), b = decompose(to);
    // The shorter way round.
    if (a.angle - b.angle > M_PI)
        a.angle -= 2 * M_PI;
    else if (b.angle - a.angle > M_PI)
        b.angle -= 2 * M_PI;
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return recompose({ mix(a.tx, b.tx), mix(a.ty, b.ty), mix(a.sx, b.sx), mix(a.sy, b.sy), mix(a.shear, b.shear), mix(a.angle, b.angle) });
}

CAMotionValue CAMotionInterpolate(CAMotionProperty property, const CAMotionValue& from, const CAMotionValue& to, double t)
{
    CAMotionValue out = to;
    switch (property) {
    case CAMotionProperty::Transform: {
        CGAffineTransform a { from.v[0], from.v[1], from.v[2], from.v[3], from.v[4], from.v[5] };
        CGAffineTransform b { to.v[0], to.v[1], to.v[2], to.v[3], to.v[4], to.v[5] };
        CGAffineTransform m = CAMotionInterpolateTransform(a, b, t);
        out.v = { m.a, m.b, m.c, m.d, m.tx, m.ty };
        return out;
    }
    case CAMotionProperty::Contents:
        // Contents cross-fade: the drawing reads the old image and the progress.
        out.image = to.image;
        return out;
    case CAMotionProperty::BackgroundColor:
    case CAMotionProperty::ViewBackgroundColor:
    case CAMotionProperty::BorderColor:
    case CAMotionProperty::ShadowColor: {
        // An absent colour is clear, of the other end's hue.
        CAMotionValue a = from, b = to;
        if (!a.has)
            a.v = { b.v[0], b.v[1], b.v[2], 0, 0, 0 };
        if (!b.has)
            b.v = { a.v[0], a.v[1], a.v[2], 0, 0, 0 };
        out.has = from.has || to.has;
        for (size_t i = 0; i < 4; ++i)
            out.v[i] = a.v[i] + (b.v[i] - a.v[i]) * t;
        return out;
    }
    default:
        for (size_t i = 0; i < out.v.size(); ++i)
            out.v[i] = from.v[i] + (to.v[i] - from.v[i]) * t;
        return out;
    }
}

// Contexts.

namespace {
std::vector<CAMotionContext>& contexts()
{
    static std::vector<CAMotionContext> stack;
    return stack;
}
} // namespace

void CAMotionContext::push(CAMotionContext context)
{
    if (!context.timing)
        context.timing = std::make_shared<CAMotionTiming>();
    contexts().push_back(std::move(context));
}

void CAMotionContext::pop(double delay, double duration, CAMotionCurve curve, bool animates)
{
    if (contexts().empty())
        return;
    auto timing = contexts().back().timing;
    contexts().pop_back();
    timing->begin = CALayer::clockNow() + std::max(0.0, delay);
    timing->duration = animates ? std::max(0.0, duration) : 0;
    timing->curve = curve;
    timing->committed = true;
}

CAMotionContext* CAMotionContext::innermost() { return contexts().empty() ? nullptr : &contexts().back(); }

const CAMotionContext* CAMotionContext::forLayer(const CALayer& layer)
{
    // A view's layer moves in the innermost view animation; a free-standing layer in the innermost
    // explicit transaction. Neither moves inside a context that does not animate.
    Kind wanted = layer.delegateView() ? View : Transaction;
    auto& stack = contexts();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        // A transaction with actions disabled stills everything inside it.
        if (it->kind == Transaction && !it->animates)
            return nullptr;
        if (it->kind == wanted)
            return it->animates ? &*it : nullptr;
    }
    return nullptr;
}

// Registry.

namespace {
std::set<CALayer*>& moving()
{
    static std::set<CALayer*> layers;
    return layers;
}
} // namespace

void CAMotionRegistry::add(CALayer* layer)
{
    // A host showing the kit keeps drawing frames while anything moves.
    static std::once_flag registered;
    std::call_once(registered, [] { UIDisplayAddMotionSource([](double) { return CAMotionRegistry::anyInFlight(CALayer::clockNow()); }); });
    moving().insert(layer);
    UIDisplaySetNeedsFrame();
}
void CAMotionRegistry::remove(CALayer* layer) { moving().erase(layer); }

bool CAMotionRegistry::anyInFlight(double now)
{
    bool any = false;
    for (auto it = moving().begin(); it != moving().end();) {
        CALayer* layer = *it++;
        if (layer->hasMotionAt(now))
            any = true;
    }
    return any;
}

double CAMotionRegistry::lastEnd()
{
    double end = 0;
    for (CALayer* layer : moving())
        end = std::max(end, layer->motionsEnd());
    return end;
}
