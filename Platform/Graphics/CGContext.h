// CGContext: a drawing destination with the platform's graphics state, path and painting
// operations, over a Cairo image surface.
//
// Two kinds exist. A bitmap context (makeBitmap, the platform's bitmap-context creation) has its
// origin at the bottom left with y up, as on the platform. An image context (makeImageContext,
// what UIGraphicsBeginImageContextWithOptions makes) is the UI kit's flipped space: origin at the
// top left, y down, one unit = one point = `scale` pixels. Both store 32-bit native-endian pixels,
// premultiplied ARGB when they have alpha, otherwise xRGB.
//
// Drawing follows the platform: images drawn with drawImage appear upright in a y-up space (and
// so upside down in a flipped one, which is why UIImage flips); text lines draw upright in y-up
// space; shadows offsets and blurs are in base space (points of the context, y as the context's
// base space has it). A context is used by one thread at a time.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGAffineTransform.h"
#include "Platform/Graphics/CGColor.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/CGPath.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

enum CGLineCap { kCGLineCapButt, kCGLineCapRound, kCGLineCapSquare };
enum CGLineJoin { kCGLineJoinMiter, kCGLineJoinRound, kCGLineJoinBevel };
enum CGPathDrawingMode { kCGPathFill, kCGPathEOFill, kCGPathStroke, kCGPathFillStroke, kCGPathEOFillStroke };
enum CGInterpolationQuality { kCGInterpolationDefault, kCGInterpolationNone, kCGInterpolationLow, kCGInterpolationHigh, kCGInterpolationMedium };
enum CGBlendMode {
    kCGBlendModeNormal,
    kCGBlendModeMultiply,
    kCGBlendModeScreen,
    kCGBlendModeOverlay,
    kCGBlendModeDarken,
    kCGBlendModeLighten,
    kCGBlendModeColorDodge,
    kCGBlendModeColorBurn,
    kCGBlendModeSoftLight,
    kCGBlendModeHardLight,
    kCGBlendModeDifference,
    kCGBlendModeExclusion,
    kCGBlendModeHue,
    kCGBlendModeSaturation,
    kCGBlendModeColor,
    kCGBlendModeLuminosity,
    kCGBlendModeClear,
    kCGBlendModeCopy,
    kCGBlendModeSourceIn,
    kCGBlendModeSourceOut,
    kCGBlendModeSourceAtop,
    kCGBlendModeDestinationOver,
    kCGBlendModeDestinationIn,
    kCGBlendModeDestinationOut,
    kCGBlendModeDestinationAtop,
    kCGBlendModeXOR,
    kCGBlendModePlusDarker,
    kCGBlendModePlusLighter,
};

class CGContext final : public Object {
public:
    // The platform's bitmap context: width × height pixels, y up. Premultiplied first or last
    // give an alpha channel; none, skip-first and skip-last give none. Other alpha layouts, a zero
    // size or more than 100 megapixels give nullptr, as the platform refuses them.
    static std::shared_ptr<CGContext> makeBitmap(size_t width, size_t height, CGImageAlphaInfo alphaInfo);
    // The UI kit's image context: size in points, y down, `scale` pixels per point (at least 1/64).
    static std::shared_ptr<CGContext> makeImageContext(CGSize size, bool opaque, CGFloat scale);
    ~CGContext() override;

    // Bitmap access.
    size_t width() const { return _width; }
    size_t height() const { return _height; }
    size_t bytesPerRow() const;
    uint8_t* data();
    CGImageAlphaInfo alphaInfo() const { return _hasAlpha ? kCGImageAlphaPremultipliedFirst : kCGImageAlphaNoneSkipFirst; }
    CGFloat scale() const { return _scale; }
    bool isFlipped() const { return !_yUp; }
    // A copy of the pixels as they are now.
    std::shared_ptr<CGImage> makeImage();

    // Graphics state.
    void saveGState();
    void restoreGState();
    // How many saves are open; restoring down to a depth undoes saves a drawer left open.
    size_t gStateDepth() const;
    void translateCTM(CGFloat tx, CGFloat ty);
    void scaleCTM(CGFloat sx, CGFloat sy);
    void rotateCTM(CGFloat angle);
    void concatCTM(const CGAffineTransform& transform);
    // User space to device space (pixels, y up), as the platform reports it.
    CGAffineTransform getCTM() const;
    CGAffineTransform userSpaceToDeviceSpaceTransform() const { return getCTM(); }

    void setFillColorWithColor(const CGColor& color);
    void setStrokeColorWithColor(const CGColor& color);
    void setRGBFillColor(CGFloat r, CGFloat g, CGFloat b, CGFloat a) { setFillColorWithColor(CGColor::rgb(r, g, b, a)); }
    void setRGBStrokeColor(CGFloat r, CGFloat g, CGFloat b, CGFloat a) { setStrokeColorWithColor(CGColor::rgb(r, g, b, a)); }
    void setGrayFillColor(CGFloat white, CGFloat a) { setFillColorWithColor(CGColor::gray(white, a)); }
    void setGrayStrokeColor(CGFloat white, CGFloat a) { setStrokeColorWithColor(CGColor::gray(white, a)); }
    const CGColor& fillColor() const;
    const CGColor& strokeColor() const;
    void setLineWidth(CGFloat width);
    void setLineCap(CGLineCap cap);
    void setLineJoin(CGLineJoin join);
    void setMiterLimit(CGFloat limit);
    void setLineDash(CGFloat phase, const std::vector<CGFloat>& lengths);
    void setAlpha(CGFloat alpha);
    void setBlendMode(CGBlendMode mode);
    void setShouldAntialias(bool antialias);
    void setInterpolationQuality(CGInterpolationQuality quality);
    // Shadows: black at one third alpha for setShadow; no colour turns shadows off.
    void setShadow(CGSize offset, CGFloat blur);
    void setShadowWithColor(CGSize offset, CGFloat blur, std::optional<CGColor> color);

    // The current path, in user space at the time each point is added.
    void beginPath();
    void moveToPoint(CGFloat x, CGFloat y);
    void addLineToPoint(CGFloat x, CGFloat y);
    void addCurveToPoint(CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y);
    void addQuadCurveToPoint(CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
    void addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle, int clockwise);
    void addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius);
    void addRect(CGRect rect);
    void addRects(const std::vector<CGRect>& rects);
    void addEllipseInRect(CGRect rect);
    void addPath(const CGPath& path);
    void addLines(const std::vector<CGPoint>& points);
    void closePath();
    bool isPathEmpty() const;
    CGPoint getPathCurrentPoint() const;
    CGRect getPathBoundingBox() const;
    bool pathContainsPoint(CGPoint point, CGPathDrawingMode mode) const;
    // The current path in user space.
    CGPath copyPath() const;

    // Painting; each consumes the current path.
    void fillPath();
    void eoFillPath();
    void strokePath();
    void drawPath(CGPathDrawingMode mode);
    void fillRect(CGRect rect);
    void fillRects(const std::vector<CGRect>& rects);
    void strokeRect(CGRect rect);
    void strokeRectWithWidth(CGRect rect, CGFloat width);
    void fillEllipseInRect(CGRect rect);
    void strokeEllipseInRect(CGRect rect);
    void strokeLineSegments(const std::vector<CGPoint>& points);
    // Sets the pixels under rect to transparent (black where there is no alpha).
    void clearRect(CGRect rect);

    // Clipping intersects the clip with the current path (and consumes it).
    void clip();
    void eoClip();
    void clipToRect(CGRect rect);
    void clipToRects(const std::vector<CGRect>& rects);
    CGRect getClipBoundingBox() const;

    // The image fills rect with its first row at maxY (upright in y-up space).
    void drawImage(CGRect rect, const std::shared_ptr<CGImage>& image);
    // Repeats the image in tiles of rect's size over the clip, from rect's origin.
    void drawTiledImage(CGRect rect, const std::shared_ptr<CGImage>& image);
    void drawLinearGradient(const CGGradient& gradient, CGPoint start, CGPoint end, unsigned options);
    void drawRadialGradient(const CGGradient& gradient, CGPoint startCenter, CGFloat startRadius, CGPoint endCenter,
        CGFloat endRadius, unsigned options);

    // Transparency layers: drawing in between is composited as one image, with the alpha and
    // shadow in force at begin.
    void beginTransparencyLayer();
    // A layer holding only what is drawn inside `rect` (user space); a smaller layer costs less.
    void beginTransparencyLayerWithRect(CGRect rect);
    void endTransparencyLayer();

    // Text position and matrix used by text lines and frames.
    void setTextMatrix(const CGAffineTransform& m) { _textMatrix = m; }
    CGAffineTransform getTextMatrix() const { return _textMatrix; }
    void setTextPosition(CGFloat x, CGFloat y) { _textPosition = { x, y }; }
    CGPoint getTextPosition() const { return _textPosition; }

    void flush();

    // For the layers built on this one (images, text, the UI kit): draws `surface` mapped by
    // `pixelToUser` with the current alpha, blend mode, shadow and clip; `pixelClip` limits it to
    // part of the surface (pixels).
    void drawSurface(cairo_surface_t* surface, const CGAffineTransform& pixelToUser, CGRect pixelClip, bool tile = false);
    // Covers `rect` (user space) with copies of the part `pixelPart` of `surface` side by side,
    // the first placed by `pixelToUser`, in one operation: the picture of drawing each copy with
    // `drawSurface` under a clip to `rect`. Only where that is exactly the same picture (copies
    // on whole device pixels, unscaled and upright, `rect` on whole pixels, normal blending, no
    // shadow); false, with nothing drawn, otherwise.
    bool drawSurfaceTiles(cairo_surface_t* surface, const CGAffineTransform& pixelToUser, CGRect pixelPart, CGRect rect);
    // Runs one painting operation with the current alpha, blend mode and shadow. The operation
    // draws on the given Cairo context, whose matrix and source match this context; it multiplies
    // its own colours by `alpha`. `bounds`, when given, holds everything the operation can draw
    // (in the current user space): a shadowed operation that can show nothing through the clip
    // is then not drawn at all.
    void render(const std::function<void(cairo_t*, double alpha)>& operation, std::optional<CGRect> bounds = std::nullopt);
    // Paints under one of the blend modes Cairo does not bound by the shape.
    void paintBounded(const std::function<void(cairo_t*, double alpha)>& operation, double alpha);
    // Paints under the platform's PlusDarker, which Cairo does not have.
    void paintPlusDarker(const std::function<void(cairo_t*, double alpha)>& operation, double alpha);
    cairo_t* cairoContext() const { return _cr; }
    cairo_surface_t* cairoSurface() const { return _surface; }
    // Sets `cr`'s source to a colour of this context (pattern colours included), times alpha.
    void applyColor(cairo_t* cr, const CGColor& color, double alpha) const;

private:
    struct State;
    CGContext(cairo_surface_t* surface, bool yUp, CGFloat scale);
    State& state();
    const State& state() const;
    void fillOrStroke(bool fill, bool stroke, bool eo);
    // Draws the part `pixelPart` of `surface` mapped by `pixelToUser`, as `drawSurface` would, as a
    // fill of its one colour where that is exactly the same picture (a small part of one colour,
    // enlarged and upright, onto whole device pixels, normal blending, no shadow);
    // false, with nothing drawn, otherwise.
    bool fillUniformPart(cairo_surface_t* surface, const CGAffineTransform& pixelToUser, CGRect pixelPart);
    void pushLayer();

    cairo_surface_t* _surface { nullptr };
    cairo_t* _cr { nullptr };
    size_t _width { 0 };
    size_t _height { 0 };
    bool _hasAlpha { true };
    bool _yUp { true };
    CGFloat _scale { 1 };
    std::vector<State> _states;
    struct Layer;
    std::vector<Layer> _layers;
    CGAffineTransform _textMatrix;
    CGPoint _textPosition;
};

// Gaussian-like blur of an A8 or ARGB32 surface's alpha, in place; `radius` in pixels.
void CGBlurSurfaceAlpha(cairo_surface_t* surface, double radius);
