/*
 * Turns a drawing callback into an image file. The callback runs in a fresh bitmap context, the
 * image taken from it is encoded as PNG or JPEG, and the bytes go to folder/file. Success prints
 * one line on standard output, failure one on standard error with a false return.
 */
#include "Tools/Artwork/ArtworkFile.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <cstdio>

namespace {

std::shared_ptr<UIImage> drawArtwork(CGSize size, CGFloat scale, bool opaque, const ArtworkDrawing& drawing)
{
    UIGraphicsBeginImageContextWithOptions(size, opaque, scale);
    // The drawing works in points whatever the scale: a 30x30 icon at scale 2 keeps its
    // coordinates and comes out 60x60 pixels.
    if (auto context = UIGraphicsGetCurrentContext())
        drawing(*context, size);
    // Taken before the context is ended, since ending it removes it as the current one.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

} // namespace

bool writeArtwork(const std::string& folder, const std::string& file, CGSize size, CGFloat scale, bool opaque, const ArtworkDrawing& drawing)
{
    auto png = UIImagePNGRepresentation(drawArtwork(size, scale, opaque, drawing));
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

bool writeJPEGArtwork(const std::string& folder, const std::string& file, CGSize size, CGFloat scale, const ArtworkDrawing& drawing)
{
    auto jpeg = UIImageJPEGRepresentation(drawArtwork(size, scale, true, drawing), 0.9);
    // The encoding is checked first, so value() is read only when there are bytes to write.
    if (!jpeg.ok() || !writeToFile(jpeg.value(), folder + "/" + file).ok()) {
        std::fprintf(stderr, "%s: cannot be written\n", file.c_str());
        return false;
    }
    std::printf("%s/%s %gx%g @%gx\n", folder.c_str(), file.c_str(), size.width, size.height, scale);
    return true;
}

bool writeBothScales(const std::string& folder, const std::string& stem, CGSize size, bool opaque, const ArtworkDrawing& drawing)
{
    return writeArtwork(folder, stem + ".png", size, 1, opaque, drawing) && writeArtwork(folder, stem + "@2x.png", size, 2, opaque, drawing);
}
