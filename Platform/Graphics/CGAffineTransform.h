// CGAffineTransform: the platform's 2-D affine matrix (x' = a x + c y + tx, y' = b x + d y + ty)
// and its functions.
#pragma once

#include "Platform/Graphics/CGGeometry.h"

struct CGAffineTransform {
    // The defaults are the identity, which is what lets the empty braces of
    // CGAffineTransformIdentity stand for it.
    CGFloat a { 1 }, b { 0 }, c { 0 }, d { 1 }, tx { 0 }, ty { 0 };
    // Compares the six numbers exactly, so a matrix that returns to the identity only up to
    // rounding does not count as the identity.
    bool operator==(const CGAffineTransform&) const = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity {};

inline CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty)
{
    return { a, b, c, d, tx, ty };
}
inline CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) { return { 1, 0, 0, 1, tx, ty }; }
inline CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) { return { sx, 0, 0, sy, 0, 0 }; }
inline CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle)
{
    CGFloat s = std::sin(angle), c = std::cos(angle);
    // The angle is in radians and turns +x towards +y: a quarter turn takes (1, 0) to (0, 1), up
    // to rounding.
    return { c, s, -s, c, 0, 0 };
}
inline bool CGAffineTransformIsIdentity(const CGAffineTransform& t) { return t == CGAffineTransformIdentity; }
inline bool CGAffineTransformEqualToTransform(const CGAffineTransform& a, const CGAffineTransform& b) { return a == b; }

// t1 followed by t2.
inline CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2)
{
    // Order matters. Scaling by 2 and then moving by 10 takes x = 3 to 16; the other way round
    // gives 26, because t2 also scales t1's translation.
    return { t1.a * t2.a + t1.b * t2.c, t1.a * t2.b + t1.b * t2.d, t1.c * t2.a + t1.d * t2.c,
        t1.c * t2.b + t1.d * t2.d, t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty };
}
inline CGAffineTransform CGAffineTransformTranslate(const CGAffineTransform& t, CGFloat tx, CGFloat ty)
{
    // The new step goes first, so it acts in the coordinates that t maps from: moving by 5 on top
    // of a scale by 2 gives tx = 10. Scale and rotate below follow the same order.
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
inline CGAffineTransform CGAffineTransformScale(const CGAffineTransform& t, CGFloat sx, CGFloat sy)
{
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
inline CGAffineTransform CGAffineTransformRotate(const CGAffineTransform& t, CGFloat angle)
{
    return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}
// The inverse; a singular matrix is returned unchanged, as the platform does.
inline CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t)
{
    CGFloat det = t.a * t.d - t.b * t.c;
    // Guards the divisions below. Only an exact zero counts, and the caller gets no sign that the
    // result is not an inverse.
    if (det == 0)
        return t;
    // For a scale by 2 with tx = 10, det is 4, a becomes 2 / 4 = 0.5 and tx becomes -20 / 4 = -5,
    // so 16 goes back to 3.
    return { t.d / det, -t.b / det, -t.c / det, t.a / det, (t.c * t.ty - t.d * t.tx) / det,
        (t.b * t.tx - t.a * t.ty) / det };
}

inline CGPoint CGPointApplyAffineTransform(CGPoint p, const CGAffineTransform& t)
{
    return { t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty };
}
inline CGSize CGSizeApplyAffineTransform(CGSize s, const CGAffineTransform& t)
{
    // A size has no position, so tx and ty are left out; a flip gives a negative width or height.
    return { t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height };
}
// The bounding box of the transformed corners.
inline CGRect CGRectApplyAffineTransform(CGRect r, const CGAffineTransform& t)
{
    if (CGRectIsNull(r))
        return r;
    r = CGRectStandardize(r);
    CGPoint p[4] = { r.origin, { CGRectGetMaxX(r), r.origin.y }, { r.origin.x, CGRectGetMaxY(r) },
        { CGRectGetMaxX(r), CGRectGetMaxY(r) } };
    // Inverted infinities let the first corner set all four bounds. A 10 by 20 rectangle at the
    // origin, turned a quarter, spans x from -20 to 0 and y from 0 to 10.
    CGFloat x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (auto& q : p) {
        CGPoint m = CGPointApplyAffineTransform(q, t);
        x0 = std::min(x0, m.x);
        y0 = std::min(y0, m.y);
        x1 = std::max(x1, m.x);
        y1 = std::max(y1, m.y);
    }
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
