// CTFrame: the lines of attributed text that fit a rectangle, with their origins. Origins are
// in the platform's text space: relative to the rectangle's origin, y up, the first line at the
// top (origin y = rectangle height − the space above its baseline).
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"
#include "Platform/Graphics/CGPath.h"
#include "Platform/Graphics/CTLine.h"

#include <memory>
#include <vector>

class CTFrame final : public Object {
public:
    static std::shared_ptr<CTFrame> make(CFRange stringRange, CFRange visibleRange, CGRect rect,
        std::vector<std::shared_ptr<CTLine>> lines, std::vector<CGPoint> origins);

    CFRange stringRange() const { return _stringRange; }
    CFRange visibleStringRange() const { return _visibleRange; }
    const std::vector<std::shared_ptr<CTLine>>& lines() const { return _lines; }
    const std::vector<CGPoint>& lineOrigins() const { return _origins; }
    // The platform's form: origins of range (length 0: to the end) into `origins`.
    void getLineOrigins(CFRange range, CGPoint* origins) const;
    CGRect rect() const { return _rect; }
    CGPath path() const { return CGPath::withRect(_rect); }

    // Draws each line at the rectangle's origin plus its origin (y-up space).
    void draw(CGContext& context) const;

private:
    CTFrame() = default;

    CFRange _stringRange;
    CFRange _visibleRange;
    CGRect _rect;
    std::vector<std::shared_ptr<CTLine>> _lines;
    std::vector<CGPoint> _origins;
};

inline void CTFrameDraw(const std::shared_ptr<CTFrame>& frame, CGContext& context)
{
    if (frame)
        frame->draw(context);
}
