// CTRun: a stretch of one line with the same attributes and direction, as the text engine
// reports it. Ranges are in the indices of the string the line was made from.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"
#include "Platform/Graphics/NSAttributedString.h"

#include <memory>

enum CTRunStatus : unsigned {
    kCTRunStatusNoStatus = 0,
    kCTRunStatusRightToLeft = 1,
    kCTRunStatusNonMonotonic = 2,
    kCTRunStatusHasNonIdentityMatrix = 4,
};

class CTRun final : public Object {
public:
    static std::shared_ptr<CTRun> make(CFRange range, NSAttributes attributes, unsigned status, long glyphCount, CGFloat x,
        CGFloat width, CGFloat ascent, CGFloat descent)
    {
        auto run = std::shared_ptr<CTRun>(new CTRun());
        run->_range = range;
        run->_attributes = std::move(attributes);
        run->_status = status;
        run->_glyphCount = glyphCount;
        run->_x = x;
        run->_width = width;
        run->_ascent = ascent;
        run->_descent = descent;
        return run;
    }

    CFRange stringRange() const { return _range; }
    const NSAttributes& attributes() const { return _attributes; }
    unsigned status() const { return _status; }
    long glyphCount() const { return _glyphCount; }
    // The run's width; ascent and descent (positive) of its fonts. The range argument is
    // accepted for the platform's signature; (0, 0) means the whole run, others are scaled.
    double typographicBounds(CFRange range, CGFloat* ascent, CGFloat* descent, CGFloat* leading) const
    {
        if (ascent)
            *ascent = _ascent;
        if (descent)
            *descent = _descent;
        if (leading)
            *leading = 0;
        if (range.length == 0 || _glyphCount == 0)
            return _width;
        return _width * double(std::min(range.length, _glyphCount)) / double(_glyphCount);
    }
    // Left edge of the run within its line.
    CGFloat xOffset() const { return _x; }

private:
    CTRun() = default;

    CFRange _range;
    NSAttributes _attributes;
    unsigned _status { 0 };
    long _glyphCount { 0 };
    CGFloat _x { 0 };
    CGFloat _width { 0 };
    CGFloat _ascent { 0 };
    CGFloat _descent { 0 };
};
