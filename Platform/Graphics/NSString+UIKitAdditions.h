// The UI kit's drawing and measuring of plain strings in a font. Sizes are rounded up to whole
// points, as the platform's older string measuring does.
#pragma once

#include "Platform/Graphics/CGGeometry.h"
#include "Platform/Graphics/NSParagraphStyle.h"

#include <memory>
#include <string>

class UIFont;

// One line, unwrapped.
CGSize sizeWithFont(const std::string& text, const std::shared_ptr<UIFont>& font);
// Wrapped (or truncated) within size by the line break mode.
CGSize sizeWithFont(const std::string& text, const std::shared_ptr<UIFont>& font, CGSize constrainedToSize, NSLineBreakMode lineBreakMode);
// Draws on the current context in the current fill colour; returns the size drawn.
CGSize drawAtPoint(const std::string& text, CGPoint point, const std::shared_ptr<UIFont>& font);
CGSize drawInRect(const std::string& text, CGRect rect, const std::shared_ptr<UIFont>& font,
    NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping, NSTextAlignment alignment = NSTextAlignmentLeft);
