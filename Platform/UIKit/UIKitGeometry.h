// The platform's text forms of geometry ("{{0, 264}, {320, 216}}"), which is also how rectangles
// travel in notification user-info values.
#pragma once

#include "Platform/Graphics/UIGeometry.h"

#include <string>

std::string NSStringFromCGPoint(CGPoint point);
std::string NSStringFromCGSize(CGSize size);
std::string NSStringFromCGRect(CGRect rect);
std::string NSStringFromUIEdgeInsets(UIEdgeInsets insets);
// Zero for text that is not in the form.
CGPoint CGPointFromString(const std::string& text);
CGSize CGSizeFromString(const std::string& text);
CGRect CGRectFromString(const std::string& text);
