#include "Tools/Artwork/ArtworkFile.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <cstdio>

bool writeArtwork(const std::string& folder, const std::string& file, CGSize size, CGFloat scale, bool opaque, const ArtworkDrawing& drawing)
{
    UIGraphicsBeginImageContextWithOptions(size, opaque, scale);
    auto context = UIGraphicsGetCurrentContext();
    if (context)
        drawing(*context, size);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    auto png = UIImagePNGRepresentation(image);
    if (!png.ok()) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), png.error().localizedDescription().c_str());
        return false;
    }
    std::string path = folder + "/" + file;
    auto written = writeToFile(png.value(), path);
    if (!written.ok()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), written.error().localizedDescription().c_str());
        return false;
    }
    std::printf("%s %gx%g @%gx\n", path.c_str(), size.width, size.height, scale);
    return true;
}

bool writeBothScales(const std::string& folder, const std::string& stem, CGSize size, bool opaque, const ArtworkDrawing& drawing)
{
    return writeArtwork(folder, stem + ".png", size, 1, opaque, drawing) && writeArtwork(folder, stem + "@2x.png", size, 2, opaque, drawing);
}
