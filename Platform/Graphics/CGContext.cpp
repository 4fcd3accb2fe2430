#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/CGContextTesting.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

void CGPathReplayOnCairo(cairo_t* cr, const CGPath& path);

struct CGContext::State {
    CGColor fill { CGColor::gray(0, 1) };
    CGColor stroke { CGColor::gray(0, 1) };
    CGFloat alpha { 1 };
    CGBlendMode blend { kCGBlendModeNormal };
    bool shadow { false };
    CGSize shadowOffset;
    CGFloat shadowBlur { 0 };
    CGColor shadowColor { CGColor::gray(0, 1.0 / 3) };
    // Cairo's "good" filter samples bilinearly when enlarging and averages the source when
    // shrinking, as the platform's default quality does (plain bilinear sampling shows moiré).
    cairo_filter_t filter { CAIRO_FILTER_GOOD };
};

struct CGContext::Layer {
    size_t stateDepth;
};

namespace {

// Replaces what `cr` draws on (a group) with the pixels of `target`, the surface under it.
void paintCopyOf(cairo_t* cr, cairo_surface_t* target)
{
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, target, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Operators that change the destination where the source is clear.
bool unboundedInCairo(cairo_operator_t op)
{
    return op == CAIRO_OPERATOR_IN || op == CAIRO_OPERATOR_OUT || op == CAIRO_OPERATOR_DEST_IN
        || op == CAIRO_OPERATOR_DEST_ATOP;
}

cairo_operator_t operatorFor(CGBlendMode mode)
{
    switch (mode) {
    case kCGBlendModeNormal: return CAIRO_OPERATOR_OVER;
    case kCGBlendModeMultiply: return CAIRO_OPERATOR_MULTIPLY;
    case kCGBlendModeScreen: return CAIRO_OPERATOR_SCREEN;
    case kCGBlendModeOverlay: return CAIRO_OPERATOR_OVERLAY;
    case kCGBlendModeDarken: return CAIRO_OPERATOR_DARKEN;
    case kCGBlendModeLighten: return CAIRO_OPERATOR_LIGHTEN;
    case kCGBlendModeColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case kCGBlendModeColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case kCGBlendModeSoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case kCGBlendModeHardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case kCGBlendModeDifference: return CAIRO_OPERATOR_DIFFERENCE;
    case kCGBlendModeExclusion: return CAIRO_OPERATOR_EXCLUSION;
    case kCGBlendModeHue: return CAIRO_OPERATOR_HSL_HUE;
    case kCGBlendModeSaturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case kCGBlendModeColor: return CAIRO_OPERATOR_HSL_COLOR;
    case kCGBlendModeLuminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case kCGBlendModeClear: return CAIRO_OPERATOR_CLEAR;
    case kCGBlendModeCopy: return CAIRO_OPERATOR_SOURCE;
    case kCGBlendModeSourceIn: return CAIRO_OPERATOR_IN;
    case kCGBlendModeSourceOut: return CAIRO_OPERATOR_OUT;
    case kCGBlendModeSourceAtop: return CAIRO_OPERATOR_ATOP;
    case kCGBlendModeDestinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case kCGBlendModeDestinationIn: return CAIRO_OPERATOR_DEST_IN;
    case kCGBlendModeDestinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case kCGBlendModeDestinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case kCGBlendModeXOR: return CAIRO_OPERATOR_XOR;
    case kCGBlendModePlusDarker: return CAIRO_OPERATOR_SATURATE;
    case kCGBlendModePlusLighter: return CAIRO_OPERATOR_ADD;
    }
    return CAIRO_OPERATOR_OVER;
}

cairo_matrix_t toCairo(const CGAffineTransform& t)
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

CGAffineTransform fromCairo(const cairo_matrix_t& m) { return { m.xx, m.yx, m.xy, m.yy, m.x0, m.y0 }; }

// One pass of a box blur of the given half-width over a row or column of alpha values.
void boxBlur(const uint8_t* src, uint8_t* dst, int count, int stride, int r)
{
    if (r <= 0) {
        for (int i = 0; i < count; ++i)
            dst[i * stride] = src[i * stride];
        return;
    }
    int window = 2 * r + 1;
    int sum = 0;
    for (int i = -r; i <= r; ++i)
        if (i >= 0 && i < count)
            sum += src[i * stride];
    for (int i = 0; i < count; ++i) {
        dst[i * stride] = uint8_t((sum + window / 2) / window);
        int out = i - r, in = i + r + 1;
        if (out >= 0)
            sum -= src[out * stride];
        if (in < count)
            sum += src[in * stride];
    }
}

}

namespace {

bool cropsShadowScratch = true;
bool boundsShadowScratch = true;
bool cropsGroups = true;
bool drawsTilesAtOnce = true;
std::atomic<size_t> tilesDrawnAtOnce { 0 };
bool fillsUniformParts = true;
std::atomic<size_t> uniformPartsFilled { 0 };


struct PixelBox {
    int x0, y0, x1, y1; // x1, y1 past the last
};

// The smallest box holding every pixel of an ARGB32 surface that is not clear; none if all are.
std::optional<PixelBox> touchedPixels(cairo_surface_t* surface)
{
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    auto row = [&](int y) { return reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride)); };
    auto rowTouched = [&](int y) {
        const uint32_t* pixels = row(y);
        uint32_t any = 0;
        for (int x = 0; x < w; ++x)
            any |= pixels[x];
        return any != 0;
    };
    int y0 = 0;
    while (y0 < h && !rowTouched(y0))
        ++y0;
    if (y0 == h)
        return std::nullopt;
    int y1 = h;
    while (!rowTouched(y1 - 1))
        --y1;
    int x0 = w, x1 = 0;
    for (int y = y0; y < y1; ++y) {
        if (!rowTouched(y))
            continue; // one quick pass instead of two pixel by pixel
        const uint32_t* pixels = row(y);
        for (int x = 0; x < x0; ++x)
            if (pixels[x]) {
                x0 = x;
                break;
            }
        for (int x = w; x > x1; --x)
            if (pixels[x - 1]) {
                x1 = x;
                break;
            }
    }
    return PixelBox { x0, y0, x1, y1 };
}

// Whether the clip of `cr` is made of whole device pixels (then it cuts no pixel partly).
bool clipOnWholePixels(cairo_t* cr)
{
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
    cairo_restore(cr);
    bool whole = clip->status == CAIRO_STATUS_SUCCESS;
    for (int i = 0; whole && i < clip->num_rectangles; ++i) {
        const cairo_rectangle_t& r = clip->rectangles[i];
        whole = r.x == std::floor(r.x) && r.y == std::floor(r.y) && r.width == std::floor(r.width) && r.height == std::floor(r.height);
    }
    cairo_rectangle_list_destroy(clip);
    return whole;
}

// Paints `source` repeating from device point (ox, oy) over the device rectangle `box`, at `alpha`.
void paintRepeating(cairo_t* cr, double alpha, cairo_surface_t* source, double ox, double oy, cairo_filter_t filter, cairo_rectangle_t box)
{
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_set_source_surface(cr, source, ox, oy);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    if (alpha >= 1) {
        cairo_fill(cr);
    } else {
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

// The box of `bounds` (user space of `cr`) in the device space of `cr`, rounded out to whole
// pixels and grown by two more on every side for antialiased edges; none if not finite.
std::optional<PixelBox> deviceBox(cairo_t* cr, CGRect bounds)
{
    bounds = CGRectStandardize(bounds);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int corner = 0; corner < 4; ++corner) {
        double x = corner & 1 ? bounds.origin.x + bounds.size.width : bounds.origin.x;
        double y = corner & 2 ? bounds.origin.y + bounds.size.height : bounds.origin.y;
        cairo_user_to_device(cr, &x, &y);
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    constexpr double kLimit = 1 << 24;
    if (!(std::abs(x0) < kLimit && std::abs(y0) < kLimit && std::abs(x1) < kLimit && std::abs(y1) < kLimit))
        return std::nullopt;
    return PixelBox { int(std::floor(x0)) - 2, int(std::floor(y0)) - 2, int(std::ceil(x1)) + 2, int(std::ceil(y1)) + 2 };
}

// Whether a shape inside `box` (device pixels) or its shadow, moved by (dx, dy) and spread
// `reach` pixels around, can land inside the clip of `cr`.
bool canShowThroughClip(cairo_t* cr, const PixelBox& box, double dx, double dy, double reach)
{
    double cx0, cy0, cx1, cy1;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr);
    auto meets = [&](double ox, double oy, double grow) {
        return box.x0 + ox - grow < cx1 && box.x1 + ox + grow > cx0 && box.y0 + oy - grow < cy1 && box.y1 + oy + grow > cy0;
    };
    return meets(0, 0, 0) || meets(dx, dy, reach);
}

// Paints a group popped from `cr` with `alpha` under OVER. A group is as large as the clip
// when it was pushed (often the whole device for a small translucent view), but only its
// pixels that are not clear can change the picture: a clear pixel composited OVER leaves the
// destination as it is. So the paint is cut to the box of those pixels, on whole device
// pixels, and a group with nothing in it is not painted at all. Only under a clip of whole
// pixels: a clip with soft edges meets the box's edges in pixels it covers partly, and those
// come out differently. `cr` must be the context the group was pushed on (`crop` false
// otherwise: the offsets would not match).
void paintGroup(cairo_t* cr, cairo_pattern_t* group, double alpha, bool crop)
{
    cairo_surface_t* surface = nullptr;
    if (!crop || !cropsGroups || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER || cairo_pattern_get_surface(group, &surface) != CAIRO_STATUS_SUCCESS
        || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32
        || !clipOnWholePixels(cr)) {
        cairo_set_source(cr, group);
        cairo_paint_with_alpha(cr, alpha);
        return;
    }
    cairo_surface_flush(surface);
    auto touched = touchedPixels(surface);
    if (!touched)
        return;
    // The group's pixel p lies at p - offset in the device space of `cr`'s identity matrix.
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(surface, &ox, &oy);
    cairo_save(cr);
    cairo_matrix_t user;
    cairo_get_matrix(cr, &user);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, touched->x0 - ox, touched->y0 - oy, touched->x1 - touched->x0, touched->y1 - touched->y0);
    cairo_clip(cr);
    cairo_set_matrix(cr, &user);
    cairo_set_source(cr, group);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

}

void CGContextSetCropsShadowScratch(bool crops) { cropsShadowScratch = crops; }

void CGContextSetBoundsShadowScratch(bool bounds) { boundsShadowScratch = bounds; }

void CGContextSetCropsGroups(bool crops) { cropsGroups = crops; }

void CGContextSetDrawsTilesAtOnce(bool atOnce) { drawsTilesAtOnce = atOnce; }

size_t CGContextTilesDrawnAtOnce() { return tilesDrawnAtOnce.load(std::memory_order_relaxed); }

void CGContextSetFillsUniformParts(bool fills) { fillsUniformParts = fills; }

size_t CGContextUniformPartsFilled() { return uniformPartsFilled.load(std::memory_order_relaxed); }

void CGBlurSurfaceAlpha(cairo_surface_t* surface, double radius)
{
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    bool a8 = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8;
    if (radius <= 0 || w == 0 || h == 0)
        return;
    // Three box passes approximate a Gaussian of sigma = radius / 2.
    double sigma = radius / 2;
    int box = std::max(0, int(std::floor((std::sqrt(4 * sigma * sigma + 1) - 1) / 2 + 0.5)));
    std::vector<uint8_t> alpha(size_t(w) * h), tmp(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = a8 ? data[y * stride + x] : uint8_t(reinterpret_cast<uint32_t*>(data + y * stride)[x] >> 24);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            boxBlur(&alpha[size_t(y) * w], &tmp[size_t(y) * w], w, 1, box);
        for (int x = 0; x < w; ++x)
            boxBlur(&tmp[x], &alpha[x], h, w, box);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t a = alpha[size_t(y) * w + x];
            if (a8)
                data[y * stride + x] = a;
            else
                reinterpret_cast<uint32_t*>(data + y * stride)[x] = uint32_t(a) << 24;
        }
    cairo_surface_mark_dirty(surface);
}

CGContext::CGContext(cairo_surface_t* surface, bool yUp, CGFloat scale)
    : _surface(surface)
    , _cr(cairo_create(surface))
    , _width(cairo_image_surface_get_width(surface))
    , _height(cairo_image_surface_get_height(surface))
    , _hasAlpha(cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32)
    , _yUp(yUp)
    , _scale(scale)
{
    _states.emplace_back();
    if (yUp) {
        cairo_translate(_cr, 0, double(_height));
        cairo_scale(_cr, 1, -1);
    } else {
        cairo_scale(_cr, scale, scale);
    }
    cairo_set_line_width(_cr, 1);
    cairo_set_miter_limit(_cr, 10);
}

CGContext::~CGContext()
{
    cairo_destroy(_cr);
    cairo_surface_destroy(_surface);
}

std::shared_ptr<CGContext> CGContext::makeBitmap(size_t width, size_t height, CGImageAlphaInfo alphaInfo)
{
    if (width == 0 || height == 0 || width > 0x7fff || height > 0x7fff || uint64_t(width) * height > kCGImageMaxPixels)
        return nullptr;
    cairo_format_t format;
    switch (alphaInfo) {
    case kCGImageAlphaPremultipliedFirst:
    case kCGImageAlphaPremultipliedLast:
        format = CAIRO_FORMAT_ARGB32;
        break;
    case kCGImageAlphaNone:
    case kCGImageAlphaNoneSkipFirst:
    case kCGImageAlphaNoneSkipLast:
        format = CAIRO_FORMAT_RGB24;
        break;
    default:
        return nullptr;
    }
    cairo_surface_t* s = cairo_image_surface_create(format, int(width), int(height));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::shared_ptr<CGContext>(new CGContext(s, true, 1));
}

std::shared_ptr<CGContext> CGContext::makeImageContext(CGSize size, bool opaque, CGFloat scale)
{
    if (!(scale >= 1.0 / 64) || !(size.width > 0) || !(size.height > 0))
        return nullptr;
    double w = std::ceil(size.width * scale - 1e-9), h = std::ceil(size.height * scale - 1e-9);
    if (w < 1 || h < 1 || w > 0x7fff || h > 0x7fff || w * h > double(kCGImageMaxPixels))
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, int(w), int(h));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::shared_ptr<CGContext>(new CGContext(s, false, scale));
}

size_t CGContext::bytesPerRow() const { return size_t(cairo_image_surface_get_stride(_surface)); }

uint8_t* CGContext::data()
{
    cairo_surface_flush(_surface);
    return cairo_image_surface_get_data(_surface);
}

std::shared_ptr<CGImage> CGContext::makeImage()
{
    cairo_surface_flush(_surface);
    cairo_surface_t* copy = cairo_image_surface_create(cairo_image_surface_get_format(_surface), int(_width), int(_height));
    cairo_surface_flush(copy);
    int stride = cairo_image_surface_get_stride(_surface);
    std::memcpy(cairo_image_surface_get_data(copy), cairo_image_surface_get_data(_surface), size_t(stride) * _height);
    cairo_surface_mark_dirty(copy);
    auto image = CGImage::makeWithSurface(copy);
    cairo_surface_destroy(copy);
    return image;
}

CGContext::State& CGContext::state() { return _states.back(); }
const CGContext::State& CGContext::state() const { return _states.back(); }

void CGContext::saveGState()
{
    cairo_save(_cr);
    _states.push_back(_states.back());
}

size_t CGContext::gStateDepth() const { return _states.size(); }

void CGContext::restoreGState()
{
    // An unbalanced restore is ignored, as the platform does (with a console message there).
    size_t floor = _layers.empty() ? 1 : _layers.back().stateDepth + 1;
    if (_states.size() <= floor)
        return;
    cairo_restore(_cr);
    _states.pop_back();
}

void CGContext::translateCTM(CGFloat tx, CGFloat ty) { cairo_translate(_cr, tx, ty); }
void CGContext::scaleCTM(CGFloat sx, CGFloat sy)
{
    // Cairo refuses singular matrices; the platform draws nothing afterwards, so nearly-zero
    // scales stand in for zero.
    if (sx == 0)
        sx = 1e-9;
    if (sy == 0)
        sy = 1e-9;
    cairo_scale(_cr, sx, sy);
}
void CGContext::rotateCTM(CGFloat angle) { cairo_rotate(_cr, angle); }
void CGContext::concatCTM(const CGAffineTransform& t)
{
    if (t.a * t.d - t.b * t.c == 0)
        return;
    cairo_matrix_t m = toCairo(t);
    cairo_transform(_cr, &m);
}

CGAffineTransform CGContext::getCTM() const
{
    cairo_matrix_t m;
    cairo_get_matrix(_cr, &m);
    // Device space of the platform is y up.
    return CGAffineTransformConcat(fromCairo(m), CGAffineTransformMake(1, 0, 0, -1, 0, double(_height)));
}

void CGContext::setFillColorWithColor(const CGColor& color) { state().fill = color; }
void CGContext::setStrokeColorWithColor(const CGColor& color) { state().stroke = color; }
const CGColor& CGContext::fillColor() const { return state().fill; }
const CGColor& CGContext::strokeColor() const { return state().stroke; }
void CGContext::setLineWidth(CGFloat width) { cairo_set_line_width(_cr, std::max<CGFloat>(0, width)); }
void CGContext::setLineCap(CGLineCap cap)
{
    cairo_set_line_cap(_cr, cap == kCGLineCapRound ? CAIRO_LINE_CAP_ROUND : cap == kCGLineCapSquare ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
}
void CGContext::setLineJoin(CGLineJoin join)
{
    cairo_set_line_join(_cr, join == kCGLineJoinRound ? CAIRO_LINE_JOIN_ROUND : join == kCGLineJoinBevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
}
void CGContext::setMiterLimit(CGFloat limit) { cairo_set_miter_limit(_cr, limit); }
void CGContext::setLineDash(CGFloat phase, const std::vector<CGFloat>& lengths)
{
    bool allZero = true;
    for (CGFloat l : lengths)
        if (l < 0)
            return;
        else if (l > 0)
            allZero = false;
    cairo_set_dash(_cr, allZero ? nullptr : lengths.data(), allZero ? 0 : int(lengths.size()), phase);
}
void CGContext::setAlpha(CGFloat alpha) { state().alpha = std::clamp<CGFloat>(alpha, 0, 1); }
void CGContext::setBlendMode(CGBlendMode mode) { state().blend = mode; }
void CGContext::setShouldAntialias(bool antialias) { cairo_set_antialias(_cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE); }
void CGContext::setInterpolationQuality(CGInterpolationQuality quality)
{
    state().filter = quality == kCGInterpolationNone ? CAIRO_FILTER_NEAREST
        : quality == kCGInterpolationHigh            ? CAIRO_FILTER_BEST
        : quality == kCGInterpolationLow             ? CAIRO_FILTER_BILINEAR
                                                     : CAIRO_FILTER_GOOD;
}
void CGContext::setShadow(CGSize offset, CGFloat blur) { setShadowWithColor(offset, blur, CGColor::gray(0, 1.0 / 3)); }
void CGContext::setShadowWithColor(CGSize offset, CGFloat blur, std::optional<CGColor> color)
{
    auto& s = state();
    s.shadow = color.has_value() && color->alpha() > 0;
    s.shadowOffset = offset;
    s.shadowBlur = std::max<CGFloat>(0, blur);
    if (color)
        s.shadowColor = *color;
}

void CGContext::beginPath() { cairo_new_path(_cr); }
void CGContext::moveToPoint(CGFloat x, CGFloat y) { cairo_move_to(_cr, x, y); }
void CGContext::addLineToPoint(CGFloat x, CGFloat y)
{
    if (!cairo_has_current_point(_cr))
        cairo_move_to(_cr, x, y);
    cairo_line_to(_cr, x, y);
}
void CGContext::addCurveToPoint(CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y)
{
    if (!cairo_has_current_point(_cr))
        cairo_move_to(_cr, cp1x, cp1y);
    cairo_curve_to(_cr, cp1x, cp1y, cp2x, cp2y, x, y);
}
void CGContext::addQuadCurveToPoint(CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y)
{
    if (!cairo_has_current_point(_cr))
        cairo_move_to(_cr, cpx, cpy);
    double x0, y0;
    cairo_get_current_point(_cr, &x0, &y0);
    cairo_curve_to(_cr, x0 + 2.0 / 3 * (cpx - x0), y0 + 2.0 / 3 * (cpy - y0), x + 2.0 / 3 * (cpx - x), y + 2.0 / 3 * (cpy - y), x, y);
}

void CGContext::addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle, int clockwise)
{
    // Through CGPath so arcs sweep exactly as paths do; a current point gets a joining line.
    CGPath arc;
    if (cairo_has_current_point(_cr)) {
        double cx, cy;
        cairo_get_current_point(_cr, &cx, &cy);
        arc.moveToPoint(nullptr, cx, cy);
    }
    arc.addArc(nullptr, x, y, radius, startAngle, endAngle, clockwise != 0);
    auto elements = arc.elements();
    if (cairo_has_current_point(_cr) && !elements.empty())
        elements.erase(elements.begin());
    CGPath rest;
    for (auto& e : elements) {
        switch (e.type) {
        case CGPathElementType::MoveToPoint: cairo_move_to(_cr, e.points[0].x, e.points[0].y); break;
        case CGPathElementType::AddLineToPoint: cairo_line_to(_cr, e.points[0].x, e.points[0].y); break;
        case CGPathElementType::AddCurveToPoint:
            cairo_curve_to(_cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
            break;
        default: break;
        }
    }
}

void CGContext::addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius)
{
    CGPath p;
    if (cairo_has_current_point(_cr)) {
        double cx, cy;
        cairo_get_current_point(_cr, &cx, &cy);
        p.moveToPoint(nullptr, cx, cy);
    }
    p.addArcToPoint(nullptr, x1, y1, x2, y2, radius);
    auto elements = p.elements();
    bool skipFirst = cairo_has_current_point(_cr);
    for (auto& e : elements) {
        if (skipFirst) {
            skipFirst = false;
            continue;
        }
        switch (e.type) {
        case CGPathElementType::MoveToPoint: cairo_move_to(_cr, e.points[0].x, e.points[0].y); break;
        case CGPathElementType::AddLineToPoint: cairo_line_to(_cr, e.points[0].x, e.points[0].y); break;
        case CGPathElementType::AddCurveToPoint:
            cairo_curve_to(_cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
            break;
        default: break;
        }
    }
}

void CGContext::addRect(CGRect r)
{
    r = CGRectStandardize(r);
    cairo_rectangle(_cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
}
void CGContext::addRects(const std::vector<CGRect>& rects)
{
    for (auto& r : rects)
        addRect(r);
}
void CGContext::addEllipseInRect(CGRect rect) { addPath(CGPath::withEllipseInRect(rect)); }
void CGContext::addPath(const CGPath& path) { CGPathReplayOnCairo(_cr, path); }
void CGContext::addLines(const std::vector<CGPoint>& points)
{
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == 0)
            cairo_move_to(_cr, points[i].x, points[i].y);
        else
            cairo_line_to(_cr, points[i].x, points[i].y);
    }
}
void CGContext::closePath() { cairo_close_path(_cr); }

bool CGContext::isPathEmpty() const
{
    cairo_path_t* p = cairo_copy_path(_cr);
    bool empty = p->num_data == 0;
    cairo_path_destroy(p);
    return empty;
}

CGPoint CGContext::getPathCurrentPoint() const
{
    if (!cairo_has_current_point(_cr))
        return CGPointZero;
    double x, y;
    cairo_get_current_point(_cr, &x, &y);
    return { x, y };
}

CGPath CGContext::copyPath() const
{
    CGPath path;
    cairo_path_t* p = cairo_copy_path(_cr);
    for (int i = 0; i < p->num_data; i += p->data[i].header.length) {
        cairo_path_data_t* d = &p->data[i];
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO: path.moveToPoint(nullptr, d[1].point.x, d[1].point.y); break;
        case CAIRO_PATH_LINE_TO: path.addLineToPoint(nullptr, d[1].point.x, d[1].point.y); break;
        case CAIRO_PATH_CURVE_TO:
            path.addCurveToPoint(nullptr, d[1].point.x, d[1].point.y, d[2].point.x, d[2].point.y, d[3].point.x, d[3].point.y);
            break;
        case CAIRO_PATH_CLOSE_PATH: path.closeSubpath(); break;
        }
    }
    cairo_path_destroy(p);
    return path;
}

CGRect CGContext::getPathBoundingBox() const
{
    if (isPathEmpty())
        return CGRectNull;
    double x0, y0, x1, y1;
    cairo_path_extents(_cr, &x0, &y0, &x1, &y1);
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

bool CGContext::pathContainsPoint(CGPoint point, CGPathDrawingMode mode) const
{
    cairo_save(_cr);
    bool inside = false;
    if (mode == kCGPathStroke)
        inside = cairo_in_stroke(_cr, point.x, point.y);
    else {
        cairo_set_fill_rule(_cr, (mode == kCGPathEOFill || mode == kCGPathEOFillStroke) ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        inside = cairo_in_fill(_cr, point.x, point.y);
        if (!inside && mode != kCGPathFill && mode != kCGPathEOFill)
            inside = cairo_in_stroke(_cr, point.x, point.y);
    }
    cairo_restore(_cr);
    return inside;
}

void CGContext::applyColor(cairo_t* cr, const CGColor& color, double alpha) const
{
    if (color.model == CGColorSpaceModel::Pattern && color.pattern) {
        cairo_pattern_t* p = cairo_pattern_create_for_surface(color.pattern->cairoSurface());
        cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t m;
        double sx = color.patternSize.width > 0 ? double(color.pattern->width()) / color.patternSize.width : 1;
        double sy = color.patternSize.height > 0 ? double(color.pattern->height()) / color.patternSize.height : 1;
        cairo_matrix_init_scale(&m, sx, sy);
        cairo_pattern_set_matrix(p, &m);
        cairo_set_source(cr, p);
        cairo_pattern_destroy(p);
        return;
    }
    auto c = color.rgba();
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3] * alpha);
}

void CGContext::render(const std::function<void(cairo_t*, double alpha)>& operation, std::optional<CGRect> bounds)
{
    const State& s = state();
    cairo_operator_t op = operatorFor(s.blend);
    auto plain = [&] {
        cairo_save(_cr);
        cairo_set_operator(_cr, op);
        if (s.blend == kCGBlendModePlusDarker) {
            paintPlusDarker(operation, s.alpha);
        } else if (unboundedInCairo(op)) {
            paintBounded(operation, s.alpha);
        } else if (s.alpha >= 1 || op != CAIRO_OPERATOR_OVER) {
            operation(_cr, s.alpha);
        } else {
            // Pattern colours and images cannot take the alpha into their colour, so the
            // operation draws opaque into a group painted with the alpha.
            cairo_push_group(_cr);
            operation(_cr, 1);
            cairo_pattern_t* group = cairo_pop_group(_cr);
            paintGroup(_cr, group, s.alpha, true);
            cairo_pattern_destroy(group);
        }
        cairo_restore(_cr);
    };
    if (!s.shadow) {
        plain();
        return;
    }
    // Shadowed: draw the shape unclipped on a scratch surface, blur its alpha into the shadow,
    // then composite shadow and shape through the clip. The scratch area covers the device and
    // what the offset brings into it, so a shape drawn outside still casts its shadow inside.
    double baseScale = _yUp ? 1 : _scale;
    double dx = s.shadowOffset.width * baseScale;
    double dy = (_yUp ? -s.shadowOffset.height : s.shadowOffset.height) * baseScale;
    double margin = std::ceil(s.shadowBlur * baseScale * 1.5) + 1;
    // What the operation says it draws, in device pixels.
    std::optional<PixelBox> drawn = bounds && boundsShadowScratch ? deviceBox(_cr, *bounds) : std::nullopt;
    // Under OVER (a bounded operator) a shape and a shadow that land wholly outside the clip
    // change no pixel, however large the scratch they would take (text scrolled out of view).
    if (drawn && op == CAIRO_OPERATOR_OVER && !canShowThroughClip(_cr, *drawn, dx, dy, margin + 1))
        return;
    double x0 = std::floor(std::min(0.0, -dx - margin)), y0 = std::floor(std::min(0.0, -dy - margin));
    double x1 = std::ceil(std::max(double(_width), double(_width) - dx + margin));
    double y1 = std::ceil(std::max(double(_height), double(_height) - dy + margin));
    int sw = int(std::min(x1 - x0, 3.0 * 0x7fff)), sh = int(std::min(y1 - y0, 3.0 * 0x7fff));
    // Only the pixels the shape touches, spread by the blur, can change the picture: the rest of
    // the scratch stays clear, and clear pixels change nothing under OVER. With whole-pixel
    // offsets the cropped composites land on the same pixels, so the picture is the same.
    bool crop = cropsShadowScratch && op == CAIRO_OPERATOR_OVER && dx == std::round(dx) && dy == std::round(dy);
    int spread = int(std::ceil(s.shadowBlur * baseScale * 1.5)) + 2;
    // A cropped drawing that says where it draws needs the scratch only that far to the right
    // and down, with the spread the crop takes around it. The scratch keeps its origin, so the
    // drawing's matrix is the same, and the drawing lies inside it whole as before.
    int scratchWidth = sw, scratchHeight = sh;
    if (crop && drawn) {
        scratchWidth = int(std::clamp<double>(drawn->x1 - x0 + spread + 2, 1, sw));
        scratchHeight = int(std::clamp<double>(drawn->y1 - y0 + spread + 2, 1, sh));
    }
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, scratchWidth, scratchHeight);
    cairo_surface_t* shadow = crop ? nullptr : cairo_image_surface_create(CAIRO_FORMAT_A8, sw, sh);
    auto release = [&] {
        cairo_surface_destroy(shadow);
        cairo_surface_destroy(scratch);
    };
    if (cairo_surface_status(scratch) != CAIRO_STATUS_SUCCESS || (shadow && cairo_surface_status(shadow) != CAIRO_STATUS_SUCCESS)) {
        // Too large an offset or blur for scratch surfaces: painting one of them would put the
        // context in an error state for good, so the shape is drawn without its shadow.
        release();
        plain();
        return;
    }
    cairo_t* tcr = cairo_create(scratch);
    cairo_matrix_t m;
    cairo_get_matrix(_cr, &m);
    m.x0 -= x0;
    m.y0 -= y0;
    cairo_set_matrix(tcr, &m);
    cairo_set_line_width(tcr, cairo_get_line_width(_cr));
    cairo_set_line_cap(tcr, cairo_get_line_cap(_cr));
    cairo_set_line_join(tcr, cairo_get_line_join(_cr));
    cairo_set_miter_limit(tcr, cairo_get_miter_limit(_cr));
    cairo_set_antialias(tcr, cairo_get_antialias(_cr));
    int dashes = cairo_get_dash_count(_cr);
    if (dashes > 0) {
        std::vector<double> d(dashes);
        double offset;
        cairo_get_dash(_cr, d.data(), &offset);
        cairo_set_dash(tcr, d.data(), dashes, offset);
    }
    operation(tcr, 1);
    cairo_destroy(tcr);
    cairo_surface_flush(scratch);

    int px = 0, py = 0, pw = sw, ph = sh;
    if (crop) {
        auto touched = touchedPixels(scratch);
        if (!touched) {
            release();
            return;
        }
        px = std::max(0, touched->x0 - spread);
        py = std::max(0, touched->y0 - spread);
        pw = std::min(scratchWidth, touched->x1 + spread) - px;
        ph = std::min(scratchHeight, touched->y1 + spread) - py;
        shadow = cairo_image_surface_create(CAIRO_FORMAT_A8, pw, ph);
        if (cairo_surface_status(shadow) != CAIRO_STATUS_SUCCESS) {
            release();
            plain();
            return;
        }
    }
    cairo_surface_t* shape = crop ? cairo_surface_create_for_rectangle(scratch, px, py, pw, ph) : cairo_surface_reference(scratch);
    {
        cairo_t* scr = cairo_create(shadow);
        cairo_set_source_surface(scr, shape, 0, 0);
        cairo_paint(scr);
        cairo_destroy(scr);
    }
    CGBlurSurfaceAlpha(shadow, s.shadowBlur * baseScale);

    auto sc = s.shadowColor.rgba();
    // Clear and Copy replace what is under their source, so painting the shape's scratch with
    // them would wipe everything under the clip, the shadow too: they change only the pixels
    // the shadow and the shape cover, as the unbounded operators do.
    bool plusDarker = s.blend == kCGBlendModePlusDarker;
    if (plusDarker || unboundedInCairo(op) || op == CAIRO_OPERATOR_CLEAR || op == CAIRO_OPERATOR_SOURCE) {
        // The shadow, its blurred alpha being its coverage, then the shape, each changing only
        // the pixels it covers.
        auto paint = [&](const std::function<void(cairo_t*, double)>& each) {
            if (plusDarker)
                paintPlusDarker(each, s.alpha);
            else
                paintBounded(each, s.alpha);
        };
        cairo_save(_cr);
        paint([&](cairo_t* cr, double alpha) {
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_set_source_rgba(cr, sc[0], sc[1], sc[2], sc[3] * alpha);
            cairo_mask_surface(cr, shadow, x0 + dx + px, y0 + dy + py);
            cairo_restore(cr);
        });
        paint(operation);
        cairo_restore(_cr);
        cairo_surface_destroy(shape);
        release();
        return;
    }
    cairo_save(_cr);
    cairo_identity_matrix(_cr);
    cairo_set_operator(_cr, op);
    cairo_set_source_rgba(_cr, sc[0], sc[1], sc[2], sc[3] * s.alpha);
    cairo_mask_surface(_cr, shadow, x0 + dx + px, y0 + dy + py);
    cairo_set_source_surface(_cr, shape, x0 + px, y0 + py);
    cairo_paint_with_alpha(_cr, s.alpha);
    cairo_restore(_cr);
    cairo_surface_destroy(shape);
    release();
}

void CGContext::paintBounded(const std::function<void(cairo_t*, double alpha)>& operation, double alpha)
{
    // Cairo's operator changes the destination outside the shape too; the platform's leaves it
    // as it was. With S the shape drawn plainly (its colour times its coverage c), these
    // operators are linear in the source, so the bounded result is op(S, dst) + (1 - c) dst.
    cairo_operator_t op = operatorFor(state().blend);
    cairo_surface_t* target = cairo_get_group_target(_cr);
    // Inside the groups the clip is lifted: it applies once, when they are laid on the picture.
    cairo_push_group(_cr);
    cairo_reset_clip(_cr);
    cairo_set_operator(_cr, CAIRO_OPERATOR_OVER);
    operation(_cr, 1);
    cairo_pattern_t* shape = cairo_pop_group(_cr);
    // 1 - c: the shape cleared out of an opaque group (clearing takes only the coverage).
    cairo_push_group(_cr);
    cairo_reset_clip(_cr);
    cairo_set_operator(_cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(_cr, 0, 0, 0, 1);
    cairo_paint(_cr);
    cairo_set_operator(_cr, CAIRO_OPERATOR_CLEAR);
    operation(_cr, 1);
    cairo_pattern_t* uncovered = cairo_pop_group(_cr);
    // op(S, dst), on a copy of the destination. Clear gives nothing and Copy the source alone,
    // whatever lies below (Cairo would blend them by the alpha instead).
    cairo_push_group(_cr);
    cairo_reset_clip(_cr);
    if (op != CAIRO_OPERATOR_CLEAR && op != CAIRO_OPERATOR_SOURCE) {
        paintCopyOf(_cr, target);
    }
    cairo_set_operator(_cr, op == CAIRO_OPERATOR_SOURCE ? CAIRO_OPERATOR_OVER : op);
    if (op != CAIRO_OPERATOR_CLEAR) {
        cairo_set_source(_cr, shape);
        cairo_paint_with_alpha(_cr, alpha);
    }
    cairo_pattern_t* composed = cairo_pop_group(_cr);

    cairo_set_operator(_cr, CAIRO_OPERATOR_DEST_IN);
    cairo_set_source(_cr, uncovered);
    cairo_paint(_cr);
    cairo_set_operator(_cr, CAIRO_OPERATOR_ADD);
    cairo_set_source(_cr, composed);
    cairo_paint(_cr);
    cairo_pattern_destroy(composed);
    cairo_pattern_destroy(uncovered);
    cairo_pattern_destroy(shape);
}

void CGContext::paintPlusDarker(const std::function<void(cairo_t*, double alpha)>& operation, double alpha)
{
    // R = max(0, Ra - (Da - D) - (Sa - S)) on premultiplied colours, Ra = Sa + Da - Sa Da: at full
    // alpha the platform's max(0, 1 - ((1 - D) + (1 - S))), and a clear source leaves D as it is.
    cairo_surface_t* target = cairo_get_group_target(_cr);
    cairo_push_group(_cr);
    cairo_set_operator(_cr, CAIRO_OPERATOR_OVER);
    operation(_cr, alpha);
    cairo_pattern_t* shape = cairo_pop_group(_cr);
    cairo_push_group(_cr);
    paintCopyOf(_cr, target);
    cairo_pattern_t* below = cairo_pop_group(_cr);
    cairo_surface_t *source = nullptr, *result = nullptr;
    cairo_pattern_get_surface(shape, &source);
    cairo_pattern_get_surface(below, &result);
    bool images = source && result && cairo_surface_get_type(source) == CAIRO_SURFACE_TYPE_IMAGE
        && cairo_surface_get_type(result) == CAIRO_SURFACE_TYPE_IMAGE
        && cairo_image_surface_get_width(source) == cairo_image_surface_get_width(result)
        && cairo_image_surface_get_height(source) == cairo_image_surface_get_height(result);
    if (!images) {
        // Not pixels of our own (a vector target): the nearest of Cairo's operators.
        cairo_save(_cr);
        cairo_set_operator(_cr, CAIRO_OPERATOR_SATURATE);
        cairo_set_source(_cr, shape);
        cairo_paint(_cr);
        cairo_restore(_cr);
    } else {
        cairo_surface_flush(source);
        cairo_surface_flush(result);
        int width = cairo_image_surface_get_width(result), height = cairo_image_surface_get_height(result);
        for (int y = 0; y < height; ++y) {
            auto* s = reinterpret_cast<const uint32_t*>(
                cairo_image_surface_get_data(source) + size_t(y) * size_t(cairo_image_surface_get_stride(source)));
            auto* d = reinterpret_cast<uint32_t*>(
                cairo_image_surface_get_data(result) + size_t(y) * size_t(cairo_image_surface_get_stride(result)));
            for (int x = 0; x < width; ++x) {
                uint32_t sp = s[x], dp = d[x];
                int sa = int(sp >> 24), da = int(dp >> 24);
                if (sa == 0)
                    continue;
                int ra = sa + da - (sa * da + 127) / 255;
                uint32_t out = uint32_t(ra) << 24;
                for (int shift : { 16, 8, 0 }) {
                    int sc = int((sp >> shift) & 255), dc = int((dp >> shift) & 255);
                    int rc = std::clamp(ra - (da - dc) - (sa - sc), 0, ra);
                    out |= uint32_t(rc) << shift;
                }
                d[x] = out;
            }
        }
        cairo_surface_mark_dirty(result);
        cairo_save(_cr);
        cairo_set_operator(_cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source(_cr, below);
        cairo_paint(_cr);
        cairo_restore(_cr);
    }
    cairo_pattern_destroy(below);
    cairo_pattern_destroy(shape);
}

void CGContext::fillOrStroke(bool fill, bool stroke, bool eo)
{
    cairo_path_t* path = cairo_copy_path(_cr);
    cairo_new_path(_cr);
    if (path->num_data == 0) {
        cairo_path_destroy(path);
        return;
    }
    CGColor fillColor = state().fill, strokeColor = state().stroke;
    render([&](cairo_t* cr, double alpha) {
        cairo_new_path(cr);
        cairo_append_path(cr, path);
        if (fill) {
            cairo_set_fill_rule(cr, eo ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            applyColor(cr, fillColor, alpha);
            if (stroke)
                cairo_fill_preserve(cr);
            else
                cairo_fill(cr);
        }
        if (stroke) {
            applyColor(cr, strokeColor, alpha);
            cairo_stroke(cr);
        }
    });
    cairo_path_destroy(path);
}

void CGContext::fillPath() { fillOrStroke(true, false, false); }
void CGContext::eoFillPath() { fillOrStroke(true, false, true); }
void CGContext::strokePath() { fillOrStroke(false, true, false); }
void CGContext::drawPath(CGPathDrawingMode mode)
{
    switch (mode) {
    case kCGPathFill: fillOrStroke(true, false, false); break;
    case kCGPathEOFill: fillOrStroke(true, false, true); break;
    case kCGPathStroke: fillOrStroke(false, true, false); break;
    case kCGPathFillStroke: fillOrStroke(true, true, false); break;
    case kCGPathEOFillStroke: fillOrStroke(true, true, true); break;
    }
}

void CGContext::fillRect(CGRect rect)
{
    beginPath();
    addRect(rect);
    fillPath();
}
void CGContext::fillRects(const std::vector<CGRect>& rects)
{
    beginPath();
    addRects(rects);
    fillPath();
}
void CGContext::strokeRect(CGRect rect)
{
    beginPath();
    addRect(rect);
    strokePath();
}
void CGContext::strokeRectWithWidth(CGRect rect, CGFloat width)
{
    saveGState();
    setLineWidth(width);
    strokeRect(rect);
    restoreGState();
}
void CGContext::fillEllipseInRect(CGRect rect)
{
    beginPath();
    addEllipseInRect(rect);
    fillPath();
}
void CGContext::strokeEllipseInRect(CGRect rect)
{
    beginPath();
    addEllipseInRect(rect);
    strokePath();
}
void CGContext::strokeLineSegments(const std::vector<CGPoint>& points)
{
    beginPath();
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        cairo_move_to(_cr, points[i].x, points[i].y);
        cairo_line_to(_cr, points[i + 1].x, points[i + 1].y);
    }
    strokePath();
}

void CGContext::clearRect(CGRect rect)
{
    rect = CGRectStandardize(rect);
    cairo_save(_cr);
    cairo_new_path(_cr);
    cairo_set_operator(_cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(_cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_fill(_cr);
    cairo_restore(_cr);
}

void CGContext::clip()
{
    cairo_set_fill_rule(_cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(_cr);
}
void CGContext::eoClip()
{
    cairo_set_fill_rule(_cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(_cr);
    cairo_set_fill_rule(_cr, CAIRO_FILL_RULE_WINDING);
}
void CGContext::clipToRect(CGRect rect)
{
    cairo_path_t* saved = cairo_copy_path(_cr);
    cairo_new_path(_cr);
    addRect(rect);
    clip();
    cairo_append_path(_cr, saved);
    cairo_path_destroy(saved);
}
void CGContext::clipToRects(const std::vector<CGRect>& rects)
{
    cairo_new_path(_cr);
    addRects(rects);
    clip();
}
CGRect CGContext::getClipBoundingBox() const
{
    double x0, y0, x1, y1;
    cairo_clip_extents(_cr, &x0, &y0, &x1, &y1);
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

void CGContext::drawSurface(cairo_surface_t* surface, const CGAffineTransform& pixelToUser, CGRect pixelClip, bool tile)
{
    if (!surface || pixelToUser.a * pixelToUser.d - pixelToUser.b * pixelToUser.c == 0)
        return;
    if (!tile && fillUniformPart(surface, pixelToUser, pixelClip))
        return;
    cairo_filter_t filter = state().filter;
    render([&](cairo_t* cr, double alpha) {
        cairo_save(cr);
        cairo_matrix_t m = toCairo(pixelToUser);
        cairo_transform(cr, &m);
        cairo_new_path(cr);
        if (tile) {
            cairo_set_source_surface(cr, surface, 0, 0);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
            cairo_pattern_set_filter(cairo_get_source(cr), filter);
            cairo_rectangle(cr, pixelClip.origin.x, pixelClip.origin.y, pixelClip.size.width, pixelClip.size.height);
            cairo_clip(cr);
            cairo_paint_with_alpha(cr, alpha);
        } else {
            // Only the clip part of the surface, its edges padded so scaling keeps them solid. A
            // part that is the whole surface is the surface itself (the same pixels and edges),
            // which spares the copy a part of a surface takes for padding.
            bool whole = pixelClip.origin.x == 0 && pixelClip.origin.y == 0
                && pixelClip.size.width == cairo_image_surface_get_width(surface)
                && pixelClip.size.height == cairo_image_surface_get_height(surface);
            cairo_surface_t* part = whole ? cairo_surface_reference(surface)
                                          : cairo_surface_create_for_rectangle(surface, pixelClip.origin.x, pixelClip.origin.y,
                                              pixelClip.size.width, pixelClip.size.height);
            cairo_set_source_surface(cr, part, pixelClip.origin.x, pixelClip.origin.y);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_pattern_set_filter(cairo_get_source(cr), filter);
            cairo_rectangle(cr, pixelClip.origin.x, pixelClip.origin.y, pixelClip.size.width, pixelClip.size.height);
            if (alpha >= 1) {
                cairo_fill(cr);
            } else {
                cairo_clip(cr);
                cairo_paint_with_alpha(cr, alpha);
            }
            cairo_surface_destroy(part);
        }
        cairo_restore(cr);
    });
}

bool CGContext::fillUniformPart(cairo_surface_t* surface, const CGAffineTransform& pixelToUser, CGRect pixelPart)
{
    // Sampling pixels that are all the same (nearest or bilinear, whose weights add up to one
    // exactly) gives that pixel, so a part of one colour enlarged onto whole device pixels is that
    // colour over its box. Shrinking may use other filters, a soft clip or
    // edge meets partly covered pixels, and other blend modes or a shadow are left as they were.
    const State& s = state();
    if (!fillsUniformParts || s.shadow || operatorFor(s.blend) != CAIRO_OPERATOR_OVER
        || (s.filter != CAIRO_FILTER_GOOD && s.filter != CAIRO_FILTER_BILINEAR && s.filter != CAIRO_FILTER_FAST
            && s.filter != CAIRO_FILTER_NEAREST))
        return false;
    auto format = cairo_image_surface_get_format(surface);
    double px = pixelPart.origin.x, py = pixelPart.origin.y, pw = pixelPart.size.width, ph = pixelPart.size.height;
    if ((format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) || px != std::floor(px) || py != std::floor(py)
        || pw != std::floor(pw) || ph != std::floor(ph) || pw < 1 || ph < 1 || pw * ph > 4096 || px < 0 || py < 0
        || px + pw > cairo_image_surface_get_width(surface) || py + ph > cairo_image_surface_get_height(surface))
        return false;
    cairo_matrix_t toDevice = toCairo(pixelToUser), user;
    cairo_get_matrix(_cr, &user);
    cairo_matrix_multiply(&toDevice, &toDevice, &user);
    // Only where it is enlarged: drawn as it is, a part costs no more than reading it.
    if (toDevice.xy != 0 || toDevice.yx != 0 || std::fabs(toDevice.xx) < 1 || std::fabs(toDevice.yy) < 1
        || std::fabs(toDevice.xx * toDevice.yy) < 2)
        return false;
    auto nearWhole = [](double v) { return std::fabs(v - std::round(v)) < 1e-6; };
    double x0 = toDevice.xx * px + toDevice.x0, x1 = toDevice.xx * (px + pw) + toDevice.x0;
    double y0 = toDevice.yy * py + toDevice.y0, y1 = toDevice.yy * (py + ph) + toDevice.y0;
    if (!nearWhole(x0) || !nearWhole(x1) || !nearWhole(y0) || !nearWhole(y1))
        return false;
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    if (!data)
        return false;
    uint32_t mask = format == CAIRO_FORMAT_RGB24 ? 0x00FFFFFF : 0xFFFFFFFF;
    uint32_t pixel = reinterpret_cast<const uint32_t*>(data + size_t(py) * size_t(stride))[size_t(px)] & mask;
    for (size_t y = size_t(py); y < size_t(py + ph); ++y) {
        auto row = reinterpret_cast<const uint32_t*>(data + y * size_t(stride));
        for (size_t x = size_t(px); x < size_t(px + pw); ++x)
            if ((row[x] & mask) != pixel)
                return false;
    }
    if (!clipOnWholePixels(_cr))
        return false;
    uniformPartsFilled.fetch_add(1, std::memory_order_relaxed);
    double left = std::round(std::min(x0, x1)), right = std::round(std::max(x0, x1));
    double top = std::round(std::min(y0, y1)), bottom = std::round(std::max(y0, y1));
    // The pixel itself as the source, so no colour goes through a conversion.
    cairo_surface_t* colour = cairo_image_surface_create(format, 1, 1);
    if (cairo_surface_status(colour) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(colour);
        return false;
    }
    cairo_surface_flush(colour);
    *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(colour)) = pixel | (~mask);
    cairo_surface_mark_dirty(colour);
    render([&](cairo_t* cr, double alpha) {
        paintRepeating(cr, alpha, colour, 0, 0, CAIRO_FILTER_NEAREST, { left, top, right - left, bottom - top });
    });
    cairo_surface_destroy(colour);
    return true;
}

bool CGContext::drawSurfaceTiles(cairo_surface_t* surface, const CGAffineTransform& pixelToUser, CGRect pixelPart, CGRect rect)
{
    // A shadow is cast by every copy whole, past `rect`, and other blend modes may clear the clip
    // outside each copy. Under normal blending each device pixel takes one copy's pixel, a plain
    // copy when the copies lie unscaled on whole pixels, so one repeating source gives the same.
    // A soft-edged clip meets each copy's edges in pixels it covers partly, and those came out
    // differently, so the clip must be of whole pixels.
    const State& s = state();
    if (!drawsTilesAtOnce || !surface || s.shadow || operatorFor(s.blend) != CAIRO_OPERATOR_OVER)
        return false;
    // Each copy is placed by its own arithmetic (a sum of sizes, a product by the scale, Cairo's
    // inverses), so a position a hair off a whole pixel could land a copy a pixel away. Only
    // scales that are powers of two and positions of at most 16 binary places, whose arithmetic
    // is exact, are taken: every copy then lands exactly on whole pixels.
    auto exact = [](double v) { return std::fabs(v) < 0x1p30 && std::ldexp(v, 16) == std::floor(std::ldexp(v, 16)); };
    auto powerOfTwo = [](double v) {
        int exponent = 0;
        return v != 0 && std::fabs(std::frexp(v, &exponent)) == 0.5;
    };
    auto whole = [](double v) { return v == std::floor(v); };
    cairo_matrix_t user;
    cairo_get_matrix(_cr, &user);
    if (user.xy != 0 || user.yx != 0 || !powerOfTwo(user.xx) || !powerOfTwo(user.yy) || !exact(user.x0) || !exact(user.y0))
        return false;
    if (pixelToUser.b != 0 || pixelToUser.c != 0 || !powerOfTwo(pixelToUser.a) || !powerOfTwo(pixelToUser.d) || !exact(pixelToUser.tx)
        || !exact(pixelToUser.ty))
        return false;
    if (!exact(rect.origin.x) || !exact(rect.origin.y) || !exact(rect.size.width) || !exact(rect.size.height))
        return false;
    cairo_matrix_t toDevice = toCairo(pixelToUser);
    cairo_matrix_multiply(&toDevice, &toDevice, &user);
    if (toDevice.xx != 1 || toDevice.yy != 1 || !whole(toDevice.x0) || !whole(toDevice.y0))
        return false;
    double px = pixelPart.origin.x, py = pixelPart.origin.y, pw = pixelPart.size.width, ph = pixelPart.size.height;
    if (!whole(px) || !whole(py) || !whole(pw) || !whole(ph) || pw < 1 || ph < 1 || px < 0 || py < 0
        || px + pw > cairo_image_surface_get_width(surface) || py + ph > cairo_image_surface_get_height(surface))
        return false;
    double x0 = user.xx * CGRectGetMinX(rect) + user.x0, x1 = user.xx * CGRectGetMaxX(rect) + user.x0;
    double y0 = user.yy * CGRectGetMinY(rect) + user.y0, y1 = user.yy * CGRectGetMaxY(rect) + user.y0;
    if (!whole(x0) || !whole(x1) || !whole(y0) || !whole(y1) || !clipOnWholePixels(_cr))
        return false;
    tilesDrawnAtOnce.fetch_add(1, std::memory_order_relaxed);
    double left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1), bottom = std::max(y0, y1);
    if (right <= left || bottom <= top)
        return true;
    cairo_filter_t filter = s.filter;
    cairo_surface_t* part = cairo_surface_create_for_rectangle(surface, px, py, pw, ph);
    render([&](cairo_t* cr, double alpha) {
        // The part's pixel (0, 0) lies where the first copy puts it.
        paintRepeating(cr, alpha, part, toDevice.x0 + px, toDevice.y0 + py, filter, { left, top, right - left, bottom - top });
    });
    cairo_surface_destroy(part);
    return true;
}

void CGContext::drawImage(CGRect rect, const std::shared_ptr<CGImage>& image)
{
    if (!image)
        return;
    rect = CGRectStandardize(rect);
    double w = double(image->width()), h = double(image->height());
    CGAffineTransform t = CGAffineTransformMake(rect.size.width / w, 0, 0, -rect.size.height / h, rect.origin.x,
        rect.origin.y + rect.size.height);
    drawSurface(image->cairoSurface(), t, CGRectMake(0, 0, w, h));
}

void CGContext::drawTiledImage(CGRect rect, const std::shared_ptr<CGImage>& image)
{
    if (!image || rect.size.width <= 0 || rect.size.height <= 0)
        return;
    double w = double(image->width()), h = double(image->height());
    CGAffineTransform t = CGAffineTransformMake(rect.size.width / w, 0, 0, -rect.size.height / h, rect.origin.x,
        rect.origin.y + rect.size.height);
    // The clip bounding box in pixel space of the tile mapping covers the whole clip.
    CGRect clipBox = getClipBoundingBox();
    CGRect inPixels = CGRectApplyAffineTransform(clipBox, CGAffineTransformInvert(t));
    drawSurface(image->cairoSurface(), t, inPixels, true);
}

namespace {

cairo_pattern_t* gradientPattern(cairo_pattern_t* p, const CGGradient& g)
{
    // From 0 to the first stop and from the last stop to 1 the platform paints the nearest
    // stop's colour; Cairo leaves those spans clear, so the ends get stops of their own.
    auto& stops = g.stops();
    auto byLocation = [](auto& a, auto& b) { return a.location < b.location; };
    auto first = std::min_element(stops.begin(), stops.end(), byLocation);
    auto last = std::max_element(stops.begin(), stops.end(), byLocation);
    if (first != stops.end() && first->location > 0)
        cairo_pattern_add_color_stop_rgba(p, 0, first->rgba[0], first->rgba[1], first->rgba[2], first->rgba[3]);
    for (auto& s : stops)
        cairo_pattern_add_color_stop_rgba(p, s.location, s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3]);
    if (last != stops.end() && last->location < 1)
        cairo_pattern_add_color_stop_rgba(p, 1, last->rgba[0], last->rgba[1], last->rgba[2], last->rgba[3]);
    return p;
}

}

void CGContext::drawLinearGradient(const CGGradient& gradient, CGPoint start, CGPoint end, unsigned options)
{
    if (gradient.stops().empty())
        return;
    bool before = options & kCGGradientDrawsBeforeStartLocation, after = options & kCGGradientDrawsAfterEndLocation;
    render([&](cairo_t* cr, double alpha) {
        cairo_save(cr);
        cairo_new_path(cr);
        cairo_pattern_t* p = gradientPattern(cairo_pattern_create_linear(start.x, start.y, end.x, end.y), gradient);
        cairo_pattern_set_extend(p, (before || after) ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
        if (before != after) {
            // Only one side extends: clip to the half-plane on the extending side of the
            // other end's perpendicular.
            double dx = end.x - start.x, dy = end.y - start.y, len = std::hypot(dx, dy);
            if (len > 0) {
                dx /= len;
                dy /= len;
                CGPoint edge = after ? start : end;
                double dir = after ? 1 : -1;
                // Just past the clip's farthest corner: a half-plane drawn with far larger
                // coordinates is cut wrongly by Cairo on a slanted axis.
                double x0, y0, x1, y1, big = 1;
                cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
                for (double x : { x0, x1 })
                    for (double y : { y0, y1 })
                        big = std::max(big, std::hypot(x - edge.x, y - edge.y) + 2);
                cairo_move_to(cr, edge.x - dy * big, edge.y + dx * big);
                cairo_line_to(cr, edge.x + dy * big, edge.y - dx * big);
                cairo_line_to(cr, edge.x + dy * big + dir * dx * big, edge.y - dx * big + dir * dy * big);
                cairo_line_to(cr, edge.x - dy * big + dir * dx * big, edge.y + dx * big + dir * dy * big);
                cairo_close_path(cr);
                cairo_clip(cr);
            }
        }
        cairo_set_source(cr, p);
        cairo_paint_with_alpha(cr, alpha);
        cairo_pattern_destroy(p);
        cairo_restore(cr);
    });
}

void CGContext::drawRadialGradient(const CGGradient& gradient, CGPoint startCenter, CGFloat startRadius, CGPoint endCenter,
    CGFloat endRadius, unsigned options)
{
    if (gradient.stops().empty())
        return;
    bool before = options & kCGGradientDrawsBeforeStartLocation,
         after = options & kCGGradientDrawsAfterEndLocation;
    render([&](cairo_t* cr, double alpha) {
        auto circles = [&](double t0, double t1) {
            double dx = endCenter.x - startCenter.x, dy = endCenter.y - startCenter.y,
                   dr = endRadius - startRadius;
            return cairo_pattern_create_radial(startCenter.x + t0 * dx, startCenter.y + t0 * dy,
                std::max(0.0, startRadius + t0 * dr), startCenter.x + t1 * dx, startCenter.y + t1 * dy,
                std::max(0.0, startRadius + t1 * dr));
        };
        cairo_pattern_t* p = gradientPattern(circles(0, 1), gradient);
        if (before == after) {
            cairo_pattern_set_extend(p, before ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
            cairo_set_source(cr, p);
            cairo_paint_with_alpha(cr, alpha);
            cairo_pattern_destroy(p);
            return;
        }
        // Only one side extends. Cairo pads both or neither, so the picture is put together: the
        // gradient where a circle of [0, 1] passes, and the end colour where a circle of the
        // extended side passes, the larger parameter winning where both do (as a padded
        // gradient picks it).
        cairo_pattern_set_extend(p, CAIRO_EXTEND_NONE);
        double side = after ? 1 : -1, base = after ? 1 : 0;
        CGPoint baseCenter = after ? endCenter : startCenter;
        double baseRadius = after ? endRadius : startRadius;
        double grows = side * (endRadius - startRadius);
        double moves = std::hypot(endCenter.x - startCenter.x, endCenter.y - startCenter.y);
        double reach;
        if (grows < 0) {
            reach = baseRadius / -grows; // the circles shrink to a point
        } else {
            // Far enough that every circle through the clip lies within the reach: a point at
            // distance d from the base centre lies on no circle beyond (d + r) / |grows - moves|.
            double x0, y0, x1, y1, far = 0;
            cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
            for (double x : { x0, x1 })
                for (double y : { y0, y1 })
                    far = std::max(far, std::hypot(x - baseCenter.x, y - baseCenter.y));
            reach = (far + baseRadius) / std::max(std::abs(grows - moves), 1e-6) + 1;
            // Cairo keeps pattern coordinates near its fixed-point range.
            reach = std::min(reach, 30000 / std::max({ grows, moves, 1e-6 }));
        }
        auto coverage = [&](double t0, double t1) {
            cairo_pattern_t* c = circles(std::min(t0, t1), std::max(t0, t1));
            cairo_pattern_add_color_stop_rgba(c, 0, 0, 0, 0, 1);
            cairo_pattern_add_color_stop_rgba(c, 1, 0, 0, 0, 1);
            cairo_pattern_set_extend(c, CAIRO_EXTEND_NONE);
            return c;
        };
        auto& stops = gradient.stops();
        auto endStop = after ? std::max_element(stops.begin(), stops.end(),
                           [](auto& a, auto& b) { return a.location < b.location; })
                             : std::min_element(stops.begin(), stops.end(),
                                 [](auto& a, auto& b) { return a.location < b.location; });
        cairo_pattern_t* inside = coverage(0, 1);
        cairo_pattern_t* beyond = coverage(base, base + side * reach);
        cairo_push_group(cr);
        // The clip cuts the group when it is painted, not twice.
        cairo_reset_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == after) {
                cairo_set_source(cr, p);
                cairo_mask(cr, inside);
            } else {
                cairo_set_source_rgba(
                    cr, endStop->rgba[0], endStop->rgba[1], endStop->rgba[2], endStop->rgba[3]);
                cairo_mask(cr, beyond);
            }
        }
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
        cairo_pattern_destroy(beyond);
        cairo_pattern_destroy(inside);
        cairo_pattern_destroy(p);
    });
}

void CGContext::beginTransparencyLayer()
{
    saveGState();
    pushLayer();
}

void CGContext::beginTransparencyLayerWithRect(CGRect rect)
{
    saveGState();
    // The layer's group is as large as the clip, so the clip is narrowed to `rect` rounded out
    // to whole device pixels: no pixel inside it is cut even in part, and the clip is restored
    // with the layer's state at its end. Under a rotation or skew the rectangle is no box of
    // pixels, and the layer stays as large as the clip.
    cairo_matrix_t m;
    cairo_get_matrix(_cr, &m);
    if (m.xy == 0 && m.yx == 0 && !CGRectIsNull(rect)) {
        double x0 = m.xx * CGRectGetMinX(rect) + m.x0, x1 = m.xx * CGRectGetMaxX(rect) + m.x0;
        double y0 = m.yy * CGRectGetMinY(rect) + m.y0, y1 = m.yy * CGRectGetMaxY(rect) + m.y0;
        double left = std::floor(std::min(x0, x1)), right = std::ceil(std::max(x0, x1));
        double top = std::floor(std::min(y0, y1)), bottom = std::ceil(std::max(y0, y1));
        if (std::isfinite(left) && std::isfinite(right) && std::isfinite(top) && std::isfinite(bottom)) {
            cairo_path_t* path = cairo_copy_path(_cr);
            cairo_new_path(_cr);
            cairo_identity_matrix(_cr);
            cairo_rectangle(_cr, left, top, right - left, bottom - top);
            cairo_clip(_cr);
            cairo_set_matrix(_cr, &m);
            if (path->status == CAIRO_STATUS_SUCCESS)
                cairo_append_path(_cr, path);
            cairo_path_destroy(path);
        }
    }
    pushLayer();
}

void CGContext::pushLayer()
{
    _layers.push_back({ _states.size() - 1 });
    cairo_push_group(_cr);
    // Inside the layer, drawing is plain: the alpha and shadow apply to the layer as a whole.
    auto& s = state();
    s.alpha = 1;
    s.shadow = false;
    s.blend = kCGBlendModeNormal;
}

void CGContext::endTransparencyLayer()
{
    if (_layers.empty())
        return;
    size_t depth = _layers.back().stateDepth;
    while (_states.size() > depth + 1) {
        cairo_restore(_cr);
        _states.pop_back();
    }
    _layers.pop_back();
    cairo_pattern_t* group = cairo_pop_group(_cr);
    // Back in the state of begin: its alpha, blend mode and shadow composite the layer.
    restoreGState();
    const State& s = state();
    if (cropsGroups && !s.shadow && operatorFor(s.blend) == CAIRO_OPERATOR_OVER && clipOnWholePixels(_cr)) {
        // The layer is painted with the alpha at once. Drawn as any translucent drawing is,
        // into a group of its own painted with the alpha, it would be copied whole into that
        // group first; under a clip of whole pixels the copy is the layer itself, so the
        // picture is the same.
        cairo_save(_cr);
        cairo_set_operator(_cr, CAIRO_OPERATOR_OVER);
        paintGroup(_cr, group, s.alpha, true);
        cairo_restore(_cr);
    } else {
        // A shadowed layer is drawn onto the shadow's scratch, which crops on its own.
        render([&](cairo_t* cr, double alpha) { paintGroup(cr, group, alpha, cr == _cr); });
    }
    cairo_pattern_destroy(group);
}

void CGContext::flush() { cairo_surface_flush(_surface); }
