// The probe window's picture, computed the same way by the probe and by the test that reads it
// back: each pixel's colour from its place and the frame's number, no two neighbours alike.
#pragma once

#include <array>
#include <cstdint>

inline std::array<uint8_t, 3> windowProbeColour(int x, int y, int frame)
{
    return { uint8_t(x * 7 + frame * 40), uint8_t(y * 5 + x), uint8_t((x ^ y) * 3 + frame) };
}
