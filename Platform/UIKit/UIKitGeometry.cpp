/*
 * Turns points, sizes, rectangles and edge insets into brace-and-comma text and reads the first
 * three back. Writing nests the point and size forms inside the rectangle form. Reading flattens
 * the text to a list of numbers and accepts it when the count fits, so the places of the braces
 * and commas are not checked.
 */
#include "Platform/UIKit/UIKitGeometry.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// Ten significant digits without trailing zeros: 264 gives "264" and 0.5 gives "0.5".
static std::string number(CGFloat v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", v);
    return buffer;
}

std::string NSStringFromCGPoint(CGPoint p) { return "{" + number(p.x) + ", " + number(p.y) + "}"; }
std::string NSStringFromCGSize(CGSize s) { return "{" + number(s.width) + ", " + number(s.height) + "}"; }
std::string NSStringFromCGRect(CGRect r) { return "{" + NSStringFromCGPoint(r.origin) + ", " + NSStringFromCGSize(r.size) + "}"; }
std::string NSStringFromUIEdgeInsets(UIEdgeInsets i)
{
    return "{" + number(i.top) + ", " + number(i.left) + ", " + number(i.bottom) + ", " + number(i.right) + "}";
}

// The numbers of the text in order; the braces and commas only separate them.
static std::vector<CGFloat> numbers(const std::string& text)
{
    std::vector<CGFloat> result;
    const char* p = text.c_str();
    while (*p) {
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
            char* end = nullptr;
            double v = std::strtod(p, &end);
            // A lone sign or point converts to nothing and leaves end at p; without this exit the
            // loop would stay there forever.
            if (end == p)
                return {};
            result.push_back(v);
            p = end;
        } else if (*p == '{' || *p == '}' || *p == ',' || *p == ' ') {
            ++p;
        } else {
            return {};
        }
    }
    return result;
}

CGPoint CGPointFromString(const std::string& text)
{
    auto n = numbers(text);
    return n.size() == 2 ? CGPoint { n[0], n[1] } : CGPointZero;
}

CGSize CGSizeFromString(const std::string& text)
{
    auto n = numbers(text);
    return n.size() == 2 ? CGSize { n[0], n[1] } : CGSizeZero;
}

CGRect CGRectFromString(const std::string& text)
{
    auto n = numbers(text);
    return n.size() == 4 ? CGRectMake(n[0], n[1], n[2], n[3]) : CGRectZero;
}
