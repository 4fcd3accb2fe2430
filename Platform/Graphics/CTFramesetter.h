// CTFramesetter: lays attributed text out into frames and suggests the size text needs.
// Line breaking follows the paragraph style of the text's first character (word or character
// wrapping; clipping and truncating modes keep each paragraph on one line, truncating ones with
// "…"); line heights follow its spacing, minimum and maximum heights and multiple.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"
#include "Platform/Graphics/CGPath.h"
#include "Platform/Graphics/CTFrame.h"
#include "Platform/Graphics/NSAttributedString.h"

#include <memory>

class CTFramesetter final : public Object {
public:
    static std::shared_ptr<CTFramesetter> createWithAttributedString(const NSAttributedString& string);

    // A range of length 0 means to the end of the string. The path's bounding box is the frame.
    std::shared_ptr<CTFrame> createFrame(CFRange range, const CGPath& path) const;
    std::shared_ptr<CTFrame> createFrame(CFRange range, CGRect rect) const;
    // The size the range needs within the constraints (the widest line and the lines' height),
    // and the range that fits.
    CGSize suggestFrameSizeWithConstraints(CFRange range, CGSize constraints, CFRange* fitRange = nullptr) const;
    const NSAttributedString& attributedString() const { return _string; }

private:
    CTFramesetter() = default;

    NSAttributedString _string;
};
