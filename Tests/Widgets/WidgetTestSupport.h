// Helpers shared by the widget tests: where reference pictures live.
#pragma once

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
