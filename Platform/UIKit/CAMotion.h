// CAMotion: one layer property on its way from where it was to its model value, as the platform's
// implicit and block animations move it. The model value is final when it is set; the motion only
// says what is seen meanwhile (the presentation value): `from` until the motion begins (after its
// delay), then the curve's progress towards the model value, and the model value once it ends.
//
// Motions are recorded by the setters of CALayer (and of UIView for alpha and background colour)
// while an animation context is open: a view animation (block or begin/commit) for a view's layer,
// an explicit CATransaction with actions enabled for a free-standing layer. The timing of a context
// is shared by its motions and fixed when the context closes (a begin/commit block may set its
// duration after its changes). Time is the UI clock's (VirtualClock). Main thread only.
#pragma once

#include "Platform/Graphics/CGAffineTransform.h"
#include "Platform/Graphics/CGColor.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class UIImage;
class CALayer;

enum class CAMotionProperty {
    Bounds,
    Position,
    Transform,
    Opacity,
    ViewAlpha,
    BackgroundColor,
    ViewBackgroundColor,
    CornerRadius,
    BorderWidth,
    BorderColor,
    ShadowColor,
    ShadowOpacity,
    ShadowOffset,
    ShadowRadius,
    Contents,
};

// The curve of a motion: where it is (0 to 1, a spring may pass 1) at a fraction of its time.
struct CAMotionCurve {
    enum Kind { Linear, EaseIn, EaseOut, EaseInOut, Spring, Keyboard };
    Kind kind { EaseInOut };
    // Spring only: damping ratio (1 = no overshoot) and initial velocity (distance per duration).
    double damping { 1 };
    double velocity { 0 };

    double progress(double fraction) const;
};

// When a group of motions runs; shared by the motions of one animation context.
struct CAMotionTiming {
    double begin { 0 }; // UI clock time the motion starts, its delay included
    double duration { 0 };
    CAMotionCurve curve;
    bool committed { false }; // before its context closes, a motion shows where it starts
};

// A value of any animatable property: geometry in v, a colour in v as RGBA (absent: has = false),
// contents as the image that fades out.
struct CAMotionValue {
    std::array<double, 6> v {};
    bool has { true };
    std::shared_ptr<UIImage> image;
};

struct CAMotion {
    CAMotionProperty property { CAMotionProperty::Position };
    CAMotionValue from;
    std::shared_ptr<CAMotionTiming> timing;

    // The motion's progress at `now` (the curve applied); nullopt once it has ended.
    std::optional<double> progressAt(double now) const;
};

// Interpolation of values between `from` and `to` at progress p.
CAMotionValue CAMotionInterpolate(CAMotionProperty property, const CAMotionValue& from, const CAMotionValue& to, double p);
// Affine transforms move by their parts (translation, rotation, scale, shear), as the platform's do.
CGAffineTransform CAMotionInterpolateTransform(const CGAffineTransform& from, const CGAffineTransform& to, double p);

// The open animation contexts: view animations and explicit transactions push one each.
struct CAMotionContext {
    enum Kind { View, Transaction };
    Kind kind { View };
    bool animates { true }; // false inside performWithoutAnimation, a disabled transaction or zero time
    bool beginsFromCurrentState { false };
    std::shared_ptr<CAMotionTiming> timing;

    static void push(CAMotionContext context);
    // Closes the innermost context: its timing begins now plus `delay`.
    static void pop(double delay, double duration, CAMotionCurve curve, bool animates);
    static CAMotionContext* innermost();
    // The context a change of this layer animates in, or null.
    static const CAMotionContext* forLayer(const CALayer& layer);
};

// Layers with motions recorded: the display asks whether anything moves.
namespace CAMotionRegistry {
void add(CALayer* layer);
void remove(CALayer* layer);
// Whether any layer still has a motion under way at `now` (motions that ended are dropped).
bool anyInFlight(double now);
// The latest time any recorded motion ends (0 when none).
double lastEnd();
} // namespace CAMotionRegistry
