// The browser's tests of the system version: the device's version string compared numerically
// with a major version ("7.1" is not below 7; "6.1" is).
#pragma once

#include "Platform/UIKit/UIDevice.h"

#include <cstdlib>

inline bool PBSystemVersionBelow(int major)
{
    return std::strtod(UIDevice::currentDevice()->systemVersion().c_str(), nullptr) < double(major);
}

inline bool PBIsPad() { return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad; }
