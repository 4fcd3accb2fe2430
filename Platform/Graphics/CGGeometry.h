// Plain geometry values of the drawing layer: points, sizes, rectangles and the usual
// rectangle functions, with the platform's semantics (a null rectangle for empty
// intersections, standardised negative sizes). Coordinates are CGFloat (double).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

using CGFloat = double;

struct CGPoint {
    CGFloat x { 0 };
    CGFloat y { 0 };
    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    CGFloat width { 0 };
    CGFloat height { 0 };
    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    // This compares the stored fields, so (10, 0, -4, 5) and (6, 0, 4, 5) differ here although
    // they cover the same area; CGRectEqualToRect treats them as equal.
    bool operator==(const CGRect&) const = default;
};

// CoreText's range of UTF-16 units; location and length in string indices.
struct CFRange {
    long location { 0 };
    long length { 0 };
    bool operator==(const CFRange&) const = default;
};
inline constexpr long kCFNotFound = -1;
inline CFRange CFRangeMake(long location, long length) { return { location, length }; }

inline constexpr CGPoint CGPointZero {};
inline constexpr CGSize CGSizeZero {};
inline constexpr CGRect CGRectZero {};
// The platform's null rectangle: what an empty intersection gives.
inline constexpr CGRect CGRectNull { { std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity() },
    { 0, 0 } };

inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return { x, y }; }
inline CGSize CGSizeMake(CGFloat width, CGFloat height) { return { width, height }; }
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) { return { { x, y }, { width, height } }; }

inline bool CGPointEqualToPoint(CGPoint a, CGPoint b) { return a == b; }
inline bool CGSizeEqualToSize(CGSize a, CGSize b) { return a == b; }
// One infinite origin coordinate, of either sign, is enough to make a rectangle null; the size is
// not looked at.
inline bool CGRectIsNull(CGRect r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }

// A rectangle with non-negative width and height covering the same area.
inline CGRect CGRectStandardize(CGRect r)
{
    if (CGRectIsNull(r))
        return r;
    if (r.size.width < 0) {
        // The origin has to move before the sign is flipped: x 10 with width -4 becomes x 6 with
        // width 4, and the right edge stays at 10.
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

// The edge getters standardise first, so min is never above max even for negative sizes. For
// CGRectNull they return infinity.
inline CGFloat CGRectGetMinX(CGRect r) { return CGRectStandardize(r).origin.x; }
inline CGFloat CGRectGetMinY(CGRect r) { return CGRectStandardize(r).origin.y; }
inline CGFloat CGRectGetMaxX(CGRect r) { r = CGRectStandardize(r); return r.origin.x + r.size.width; }
inline CGFloat CGRectGetMaxY(CGRect r) { r = CGRectStandardize(r); return r.origin.y + r.size.height; }
inline CGFloat CGRectGetMidX(CGRect r) { r = CGRectStandardize(r); return r.origin.x + r.size.width / 2; }
inline CGFloat CGRectGetMidY(CGRect r) { r = CGRectStandardize(r); return r.origin.y + r.size.height / 2; }
inline CGFloat CGRectGetWidth(CGRect r) { return std::fabs(r.size.width); }
inline CGFloat CGRectGetHeight(CGRect r) { return std::fabs(r.size.height); }

// A negative size is not empty, since it still covers an area once standardised; a zero in either
// dimension is enough to be empty.
inline bool CGRectIsEmpty(CGRect r) { return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0; }
inline bool CGRectIsInfinite(CGRect r)
{
    // An infinite rectangle needs a finite origin here, because an infinite origin already marks
    // the null rectangle.
    return std::isinf(r.size.width) && std::isinf(r.size.height) && !CGRectIsNull(r);
}
inline bool CGRectEqualToRect(CGRect a, CGRect b)
{
    // Null rectangles equal each other whatever their fields hold, and never equal a rectangle
    // that is not null.
    if (CGRectIsNull(a) || CGRectIsNull(b))
        return CGRectIsNull(a) && CGRectIsNull(b);
    return CGRectStandardize(a) == CGRectStandardize(b);
}

inline bool CGRectContainsPoint(CGRect r, CGPoint p)
{
    if (CGRectIsNull(r))
        return false;
    r = CGRectStandardize(r);
    // The minimum edges belong to the rectangle and the maximum edges do not. With x from 0 to 10,
    // a point at 0 is inside and one at 10 is outside, so neighbours sharing an edge don't both
    // claim a point, and an empty rectangle contains none.
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y
        && p.y < r.origin.y + r.size.height;
}

inline CGRect CGRectIntersection(CGRect a, CGRect b)
{
    if (CGRectIsNull(a) || CGRectIsNull(b))
        return CGRectNull;
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    CGFloat x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    CGFloat x1 = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b)), y1 = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b));
    // Only a real gap gives null. Spans 0 to 10 and 10 to 20 meet at x0 = x1 = 10 and yield a
    // rectangle of zero width, which is empty but keeps its position.
    if (x1 < x0 || y1 < y0)
        return CGRectNull;
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Testing for empty rather than null means that rectangles which merely share an edge or a corner
// do not count as intersecting.
inline bool CGRectIntersectsRect(CGRect a, CGRect b) { return !CGRectIsEmpty(CGRectIntersection(a, b)); }

inline bool CGRectContainsRect(CGRect outer, CGRect inner)
{
    if (CGRectIsNull(outer) || CGRectIsNull(inner))
        return false;
    // The inner rectangle is contained when clipping it to the outer one changes nothing. A
    // zero-width inner rectangle lying on the outer maximum edge therefore counts as contained,
    // although CGRectContainsPoint rejects points there.
    return CGRectEqualToRect(CGRectIntersection(outer, inner), CGRectStandardize(inner));
}

inline CGRect CGRectUnion(CGRect a, CGRect b)
{
    // Null is the neutral element, so a union can be accumulated starting from CGRectNull. An
    // empty rectangle that is not null still stretches the result: CGRectZero joined with (5, 5,
    // 1, 1) gives (0, 0, 6, 6).
    if (CGRectIsNull(a))
        return CGRectStandardize(b);
    if (CGRectIsNull(b))
        return CGRectStandardize(a);
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    CGFloat x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    CGFloat x1 = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b)), y1 = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Insets each side by dx or dy; a rectangle that would get a negative size becomes null.
inline CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy)
{
    if (CGRectIsNull(r))
        return r;
    r = CGRectStandardize(r);
    // Negative dx or dy moves the edges outwards and enlarges the rectangle.
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // The size was non-negative before the inset, so a negative one means the sides crossed. Width
    // 10 inset by 5 leaves a zero width at the centre and is kept; inset by 6 gives -2 and becomes
    // null.
    if (r.size.width < 0 || r.size.height < 0)
        return CGRectNull;
    return r;
}

inline CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy)
{
    // Null is returned unchanged; other results come back standardised, even when dx and dy are
    // zero.
    if (CGRectIsNull(r))
        return r;
    r = CGRectStandardize(r);
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

// The smallest rectangle with integral origin and size that contains r.
inline CGRect CGRectIntegral(CGRect r)
{
    // An empty rectangle loses both dimensions: (2.5, 1, 0, 7) becomes (2, 1, 0, 0). Without this
    // branch, rounding its edges outwards would give it a width of 1.
    if (CGRectIsNull(r) || CGRectIsEmpty(r))
        return CGRectIsNull(r) ? r : CGRectMake(std::floor(r.origin.x), std::floor(r.origin.y), 0, 0);
    r = CGRectStandardize(r);
    // The edges are rounded, not the size: x 0.5 with width 1 spans 0.5 to 1.5, which becomes 0 to
    // 2 with width 2.
    CGFloat x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
    CGFloat x1 = std::ceil(CGRectGetMaxX(r)), y1 = std::ceil(CGRectGetMaxY(r));
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

enum CGRectEdge { CGRectMinXEdge, CGRectMinYEdge, CGRectMaxXEdge, CGRectMaxYEdge };

// Splits r into the slice of the given amount along edge and the remainder.
inline void CGRectDivide(CGRect r, CGRect* slice, CGRect* remainder, CGFloat amount, CGRectEdge edge)
{
    r = CGRectStandardize(r);
    CGFloat extent = (edge == CGRectMinXEdge || edge == CGRectMaxXEdge) ? r.size.width : r.size.height;
    // Slice and remainder always share out the whole extent. For width 10, an amount of 12 gives a
    // slice of 10 and an empty remainder, and a negative amount gives an empty slice.
    // Standardising first keeps the upper bound from falling below 0, which std::clamp requires.
    amount = std::clamp<CGFloat>(amount, 0, extent);
    CGRect s = r, rest = r;
    switch (edge) {
    case CGRectMinXEdge:
        s.size.width = amount;
        rest.origin.x += amount;
        rest.size.width -= amount;
        break;
    case CGRectMaxXEdge:
        // At a maximum edge the slice moves and the remainder keeps its origin: x from 0 to 10
        // with amount 3 gives a slice from 7 to 10 and a remainder from 0 to 7.
        s.origin.x = CGRectGetMaxX(r) - amount;
        s.size.width = amount;
        rest.size.width -= amount;
        break;
    case CGRectMinYEdge:
        s.size.height = amount;
        rest.origin.y += amount;
        rest.size.height -= amount;
        break;
    case CGRectMaxYEdge:
        s.origin.y = CGRectGetMaxY(r) - amount;
        s.size.height = amount;
        rest.size.height -= amount;
        break;
    }
    // Either output may be null when the caller doesn't need it. Both results are computed from a
    // copy of r, so an output may also point at the rectangle passed in.
    if (slice)
        *slice = s;
    if (remainder)
        *remainder = rest;
}

// The largest rectangle of the given aspect ratio centred inside bounds.
inline CGRect AVMakeRectWithAspectRatioInsideRect(CGSize aspectRatio, CGRect bounds)
{
    bounds = CGRectStandardize(bounds);
    // This guards the divisions below; a ratio or bounds without area gives an empty rectangle at
    // the centre.
    if (aspectRatio.width <= 0 || aspectRatio.height <= 0 || CGRectIsEmpty(bounds))
        return CGRectMake(CGRectGetMidX(bounds), CGRectGetMidY(bounds), 0, 0);
    // The smaller scale is the one at which both dimensions fit. A 16 by 9 ratio in 100 by 100 has
    // scales 6.25 and about 11.1, so the result is 100 by 56.25, placed 21.875 from the top and
    // bottom bounds.
    CGFloat scale = std::min(bounds.size.width / aspectRatio.width, bounds.size.height / aspectRatio.height);
    CGSize fitted { aspectRatio.width * scale, aspectRatio.height * scale };
    return CGRectMake(bounds.origin.x + (bounds.size.width - fitted.width) / 2,
        bounds.origin.y + (bounds.size.height - fitted.height) / 2, fitted.width, fitted.height);
}
