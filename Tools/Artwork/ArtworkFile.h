// Writing one drawing of the artwork generator as PNG files, shared by every drawing set.
#pragma once

#include "Platform/Graphics/CGContext.h"

#include <functional>
#include <string>

using ArtworkDrawing = std::function<void(CGContext&, CGSize)>;

// Draws `drawing` at `scale` and writes it to folder/file; NO (with a line on standard error)
// when the picture cannot be encoded or written.
bool writeArtwork(const std::string& folder, const std::string& file, CGSize size, CGFloat scale, bool opaque,
    const ArtworkDrawing& drawing);
// The same as an opaque JPEG (quality 0.9), for the pictures the app ships as photographs.
bool writeJPEGArtwork(const std::string& folder, const std::string& file, CGSize size, CGFloat scale,
    const ArtworkDrawing& drawing);
// "stem.png" at scale 1 and "stem@2x.png" at scale 2.
bool writeBothScales(const std::string& folder, const std::string& stem, CGSize size, bool opaque,
    const ArtworkDrawing& drawing);
inline bool writeBothScales(const std::string& folder, const std::string& stem, CGSize size, const ArtworkDrawing& drawing)
{
    return writeBothScales(folder, stem, size, false, drawing);
}
