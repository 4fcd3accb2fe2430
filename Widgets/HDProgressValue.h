// The progress the HUD and its progress views keep: a fraction from 0 to 1. Whatever a caller
// hands in (NaN, an infinity, a count mistaken for a fraction) is brought into that range, so
// drawing and animating never meet a value they cannot end on.
#pragma once

#include <algorithm>
#include <cmath>

inline float HDClampedProgress(float progress)
{
    return std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
}
