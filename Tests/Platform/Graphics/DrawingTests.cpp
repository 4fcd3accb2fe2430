#include "GraphicsTestSupport.h"

#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/CGContextTesting.h"
#include "Platform/Graphics/CGPath.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

using namespace GraphicsTest;

namespace {

const RGBA8 kRed = rgba(255, 0, 0), kBlue = rgba(0, 0, 255), kClear = rgba(0, 0, 0, 0), kBlack = rgba(0, 0, 0), kWhite = rgba(255, 255, 255);

// A y-down image context of size × size points at scale 1.
std::shared_ptr<CGContext> canvas(int w, int h = 0) { return CGContext::makeImageContext(CGSizeMake(w, h ? h : w), false, 1); }

// A w × h image whose pixel (x, y) has red = 40 x + 1, green = 40 y + 1, so positions can be traced.
std::shared_ptr<CGImage> tracer(size_t w, size_t h)
{
    std::vector<uint8_t> px(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(y * w + x) * 4];
            p[0] = uint8_t(40 * x + 1);
            p[1] = uint8_t(40 * y + 1);
            p[2] = 0;
            p[3] = 255;
        }
    return CGImage::makeWithRGBA(w, h, px.data(), true);
}

}

TEST(Drawing, BitmapContextsAreYUpAndImageContextsYDown)
{
    auto bitmap = CGContext::makeBitmap(20, 20, kCGImageAlphaPremultipliedFirst);
    bitmap->setRGBFillColor(1, 0, 0, 1);
    bitmap->fillRect(CGRectMake(0, 0, 10, 10));
    auto image = bitmap->makeImage();
    EXPECT_TRUE(near(image->pixelAt(5, 15), kRed)) << "y up: the rectangle is at the bottom";
    EXPECT_TRUE(near(image->pixelAt(5, 5), kClear));

    auto flipped = canvas(20);
    flipped->setRGBFillColor(1, 0, 0, 1);
    flipped->fillRect(CGRectMake(0, 0, 10, 10));
    image = flipped->makeImage();
    EXPECT_TRUE(near(image->pixelAt(5, 5), kRed)) << "y down: the rectangle is at the top";
    EXPECT_TRUE(near(image->pixelAt(5, 15), kClear));
    EXPECT_EQ(flipped->getCTM(), CGAffineTransformMake(1, 0, 0, -1, 0, 20)) << "the device space of the platform is y up";
}

TEST(Drawing, ImageContextsTakeScaleAndOpacity)
{
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(10, 5), true, 2);
    auto context = UIGraphicsGetCurrentContext();
    ASSERT_TRUE(context);
    UIColor::whiteColor()->setFill();
    UIRectFill(CGRectMake(0, 0, 5, 5));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    EXPECT_FALSE(UIGraphicsGetCurrentContext());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->size(), CGSizeMake(10, 5));
    EXPECT_EQ(image->CGImage()->width(), 20u);
    EXPECT_FALSE(image->CGImage()->hasAlpha()) << "opaque contexts have no alpha";
    EXPECT_TRUE(near(image->CGImage()->pixelAt(9, 9), kWhite));
    EXPECT_TRUE(near(image->CGImage()->pixelAt(10, 9), kBlack)) << "an opaque context starts black";

    UIGraphicsBeginImageContextWithOptions(CGSizeMake(0, 5), false, 1);
    EXPECT_FALSE(UIGraphicsGetImageFromCurrentImageContext()) << "a zero size gives no image";
    UIGraphicsEndImageContext();
    EXPECT_FALSE(UIGraphicsGetCurrentContext()) << "begin and end stay balanced";
}

TEST(Drawing, BitmapContextRefusesWhatThePlatformRefuses)
{
    EXPECT_FALSE(CGContext::makeBitmap(0, 10, kCGImageAlphaPremultipliedFirst));
    EXPECT_FALSE(CGContext::makeBitmap(20000, 20000, kCGImageAlphaPremultipliedFirst)) << "over 100 megapixels";
    EXPECT_FALSE(CGContext::makeBitmap(10, 10, kCGImageAlphaLast)) << "non-premultiplied alpha";
    auto skip = CGContext::makeBitmap(4, 4, kCGImageAlphaNoneSkipLast);
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip->alphaInfo(), kCGImageAlphaNoneSkipFirst);
}

TEST(Drawing, EvenOddFillLeavesAHole)
{
    struct Case {
        bool evenOdd;
        RGBA8 centre;
    } cases[] = { { true, kClear }, { false, kRed } };
    for (auto& c : cases) {
        auto ctx = canvas(30);
        ctx->setRGBFillColor(1, 0, 0, 1);
        ctx->addRect(CGRectMake(0, 0, 30, 30));
        ctx->addRect(CGRectMake(10, 10, 10, 10));
        if (c.evenOdd)
            ctx->eoFillPath();
        else
            ctx->fillPath();
        auto image = ctx->makeImage();
        EXPECT_TRUE(near(image->pixelAt(15, 15), c.centre)) << (c.evenOdd ? "even-odd" : "winding");
        EXPECT_TRUE(near(image->pixelAt(5, 5), kRed));
        EXPECT_TRUE(ctx->isPathEmpty()) << "painting consumes the path";
    }
}

TEST(Drawing, ClipLimitsPaintingAndRestores)
{
    auto ctx = canvas(30);
    ctx->saveGState();
    ctx->addEllipseInRect(CGRectMake(0, 0, 30, 30));
    ctx->addRect(CGRectMake(10, 10, 10, 10));
    ctx->eoClip();
    ctx->setRGBFillColor(0, 0, 1, 1);
    ctx->fillRect(CGRectMake(0, 0, 30, 30));
    ctx->restoreGState();
    ctx->setRGBFillColor(1, 0, 0, 1);
    ctx->fillRect(CGRectMake(28, 28, 2, 2));
    auto image = ctx->makeImage();
    EXPECT_TRUE(near(image->pixelAt(5, 15), kBlue)) << "inside the ellipse";
    EXPECT_TRUE(near(image->pixelAt(15, 15), kClear)) << "the even-odd hole of the clip";
    EXPECT_TRUE(near(image->pixelAt(1, 1), kClear)) << "outside the ellipse";
    EXPECT_TRUE(near(image->pixelAt(29, 29), kRed)) << "restoring the state lifts the clip";
    EXPECT_EQ(ctx->getClipBoundingBox(), CGRectMake(0, 0, 30, 30));
}

TEST(Drawing, ArcsSweepByTheFlippedClockwiseFlag)
{
    // In a y-down context flag 0 runs clockwise on screen: from twelve to three o'clock is the
    // top-right quarter; flag 1 runs the other way round, covering the other three quarters.
    struct Case {
        int clockwise;
        RGBA8 topRight, topLeft;
    } cases[] = { { 0, kRed, kClear }, { 1, kClear, kRed } };
    for (auto& c : cases) {
        auto ctx = canvas(40);
        ctx->setRGBFillColor(1, 0, 0, 1);
        ctx->moveToPoint(20, 20);
        ctx->addArc(20, 20, 18, -M_PI / 2, 0, c.clockwise);
        ctx->closePath();
        ctx->fillPath();
        auto image = ctx->makeImage();
        EXPECT_TRUE(near(image->pixelAt(28, 12), c.topRight)) << "flag " << c.clockwise;
        EXPECT_TRUE(near(image->pixelAt(12, 12), c.topLeft)) << "flag " << c.clockwise;
        EXPECT_TRUE(near(image->pixelAt(12, 28), c.topLeft)) << "flag " << c.clockwise;
    }
}

TEST(Drawing, FullCircleFromTwoPiToZeroClockwise)
{
    auto ctx = canvas(20);
    ctx->setRGBFillColor(1, 0, 0, 1);
    ctx->moveToPoint(10, 10);
    ctx->addArc(10, 10, 10, 2 * M_PI, 0, 1);
    ctx->closePath();
    ctx->fillPath();
    auto image = ctx->makeImage();
    for (auto p : { CGPointMake(5, 5), CGPointMake(15, 5), CGPointMake(5, 15), CGPointMake(15, 15) })
        EXPECT_TRUE(near(image->pixelAt(size_t(p.x), size_t(p.y)), kRed));
}

// An arc with an angle, centre or radius that is not a finite number adds nothing to the path
// (its sweep has no segment count); the finite ones around it still draw.
TEST(Drawing, ArcsWithNonFiniteValuesAddNothing)
{
    const CGFloat nan = std::nan(""), inf = INFINITY;
    struct Case {
        CGFloat x, radius, start, end;
    } cases[] = { { 10, 10, 0, nan }, { 10, 10, nan, 1 }, { 10, 10, -inf, 0 }, { 10, 10, 0, inf },
        { nan, 10, 0, 1 }, { 10, inf, 0, 1 } };
    for (const auto& c : cases) {
        CGPath path;
        path.addArc(nullptr, c.x, 10, c.radius, c.start, c.end, false);
        EXPECT_TRUE(path.elements().empty()) << c.x << " " << c.radius << " " << c.start << " " << c.end;
        auto ctx = canvas(20);
        ctx->setRGBFillColor(1, 0, 0, 1);
        ctx->moveToPoint(10, 10);
        ctx->addArc(c.x, 10, c.radius, c.start, c.end, 0);
        ctx->closePath();
        ctx->fillPath();
        EXPECT_FALSE(near(ctx->makeImage()->pixelAt(15, 12), kRed));
    }
}

TEST(Drawing, ArcToPointRoundsACorner)
{
    CGPath path;
    path.moveToPoint(nullptr, 0, 10);
    path.addArcToPoint(nullptr, 0, 0, 10, 0, 10);
    CGPoint end = path.currentPoint();
    EXPECT_NEAR(end.x, 10, 1e-9);
    EXPECT_NEAR(end.y, 0, 1e-9);
    // The quarter circle about (10, 10) passes through 10 − 10/√2 on both axes.
    CGRect box = path.pathBoundingBox();
    EXPECT_NEAR(box.origin.x, 0, 1e-6);
    EXPECT_NEAR(box.size.width, 10, 1e-6);
    EXPECT_FALSE(path.containsPoint(nullptr, CGPointMake(1, 1), false)) << "the corner itself is cut off";
}

TEST(Drawing, StrokesUseWidthCapAndJoin)
{
    auto ctx = canvas(40);
    ctx->setRGBStrokeColor(0, 0, 1, 1);
    ctx->setLineWidth(10);
    ctx->setLineCap(kCGLineCapRound);
    ctx->moveToPoint(10, 20);
    ctx->addLineToPoint(30, 20);
    ctx->strokePath();
    auto image = ctx->makeImage();
    EXPECT_TRUE(near(image->pixelAt(20, 16), kBlue));
    EXPECT_TRUE(near(image->pixelAt(20, 26), kClear));
    EXPECT_TRUE(near(image->pixelAt(6, 20), kBlue)) << "round caps reach past the end";
    EXPECT_TRUE(near(image->pixelAt(5, 15), kClear)) << "but not into the corner";
}

TEST(Drawing, GrayAndRGBColoursStayApart)
{
    EXPECT_FALSE(UIColor::whiteColor()->isEqual(*UIColor::colorWithRed(1, 1, 1, 1)));
    EXPECT_TRUE(UIColor::whiteColor()->isEqual(*UIColor::colorWithWhite(1, 1)));
    CGFloat white = 0, alpha = 0;
    EXPECT_TRUE(UIColor::colorWithWhite(0.25, 0.5)->getWhite(&white, &alpha));
    EXPECT_EQ(white, 0.25);
    EXPECT_FALSE(UIColor::redColor()->getWhite(&white, &alpha));
    CGFloat h, s, b, a;
    ASSERT_TRUE(UIColor::colorWithRed(0, 1, 0, 1)->getHue(&h, &s, &b, &a));
    EXPECT_NEAR(h, 1.0 / 3, 1e-12);
    EXPECT_EQ(s, 1);
    CGFloat r, g, bl;
    ASSERT_TRUE(UIColor::colorWithHue(2.0 / 3, 1, 0.5, 1)->getRed(&r, &g, &bl, &a));
    EXPECT_NEAR(r, 0, 1e-12);
    EXPECT_NEAR(bl, 0.5, 1e-12);
}

TEST(Drawing, LinearGradientStopsAtItsEndsUnlessExtended)
{
    auto gradient = CGGradient::withColors({ CGColor::rgb(1, 0, 0), CGColor::rgb(0, 0, 1) }, { 0, 1 });
    struct Case {
        unsigned options;
        RGBA8 before, after;
    } cases[] = {
        { 0, kClear, kClear },
        { kCGGradientDrawsBeforeStartLocation, kRed, kClear },
        { kCGGradientDrawsAfterEndLocation, kClear, kBlue },
        { kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation, kRed, kBlue },
    };
    for (auto& c : cases) {
        auto ctx = canvas(40, 4);
        ctx->drawLinearGradient(gradient, CGPointMake(10, 0), CGPointMake(30, 0), c.options);
        auto image = ctx->makeImage();
        EXPECT_TRUE(near(image->pixelAt(5, 2), c.before)) << "options " << c.options;
        EXPECT_TRUE(near(image->pixelAt(35, 2), c.after)) << "options " << c.options;
        EXPECT_TRUE(near(image->pixelAt(10, 2), rgba(249, 0, 6), 8));
        RGBA8 mid = image->pixelAt(20, 2);
        EXPECT_NEAR(mid.r, 121, 10);
        EXPECT_NEAR(mid.b, 134, 10);
    }
}

TEST(Drawing, RadialGradientContinuesPastItsEnd)
{
    auto gradient = CGGradient::withColorComponents({ 0, 0, 0, 0, 0, 0, 0, 0.75 }, { 0, 1 });
    auto ctx = canvas(40);
    ctx->drawRadialGradient(gradient, CGPointMake(20, 20), 0, CGPointMake(20, 20), 10, kCGGradientDrawsAfterEndLocation);
    auto image = ctx->makeImage();
    // Pixel centres lie half a point off: alpha grows with the distance from the centre.
    EXPECT_NEAR(image->pixelAt(20, 20).a, 191 * std::hypot(0.5, 0.5) / 10, 2);
    EXPECT_NEAR(image->pixelAt(25, 20).a, 191 * std::hypot(5.5, 0.5) / 10, 2);
    EXPECT_NEAR(image->pixelAt(1, 1).a, 191, 2);
}

// The drawing layer's own path on a Cairo context, so a reference fills the very same outline.
void CGPathReplayOnCairo(cairo_t* cr, const CGPath& path);

namespace {

// The context's pixels copied into a Cairo surface, for a reference drawn from the same ground.
cairo_surface_t* copyOf(CGContext& ctx)
{
    int w = int(ctx.width()), h = int(ctx.height());
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(copy);
    for (int y = 0; y < h; ++y)
        std::memcpy(cairo_image_surface_get_data(copy) + y * cairo_image_surface_get_stride(copy),
            ctx.data() + y * ctx.bytesPerRow(), size_t(w) * 4);
    cairo_surface_mark_dirty(copy);
    return copy;
}

// The largest channel difference between the context and the reference at pixel (x, y).
int difference(CGContext& ctx, cairo_surface_t* reference, int x, int y)
{
    const uint8_t* a = ctx.data() + y * ctx.bytesPerRow() + x * 4;
    const uint8_t* b
        = cairo_image_surface_get_data(reference) + y * cairo_image_surface_get_stride(reference) + x * 4;
    int most = 0;
    for (int i = 0; i < 4; ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// A ground of a few translucent rectangles, so that untouched and changed pixels tell apart.
void paintGround(CGContext& ctx, std::mt19937& rng, int size)
{
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 4; ++i) {
        ctx.setRGBFillColor(unit(rng), unit(rng), unit(rng), i == 0 ? 1 : 0.3 + 0.7 * unit(rng));
        ctx.fillRect(i == 0
                ? CGRectMake(0, 0, size * unit(rng), size)
                : CGRectMake(size * unit(rng), size * unit(rng), size * unit(rng), size * unit(rng)));
    }
}

} // namespace

TEST(Drawing, RadialGradientsExtendOnlyTheSideAsked)
{
    // Nested circles, one extend option: the extended side is a padded gradient, and the other
    // side stays untouched. For nested circles that is the padded gradient inside the outer
    // circle (when the inner one extends) or outside the inner one (when the outer one does).
    std::mt19937 rng(93);
    std::uniform_real_distribution<double> unit(0, 1);
    const int size = 64;
    int compared = 0;
    for (int round = 0; round < 120; ++round) {
        auto ctx = canvas(size);
        paintGround(*ctx, rng, size);
        bool after = round % 2, startInside = (round / 2) % 2;
        CGPoint inner = CGPointMake(16 + 32 * unit(rng), 16 + 32 * unit(rng));
        double innerRadius = 2 + 10 * unit(rng), outerRadius = innerRadius + 6 + 20 * unit(rng);
        double slack = (outerRadius - innerRadius) * 0.9 * unit(rng), angle = 6.283 * unit(rng);
        CGPoint outer = CGPointMake(inner.x + slack * std::cos(angle), inner.y + slack * std::sin(angle));
        CGPoint c0 = startInside ? inner : outer, c1 = startInside ? outer : inner;
        double r0 = startInside ? innerRadius : outerRadius, r1 = startInside ? outerRadius : innerRadius;
        std::vector<CGFloat> components, locations { 0, 0.3 + 0.4 * unit(rng), 1 };
        for (int i = 0; i < 12; ++i)
            components.push_back(i % 4 == 3 ? 0.4 + 0.6 * unit(rng) : unit(rng));
        auto gradient = CGGradient::withColorComponents(components, locations);
        double alpha = round % 5 == 0 ? 0.6 : 1;

        cairo_surface_t* reference = copyOf(*ctx);
        ctx->setAlpha(alpha);
        ctx->drawRadialGradient(gradient, c0, r0, c1, r1,
            after ? kCGGradientDrawsAfterEndLocation : kCGGradientDrawsBeforeStartLocation);

        // The circle at the end that does not extend bounds the picture.
        bool boundIsStart = after;
        CGPoint bc = boundIsStart ? c0 : c1;
        double br = boundIsStart ? r0 : r1;
        bool keepInside = (boundIsStart != startInside);
        cairo_t* cr = cairo_create(reference);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        if (!keepInside)
            cairo_rectangle(cr, 0, 0, size, size);
        cairo_arc(cr, bc.x, bc.y, br, 0, 2 * M_PI);
        cairo_clip(cr);
        cairo_pattern_t* pad = cairo_pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1);
        for (size_t i = 0; i < locations.size(); ++i)
            cairo_pattern_add_color_stop_rgba(pad, locations[i], components[4 * i], components[4 * i + 1],
                components[4 * i + 2], components[4 * i + 3]);
        cairo_pattern_set_extend(pad, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pad);
        cairo_paint_with_alpha(cr, alpha);
        cairo_pattern_destroy(pad);
        cairo_destroy(cr);
        cairo_surface_flush(reference);

        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Pixels whose centre lies within a pixel of the bounding circle may fall either way.
                if (std::abs(std::hypot(x + 0.5 - bc.x, y + 0.5 - bc.y) - br) < 1)
                    continue;
                ++compared;
                ASSERT_LE(difference(*ctx, reference, x, y), 2)
                    << "round " << round << (after ? " after" : " before") << " at " << x << "," << y;
            }
        cairo_surface_destroy(reference);
    }
    EXPECT_GT(compared, 120 * size * size * 9 / 10);
}

TEST(Drawing, LinearGradientsExtendOnlyTheSideAskedOnAnyAxis)
{
    // Any axis (slanted ones above all), any extend options, stops that may begin after 0 and end
    // before 1. Where the options let the gradient paint, the picture is Cairo's padded gradient
    // over the same ground, with the nearest stop's colour from 0 to the first stop and from the
    // last stop to 1; elsewhere the ground stays as it was.
    std::mt19937 rng(9410);
    std::uniform_real_distribution<double> unit(0, 1);
    const int size = 64;
    int compared = 0;
    for (int round = 0; round < 160; ++round) {
        auto ctx = canvas(size);
        paintGround(*ctx, rng, size);
        unsigned options = unsigned(round % 4);
        bool before = options & kCGGradientDrawsBeforeStartLocation, after = options & kCGGradientDrawsAfterEndLocation;
        CGPoint start = CGPointMake(-8 + 80 * unit(rng), -8 + 80 * unit(rng));
        double angle = 6.283 * unit(rng), length = 6 + 40 * unit(rng);
        if (round % 8 == 0)
            angle = (round / 8) % 4 * M_PI_2; // along an axis now and then
        CGPoint end = CGPointMake(start.x + length * std::cos(angle), start.y + length * std::sin(angle));
        std::vector<CGFloat> locations { round % 3 == 0 ? 0 : 0.4 * unit(rng), 0.4 + 0.2 * unit(rng),
            round % 5 == 0 ? 1 : 0.6 + 0.4 * unit(rng) };
        std::vector<CGFloat> components;
        for (int i = 0; i < 12; ++i)
            components.push_back(i % 4 == 3 ? 0.4 + 0.6 * unit(rng) : unit(rng));
        auto gradient = CGGradient::withColorComponents(components, locations);
        double alpha = round % 5 == 1 ? 0.6 : 1;

        cairo_surface_t* reference = copyOf(*ctx);
        cairo_surface_t* ground = copyOf(*ctx);
        ctx->setAlpha(alpha);
        ctx->drawLinearGradient(gradient, start, end, options);

        cairo_t* cr = cairo_create(reference);
        cairo_pattern_t* pad = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
        cairo_pattern_add_color_stop_rgba(pad, 0, components[0], components[1], components[2], components[3]);
        for (size_t i = 0; i < locations.size(); ++i)
            cairo_pattern_add_color_stop_rgba(pad, locations[i], components[4 * i], components[4 * i + 1],
                components[4 * i + 2], components[4 * i + 3]);
        cairo_pattern_add_color_stop_rgba(pad, 1, components[8], components[9], components[10], components[11]);
        cairo_pattern_set_extend(pad, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pad);
        cairo_paint_with_alpha(cr, alpha);
        cairo_pattern_destroy(pad);
        cairo_destroy(cr);
        cairo_surface_flush(reference);

        double dx = end.x - start.x, dy = end.y - start.y;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Distance along the axis from the start, in points.
                double along = ((x + 0.5 - start.x) * dx + (y + 0.5 - start.y) * dy) / length;
                bool cutBefore = !before && std::abs(along) < 1, cutAfter = !after && std::abs(along - length) < 1;
                if (cutBefore || cutAfter)
                    continue; // a pixel the boundary crosses may fall either way
                bool painted = (before || along >= 0) && (after || along <= length);
                ++compared;
                ASSERT_LE(difference(*ctx, painted ? reference : ground, x, y), 2)
                    << "round " << round << " options " << options << " axis " << start.x << "," << start.y
                    << " to " << end.x << "," << end.y << " at " << x << "," << y
                    << (painted ? " (painted)" : " (untouched)");
            }
        cairo_surface_destroy(ground);
        cairo_surface_destroy(reference);
    }
    EXPECT_GT(compared, 160 * size * size * 8 / 10);
}

TEST(Drawing, PlusDarkerFollowsThePlatformsFormula)
{
    // R = max(0, 1 - ((1 - D) + (1 - S))) at full alpha; with alpha, on premultiplied colours,
    // Ra = Sa + Da - Sa Da and R = max(0, Ra - (Da - D) - (Sa - S)): a clear source leaves the
    // ground, a clear ground takes the source. The plain model works on the bytes drawn.
    struct Case {
        const char* name;
        double ground[4], source[4];
        RGBA8 expected;
    } cases[] = {
        { "grey on grey", { 0.5, 0.5, 0.5, 1 }, { 0.5, 0.5, 0.5, 1 }, { 0, 0, 0, 255 } },
        { "white on a colour", { 0.2, 0.6, 1, 1 }, { 1, 1, 1, 1 }, { 51, 153, 255, 255 } },
        { "black on white", { 1, 1, 1, 1 }, { 0, 0, 0, 1 }, { 0, 0, 0, 255 } },
        { "a colour on clear", { 0, 0, 0, 0 }, { 0.2, 0.4, 0.6, 1 }, { 51, 102, 153, 255 } },
    };
    for (auto& c : cases) {
        auto ctx = canvas(8);
        ctx->setRGBFillColor(c.ground[0], c.ground[1], c.ground[2], c.ground[3]);
        ctx->fillRect(CGRectMake(0, 0, 8, 8));
        ctx->setBlendMode(kCGBlendModePlusDarker);
        ctx->setRGBFillColor(c.source[0], c.source[1], c.source[2], c.source[3]);
        ctx->fillRect(CGRectMake(2, 2, 4, 4));
        auto image = ctx->makeImage();
        EXPECT_TRUE(near(image->pixelAt(3, 3), c.expected, 2)) << c.name;
        EXPECT_TRUE(near(image->pixelAt(0, 0), image->pixelAt(7, 7), 0)) << c.name;
    }

    std::mt19937 rng(7720);
    std::uniform_real_distribution<double> unit(0, 1);
    const int size = 32;
    for (int round = 0; round < 120; ++round) {
        auto ctx = canvas(size);
        paintGround(*ctx, rng, size);
        std::vector<uint8_t> ground(ctx->data(), ctx->data() + ctx->bytesPerRow() * size_t(size));
        CGRect shape = CGRectIntegral(CGRectMake(24 * unit(rng), 24 * unit(rng), 2 + 16 * unit(rng), 2 + 16 * unit(rng)));
        double rgba[4] = { unit(rng), unit(rng), unit(rng), 0.2 + 0.8 * unit(rng) };
        double alpha = round % 3 == 0 ? 0.5 : 1;
        bool clipped = round % 4 == 1, shadowed = round % 5 == 2;
        CGRect clip = CGRectMake(6, 4, 18, 20);
        if (clipped)
            ctx->clipToRect(clip);
        ctx->setAlpha(alpha);
        ctx->setBlendMode(kCGBlendModePlusDarker);
        if (shadowed)
            ctx->setShadowWithColor(CGSizeMake(40, 40), 0, CGColor::rgb(0, 0, 0, 1)); // cast off the canvas
        ctx->setRGBFillColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        ctx->fillRect(shape);
        // The source as Cairo lays it premultiplied in bytes.
        int sa = int(std::lround(rgba[3] * alpha * 255));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                bool inside = CGRectContainsPoint(shape, CGPointMake(x + 0.5, y + 0.5))
                    && (!clipped || CGRectContainsPoint(clip, CGPointMake(x + 0.5, y + 0.5)));
                uint32_t d;
                std::memcpy(&d, &ground[size_t(y) * ctx->bytesPerRow() + size_t(x) * 4], 4);
                uint32_t want = d;
                if (inside) {
                    int da = int(d >> 24), ra = sa + da - (sa * da + 127) / 255;
                    want = uint32_t(ra) << 24;
                    for (int k = 0; k < 3; ++k) {
                        int shift = 16 - 8 * k;
                        int sc = int(std::lround(rgba[k] * rgba[3] * alpha * 255)), dc = int((d >> shift) & 255);
                        want |= uint32_t(std::clamp(ra - (da - dc) - (sa - sc), 0, ra)) << shift;
                    }
                }
                uint32_t got;
                std::memcpy(&got, ctx->data() + size_t(y) * ctx->bytesPerRow() + size_t(x) * 4, 4);
                for (int shift : { 24, 16, 8, 0 })
                    ASSERT_LE(std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)), 2)
                        << "round " << round << " at " << x << "," << y << (inside ? " inside" : " outside")
                        << (clipped ? " clipped" : "") << (shadowed ? " shadowed" : "");
            }
    }
}

TEST(Drawing, ClearingBlendModesStayInsideTheShape)
{
    // The blend modes that clear where the source is clear (and Clear and Copy, which replace
    // what lies below) change only the pixels of the shape drawn, a pixel the shape covers in
    // part taking that part of the blended colour. A shadow is laid first the same way, its
    // blurred alpha being its coverage. The other modes, with a shadow, match Cairo laying the
    // shadow's colour through its blurred alpha and then the shape.
    struct Case {
        CGBlendMode mode;
        cairo_operator_t op;
        bool shadowed;
        bool boundedByCairo = false;
    };
    const Case cases[] = {
        { kCGBlendModeSourceIn, CAIRO_OPERATOR_IN, false },
        { kCGBlendModeSourceOut, CAIRO_OPERATOR_OUT, false },
        { kCGBlendModeDestinationIn, CAIRO_OPERATOR_DEST_IN, false },
        { kCGBlendModeDestinationAtop, CAIRO_OPERATOR_DEST_ATOP, false },
        { kCGBlendModeSourceAtop, CAIRO_OPERATOR_ATOP, false },
        { kCGBlendModeXOR, CAIRO_OPERATOR_XOR, false },
        { kCGBlendModeSourceIn, CAIRO_OPERATOR_IN, true },
        { kCGBlendModeSourceOut, CAIRO_OPERATOR_OUT, true },
        { kCGBlendModeDestinationIn, CAIRO_OPERATOR_DEST_IN, true },
        { kCGBlendModeDestinationAtop, CAIRO_OPERATOR_DEST_ATOP, true },
        { kCGBlendModeSourceAtop, CAIRO_OPERATOR_ATOP, true },
        { kCGBlendModeXOR, CAIRO_OPERATOR_XOR, true },
        { kCGBlendModeClear, CAIRO_OPERATOR_CLEAR, false },
        { kCGBlendModeCopy, CAIRO_OPERATOR_SOURCE, false },
        { kCGBlendModeClear, CAIRO_OPERATOR_CLEAR, true },
        { kCGBlendModeCopy, CAIRO_OPERATOR_SOURCE, true },
        // Modes Cairo bounds by the shape itself: with a shadow, as Cairo lays the shadow's
        // colour through its blurred alpha and then the shape.
        { kCGBlendModeNormal, CAIRO_OPERATOR_OVER, true, true },
        { kCGBlendModeMultiply, CAIRO_OPERATOR_MULTIPLY, true, true },
        { kCGBlendModeScreen, CAIRO_OPERATOR_SCREEN, true, true },
        { kCGBlendModeOverlay, CAIRO_OPERATOR_OVERLAY, true, true },
        { kCGBlendModeDarken, CAIRO_OPERATOR_DARKEN, true, true },
        { kCGBlendModeColorBurn, CAIRO_OPERATOR_COLOR_BURN, true, true },
        { kCGBlendModeDifference, CAIRO_OPERATOR_DIFFERENCE, true, true },
        { kCGBlendModeDestinationOver, CAIRO_OPERATOR_DEST_OVER, true, true },
        { kCGBlendModePlusLighter, CAIRO_OPERATOR_ADD, true, true },
    };
    std::mt19937 rng(5210);
    std::uniform_real_distribution<double> unit(0, 1);
    const int size = 48;
    for (int round = 0; round < int(40 * std::size(cases)); ++round) {
        const Case& c = cases[round % std::size(cases)];
        bool layer = round % 4 == 3, ellipse = round % 3 == 1 && !c.boundedByCairo, clipped = round % 7 < 2;
        auto ctx = canvas(size);
        paintGround(*ctx, rng, size);
        cairo_surface_t* reference = copyOf(*ctx);
        CGRect shape = CGRectMake(40 * unit(rng), 40 * unit(rng), 2 + 30 * unit(rng), 2 + 30 * unit(rng));
        // Cairo fills a shape's partly covered pixels of the non-separable modes otherwise than it
        // paints them from a scratch: whole pixels for the modes it bounds itself.
        if (round % 2 == 0 || c.boundedByCairo)
            shape = CGRectIntegral(shape);
        double rgba[4] = { unit(rng), unit(rng), unit(rng), 0.2 + 0.8 * unit(rng) };
        double alpha = round % 5 == 0 ? 0.5 : 1;
        CGRect clip = CGRectMake(8, 6, 30, 28);
        // Whole-pixel offsets, so the reference lays the shadow on the same pixels.
        int dx = int(unit(rng) * 13) - 6, dy = int(unit(rng) * 13) - 6;
        double blur = round % 3 == 0 ? 0 : 1 + 4 * unit(rng);
        double shadowRGBA[4] = { unit(rng), unit(rng), unit(rng), 0.3 + 0.7 * unit(rng) };
        auto path = ellipse ? CGPath::withEllipseInRect(shape) : CGPath::withRect(shape);

        if (clipped)
            ctx->clipToRect(clip);
        if (layer)
            ctx->beginTransparencyLayer();
        ctx->setAlpha(alpha);
        ctx->setBlendMode(c.mode);
        if (c.shadowed)
            ctx->setShadowWithColor(CGSizeMake(dx, dy), blur,
                CGColor::rgb(shadowRGBA[0], shadowRGBA[1], shadowRGBA[2], shadowRGBA[3]));
        ctx->setRGBFillColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        if (ellipse)
            ctx->fillEllipseInRect(shape);
        else
            ctx->fillRect(shape);
        if (layer)
            ctx->endTransparencyLayer();

        // The reference: a source painted with the operator over the whole ground (or, in a
        // layer, over a clear one), then laid on the ground through a coverage: the blurred
        // shadow's alpha first, then the shape's outline.
        cairo_t* cr = cairo_create(reference);
        if (layer) {
            cairo_push_group(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
            cairo_paint(cr);
        }
        cairo_surface_t* ground = cairo_get_group_target(cr);
        auto blended = [&](const double* colour) {
            cairo_surface_t* whole = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
            cairo_t* w = cairo_create(whole);
            cairo_set_operator(w, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(w, ground, 0, 0);
            cairo_paint(w);
            cairo_set_operator(w, c.op);
            cairo_set_source_rgba(w, colour[0], colour[1], colour[2], colour[3] * alpha);
            cairo_paint(w);
            cairo_destroy(w);
            cairo_surface_flush(whole);
            return whole;
        };
        if (clipped) {
            cairo_rectangle(cr, clip.origin.x, clip.origin.y, clip.size.width, clip.size.height);
            cairo_clip(cr);
        }
        if (c.boundedByCairo) {
            const int margin = 24;
            cairo_surface_t* cast
                = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size + 2 * margin, size + 2 * margin);
            cairo_t* s = cairo_create(cast);
            cairo_translate(s, margin + dx, margin + dy);
            CGPathReplayOnCairo(s, path);
            cairo_set_source_rgba(s, rgba[0], rgba[1], rgba[2], rgba[3]);
            cairo_fill(s);
            cairo_destroy(s);
            CGBlurSurfaceAlpha(cast, blur);
            cairo_set_operator(cr, c.op);
            cairo_set_source_rgba(cr, shadowRGBA[0], shadowRGBA[1], shadowRGBA[2], shadowRGBA[3] * alpha);
            cairo_mask_surface(cr, cast, -margin, -margin);
            cairo_surface_destroy(cast);
            CGPathReplayOnCairo(cr, path);
            cairo_set_source_rgba(cr, rgba[0], rgba[1], rgba[2], rgba[3] * alpha);
            cairo_fill(cr);
        } else if (c.shadowed) {
            // The shape unclipped, moved by the offset, on a margin wide enough for the blur.
            const int margin = 24;
            cairo_surface_t* cast
                = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size + 2 * margin, size + 2 * margin);
            cairo_t* s = cairo_create(cast);
            cairo_translate(s, margin + dx, margin + dy);
            CGPathReplayOnCairo(s, path);
            cairo_set_source_rgba(s, rgba[0], rgba[1], rgba[2], rgba[3]);
            cairo_fill(s);
            cairo_destroy(s);
            CGBlurSurfaceAlpha(cast, blur);
            cairo_surface_t* whole = blended(shadowRGBA);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, whole, 0, 0);
            cairo_mask_surface(cr, cast, -margin, -margin);
            cairo_surface_flush(ground);
            cairo_surface_destroy(whole);
            cairo_surface_destroy(cast);
        }
        if (!c.boundedByCairo) {
            cairo_surface_t* whole = blended(rgba);
            CGPathReplayOnCairo(cr, path);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, whole, 0, 0);
            cairo_fill(cr);
            cairo_surface_destroy(whole);
        }
        if (layer) {
            cairo_pop_group_to_source(cr);
            cairo_reset_clip(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_paint(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(reference);

        // A shadowed drawing rounds to bytes once more, between its shadow and its shape.
        int tolerance = c.shadowed ? 3 : 2;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_LE(difference(*ctx, reference, x, y), tolerance)
                    << "round " << round << " mode " << c.mode << (c.shadowed ? " shadowed" : "")
                    << (layer ? " in a layer" : "") << (clipped ? " clipped" : "")
                    << (ellipse ? " ellipse" : " rectangle") << " at " << x << "," << y;
        cairo_surface_destroy(reference);
    }
}

TEST(Drawing, ShadowsFallOffsetAndBlurred)
{
    auto ctx = canvas(40);
    ctx->setShadowWithColor(CGSizeMake(6, 6), 0, CGColor::rgb(0, 0, 0, 1));
    ctx->setRGBFillColor(1, 0, 0, 1);
    ctx->fillRect(CGRectMake(5, 5, 20, 20));
    auto image = ctx->makeImage();
    EXPECT_TRUE(near(image->pixelAt(15, 15), kRed)) << "the shape covers its shadow";
    EXPECT_TRUE(near(image->pixelAt(28, 28), kBlack)) << "down and right in a flipped context";
    EXPECT_TRUE(near(image->pixelAt(8, 28), kClear));

    auto blurred = canvas(40);
    blurred->setShadow(CGSizeMake(0, 0), 8);
    blurred->setRGBFillColor(1, 0, 0, 1);
    blurred->fillRect(CGRectMake(10, 10, 20, 20));
    image = blurred->makeImage();
    uint8_t edge = image->pixelAt(32, 20).a, far = image->pixelAt(38, 20).a;
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 85) << "one third alpha at most, fading";
    EXPECT_LT(far, edge);

    // Shadows come from the shape even where the shape is clipped away (inner-shadow drawing).
    auto inner = canvas(40);
    inner->clipToRect(CGRectMake(0, 0, 20, 40));
    inner->setShadowWithColor(CGSizeMake(20, 0), 0, CGColor::rgb(0, 0, 1, 1));
    inner->setRGBFillColor(1, 0, 0, 1);
    inner->fillRect(CGRectMake(-15, 0, 10, 40));
    image = inner->makeImage();
    EXPECT_TRUE(near(image->pixelAt(10, 20), kBlue));
    EXPECT_TRUE(near(image->pixelAt(25, 20), kClear)) << "the shadow is clipped too";
}

TEST(Drawing, TransparencyLayerCompositesAsOneImage)
{
    auto draw = [](bool layer) {
        auto ctx = canvas(30, 10);
        ctx->setAlpha(0.5);
        if (layer)
            ctx->beginTransparencyLayer();
        ctx->setRGBFillColor(0, 0, 1, 1);
        ctx->fillRect(CGRectMake(0, 0, 20, 10));
        ctx->fillRect(CGRectMake(10, 0, 20, 10));
        if (layer)
            ctx->endTransparencyLayer();
        return ctx->makeImage();
    };
    auto plain = draw(false), layered = draw(true);
    EXPECT_NEAR(plain->pixelAt(15, 5).a, 191, 2) << "two half-transparent coats";
    EXPECT_NEAR(layered->pixelAt(15, 5).a, 128, 2) << "one coat of the whole layer";
    EXPECT_NEAR(layered->pixelAt(5, 5).a, 128, 2);
}

TEST(Drawing, PatternColoursRepeat)
{
    std::vector<uint8_t> px = { 255, 0, 0, 255, 0, 0, 255, 255 };
    auto tile = UIImage::imageWithCGImage(CGImage::makeWithRGBA(2, 1, px.data(), true));
    auto ctx = canvas(8, 2);
    ctx->setFillColorWithColor(UIColor::colorWithPatternImage(tile)->CGColor());
    ctx->fillRect(CGRectMake(0, 0, 8, 2));
    auto image = ctx->makeImage();
    for (size_t x = 0; x < 8; ++x)
        EXPECT_TRUE(near(image->pixelAt(x, 1), x % 2 ? kBlue : kRed)) << x;
}

TEST(Drawing, ImagesDrawUprightInYUpSpaceAndUIImageFlips)
{
    auto image = tracer(2, 2);
    auto bitmap = CGContext::makeBitmap(2, 2, kCGImageAlphaPremultipliedFirst);
    bitmap->drawImage(CGRectMake(0, 0, 2, 2), image);
    auto out = bitmap->makeImage();
    EXPECT_TRUE(near(out->pixelAt(0, 0), rgba(1, 1, 0))) << "first row at the top";

    auto flipped = canvas(2);
    flipped->drawImage(CGRectMake(0, 0, 2, 2), image);
    out = flipped->makeImage();
    EXPECT_TRUE(near(out->pixelAt(0, 0), rgba(1, 41, 0))) << "upside down in a flipped context, as on the platform";

    auto ui = canvas(2);
    UIImage::imageWithCGImage(image)->drawInRect(*ui, CGRectMake(0, 0, 2, 2));
    out = ui->makeImage();
    EXPECT_TRUE(near(out->pixelAt(0, 0), rgba(1, 1, 0))) << "UIImage draws upright";
}

TEST(Drawing, TheEightOrientations)
{
    // The stored 3 × 2 picture, drawn in each orientation; where do stored corners land?
    struct Case {
        UIImageOrientation orientation;
        CGSize size;
        RGBA8 topLeft; // stored pixel shown at the top left
    } cases[] = {
        { UIImageOrientationUp, { 3, 2 }, rgba(1, 1, 0) },
        { UIImageOrientationDown, { 3, 2 }, rgba(81, 41, 0) },
        { UIImageOrientationLeft, { 2, 3 }, rgba(81, 1, 0) },
        { UIImageOrientationRight, { 2, 3 }, rgba(1, 41, 0) },
        { UIImageOrientationUpMirrored, { 3, 2 }, rgba(81, 1, 0) },
        { UIImageOrientationDownMirrored, { 3, 2 }, rgba(1, 41, 0) },
        { UIImageOrientationLeftMirrored, { 2, 3 }, rgba(1, 1, 0) },
        { UIImageOrientationRightMirrored, { 2, 3 }, rgba(81, 41, 0) },
    };
    auto stored = tracer(3, 2);
    for (auto& c : cases) {
        auto image = UIImage::imageWithCGImage(stored, 1, c.orientation);
        EXPECT_EQ(image->size(), c.size) << c.orientation;
        auto ctx = canvas(int(c.size.width), int(c.size.height));
        image->drawInRect(*ctx, CGRectMake(0, 0, c.size.width, c.size.height));
        auto out = ctx->makeImage();
        EXPECT_TRUE(near(out->pixelAt(0, 0), c.topLeft)) << "orientation " << c.orientation;
    }
    EXPECT_EQ(UIImageOrientationFromEXIF(6), UIImageOrientationRight);
    EXPECT_EQ(UIImageOrientationFromEXIF(5), UIImageOrientationLeftMirrored);
}

TEST(Drawing, StretchableImagesKeepTheirCaps)
{
    // 5 × 5: a red 2-point frame around a blue middle pixel.
    std::vector<uint8_t> px(5 * 5 * 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            bool middle = x == 2 && y == 2;
            uint8_t* p = &px[size_t(y * 5 + x) * 4];
            p[0] = middle ? 0 : 255;
            p[2] = middle ? 255 : 0;
            p[3] = 255;
        }
    auto image = UIImage::imageWithCGImage(CGImage::makeWithRGBA(5, 5, px.data(), true))->stretchableImageWithLeftCapWidth(2, 2);
    EXPECT_EQ(image->capInsets(), UIEdgeInsetsMake(2, 2, 2, 2));
    EXPECT_EQ(image->resizingMode(), UIImageResizingModeStretch);
    auto ctx = canvas(30, 20);
    image->drawInRect(*ctx, CGRectMake(0, 0, 30, 20));
    auto out = ctx->makeImage();
    EXPECT_TRUE(near(out->pixelAt(15, 10), kBlue)) << "the middle band stretches";
    EXPECT_TRUE(near(out->pixelAt(3, 10), kBlue));
    EXPECT_TRUE(near(out->pixelAt(1, 10), kRed)) << "the caps keep their width";
    EXPECT_TRUE(near(out->pixelAt(28, 18), kRed));
    EXPECT_TRUE(matchesReference(out, "stretchable"));
}

TEST(Drawing, ResizableImagesTileByDefault)
{
    // 4 × 1: red cap, blue, white, red cap; the middle two tile in tile mode and stretch otherwise.
    std::vector<uint8_t> px = { 255, 0, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255 };
    auto base = UIImage::imageWithCGImage(CGImage::makeWithRGBA(4, 1, px.data(), true));
    auto tiled = base->resizableImageWithCapInsets(UIEdgeInsetsMake(0, 1, 0, 1));
    EXPECT_EQ(tiled->resizingMode(), UIImageResizingModeTile);
    auto ctx = canvas(10, 1);
    tiled->drawInRect(*ctx, CGRectMake(0, 0, 10, 1));
    auto out = ctx->makeImage();
    RGBA8 expected[] = { kRed, kBlue, kWhite, kBlue, kWhite, kBlue, kWhite, kBlue, kWhite, kRed };
    for (size_t x = 0; x < 10; ++x)
        EXPECT_TRUE(near(out->pixelAt(x, 0), expected[x])) << x;

    auto stretched = base->resizableImageWithCapInsets(UIEdgeInsetsMake(0, 1, 0, 1), UIImageResizingModeStretch);
    auto ctx2 = canvas(10, 1);
    stretched->drawInRect(*ctx2, CGRectMake(0, 0, 10, 1));
    out = ctx2->makeImage();
    EXPECT_TRUE(near(out->pixelAt(1, 0), kBlue));
    EXPECT_TRUE(near(out->pixelAt(8, 0), kWhite));
    EXPECT_TRUE(near(out->pixelAt(9, 0), kRed));
}

TEST(Drawing, CapsLargerThanThePictureDrawAsIfCutToIt)
{
    // A cap can reach no further than the picture (and the far cap no further than what the near one
    // left): drawn beyond it, a part would read outside the bitmap.
    struct Case {
        UIEdgeInsets caps, cut;
    } cases[] = {
        { UIEdgeInsetsMake(0, 9, 0, 0), UIEdgeInsetsMake(0, 3, 0, 0) },
        { UIEdgeInsetsMake(0, 2, 0, 5), UIEdgeInsetsMake(0, 2, 0, 1) },
        { UIEdgeInsetsMake(7, 0, 7, 0), UIEdgeInsetsMake(2, 0, 0, 0) },
        { UIEdgeInsetsMake(1, 30, 40, 2), UIEdgeInsetsMake(1, 3, 1, 0) },
    };
    for (int o = 0; o < 8; ++o)
        for (auto mode : { UIImageResizingModeTile, UIImageResizingModeStretch })
            for (const auto& c : cases) {
                // 3 × 2 as displayed, whatever the orientation.
                auto orientation = UIImageOrientation(o);
                bool swapped = orientation == UIImageOrientationLeft || orientation == UIImageOrientationRight
                    || orientation == UIImageOrientationLeftMirrored || orientation == UIImageOrientationRightMirrored;
                auto image = UIImage::imageWithCGImage(swapped ? tracer(2, 3) : tracer(3, 2), 1, orientation);
                ASSERT_EQ(image->size(), CGSizeMake(3, 2));
                for (CGRect rect : { CGRectMake(1, 1, 20, 12), CGRectMake(2, 0, 2, 1), CGRectMake(0, 3, 7, 30) }) {
                    SCOPED_TRACE(testing::Message() << "orientation " << o << " mode " << int(mode) << " caps " << c.caps.left << ","
                                                    << c.caps.right << "," << c.caps.top << "," << c.caps.bottom << " rect "
                                                    << rect.size.width << "x" << rect.size.height);
                    auto drawn = canvas(24, 34);
                    image->resizableImageWithCapInsets(c.caps, mode)->drawInRect(*drawn, rect);
                    auto expected = canvas(24, 34);
                    image->resizableImageWithCapInsets(c.cut, mode)->drawInRect(*expected, rect);
                    size_t bytes = drawn->bytesPerRow() * drawn->height();
                    EXPECT_TRUE(std::equal(drawn->data(), drawn->data() + bytes, expected->data()));
                }
            }
}

TEST(Drawing, SubImagesAreClippedToTheBitmap)
{
    auto image = tracer(4, 4);
    auto part = image->createWithImageInRect(CGRectMake(2, 2, 10, 10));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width(), 2u);
    EXPECT_EQ(part->pixelAt(0, 0), rgba(81, 81, 0));
    EXPECT_FALSE(image->createWithImageInRect(CGRectMake(10, 10, 2, 2)));
    auto fractional = image->createWithImageInRect(CGRectMake(0.5, 0.5, 1, 1));
    EXPECT_EQ(fractional->width(), 2u) << "made integral outward";
}

TEST(Drawing, ClearRectAndAlpha)
{
    auto ctx = canvas(10);
    ctx->setRGBFillColor(1, 0, 0, 1);
    ctx->fillRect(CGRectMake(0, 0, 10, 10));
    ctx->clearRect(CGRectMake(0, 0, 5, 10));
    ctx->setAlpha(0.5);
    ctx->setRGBFillColor(0, 0, 1, 1);
    ctx->fillRect(CGRectMake(0, 0, 2, 2));
    auto out = ctx->makeImage();
    EXPECT_TRUE(near(out->pixelAt(3, 5), kClear));
    EXPECT_TRUE(near(out->pixelAt(7, 5), kRed));
    EXPECT_TRUE(near(out->pixelAt(1, 1), rgba(0, 0, 255, 128), 2));
}

TEST(Drawing, BlendModeClearCutsAHole)
{
    auto ctx = canvas(20);
    ctx->setRGBFillColor(1, 0, 0, 1);
    ctx->fillRect(CGRectMake(0, 0, 20, 20));
    ctx->setBlendMode(kCGBlendModeClear);
    ctx->fillEllipseInRect(CGRectMake(5, 5, 10, 10));
    auto out = ctx->makeImage();
    EXPECT_TRUE(near(out->pixelAt(10, 10), kClear));
    EXPECT_TRUE(near(out->pixelAt(1, 1), kRed)) << "clear affects only the shape";
}

TEST(Drawing, ReferenceScene)
{
    // Shapes of the progress views: a ring with round caps, a pie, a rounded bar with a
    // gradient and a shadowed disc.
    auto ctx = CGContext::makeImageContext(CGSizeMake(120, 60), false, 2);
    ctx->setLineWidth(5);
    ctx->setLineCap(kCGLineCapRound);
    ctx->setGrayStrokeColor(0.8, 1);
    ctx->addArc(20, 20, 15, -M_PI / 2, 3 * M_PI / 2, 0);
    ctx->strokePath();
    ctx->setRGBStrokeColor(0, 0.5, 1, 1);
    ctx->addArc(20, 20, 15, -M_PI / 2, -M_PI / 2 + 2 * M_PI * 0.3, 0);
    ctx->strokePath();

    ctx->setRGBFillColor(0.2, 0.7, 0.2, 1);
    ctx->moveToPoint(60, 20);
    ctx->addArc(60, 20, 16, -M_PI / 2, -M_PI / 2 + 2 * M_PI * 0.6, 0);
    ctx->closePath();
    ctx->fillPath();

    ctx->saveGState();
    ctx->setShadowWithColor(CGSizeMake(2, 3), 4, CGColor::gray(0, 0.6));
    ctx->setRGBFillColor(1, 0.5, 0, 1);
    ctx->fillEllipseInRect(CGRectMake(85, 5, 28, 28));
    ctx->restoreGState();

    ctx->saveGState();
    ctx->addPath(CGPath::withRoundedRect(CGRectMake(5, 42, 110, 14), 7, 7));
    ctx->clip();
    auto gradient = CGGradient::withColors({ CGColor::rgb(0.5, 0.8, 1), CGColor::rgb(0.07, 0.56, 1) }, {});
    ctx->drawLinearGradient(gradient, CGPointMake(60, 42), CGPointMake(60, 56), 0);
    ctx->restoreGState();
    EXPECT_TRUE(matchesReference(ctx->makeImage(), "scene"));
}

// A 48 × 40 ground with steps of colour, so any pixel composited differently shows.
std::shared_ptr<CGContext> bandedGround(CGFloat scale)
{
    auto ctx = CGContext::makeImageContext(CGSizeMake(48, 40), false, scale);
    for (int band = 0; band < 8; ++band) {
        ctx->setRGBFillColor(band / 8.0, 0.5, 1 - band / 8.0, 0.5 + band / 16.0);
        ctx->fillRect(CGRectMake(band * 6, 0, 6, 40));
    }
    return ctx;
}

// Shadowed drawing works on the part of its scratch surface the shape touched; the picture must
// be byte for byte the one drawn over the whole scratch, whatever the shape, offset, blur, clip,
// alpha or blend mode.
TEST(Drawing, ShadowsFromTheTouchedPartDrawTheSamePicture)
{
    struct Case {
        const char* what;
        CGSize offset;
        CGFloat blur;
        std::function<void(CGContext&)> draw;
    };
    auto image = tracer(6, 4);
    NSAttributedString text("阴影 shadow", { { NSFontAttributeName, UIFont::systemFontOfSize(13) } });
    auto fill = [](CGRect r) { return [r](CGContext& c) { c.setRGBFillColor(0.9, 0.2, 0.1, 1); c.fillRect(r); }; };
    std::vector<Case> cases {
        { "a rectangle off the pixel grid", { 3, 4 }, 0, fill(CGRectMake(5.3, 7.6, 20.2, 11.7)) },
        { "blurred", { 0, -1 }, 6, fill(CGRectMake(12, 10, 15, 9)) },
        { "a fractional offset", { 1.25, 0.5 }, 2, fill(CGRectMake(12, 10, 15, 9)) },
        { "reaching past the edge", { -4, 3 }, 3, fill(CGRectMake(-6, 30, 20, 20)) },
        { "outside, its shadow inside", { 30, 0 }, 1, fill(CGRectMake(-25, 5, 20, 10)) },
        { "nothing drawn", { 2, 2 }, 4, fill(CGRectMake(10, 10, 0, 0)) },
        { "a stroked ellipse", { 2, 3 }, 1.5,
            [](CGContext& c) {
                c.setRGBStrokeColor(0.1, 0.3, 0.9, 0.8);
                c.setLineWidth(2.5);
                c.addEllipseInRect(CGRectMake(8.5, 6.25, 25, 17));
                c.strokePath();
            } },
        { "a scaled picture", { 1, 1 }, 2, [&](CGContext& c) { c.drawImage(CGRectMake(6.5, 9.25, 23, 13.5), image); } },
        { "text", { 0, 1 }, 0, [&](CGContext& c) { drawInRect(text, CGRectMake(4, 12, 40, 20), c); } },
        { "clipped", { 3, 3 }, 2,
            [](CGContext& c) {
                c.clipToRect(CGRectMake(10, 0, 14, 40));
                c.setRGBFillColor(0.2, 0.7, 0.3, 1);
                c.fillRect(CGRectMake(4, 8, 22, 18));
            } },
        { "translucent", { 2, 2 }, 3,
            [](CGContext& c) {
                c.setAlpha(0.6);
                c.setRGBFillColor(0.2, 0.7, 0.3, 0.7);
                c.fillRect(CGRectMake(4, 8, 22, 18));
            } },
        { "another blend mode", { 2, 2 }, 1,
            [](CGContext& c) {
                c.setBlendMode(kCGBlendModeCopy);
                c.setRGBFillColor(0.2, 0.7, 0.3, 0.5);
                c.fillRect(CGRectMake(4, 8, 22, 18));
            } },
    };
    auto picture = [](const Case& c, CGFloat scale, bool crops) {
        CGContextSetCropsShadowScratch(crops);
        auto ctx = bandedGround(scale);
        ctx->setShadowWithColor(c.offset, c.blur, CGColor::rgb(0.1, 0, 0.2, 0.7));
        c.draw(*ctx);
        CGContextSetCropsShadowScratch(true);
        return ctx->makeImage()->copyRGBA();
    };
    for (auto& c : cases)
        for (CGFloat scale : { 1.0, 2.0 }) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(int(scale)));
            EXPECT_TRUE(picture(c, scale, true) == picture(c, scale, false)) << "the picture changed";
        }
}

// Shadowed text says where it draws: its scratch surface reaches only that far, and a line whose
// ink and shadow land wholly outside the clip is not drawn. Seeded runs of shadowed drawings
// (text, often just past an edge of the clip, shapes and pictures, on or off the pixel grid,
// under clips of every kind, whole and fractional offsets, blurs, alpha, blend modes) on
// contexts of changing sizes and scales must give byte for byte the pictures drawn on scratch
// surfaces that cover the device. TARVO_SHADOW_SEEDS sets how many runs.
TEST(Drawing, ShadowsOfTextOnScratchesAsLargeAsItDrawsTheSamePictures)
{
    int seeds = 200;
    if (const char* env = std::getenv("TARVO_SHADOW_SEEDS"))
        seeds = std::max(1, std::atoi(env));
    auto image = tracer(5, 3);
    NSAttributedString text("阴影 shadow", { { NSFontAttributeName, UIFont::systemFontOfSize(11) } });
    CGSize textSize = size(text);
    for (int seed = 0; seed < seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each way draws from the same seed, so both draw the same things.
        auto picture = [&](bool bounded) {
            std::mt19937 random { uint32_t(seed) };
            auto pick = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
            auto below = [&](int n) { return int(random() % uint32_t(n)); };
            // Coordinates on the grid of quarter points, or anywhere.
            auto coordinate = [&](double lo, double hi) { return below(2) ? std::round(pick(lo, hi) * 4) / 4 : pick(lo, hi); };
            bool yUp = below(5) == 0;
            CGFloat scale = yUp ? 1 : (below(2) ? 2 : 1);
            int w = 8 + below(60), h = 8 + below(60);
            CGContextSetBoundsShadowScratch(bounded);
            auto ctx = yUp ? CGContext::makeBitmap(size_t(w), size_t(h), kCGImageAlphaPremultipliedFirst)
                           : CGContext::makeImageContext(CGSizeMake(w, h), false, scale);
            ctx->setRGBFillColor(0.3, 0.6, 0.2, 0.5);
            ctx->fillRect(CGRectMake(0, 0, w / 2.0, h));
            int drawings = 1 + below(4);
            for (int d = 0; d < drawings; ++d) {
                ctx->saveGState();
                CGRect clipBox = CGRectMake(0, 0, w, h);
                switch (below(5)) {
                case 0: break;
                case 1: clipBox = CGRectMake(below(w), below(h), below(w), below(h)); break;
                case 2: clipBox = CGRectMake(coordinate(-4, w), coordinate(-4, h), coordinate(0, w), coordinate(0, h)); break;
                case 3:
                    clipBox = CGRectMake(coordinate(-4, w), coordinate(-4, h), coordinate(2, w), coordinate(2, h));
                    ctx->addEllipseInRect(clipBox);
                    ctx->clip();
                    break;
                case 4: clipBox = CGRectMake(below(w) + 0.5, below(h), below(w), below(h) + 0.5); break;
                }
                if (!CGRectEqualToRect(clipBox, CGRectMake(0, 0, w, h)) && below(4))
                    ctx->clipToRect(clipBox);
                // Whole device pixels (the cropped road) most of the time, else any offset.
                double deviceScale = yUp ? 1 : scale;
                CGSize offset = below(4) ? CGSizeMake((below(21) - 10) / deviceScale, (below(21) - 10) / deviceScale)
                                         : CGSizeMake(coordinate(-6, 6), coordinate(-6, 6));
                CGFloat blur = below(3) ? 0 : coordinate(0, 6);
                ctx->setShadowWithColor(offset, blur, CGColor::rgb(pick(0, 1), 0.1, 0.3, pick(0.2, 1)));
                if (below(4) == 0)
                    ctx->setAlpha(pick(0.2, 1));
                if (below(8) == 0)
                    ctx->setBlendMode(below(2) ? kCGBlendModeMultiply : kCGBlendModeCopy);
                CGRect r = CGRectMake(coordinate(-w / 2.0, w), coordinate(-h / 2.0, h), coordinate(0, w), coordinate(0, h));
                if (below(4) == 0) {
                    // Outside, just past an edge or far, its shadow maybe inside.
                    if (below(2))
                        r.origin.x = below(2) ? w + below(16) - 2 : -r.size.width - below(16) + 2;
                    else
                        r.origin.y = below(2) ? h + below(16) - 2 : -r.size.height - below(16) + 2;
                }
                ctx->setRGBFillColor(pick(0, 1), pick(0, 1), 0.4, pick(0.3, 1));
                ctx->setRGBStrokeColor(0.1, pick(0, 1), 0.8, pick(0.3, 1));
                switch (below(5)) {
                case 0: ctx->fillRect(r); break;
                case 1: ctx->fillEllipseInRect(r); break;
                case 2:
                    ctx->setLineWidth(coordinate(0.5, 4));
                    ctx->addEllipseInRect(r);
                    ctx->strokePath();
                    break;
                case 3: ctx->drawImage(r, image); break;
                case 4: {
                    // Text in a box of its own size, often just past an edge of the clip, where
                    // the line or only its shadow may show.
                    CGRect box { r.origin, textSize };
                    if (below(3)) {
                        CGFloat gap = coordinate(-3, 12);
                        switch (below(4)) {
                        case 0: box.origin.x = CGRectGetMinX(clipBox) - textSize.width - gap; break;
                        case 1: box.origin.x = CGRectGetMaxX(clipBox) + gap; break;
                        case 2: box.origin.y = CGRectGetMinY(clipBox) - textSize.height - gap; break;
                        case 3: box.origin.y = CGRectGetMaxY(clipBox) + gap; break;
                        }
                    }
                    drawInRect(text, box, *ctx);
                    break;
                }
                }
                ctx->restoreGState();
            }
            CGContextSetBoundsShadowScratch(true);
            return ctx->makeImage()->copyRGBA();
        };
        auto whole = picture(false);
        ASSERT_TRUE(picture(true) == whole) << "the picture changed";
    }
}

// Translucent layers and translucent pictures composite only the part of their group that was
// drawn on; the picture must be byte for byte the one composited whole, whatever is drawn, where,
// under which clip, alpha, blend mode or shadow, and however layers nest.
TEST(Drawing, GroupsCompositedFromTheirDrawnPartDrawTheSamePicture)
{
    struct Case {
        const char* what;
        std::function<void(CGContext&)> draw;
    };
    auto image = tracer(6, 4);
    NSAttributedString text("半透明 layer", { { NSFontAttributeName, UIFont::systemFontOfSize(13) } });
    auto layer = [](CGFloat alpha, std::function<void(CGContext&)> inside) {
        return [alpha, inside](CGContext& c) {
            c.saveGState();
            c.setAlpha(alpha);
            c.beginTransparencyLayer();
            inside(c);
            c.endTransparencyLayer();
            c.restoreGState();
        };
    };
    auto fill = [](CGRect r, CGFloat a) {
        return [r, a](CGContext& c) {
            c.setRGBFillColor(0.9, 0.2, 0.1, a);
            c.fillRect(r);
        };
    };
    std::vector<Case> cases {
        { "a layer with a rectangle off the pixel grid", layer(0.4, fill(CGRectMake(5.3, 7.6, 20.2, 11.7), 1)) },
        { "a nearly clear layer", layer(0.02, fill(CGRectMake(10, 10, 12, 8), 1)) },
        { "a layer with nothing drawn", layer(0.5, fill(CGRectMake(10, 10, 0, 0), 1)) },
        { "a layer drawn clear", layer(0.5, fill(CGRectMake(10, 10, 10, 10), 0)) },
        { "a layer reaching past the edges", layer(0.7, fill(CGRectMake(-6, -3, 70, 12), 0.8)) },
        { "a layer covering everything", layer(0.3, fill(CGRectMake(0, 0, 48, 40), 1)) },
        { "an opaque layer", layer(1, fill(CGRectMake(3, 4, 9, 30), 0.6)) },
        { "a layer under a clip on the grid",
            [&](CGContext& c) {
                c.clipToRect(CGRectMake(7, 3, 21, 30));
                layer(0.6, fill(CGRectMake(4, 8, 30, 18), 1))(c);
                layer(0.5, [&](CGContext& inner) { c.clipToRect(CGRectMake(10, 4, 12, 20)); fill(CGRectMake(12, 2, 30, 9), 1)(inner); })(c);
            } },
        { "a layer under a clip off the grid",
            [&](CGContext& c) {
                c.clipToRect(CGRectMake(7.3, 2.6, 21.5, 30.2));
                layer(0.6, fill(CGRectMake(4, 8, 30, 18), 1))(c);
            } },
        { "a layer under an elliptic clip",
            [&](CGContext& c) {
                c.addEllipseInRect(CGRectMake(4.5, 3.25, 30, 27));
                c.clip();
                layer(0.6, fill(CGRectMake(4, 8, 30, 18), 1))(c);
            } },
        { "nested layers",
            layer(0.7,
                [&](CGContext& c) {
                    fill(CGRectMake(2, 2, 8, 8), 1)(c);
                    layer(0.5, [&](CGContext& inner) { drawInRect(text, CGRectMake(12, 14, 34, 20), inner); })(c);
                }) },
        { "a layer in another blend mode",
            [&](CGContext& c) {
                c.setBlendMode(kCGBlendModeMultiply);
                layer(0.6, fill(CGRectMake(4, 8, 22, 18), 1))(c);
            } },
        { "a shadowed layer",
            [&](CGContext& c) {
                c.setShadowWithColor(CGSizeMake(3, 2), 2, CGColor::rgb(0.1, 0, 0.2, 0.7));
                layer(0.6, fill(CGRectMake(6, 8, 20, 14), 1))(c);
            } },
        { "a translucent scaled picture",
            [&](CGContext& c) {
                c.setAlpha(0.45);
                c.drawImage(CGRectMake(6.5, 9.25, 23, 13.5), image);
            } },
        { "a translucent pattern colour",
            [&](CGContext& c) {
                c.setAlpha(0.5);
                c.setFillColorWithColor(CGColor::patternWithImage(image, CGSizeMake(3, 2)));
                c.fillRect(CGRectMake(5, 6, 17.5, 13));
            } },
    };
    auto picture = [](const Case& c, CGFloat scale, bool crops) {
        CGContextSetCropsGroups(crops);
        auto ctx = bandedGround(scale);
        c.draw(*ctx);
        CGContextSetCropsGroups(true);
        return ctx->makeImage()->copyRGBA();
    };
    for (auto& c : cases)
        for (CGFloat scale : { 1.0, 2.0 }) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(int(scale)));
            EXPECT_TRUE(picture(c, scale, true) == picture(c, scale, false)) << "the picture changed";
        }
}

// The tiled parts of a resizable picture are drawn in one operation where that gives the same
// picture; it must be byte for byte the picture of drawing each copy in turn, whatever the picture
// (opaque, translucent or partly clear; its scale and orientation), its caps, where it lands (on or
// off the pixel grid), the context (scale, y up or down, moved or scaled), the clip, alpha, blend
// mode and shadow. TARVO_TILE_SEEDS sets how many cases.
TEST(Drawing, TiledPartsDrawnAtOnceDrawTheSamePicture)
{
    int seeds = 150;
    if (const char* env = std::getenv("TARVO_TILE_SEEDS"))
        seeds = std::max(1, std::atoi(env));
    size_t atOnce = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random { uint32_t(seed) };
        auto pick = [&](int count) { return int(random() % uint32_t(count)); };
        auto chance = [&](int percent) { return pick(100) < percent; };
        auto unit = [&] { return double(random() % 1000) / 1000; };

        // The picture: its pixels opaque, translucent or now and then clear.
        CGFloat imageScale = 1 + pick(3);
        size_t w = size_t(imageScale) * size_t(2 + pick(6)), h = size_t(imageScale) * size_t(2 + pick(6));
        int alphas = pick(3);
        std::vector<uint8_t> px(w * h * 4);
        for (size_t i = 0; i < w * h; ++i) {
            for (int c = 0; c < 3; ++c)
                px[i * 4 + size_t(c)] = uint8_t(random());
            px[i * 4 + 3] = alphas == 0 ? 255 : alphas == 1 ? uint8_t(random()) : (chance(30) ? 0 : 255);
        }
        auto image = UIImage::imageWithCGImage(CGImage::makeWithRGBA(w, h, px.data(), true), imageScale);
        if (chance(15))
            image = image->imageWithOrientation(UIImageOrientation(pick(8)));
        // Caps of whole pixels leaving a middle band, now and then off the pixels.
        int wide = int(std::lround(image->size().width * imageScale)), high = int(std::lround(image->size().height * imageScale));
        int left = pick(wide), right = pick(wide - left), top = pick(high), bottom = pick(high - top);
        UIEdgeInsets caps = UIEdgeInsetsMake(top / imageScale, left / imageScale, bottom / imageScale, right / imageScale);
        if (chance(10))
            caps.left += 0.25;
        auto tiled = image->resizableImageWithCapInsets(caps);

        // The context and its state.
        bool yUp = chance(15);
        CGFloat scale = yUp ? 1 : chance(70) ? imageScale : 1 + pick(3);
        std::shared_ptr<CGContext> ctx;
        if (yUp) {
            ctx = CGContext::makeBitmap(48, 40, kCGImageAlphaPremultipliedFirst);
            for (int band = 0; band < 8; ++band) {
                ctx->setRGBFillColor(band / 8.0, 0.5, 1 - band / 8.0, 0.5 + band / 16.0);
                ctx->fillRect(CGRectMake(band * 6, 0, 6, 40));
            }
        } else {
            ctx = bandedGround(scale);
        }
        if (chance(25))
            ctx->translateCTM(pick(9) / scale + (chance(30) ? 0.3 : 0), pick(9) / scale);
        if (chance(10))
            ctx->scaleCTM(chance(50) ? 2 : 1.5, chance(80) ? 2 : -1);
        switch (pick(9)) {
        case 0:
            ctx->clipToRect(CGRectMake(pick(20) / scale, pick(20) / scale, (1 + pick(30)) / scale, (1 + pick(30)) / scale));
            break;
        case 1:
            ctx->clipToRect(CGRectMake(2 + 10 * unit(), 3 + 10 * unit(), 5 + 20 * unit(), 5 + 20 * unit()));
            break;
        case 2:
            ctx->addEllipseInRect(CGRectMake(2 + 5 * unit(), 2 + 5 * unit(), 15 + 25 * unit(), 12 + 20 * unit()));
            ctx->clip();
            break;
        case 3:
            ctx->addRect(CGRectMake(0, 0, 48, 40));
            ctx->addRect(CGRectMake(pick(20) / scale, pick(20) / scale, (1 + pick(20)) / scale, (1 + pick(20)) / scale));
            ctx->eoClip();
            break;
        case 4:
            ctx->clipToRect(CGRectMake(60, 50, 10, 10)); // nothing of the canvas left
            break;
        default:
            break;
        }
        if (chance(25))
            ctx->setAlpha(0.2 + 0.7 * unit());
        if (chance(15)) {
            const CGBlendMode modes[] = { kCGBlendModeMultiply, kCGBlendModeCopy, kCGBlendModeSourceIn, kCGBlendModePlusLighter,
                kCGBlendModeDestinationOver };
            ctx->setBlendMode(modes[pick(5)]);
        }
        if (chance(10))
            ctx->setShadowWithColor(CGSizeMake(pick(4), pick(4)), pick(3), CGColor::rgb(0.1, 0, 0.2, 0.7));

        // Where it lands: on whole device pixels mostly, now and then off them.
        CGRect dest = CGRectMake(pick(int(30 * scale)) / scale - 4, pick(int(30 * scale)) / scale - 4, (1 + pick(int(24 * scale))) / scale,
            (1 + pick(int(20 * scale))) / scale);
        if (chance(15))
            dest.origin.x += 0.37;
        if (chance(10))
            dest.size.height += 0.6;

        auto picture = [&](bool atOnceToo) {
            CGContextSetDrawsTilesAtOnce(atOnceToo);
            ctx->saveGState();
            tiled->drawInRect(*ctx, dest);
            ctx->restoreGState();
            CGContextSetDrawsTilesAtOnce(true);
            const uint8_t* bytes = ctx->data();
            return std::vector<uint8_t>(bytes, bytes + ctx->bytesPerRow() * ctx->height());
        };
        // Both drawn over the same ground: the second starts from a copy of it.
        std::vector<uint8_t> ground(ctx->data(), ctx->data() + ctx->bytesPerRow() * ctx->height());
        size_t before = CGContextTilesDrawnAtOnce();
        auto fast = picture(true);
        atOnce += CGContextTilesDrawnAtOnce() - before;
        std::copy(ground.begin(), ground.end(), ctx->data());
        cairo_surface_mark_dirty(ctx->cairoSurface());
        auto plain = picture(false);
        ASSERT_TRUE(fast == plain) << "the picture changed (" << w << "x" << h << " at " << imageScale << ", context scale " << scale
                                   << (yUp ? ", y up" : "") << ")";
    }
    // The cases must reach the one operation, not only the drawing a copy at a time.
    EXPECT_GT(atOnce, size_t(seeds) / 4);
}

// A small part of a picture in one colour, enlarged onto whole device pixels, is filled with that
// colour; it must be byte for byte the picture of sampling it, whatever the colour (opaque,
// translucent, clear; with or without alpha), the part (a stretched picture's middle, edges or
// the whole picture), how far it is enlarged or shrunk, on or off the pixel grid, the context's
// scale, matrix and interpolation, the clip, alpha, blend mode and shadow. TARVO_UNIFORM_SEEDS
// sets how many cases.
TEST(Drawing, PartsOfOneColourFilledDrawTheSamePicture)
{
    int seeds = 200;
    if (const char* env = std::getenv("TARVO_UNIFORM_SEEDS"))
        seeds = std::max(1, std::atoi(env));
    size_t filled = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random { uint32_t(seed) };
        auto pick = [&](int count) { return int(random() % uint32_t(count)); };
        auto chance = [&](int percent) { return pick(100) < percent; };
        auto unit = [&] { return double(random() % 1000) / 1000; };

        // The picture: random pixels around a band or block of one colour, now and then all of it.
        CGFloat imageScale = 1 + pick(2);
        int w = int(imageScale) * (1 + pick(6)), h = int(imageScale) * (1 + pick(6));
        int left = pick(w), right = pick(w - left), top = pick(h), bottom = pick(h - top);
        if (chance(20))
            left = right = top = bottom = 0;
        bool hasAlpha = !chance(15);
        uint8_t colour[4] = { uint8_t(random()), uint8_t(random()), uint8_t(random()),
            uint8_t(chance(50) ? 255 : chance(20) ? 0 : random()) };
        std::vector<uint8_t> px(size_t(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &px[size_t(y * w + x) * 4];
                bool middle = x >= left && x < w - right && y >= top && y < h - bottom;
                for (int c = 0; c < 4; ++c)
                    p[c] = middle ? colour[c] : uint8_t(random());
                if (!middle && chance(50))
                    p[3] = 255;
            }
        auto cg = CGImage::makeWithRGBA(size_t(w), size_t(h), px.data(), hasAlpha);
        auto image = UIImage::imageWithCGImage(cg, imageScale);
        // Turned without swapping its sides, so the caps still fit.
        if (chance(10))
            image = image->imageWithOrientation(UIImageOrientation(pick(2) ? UIImageOrientationDown : UIImageOrientationUpMirrored));
        UIEdgeInsets caps = UIEdgeInsetsMake(top / imageScale, left / imageScale, bottom / imageScale, right / imageScale);
        auto stretched = image->resizableImageWithCapInsets(caps, UIImageResizingModeStretch);

        // The context and its state.
        CGFloat scale = chance(70) ? imageScale : 1 + pick(3);
        auto ctx = bandedGround(scale);
        if (chance(25))
            ctx->translateCTM(pick(9) / scale + (chance(30) ? 0.3 : 0), pick(9) / scale);
        if (chance(10))
            ctx->scaleCTM(chance(50) ? 2 : 1.5, chance(80) ? 2 : -1);
        switch (pick(9)) {
        case 0:
            ctx->clipToRect(CGRectMake(pick(20) / scale, pick(20) / scale, (1 + pick(30)) / scale, (1 + pick(30)) / scale));
            break;
        case 1:
            ctx->clipToRect(CGRectMake(2 + 10 * unit(), 3 + 10 * unit(), 5 + 20 * unit(), 5 + 20 * unit()));
            break;
        case 2:
            ctx->addEllipseInRect(CGRectMake(2 + 5 * unit(), 2 + 5 * unit(), 15 + 25 * unit(), 12 + 20 * unit()));
            ctx->clip();
            break;
        case 3:
            ctx->addRect(CGRectMake(0, 0, 48, 40));
            ctx->addRect(CGRectMake(pick(20) / scale, pick(20) / scale, (1 + pick(20)) / scale, (1 + pick(20)) / scale));
            ctx->eoClip();
            break;
        default:
            break;
        }
        if (chance(20))
            ctx->setAlpha(0.2 + 0.7 * unit());
        if (chance(10)) {
            const CGBlendMode modes[] = { kCGBlendModeMultiply, kCGBlendModeCopy, kCGBlendModeSourceIn, kCGBlendModePlusLighter,
                kCGBlendModeDestinationOver };
            ctx->setBlendMode(modes[pick(5)]);
        }
        if (chance(8))
            ctx->setShadowWithColor(CGSizeMake(pick(4), pick(4)), pick(3), CGColor::rgb(0.1, 0, 0.2, 0.7));
        if (chance(20)) {
            const CGInterpolationQuality qualities[]
                = { kCGInterpolationNone, kCGInterpolationLow, kCGInterpolationMedium, kCGInterpolationHigh };
            ctx->setInterpolationQuality(qualities[pick(4)]);
        }

        // Where it lands: enlarged on whole device pixels mostly, now and then shrunk or off them.
        CGRect dest = CGRectMake(pick(int(30 * scale)) / scale - 4, pick(int(30 * scale)) / scale - 4, (1 + pick(int(40 * scale))) / scale,
            (1 + pick(int(36 * scale))) / scale);
        if (chance(15))
            dest.origin.x += 0.37;
        if (chance(10))
            dest.size.height += 0.6;
        int how = pick(3);

        auto picture = [&](bool fills) {
            CGContextSetFillsUniformParts(fills);
            ctx->saveGState();
            if (how == 0)
                stretched->drawInRect(*ctx, dest);
            else if (how == 1)
                image->drawInRect(*ctx, dest);
            else
                ctx->drawImage(dest, cg);
            ctx->restoreGState();
            CGContextSetFillsUniformParts(true);
            const uint8_t* bytes = ctx->data();
            return std::vector<uint8_t>(bytes, bytes + ctx->bytesPerRow() * ctx->height());
        };
        std::vector<uint8_t> ground(ctx->data(), ctx->data() + ctx->bytesPerRow() * ctx->height());
        size_t before = CGContextUniformPartsFilled();
        auto fast = picture(true);
        filled += CGContextUniformPartsFilled() - before;
        std::copy(ground.begin(), ground.end(), ctx->data());
        cairo_surface_mark_dirty(ctx->cairoSurface());
        auto plain = picture(false);
        ASSERT_TRUE(fast == plain) << "the picture changed (" << w << "x" << h << " at " << imageScale << ", context scale " << scale
                                   << ", drawn " << (how == 0 ? "stretched" : how == 1 ? "whole" : "as a CGImage") << ")";
    }
    // The cases must reach the fill, not only the sampling.
    EXPECT_GT(filled, size_t(seeds) / 6);
}

// A layer begun with a rectangle holds only what is drawn inside the rectangle rounded out to
// whole device pixels: the picture is the one of a plain layer under a clip to those pixels, so
// drawing inside the rectangle comes out as in a plain layer. Under a rotation the layer is not
// narrowed. A path begun before the layer is kept.
TEST(Drawing, ALayerBegunWithARectangleHoldsWhatIsDrawnInsideIt)
{
    struct Case {
        const char* what;
        CGRect rect;
        CGRect drawn;
        bool rotated;
    };
    const Case cases[] = {
        { "inside, on the grid", CGRectMake(4, 6, 30, 20), CGRectMake(5, 7, 20, 10), false },
        { "inside, off the grid", CGRectMake(4.3, 6.6, 29.2, 20.1), CGRectMake(5.2, 7.7, 20.4, 10.6), false },
        { "reaching out of it", CGRectMake(8.3, 5.2, 14.1, 12.3), CGRectMake(2.2, 3.3, 40, 30), false },
        { "an empty rectangle", CGRectMake(10, 10, 0, 0), CGRectMake(5, 5, 20, 20), false },
        { "rotated", CGRectMake(8, 8, 6, 6), CGRectMake(6, 6, 20, 20), true },
    };
    for (const auto& c : cases)
        for (CGFloat scale : { 1.0, 2.0 }) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(int(scale)));
            // The rectangle rounded out to the device's pixels, in points.
            auto out = [scale](CGFloat low, CGFloat high) {
                return std::pair { std::floor(low * scale) / scale, std::ceil(high * scale) / scale };
            };
            auto [left, right] = out(CGRectGetMinX(c.rect), CGRectGetMaxX(c.rect));
            auto [top, bottom] = out(CGRectGetMinY(c.rect), CGRectGetMaxY(c.rect));
            auto draw = [&](bool narrowed) {
                auto ctx = bandedGround(scale);
                ctx->saveGState();
                if (c.rotated)
                    ctx->rotateCTM(0.3);
                ctx->setAlpha(0.55);
                ctx->beginPath();
                ctx->addRect(CGRectMake(1, 1, 3, 3));
                ctx->saveGState();
                if (narrowed) {
                    ctx->beginTransparencyLayerWithRect(c.rect);
                } else {
                    if (!c.rotated)
                        ctx->clipToRect(CGRectMake(left, top, right - left, bottom - top));
                    ctx->beginTransparencyLayer();
                }
                ctx->setRGBFillColor(0.9, 0.2, 0.1, 1);
                ctx->fillPath(); // the path from before the layer
                ctx->setRGBFillColor(0.1, 0.3, 0.8, 0.9);
                ctx->fillEllipseInRect(c.drawn);
                ctx->endTransparencyLayer();
                ctx->restoreGState();
                ctx->restoreGState();
                return ctx->makeImage()->copyRGBA();
            };
            EXPECT_TRUE(draw(true) == draw(false)) << "the picture changed";
        }
}

TEST(Drawing, ShadowsBeyondTheScratchLimitStillDrawTheShape)
{
    // An offset or blur too large for a scratch surface drops the shadow; the shape and all
    // later drawing still land.
    struct Case {
        CGSize offset;
        CGFloat blur;
    } cases[] = { { { 40000, 0 }, 0 }, { { 0, -40000 }, 0 }, { { 0, 0 }, 30000 } };
    for (auto& c : cases) {
        auto ctx = canvas(20);
        ctx->saveGState();
        ctx->setShadowWithColor(c.offset, c.blur, CGColor::rgb(0, 0, 0, 1));
        ctx->setRGBFillColor(1, 0, 0, 1);
        ctx->fillRect(CGRectMake(0, 0, 10, 10));
        ctx->restoreGState();
        ctx->setRGBFillColor(0, 0, 1, 1);
        ctx->fillRect(CGRectMake(10, 10, 10, 10));
        auto image = ctx->makeImage();
        EXPECT_TRUE(near(image->pixelAt(5, 5), kRed)) << c.offset.width << "," << c.offset.height << " blur " << c.blur;
        EXPECT_TRUE(near(image->pixelAt(15, 15), kBlue)) << c.offset.width << "," << c.offset.height << " blur " << c.blur;
    }
}

TEST(Drawing, ReferenceLayersClipsAndImages)
{
    // Into a y-up bitmap context, flipped as the UI kit does before it draws: the eight
    // orientations of one picture, a shadowed transparency layer, an even-odd clip over a radial
    // gradient, and one nine-slice picture drawn tiled and stretched.
    auto ctx = CGContext::makeBitmap(240, 120, kCGImageAlphaPremultipliedFirst);
    ASSERT_TRUE(ctx);
    ctx->translateCTM(0, 120);
    ctx->scaleCTM(1, -1);
    ctx->setInterpolationQuality(kCGInterpolationNone);

    // 4 × 3: red, green and blue corners on grey, so each turn and mirror shows.
    std::vector<uint8_t> px(4 * 3 * 4, 160);
    auto set = [&](int x, int y, RGBA8 c) {
        uint8_t* p = &px[size_t(y * 4 + x) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    };
    for (int i = 0; i < 12; ++i)
        px[size_t(i) * 4 + 3] = 255;
    set(0, 0, kRed);
    set(3, 0, rgba(0, 200, 0));
    set(0, 2, kBlue);
    auto stored = CGImage::makeWithRGBA(4, 3, px.data(), true);
    for (int o = 0; o < 8; ++o) {
        auto image = UIImage::imageWithCGImage(stored, 0.25, UIImageOrientation(o));
        CGSize s = image->size();
        image->drawInRect(*ctx, CGRectMake(o * 30 + 7, 4, s.width, s.height));
    }

    ctx->saveGState();
    ctx->setAlpha(0.6);
    ctx->setShadowWithColor(CGSizeMake(3, 3), 3, CGColor::gray(0, 0.8));
    ctx->beginTransparencyLayer();
    ctx->setRGBFillColor(1, 0, 0, 1);
    ctx->fillEllipseInRect(CGRectMake(8, 28, 30, 30));
    ctx->setRGBFillColor(0, 0, 1, 1);
    ctx->fillEllipseInRect(CGRectMake(26, 28, 30, 30));
    ctx->endTransparencyLayer();
    ctx->restoreGState();

    ctx->saveGState();
    ctx->addEllipseInRect(CGRectMake(70, 26, 36, 36));
    ctx->addEllipseInRect(CGRectMake(80, 36, 16, 16));
    ctx->eoClip();
    auto radial = CGGradient::withColors({ CGColor::rgb(1, 1, 0), CGColor::rgb(0.6, 0, 0.6) }, { 0, 1 });
    ctx->drawRadialGradient(radial, CGPointMake(88, 44), 0, CGPointMake(88, 44), 18, kCGGradientDrawsAfterEndLocation);
    ctx->restoreGState();

    // 9 × 9: 3-pixel caps (dark frame) around a checked middle.
    std::vector<uint8_t> slices(9 * 9 * 4);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            bool cap = x < 3 || x > 5 || y < 3 || y > 5;
            bool light = (x + y) % 2 == 0;
            uint8_t* p = &slices[size_t(y * 9 + x) * 4];
            p[0] = cap ? 40 : (light ? 250 : 240);
            p[1] = cap ? 40 : (light ? 200 : 80);
            p[2] = cap ? 90 : (light ? 0 : 40);
            p[3] = 255;
        }
    auto nine = UIImage::imageWithCGImage(CGImage::makeWithRGBA(9, 9, slices.data(), true));
    nine->resizableImageWithCapInsets(UIEdgeInsetsMake(3, 3, 3, 3))->drawInRect(*ctx, CGRectMake(120, 26, 50, 34));
    nine->resizableImageWithCapInsets(UIEdgeInsetsMake(3, 3, 3, 3), UIImageResizingModeStretch)
        ->drawInRect(*ctx, CGRectMake(180, 26, 50, 34));
    nine->stretchableImageWithLeftCapWidth(4, 4)->drawInRect(*ctx, CGRectMake(120, 70, 110, 40));

    auto image = ctx->makeImage();
    EXPECT_TRUE(near(image->pixelAt(7, 4), kRed)) << "upright: red at the top left";
    EXPECT_TRUE(matchesReference(image, "layers"));
}

// Avatars and thumbnails are pictures drawn smaller: shrinking averages the source, so fine
// stripes come out an even grey instead of moiré, at every quality but "none".
TEST(Drawing, ShrinkingAPictureAveragesItsPixels)
{
    const size_t kSide = 400;
    std::vector<uint8_t> px(kSide * kSide * 4);
    for (size_t y = 0; y < kSide; ++y)
        for (size_t x = 0; x < kSide; ++x) {
            uint8_t v = x % 2 ? 255 : 0;
            uint8_t* p = &px[(y * kSide + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    auto stripes = CGImage::makeWithRGBA(kSide, kSide, px.data(), false);
    struct Case {
        const char* what;
        std::optional<CGInterpolationQuality> quality;
    } cases[] { { "default", std::nullopt }, { "medium", kCGInterpolationMedium },
        { "high", kCGInterpolationHigh } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto context = canvas(64);
        if (c.quality)
            context->setInterpolationQuality(*c.quality);
        context->drawImage(CGRectMake(0, 0, 64, 64), stripes);
        auto image = context->makeImage();
        int lo = 255, hi = 0;
        for (size_t y = 4; y < 60; ++y)
            for (size_t x = 4; x < 60; ++x) {
                lo = std::min<int>(lo, image->pixelAt(x, y).r);
                hi = std::max<int>(hi, image->pixelAt(x, y).r);
            }
        EXPECT_GE(lo, 112);
        EXPECT_LE(hi, 143);
    }
}
