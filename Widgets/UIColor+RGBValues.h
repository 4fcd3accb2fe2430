// Component accessors and lighter/darker variants of a colour (the labelled progress bar's
// shades). Grey colours are read as the RGB colour they draw as (white level w → w, w, w), so any
// colour answers red, green and blue; pattern colours read as black. Main thread only, as their
// callers are; the functions themselves touch no shared state.
#pragma once

#include "Platform/Graphics/UIColor.h"

#include <memory>

CGFloat red(const UIColor& color);
CGFloat green(const UIColor& color);
CGFloat blue(const UIColor& color);
CGFloat alpha(const UIColor& color);
bool isClearColor(const UIColor& color);
// (red + green + blue) / 3 ≥ 0.5.
bool isLighterColor(const UIColor& color);
// White and black give greys 0.99 and 0.01; other colours keep hue, saturation and alpha with
// brightness × 1.3 (at most 1) or × 0.75; nullptr when the hue cannot be read.
std::shared_ptr<UIColor> lighterColor(const UIColor& color);
std::shared_ptr<UIColor> darkerColor(const UIColor& color);
