// UIImage: an image with a scale (pixels per point) and one of the eight orientations, or an
// animated image (frames and one total duration), optionally resizable by cap insets. Immutable,
// so it may be shared between threads; drawing happens on the current context of the calling
// thread.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIGeometry.h"

#include <memory>
#include <string>
#include <vector>

enum UIImageOrientation {
    UIImageOrientationUp,
    UIImageOrientationDown,
    UIImageOrientationLeft,
    UIImageOrientationRight,
    UIImageOrientationUpMirrored,
    UIImageOrientationDownMirrored,
    UIImageOrientationLeftMirrored,
    UIImageOrientationRightMirrored,
};

enum UIImageResizingMode { UIImageResizingModeTile, UIImageResizingModeStretch };

// How a bar draws the image: automatic (the bar decides), as itself (1, never tinted), or as a
// template of its alpha in the tint colour.
enum UIImageRenderingMode { UIImageRenderingModeAutomatic, UIImageRenderingModeAlwaysOriginal, UIImageRenderingModeAlwaysTemplate };

class UIImage final : public Object {
public:
    // Decodes PNG, JPEG (with its EXIF orientation), GIF (first frame) or WebP (first frame);
    // nullptr when the data cannot be decoded. The Result form says why.
    static std::shared_ptr<UIImage> imageWithData(const Data& data, CGFloat scale = 1);
    static Result<std::shared_ptr<UIImage>> decode(const Data& data, CGFloat scale = 1);
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
    // The main bundle's picture "name" (".png" when the name has no extension), from the bundle's
    // root. At a main screen scale of 2 "name@2x.png" comes first (scale
    // 2), then "name.png" (scale 1); at scale 1 the other way round. Images are kept per name and
    // scale, so every caller shares one; nullptr when the bundle has neither file. Any thread.
    static std::shared_ptr<UIImage> imageNamed(const std::string& name);
    static std::shared_ptr<UIImage> imageWithCGImage(std::shared_ptr<::CGImage> image, CGFloat scale = 1,
        UIImageOrientation orientation = UIImageOrientationUp);
    // An animated image showing each frame for duration / count; nullptr without frames.
    static std::shared_ptr<UIImage> animatedImageWithImages(const std::vector<std::shared_ptr<UIImage>>& images, double duration);

    // Size in points, with the orientation applied (left and right swap width and height).
    CGSize size() const;
    CGFloat scale() const { return _scale; }
    UIImageOrientation imageOrientation() const { return _orientation; }
    const std::shared_ptr<::CGImage>& CGImage() const { return _cgImage; }
    // Frames of an animated image, empty otherwise.
    const std::vector<std::shared_ptr<UIImage>>& images() const { return _images; }
    double duration() const { return _duration; }

    UIEdgeInsets capInsets() const { return _capInsets; }
    UIImageResizingMode resizingMode() const { return _resizingMode; }
    // Whether drawInRect into rect leaves every device pixel of it fully opaque under the given
    // user-to-device transform: an opaque bitmap, stretched (not tiled) parts, and the rect and
    // the parts' seams on whole device pixels.
    bool coversRectOpaquely(CGRect rect, const CGAffineTransform& toDevice) const;
    CGFloat leftCapWidth() const { return _capInsets.left; }
    CGFloat topCapHeight() const { return _capInsets.top; }
    // Caps of the given widths with a middle band of one point, stretched.
    std::shared_ptr<UIImage> stretchableImageWithLeftCapWidth(long leftCapWidth, long topCapHeight) const;
    std::shared_ptr<UIImage> resizableImageWithCapInsets(UIEdgeInsets insets) const;
    std::shared_ptr<UIImage> resizableImageWithCapInsets(UIEdgeInsets insets, UIImageResizingMode mode) const;
    // The same picture (and caps) with another rendering mode.
    std::shared_ptr<UIImage> imageWithRenderingMode(UIImageRenderingMode mode) const;
    UIImageRenderingMode renderingMode() const { return _renderingMode; }
    // The same picture (and caps) drawn with another orientation.
    std::shared_ptr<UIImage> imageWithOrientation(UIImageOrientation orientation) const;
    // The name imageNamed looked it up by, kept by its resizable, re-rendered and re-oriented
    // copies (so a test can say which picture a view shows); empty for other images.
    const std::string& name() const { return _name; }

    // Drawing on the current context (UIGraphicsGetCurrentContext), in its user space (y down in
    // image contexts). Resizable images draw as nine slices.
    void drawAtPoint(CGPoint point) const;
    void drawInRect(CGRect rect) const;
    void drawInRect(CGRect rect, CGBlendMode blendMode, CGFloat alpha) const;
    void drawAsPatternInRect(CGRect rect) const;
    // The same drawing on a given context.
    void drawInRect(CGContext& context, CGRect rect) const;

private:
    UIImage() = default;
    std::shared_ptr<UIImage> copyWithCaps(UIEdgeInsets insets, UIImageResizingMode mode) const;
    // Draws the part of the (oriented) image given in points into dest.
    void drawPart(CGContext& context, CGRect sourcePoints, CGRect dest, bool tile) const;

    std::shared_ptr<::CGImage> _cgImage;
    CGFloat _scale { 1 };
    UIImageOrientation _orientation { UIImageOrientationUp };
    std::vector<std::shared_ptr<UIImage>> _images;
    double _duration { 0 };
    UIEdgeInsets _capInsets;
    UIImageResizingMode _resizingMode { UIImageResizingModeTile };
    bool _resizable { false };
    UIImageRenderingMode _renderingMode { UIImageRenderingModeAutomatic };
    std::string _name;
};

// Encodings; nullopt-like failures come back as an Error.
Result<Data> UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image);
// compressionQuality from 0 (smallest) to 1 (best).
Result<Data> UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, CGFloat compressionQuality);

// The orientation the platform gives an EXIF orientation value (1 to 8).
UIImageOrientation UIImageOrientationFromEXIF(int exifOrientation);
