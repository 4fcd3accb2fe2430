/*
 * Checks the rectangle, transform and inset functions against results worked out by hand. The
 * tests share no fixture or state, so they can run in any order. Results that floating point holds
 * exactly are compared with equality, while those that pass through an inverse or a sine get a
 * tolerance of 1e-12.
 */
#include "Platform/Graphics/CGAffineTransform.h"
#include "Platform/Graphics/CGGeometry.h"
#include "Platform/Graphics/UIGeometry.h"

#include <gtest/gtest.h>

TEST(Geometry, RectFunctions)
{
    CGRect r = CGRectMake(10, 20, 100, 50);
    EXPECT_EQ(CGRectGetMinX(r), 10);
    EXPECT_EQ(CGRectGetMaxY(r), 70);
    EXPECT_EQ(CGRectGetMidX(r), 60);
    EXPECT_EQ(CGRectGetMidY(r), 45);
    EXPECT_TRUE(CGRectContainsPoint(r, CGPointMake(10, 20)));
    EXPECT_FALSE(CGRectContainsPoint(r, CGPointMake(110, 20))) << "the max edge is outside";
    EXPECT_EQ(CGRectInset(r, 10, 5), CGRectMake(20, 25, 80, 40));
    EXPECT_TRUE(CGRectIsNull(CGRectInset(r, 60, 0))) << "over-inset gives the null rectangle";
    // A width of -5 from x = 10 spans 5 to 10, so the standard form starts at 5. The next check
    // expects the same span without standardizing first: the maximum is 10, not 5.
    EXPECT_EQ(CGRectStandardize(CGRectMake(10, 10, -5, -5)), CGRectMake(5, 5, 5, 5));
    EXPECT_EQ(CGRectGetMaxX(CGRectMake(10, 10, -5, -5)), 10);
    // The span 0.5 to 1.5 grows outwards to 0 and 2, so a width of 1 becomes 2.
    EXPECT_EQ(CGRectIntegral(CGRectMake(0.5, 0.5, 1, 1)), CGRectMake(0, 0, 2, 2));
    EXPECT_EQ(CGRectOffset(r, 1, 2), CGRectMake(11, 22, 100, 50));
}

TEST(Geometry, IntersectionAndUnion)
{
    // The second pair shares the edge x = 10 and yields a rectangle of zero width there. The null
    // rectangle is the answer for pairs with a real gap between them, as in the third.
    struct Case {
        CGRect a, b, intersection;
    } cases[] = {
        { CGRectMake(0, 0, 10, 10), CGRectMake(5, 5, 10, 10), CGRectMake(5, 5, 5, 5) },
        { CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 5, 5), CGRectMake(10, 0, 0, 5) },
        { CGRectMake(0, 0, 10, 10), CGRectMake(20, 20, 5, 5), CGRectNull },
    };
    for (auto& c : cases)
        EXPECT_TRUE(CGRectEqualToRect(CGRectIntersection(c.a, c.b), c.intersection));
    EXPECT_FALSE(CGRectIntersectsRect(CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 5, 5))) << "touching edges do not intersect";
    EXPECT_EQ(CGRectUnion(CGRectMake(0, 0, 1, 1), CGRectMake(5, 5, 1, 1)), CGRectMake(0, 0, 6, 6));
    // The null rectangle adds nothing to a union, unlike an empty one at the origin, which would
    // stretch the result to (0, 0).
    EXPECT_EQ(CGRectUnion(CGRectNull, CGRectMake(5, 5, 1, 1)), CGRectMake(5, 5, 1, 1));
    EXPECT_TRUE(CGRectContainsRect(CGRectMake(0, 0, 10, 10), CGRectMake(2, 2, 8, 8)));
    EXPECT_FALSE(CGRectContainsRect(CGRectMake(0, 0, 10, 10), CGRectMake(2, 2, 9, 8)));
}

TEST(Geometry, AffineTransforms)
{
    // The point (1, 1) moves to (6, 8), then scales to (12, 24); the other order would give (7,
    // 10).
    auto t = CGAffineTransformTranslate(CGAffineTransformMakeScale(2, 3), 5, 7);
    // Translate first, then scale.
    EXPECT_EQ(CGPointApplyAffineTransform(CGPointMake(1, 1), t), CGPointMake(12, 24));
    auto inv = CGAffineTransformInvert(t);
    CGPoint back = CGPointApplyAffineTransform(CGPointMake(12, 24), inv);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    auto r = CGAffineTransformMakeRotation(M_PI / 2);
    CGPoint p = CGPointApplyAffineTransform(CGPointMake(1, 0), r);
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
    // The quarter turn sends (x, y) to (-y, x), so the box covers x from -1 to 0 and y from 0 to
    // 2. The result is the upright box around the turned corners.
    CGRect box = CGRectApplyAffineTransform(CGRectMake(0, 0, 2, 1), r);
    EXPECT_NEAR(box.origin.x, -1, 1e-12);
    EXPECT_NEAR(box.size.width, 1, 1e-12);
    EXPECT_NEAR(box.size.height, 2, 1e-12);
    EXPECT_NEAR(std::atan2(r.b, r.a), M_PI / 2, 1e-12);
}

TEST(Geometry, EdgeInsetsAndAspectFit)
{
    // Insets run top, left, bottom, right: the origin is (2, 1), the width 100 - 2 - 4 = 94 and
    // the height 100 - 1 - 3 = 96.
    EXPECT_EQ(UIEdgeInsetsInsetRect(CGRectMake(0, 0, 100, 100), UIEdgeInsetsMake(1, 2, 3, 4)), CGRectMake(2, 1, 94, 96));
    // A 2:1 picture in a 320 × 460 area: full width, centred vertically.
    EXPECT_EQ(AVMakeRectWithAspectRatioInsideRect(CGSizeMake(200, 100), CGRectMake(0, 0, 320, 460)), CGRectMake(0, 150, 320, 160));
    // Here the height is the limit: 386 high gives 193 wide, and x = 20 + (280 - 193) / 2 = 63.5.
    EXPECT_EQ(AVMakeRectWithAspectRatioInsideRect(CGSizeMake(100, 200), CGRectMake(20, 37, 280, 386)), CGRectMake(63.5, 37, 193, 386));
    EXPECT_EQ(AVMakeRectWithAspectRatioInsideRect(CGSizeMake(0, 0), CGRectMake(0, 0, 10, 10)).size, CGSizeZero);
}

TEST(Geometry, RectDivide)
{
    CGRect slice, rest;
    // The slice is measured back from the right edge, so it starts at 100 - 30 = 70.
    CGRectDivide(CGRectMake(0, 0, 100, 50), &slice, &rest, 30, CGRectMaxXEdge);
    EXPECT_EQ(slice, CGRectMake(70, 0, 30, 50));
    EXPECT_EQ(rest, CGRectMake(0, 0, 70, 50));
}
