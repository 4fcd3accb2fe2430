// Helpers shared by the widget tests: where reference pictures live.
#pragma once

#include "Platform/Graphics/CGGeometry.h"

#include <cstdlib>
#include <filesystem>
#include <string>

// Tests/Widgets/References/<name>: ctest gives the source tree; run by hand from the build tree,
// this file's own path works.
inline std::string widgetReferencePath(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    std::filesystem::path folder
        = sourceDir ? std::filesystem::path(sourceDir) / "Tests/Widgets" : std::filesystem::path(__FILE__).parent_path();
    return (folder / "References" / name).string();
}

// Whether `inner` lies inside `outer`, to half a point (frames are worked out in floats).
inline bool liesWithin(CGRect inner, CGRect outer)
{
    return CGRectGetMinX(inner) >= CGRectGetMinX(outer) - 0.5 && CGRectGetMinY(inner) >= CGRectGetMinY(outer) - 0.5
        && CGRectGetMaxX(inner) <= CGRectGetMaxX(outer) + 0.5 && CGRectGetMaxY(inner) <= CGRectGetMaxY(outer) + 0.5;
}
