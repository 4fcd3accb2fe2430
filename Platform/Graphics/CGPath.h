// CGPath: a path value (move, line, curve, close elements) built with the platform's
// operations. Arcs are stored as cubic curves, as the platform does. Copies are independent.
// The clockwise flag of arcs means what it means on the platform in a y-up space: 0 sweeps
// toward increasing angles, which is clockwise on a flipped (y-down) screen.
#pragma once

#include "Platform/Graphics/CGAffineTransform.h"

#include <vector>

enum class CGPathElementType { MoveToPoint, AddLineToPoint, AddQuadCurveToPoint, AddCurveToPoint, CloseSubpath };

struct CGPathElement {
    CGPathElementType type;
    CGPoint points[3];
};

class CGPath {
public:
    static CGPath withRect(CGRect rect, const CGAffineTransform* transform = nullptr);
    static CGPath withEllipseInRect(CGRect rect, const CGAffineTransform* transform = nullptr);
    static CGPath withRoundedRect(CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight,
        const CGAffineTransform* transform = nullptr);

    void moveToPoint(const CGAffineTransform* m, CGFloat x, CGFloat y);
    void addLineToPoint(const CGAffineTransform* m, CGFloat x, CGFloat y);
    void addQuadCurveToPoint(const CGAffineTransform* m, CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
    void addCurveToPoint(const CGAffineTransform* m, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y);
    void addArc(const CGAffineTransform* m, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise);
    // A line to the tangent point, then an arc of the radius tangent to both lines
    // (current point → (x1, y1) → (x2, y2)).
    void addArcToPoint(const CGAffineTransform* m, CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius);
    void addRect(const CGAffineTransform* m, CGRect rect);
    void addEllipseInRect(const CGAffineTransform* m, CGRect rect);
    void addRoundedRect(const CGAffineTransform* m, CGRect rect, CGFloat cornerWidth, CGFloat cornerHeight);
    void addPath(const CGAffineTransform* m, const CGPath& path);
    void closeSubpath();

    bool isEmpty() const { return _elements.empty(); }
    CGPoint currentPoint() const { return _current; }
    // Bounds of every point, control points included.
    CGRect boundingBox() const;
    // Bounds of the curves themselves.
    CGRect pathBoundingBox() const;
    bool containsPoint(const CGAffineTransform* m, CGPoint point, bool eoFill) const;
    CGPath transformed(const CGAffineTransform& m) const;
    const std::vector<CGPathElement>& elements() const { return _elements; }

    bool operator==(const CGPath&) const;

private:
    void append(CGPathElementType type, std::initializer_list<CGPoint> points);
    void ensureStart(CGPoint p);

    std::vector<CGPathElement> _elements;
    CGPoint _current;
    CGPoint _subpathStart;
};

using CGMutablePath = CGPath;
