/*
 * Builds paths as a flat list of elements and answers geometric questions about them. The building
 * methods transform their points first and store the results, so the list, the current point and
 * the subpath start are all in the path's own space. Rectangles, ellipses, rounded rectangles and
 * arcs are reduced to moves, lines, cubic curves and closes. A path that is not empty begins with
 * a move, and what follows a close is again a move. Control-point bounds and equality read the
 * list directly, while curve bounds and hit tests replay it on a cairo context kept for each
 * thread.
 */
#include "Platform/Graphics/CGPath.h"

#include <cairo.h>

#include <cmath>

namespace {

// A null transform means the coordinates are already in path space.
CGPoint apply(const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    CGPoint p { x, y };
    return m ? CGPointApplyAffineTransform(p, *m) : p;
}

}

CGPath CGPath::withRect(CGRect rect, const CGAffineTransform* transform)
{
    CGPath p;
    p.addRect(transform, rect);
    return p;
}

CGPath CGPath::withEllipseInRect(CGRect rect, const CGAffineTransform* transform)
{
    CGPath p;
    p.addEllipseInRect(transform, rect);
    return p;
}

CGPath CGPath::withRoundedRect(CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight, const CGAffineTransform* transform)
{
    CGPath p;
    p.addRoundedRect(transform, rect, cornerWidth, cornerHeight);
    return p;
}

// Takes at most three points, the capacity of an element. Unused slots stay zeroed, which
// operator== relies on because it compares all three. The last point becomes the current point,
// but _subpathStart is left alone, so a caller that appends a move must set it too.
void CGPath::append(CGPathElementType type, std::initializer_list<CGPoint> points)
{
    CGPathElement e { type, {} };
    int i = 0;
    for (auto& p : points)
        e.points[i++] = p;
    _elements.push_back(e);
    if (i > 0)
        _current = e.points[i - 1];
}

// Opens a subpath at p when none is open, so that no line or curve stands first in the list or
// right after a close. On an empty path, a line to (5, 5) is stored as a move to (5, 5) and a line
// to (5, 5).
void CGPath::ensureStart(CGPoint p)
{
    if (_elements.empty() || _elements.back().type == CGPathElementType::CloseSubpath) {
        append(CGPathElementType::MoveToPoint, { p });
        _subpathStart = p;
    }
}

void CGPath::moveToPoint(const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    CGPoint p = apply(m, x, y);
    // A move right after another move is kept as its own element; the two are not merged.
    append(CGPathElementType::MoveToPoint, { p });
    _subpathStart = p;
}

void CGPath::addLineToPoint(const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    CGPoint p = apply(m, x, y);
    ensureStart(p);
    append(CGPathElementType::AddLineToPoint, { p });
}

void CGPath::addQuadCurveToPoint(const CGAffineTransform* m, CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y)
{
    CGPoint c = apply(m, cpx, cpy), p = apply(m, x, y);
    // With no open subpath the curve starts at its own control point, the only other point it has.
    ensureStart(c);
    append(CGPathElementType::AddQuadCurveToPoint, { c, p });
}

void CGPath::addCurveToPoint(const CGAffineTransform* m, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y)
{
    CGPoint c1 = apply(m, cp1x, cp1y), c2 = apply(m, cp2x, cp2y), p = apply(m, x, y);
    // As for the quadratic curve, the first control point serves as the start when no subpath is
    // open.
    ensureStart(c1);
    append(CGPathElementType::AddCurveToPoint, { c1, c2, p });
}

void CGPath::addArc(const CGAffineTransform* m, CGFloat cx, CGFloat cy, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise)
{
    // An arc with a coordinate, radius or angle that is not a number (a progress of NaN drawn as
    // an angle) adds nothing: its sweep has no segment count.
    for (CGFloat v : { cx, cy, radius, startAngle, endAngle })
        if (!std::isfinite(v))
            return;
    if (radius < 0)
        radius = 0;
    // The platform's rule: counter-clockwise (flag 0) sweeps up to a full turn forward,
    // clockwise sweeps up to a full turn backward; equal angles give a point.
    CGFloat sweep = endAngle - startAngle;
    const CGFloat twoPi = 2 * M_PI;
    // fmod keeps the sign of the sweep, so adding or taking one turn lands on the wanted side.
    // From 0 to -π/2 counter-clockwise gives -π/2 + 2π = 3π/2; from 0 to π/2 clockwise gives π/2 -
    // 2π = -3π/2. A sweep already in the right direction is only capped at one turn.
    if (!clockwise) {
        if (sweep < 0)
            sweep = std::fmod(sweep, twoPi) + twoPi;
        else if (sweep > twoPi)
            sweep = twoPi;
    } else {
        if (sweep > 0)
            sweep = std::fmod(sweep, twoPi) - twoPi;
        else if (sweep < -twoPi)
            sweep = -twoPi;
    }
    CGPoint start = apply(m, cx + radius * std::cos(startAngle), cy + radius * std::sin(startAngle));
    // An arc joins an open subpath by a straight line to its first point, and otherwise starts a
    // subpath there.
    if (_elements.empty() || _elements.back().type == CGPathElementType::CloseSubpath) {
        append(CGPathElementType::MoveToPoint, { start });
        _subpathStart = start;
    } else {
        append(CGPathElementType::AddLineToPoint, { start });
    }
    // Equal angles leave just the move or line to the start point; no curve is added.
    if (sweep == 0)
        return;
    // One cubic covers at most a quarter turn, which keeps the error small. The 1e-9 stops
    // rounding from adding a segment: a sweep of 3π/2 may divide to slightly more than 3 and must
    // still give 3, not 4.
    int segments = int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9));
    if (segments < 1)
        segments = 1;
    CGFloat step = sweep / segments;
    // Distance of the control points along the tangents, as a fraction of the radius; for a
    // quarter turn it is 4/3 · tan(π/8) ≈ 0.5523. A clockwise sweep has a negative step, so k is
    // negative too and the tangents point the other way without a separate case.
    CGFloat k = 4.0 / 3.0 * std::tan(step / 4);
    CGFloat a = startAngle;
    for (int i = 0; i < segments; ++i) {
        CGFloat b = a + step;
        CGFloat ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        // The control points are worked out on the untransformed circle and then mapped, so a
        // transform that scales unevenly gives the right elliptical arc.
        CGPoint c1 = apply(m, cx + radius * (ca - k * sa), cy + radius * (sa + k * ca));
        CGPoint c2 = apply(m, cx + radius * (cb + k * sb), cy + radius * (sb - k * cb));
        CGPoint p = apply(m, cx + radius * cb, cy + radius * sb);
        append(CGPathElementType::AddCurveToPoint, { c1, c2, p });
        a = b;
    }
}

void CGPath::addArcToPoint(const CGAffineTransform* m, CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius)
{
    // Work in the untransformed space: invert the current point back when a transform is given.
    CGPoint p0 = _current;
    // _current is stored transformed, while the corner and end point arrive untransformed; the
    // angles and the radius only make sense with all three in one space.
    if (m)
        p0 = CGPointApplyAffineTransform(p0, CGAffineTransformInvert(*m));
    // With no current point there is no first leg to round, so the call only moves to the corner.
    if (_elements.empty()) {
        moveToPoint(m, x1, y1);
        return;
    }
    // Both legs are vectors pointing away from the corner. Their cross product is near zero when
    // they lie on one line, where no circle touches both; that case, a zero-length leg and a
    // radius of zero or less all become a plain line to the corner.
    CGFloat dx0 = p0.x - x1, dy0 = p0.y - y1, dx2 = x2 - x1, dy2 = y2 - y1;
    CGFloat len0 = std::hypot(dx0, dy0), len2 = std::hypot(dx2, dy2);
    CGFloat cross = dx0 * dy2 - dy0 * dx2;
    if (radius <= 0 || len0 == 0 || len2 == 0 || std::fabs(cross) < 1e-12) {
        addLineToPoint(m, x1, y1);
        return;
    }
    dx0 /= len0;
    dy0 /= len0;
    dx2 /= len2;
    dy2 /= len2;
    CGFloat cosTheta = dx0 * dx2 + dy0 * dy2;
    CGFloat theta = std::acos(std::clamp<CGFloat>(cosTheta, -1, 1));
    // For (0, 0) → (10, 0) → (10, 10) with radius 2 the legs are (-1, 0) and (0, 1), theta is π/2
    // and the distance is 2 / tan(π/4) = 2. The tangent points are (8, 0) and (10, 2), and the
    // centre is (8, 2). The distance is not limited by the leg lengths, so a large radius puts the
    // tangent points beyond them.
    CGFloat tangentDistance = radius / std::tan(theta / 2);
    CGPoint t0 { x1 + dx0 * tangentDistance, y1 + dy0 * tangentDistance };
    CGPoint t2 { x1 + dx2 * tangentDistance, y1 + dy2 * tangentDistance };
    // Centre lies along the bisector at radius / sin(theta / 2).
    CGFloat bx = dx0 + dx2, by = dy0 + dy2, blen = std::hypot(bx, by);
    CGFloat centreDistance = radius / std::sin(theta / 2);
    CGPoint c { x1 + bx / blen * centreDistance, y1 + by / blen * centreDistance };
    CGFloat a0 = std::atan2(t0.y - c.y, t0.x - c.x), a2 = std::atan2(t2.y - c.y, t2.x - c.x);
    // Sweep the short way round, so the arc bulges toward (x1, y1).
    CGFloat sweep = a2 - a0;
    // The difference of two atan2 results can lie anywhere between -2π and 2π; this brings it to
    // half a turn at most.
    while (sweep > M_PI)
        sweep -= 2 * M_PI;
    while (sweep < -M_PI)
        sweep += 2 * M_PI;
    addLineToPoint(m, t0.x, t0.y);
    // The sign of the sweep picks the clockwise flag, so addArc keeps the sweep as given instead
    // of going the long way round. In the example it runs from -π/2 to 0.
    addArc(m, c.x, c.y, radius, a0, a0 + sweep, sweep < 0);
}

void CGPath::addRect(const CGAffineTransform* m, CGRect r)
{
    // A negative width or height is turned positive first, so the corners always come in the same
    // order: (10, 10, -4, -4) becomes (6, 6, 4, 4).
    r = CGRectStandardize(r);
    moveToPoint(m, r.origin.x, r.origin.y);
    addLineToPoint(m, CGRectGetMaxX(r), r.origin.y);
    addLineToPoint(m, CGRectGetMaxX(r), CGRectGetMaxY(r));
    addLineToPoint(m, r.origin.x, CGRectGetMaxY(r));
    closeSubpath();
}

void CGPath::addEllipseInRect(const CGAffineTransform* m, CGRect r)
{
    r = CGRectStandardize(r);
    CGFloat rx = r.size.width / 2, ry = r.size.height / 2;
    CGFloat cx = r.origin.x + rx, cy = r.origin.y + ry;
    // The value that addArc's k takes for a quarter turn. Four such curves run from the point at
    // the largest x toward increasing angles, each scaled by rx and ry.
    const CGFloat k = 0.5522847498307936;
    moveToPoint(m, cx + rx, cy);
    addCurveToPoint(m, cx + rx, cy + ry * k, cx + rx * k, cy + ry, cx, cy + ry);
    addCurveToPoint(m, cx - rx * k, cy + ry, cx - rx, cy + ry * k, cx - rx, cy);
    addCurveToPoint(m, cx - rx, cy - ry * k, cx - rx * k, cy - ry, cx, cy - ry);
    addCurveToPoint(m, cx + rx * k, cy - ry, cx + rx, cy - ry * k, cx + rx, cy);
    closeSubpath();
}

void CGPath::addRoundedRect(const CGAffineTransform* m, CGRect r, CGFloat cw, CGFloat ch)
{
    r = CGRectStandardize(r);
    // A corner takes at most half of its side, so opposite corners meet but do not overlap. A 40
    // by 20 rectangle with corners of 30 by 30 gets 20 by 10, which is an ellipse with lines of
    // zero length between the curves.
    cw = std::clamp<CGFloat>(cw, 0, r.size.width / 2);
    ch = std::clamp<CGFloat>(ch, 0, r.size.height / 2);
    // A corner with no extent in one direction is square, so the simpler rectangle is stored. It
    // starts at the corner itself, not at x0 + cw.
    if (cw == 0 || ch == 0) {
        addRect(m, r);
        return;
    }
    const CGFloat k = 0.5522847498307936;
    CGFloat x0 = r.origin.x, y0 = r.origin.y, x1 = CGRectGetMaxX(r), y1 = CGRectGetMaxY(r);
    moveToPoint(m, x0 + cw, y0);
    addLineToPoint(m, x1 - cw, y0);
    addCurveToPoint(m, x1 - cw + cw * k, y0, x1, y0 + ch - ch * k, x1, y0 + ch);
    addLineToPoint(m, x1, y1 - ch);
    addCurveToPoint(m, x1, y1 - ch + ch * k, x1 - cw + cw * k, y1, x1 - cw, y1);
    addLineToPoint(m, x0 + cw, y1);
    addCurveToPoint(m, x0 + cw - cw * k, y1, x0, y1 - ch + ch * k, x0, y1 - ch);
    addLineToPoint(m, x0, y0 + ch);
    addCurveToPoint(m, x0, y0 + ch - ch * k, x0 + cw - cw * k, y0, x0 + cw, y0);
    closeSubpath();
}

// Appends the other path's elements as they are, without joining them to the open subpath by a
// line; its own first move starts a new one.
void CGPath::addPath(const CGAffineTransform* m, const CGPath& path)
{
    for (auto& e : path._elements) {
        CGPathElement t = e;
        // The number of point slots in use: three for a cubic, two for a quadratic, none for a
        // close, one for a move or a line. Only these are transformed, so unused slots stay zero.
        int n = e.type == CGPathElementType::AddCurveToPoint ? 3 : e.type == CGPathElementType::AddQuadCurveToPoint ? 2
            : e.type == CGPathElementType::CloseSubpath                                                        ? 0
                                                                                                                : 1;
        for (int i = 0; i < n; ++i)
            t.points[i] = m ? CGPointApplyAffineTransform(e.points[i], *m) : e.points[i];
        _elements.push_back(t);
        // Elements are pushed without append(), so the current point and the subpath start are
        // kept up here, for later lines and closes to continue from the right place.
        if (t.type == CGPathElementType::MoveToPoint)
            _subpathStart = t.points[0];
        if (t.type == CGPathElementType::CloseSubpath)
            _current = _subpathStart;
        else if (n > 0)
            _current = t.points[n - 1];
    }
}

void CGPath::closeSubpath()
{
    // Closing an empty path or closing twice does nothing, so two closes never stand in a row.
    if (_elements.empty() || _elements.back().type == CGPathElementType::CloseSubpath)
        return;
    _elements.push_back({ CGPathElementType::CloseSubpath, {} });
    _current = _subpathStart;
}

CGRect CGPath::boundingBox() const
{
    // The null rectangle is the neutral start for the union, and it is also the result for an
    // empty path. A zero rectangle would pull the origin into the bounds.
    CGRect box = CGRectNull;
    for (auto& e : _elements) {
        int n = e.type == CGPathElementType::AddCurveToPoint ? 3 : e.type == CGPathElementType::AddQuadCurveToPoint ? 2
            : e.type == CGPathElementType::CloseSubpath                                                        ? 0
                                                                                                                : 1;
        for (int i = 0; i < n; ++i)
            box = CGRectUnion(box, CGRectMake(e.points[i].x, e.points[i].y, 0, 0));
    }
    return box;
}

namespace {

// Replays the path on a scratch cairo context, for bounds and hit tests.
void replay(cairo_t* cr, const std::vector<CGPathElement>& elements)
{
    // The end of the previous element in path coordinates, needed to turn a quadratic curve into a
    // cubic one.
    CGPoint last {};
    for (auto& e : elements) {
        switch (e.type) {
        case CGPathElementType::MoveToPoint:
            cairo_move_to(cr, e.points[0].x, e.points[0].y);
            last = e.points[0];
            break;
        case CGPathElementType::AddLineToPoint:
            cairo_line_to(cr, e.points[0].x, e.points[0].y);
            last = e.points[0];
            break;
        case CGPathElementType::AddQuadCurveToPoint: {
            CGPoint c = e.points[0], p = e.points[1];
            // Cairo has only cubic curves. Each control point lies two thirds of the way from an
            // end to the quadratic's control point: from (0, 0) by (3, 3) to (6, 0) gives (2, 2)
            // and (4, 2).
            cairo_curve_to(cr, last.x + 2.0 / 3 * (c.x - last.x), last.y + 2.0 / 3 * (c.y - last.y),
                p.x + 2.0 / 3 * (c.x - p.x), p.y + 2.0 / 3 * (c.y - p.y), p.x, p.y);
            last = p;
            break;
        }
        case CGPathElementType::AddCurveToPoint:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
            last = e.points[2];
            break;
        case CGPathElementType::CloseSubpath:
            cairo_close_path(cr);
            // After a close, cairo's current point is back at the start of the subpath.
            double x, y;
            cairo_get_current_point(cr, &x, &y);
            last = { x, y };
            break;
        }
    }
}

// One context for each thread, made on first use and destroyed when the thread ends, so path
// queries need no lock. The surface is a single pixel because nothing is painted; extents and fill
// tests do not depend on its size.
cairo_t* scratchContext()
{
    static thread_local struct Scratch {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* cr = cairo_create(surface);
        ~Scratch()
        {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    } scratch;
    // Clears what an earlier query left, and makes cairo's user space equal to path space. The
    // fill rule is not reset, so a caller that depends on it must set it.
    cairo_new_path(scratch.cr);
    cairo_identity_matrix(scratch.cr);
    return scratch.cr;
}

}

// Exposed to the drawing context, which replays paths the same way.
void CGPathReplayOnCairo(cairo_t* cr, const CGPath& path) { replay(cr, path.elements()); }

CGRect CGPath::pathBoundingBox() const
{
    if (_elements.empty())
        return CGRectNull;
    cairo_t* cr = scratchContext();
    replay(cr, _elements);
    double x0, y0, x1, y1;
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    cairo_new_path(cr);
    if (x0 == 0 && y0 == 0 && x1 == 0 && y1 == 0) {
        // Cairo gives zero extents for degenerate paths; fall back to the points.
        return boundingBox();
    }
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

bool CGPath::containsPoint(const CGAffineTransform* m, CGPoint point, bool eoFill) const
{
    // Moving the point back through the transform gives the same answer as transforming the whole
    // path, at the cost of one point.
    if (m)
        point = CGPointApplyAffineTransform(point, CGAffineTransformInvert(*m));
    cairo_t* cr = scratchContext();
    replay(cr, _elements);
    // For two nested rectangles added with addRect, a point in the inner one has winding number 2:
    // inside by the winding rule, outside by even-odd.
    cairo_set_fill_rule(cr, eoFill ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    bool inside = cairo_in_fill(cr, point.x, point.y);
    cairo_new_path(cr);
    return inside;
}

CGPath CGPath::transformed(const CGAffineTransform& m) const
{
    CGPath p;
    p.addPath(&m, *this);
    return p;
}

// Compares the stored elements, not the shapes: the same rectangle begun at another corner is
// unequal.
bool CGPath::operator==(const CGPath& other) const
{
    if (_elements.size() != other._elements.size())
        return false;
    for (size_t i = 0; i < _elements.size(); ++i) {
        auto &a = _elements[i], &b = other._elements[i];
        if (a.type != b.type)
            return false;
        for (int j = 0; j < 3; ++j)
            if (!(a.points[j] == b.points[j]))
                return false;
    }
    return true;
}
