/*
 * Loads, caches, copies and draws pictures held as a bitmap with a scale, an orientation and
 * optional caps. Encoded bytes pass through decode, which takes the first picture and its
 * orientation on to imageWithCGImage; imageNamed adds a mutex-guarded cache above that path.
 * Changed variants are new objects sharing the bitmap, so an image is not altered once handed out.
 * Drawing ends in drawPart, which maps points of the displayed picture back to stored pixels;
 * drawInRect calls it once for a plain image and nine times for a resizable one.
 * coversRectOpaquely repeats drawInRect's cap arithmetic, so the two must change together.
 */
#include "Platform/Graphics/UIImage.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Graphics/CGImageSource.h"
#include "Platform/Graphics/ImageCodecs.h"
#include "Platform/Graphics/UIGraphics.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct FittedCaps {
    // The order of the fields matters: drawInRect and coversRectOpaquely unpack them by position
    // as left, right, top, bottom.
    CGFloat left, right, top, bottom;
};

// The caps as drawn into a destination of this size: caps that do not fit shrink in proportion.
FittedCaps capsFitted(const UIEdgeInsets& caps, CGSize size)
{
    CGFloat capW = caps.left + caps.right, capH = caps.top + caps.bottom;
    FittedCaps fitted { caps.left, caps.right, caps.top, caps.bottom };
    // Caps of 10 and 30 in a width of 20 become 10 * 20 / 40 = 5 and 15, which fill the width and
    // leave no middle. The test for a positive sum keeps the division from dividing by zero.
    if (capW > size.width && capW > 0) {
        fitted.left = caps.left * size.width / capW;
        fitted.right = caps.right * size.width / capW;
    }
    if (capH > size.height && capH > 0) {
        fitted.top = caps.top * size.height / capH;
        fitted.bottom = caps.bottom * size.height / capH;
    }
    return fitted;
}

// Caps cut to the picture: a cap reaching past it (or past what the near cap left) would draw a
// part from outside the bitmap.
UIEdgeInsets capsInside(UIEdgeInsets caps, CGSize size)
{
    // The near cap is cut first because the far cap's limit depends on it: caps of 80 and 50 on a
    // width of 100 become 80 and 20. It also keeps the second upper bound from going below zero,
    // which std::clamp requires.
    caps.left = std::clamp<CGFloat>(caps.left, 0, size.width);
    caps.right = std::clamp<CGFloat>(caps.right, 0, size.width - caps.left);
    caps.top = std::clamp<CGFloat>(caps.top, 0, size.height);
    caps.bottom = std::clamp<CGFloat>(caps.bottom, 0, size.height - caps.top);
    return caps;
}

// Maps stored pixel coordinates (u, v) of a w × h bitmap to the displayed picture's pixels.
CGAffineTransform orientationTransform(UIImageOrientation o, CGFloat w, CGFloat h)
{
    // The six numbers are a, b, c, d, tx, ty, giving x' = a*u + c*v + tx and y' = b*u + d*v + ty.
    // For Right on a 4 × 2 bitmap, (0, 0) goes to (2, 0) and (4, 2) to (0, 4), so the displayed
    // picture is 2 wide and 4 high. The translations bring the result back to start at (0, 0).
    switch (o) {
    case UIImageOrientationUp: return CGAffineTransformIdentity;
    case UIImageOrientationDown: return { -1, 0, 0, -1, w, h };
    case UIImageOrientationLeft: return { 0, -1, 1, 0, 0, w };
    case UIImageOrientationRight: return { 0, 1, -1, 0, h, 0 };
    case UIImageOrientationUpMirrored: return { -1, 0, 0, 1, w, 0 };
    case UIImageOrientationDownMirrored: return { 1, 0, 0, -1, 0, h };
    case UIImageOrientationLeftMirrored: return { 0, 1, 1, 0, 0, 0 };
    case UIImageOrientationRightMirrored: return { 0, -1, -1, 0, h, w };
    }
    return CGAffineTransformIdentity;
}

// Must list exactly the orientations whose transform above has a and d of zero; otherwise size()
// would disagree with what drawPart draws.
bool swapsAxes(UIImageOrientation o)
{
    return o == UIImageOrientationLeft || o == UIImageOrientationRight || o == UIImageOrientationLeftMirrored
        || o == UIImageOrientationRightMirrored;
}

}

UIImageOrientation UIImageOrientationFromEXIF(int exif)
{
    // The pairing has to agree with orientationTransform: value 6 means the stored top row belongs
    // at the right edge, and Right sends v = 0 to x = h. Value 1 and numbers outside 1 to 8 fall
    // to Up.
    switch (exif) {
    case 2: return UIImageOrientationUpMirrored;
    case 3: return UIImageOrientationDown;
    case 4: return UIImageOrientationDownMirrored;
    case 5: return UIImageOrientationLeftMirrored;
    case 6: return UIImageOrientationRight;
    case 7: return UIImageOrientationRightMirrored;
    case 8: return UIImageOrientationLeft;
    default: return UIImageOrientationUp;
    }
}

Result<std::shared_ptr<UIImage>> UIImage::decode(const Data& data, CGFloat scale)
{
    auto source = CGImageSource::createWithData(data);
    auto image = source->createImageAtIndex(0);
    if (!image)
        return image.error();
    // Stays Up when the source gives no properties or no orientation entry. The pixels are not
    // turned here; the orientation is only recorded and applied at drawing time.
    UIImageOrientation orientation = UIImageOrientationUp;
    auto props = source->copyPropertiesAtIndex(0);
    if (auto* dict = props.dictionary()) {
        auto it = dict->find(kCGImagePropertyOrientation);
        if (it != dict->end())
            orientation = UIImageOrientationFromEXIF(int(it->second.intValue()));
    }
    return imageWithCGImage(image.value(), scale, orientation);
}

std::shared_ptr<UIImage> UIImage::imageWithData(const Data& data, CGFloat scale)
{
    auto result = decode(data, scale);
    return result ? result.value() : nullptr;
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name)
{
    if (name.empty())
        return nullptr;
    // Only 1 and 2 occur as cache scales, so a screen scale of 3 shares the entries made for 2.
    CGFloat scale = UIGraphicsMainScreenScale() >= 2 ? 2 : 1;
    static std::mutex lock;
    static std::map<std::pair<std::string, CGFloat>, std::shared_ptr<UIImage>> cache;
    {
        // The lock covers only the lookup and is released before any file is read, so a slow load
        // does not hold up other names.
        std::lock_guard guard(lock);
        if (auto it = cache.find({ name, scale }); it != cache.end())
            return it->second;
    }
    std::string extension = pathExtension(name);
    if (extension.empty())
        extension = "png";
    std::string stem = stringByDeletingPathExtension(name);
    // For "icon.jpg" at scale 2 this tries "icon@2x" and then "icon", both with the extension
    // "jpg"; at scale 1 the order is swapped.
    std::vector<std::string> candidates { stem + "@2x", stem };
    if (scale < 2)
        std::swap(candidates[0], candidates[1]);
    auto bundle = NSBundle::mainBundle();
    std::shared_ptr<UIImage> image;
    for (auto& candidate : candidates) {
        auto path = bundle->pathForResource(candidate, extension);
        // A file that is found but does not decode counts as absent, and the next candidate is
        // tried.
        if (path && (image = imageWithContentsOfFile(*path)))
            break;
    }
    // A miss is not cached, so a later call searches the bundle again.
    if (!image)
        return nullptr;
    // The name is set before the image enters the cache, while no other thread can see it.
    image->_name = name;
    std::lock_guard guard(lock);
    // Two threads may both have loaded the same name. try_emplace keeps the entry that came first,
    // and the later thread returns that one and drops its own, so callers still share one image.
    return cache.try_emplace({ name, scale }, image).first->second;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "name@2x.png" holds a double-scale picture, as the platform reads it.
    CGFloat scale = 1;
    auto slash = path.find_last_of('/');
    // Only the last path component is examined, so a dot or "@2x" in a directory name has no
    // effect. Without a dot, the whole component is the stem.
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    auto dot = name.find_last_of('.');
    std::string stem = name.substr(0, dot);
    // The stem must be longer than the suffix: a file called just "@2x.png" keeps scale 1.
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0)
        scale = 2;
    else if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0)
        scale = 3;
    return imageWithData(Data(std::move(bytes)), scale);
}

std::shared_ptr<UIImage> UIImage::imageWithCGImage(std::shared_ptr<::CGImage> image, CGFloat scale, UIImageOrientation orientation)
{
    if (!image)
        return nullptr;
    auto ui = std::shared_ptr<UIImage>(new UIImage());
    ui->_cgImage = std::move(image);
    // A zero, negative or NaN scale becomes 1, because size() divides by it.
    ui->_scale = scale > 0 ? scale : 1;
    ui->_orientation = orientation;
    return ui;
}

std::shared_ptr<UIImage> UIImage::animatedImageWithImages(const std::vector<std::shared_ptr<UIImage>>& images, double duration)
{
    if (images.empty() || !images.front())
        return nullptr;
    auto ui = std::shared_ptr<UIImage>(new UIImage());
    // The first frame supplies the bitmap, scale and orientation, so size() and the drawing
    // methods work on an animated image and show that frame. This is why a null first frame is
    // refused, while later null frames are just left out.
    ui->_cgImage = images.front()->_cgImage;
    ui->_scale = images.front()->_scale;
    ui->_orientation = images.front()->_orientation;
    for (auto& image : images)
        if (image)
            ui->_images.push_back(image);
    ui->_duration = duration;
    return ui;
}

CGSize UIImage::size() const
{
    if (!_cgImage)
        return CGSizeZero;
    // Pixels divided by scale: a 40 × 20 bitmap at scale 2 is 20 × 10 points, or 10 × 20 when the
    // orientation swaps the axes.
    CGFloat w = CGFloat(_cgImage->width()) / _scale, h = CGFloat(_cgImage->height()) / _scale;
    return swapsAxes(_orientation) ? CGSize { h, w } : CGSize { w, h };
}

// Copies field by field, as imageWithRenderingMode does, so a new member must be added to both.
// _resizable is set even for zero caps, which makes drawInRect take its nine-part path.
std::shared_ptr<UIImage> UIImage::copyWithCaps(UIEdgeInsets insets, UIImageResizingMode mode) const
{
    auto ui = std::shared_ptr<UIImage>(new UIImage());
    ui->_cgImage = _cgImage;
    ui->_scale = _scale;
    ui->_orientation = _orientation;
    ui->_images = _images;
    ui->_duration = _duration;
    ui->_capInsets = insets;
    ui->_resizingMode = mode;
    ui->_resizable = true;
    ui->_renderingMode = _renderingMode;
    ui->_name = _name;
    return ui;
}

std::shared_ptr<UIImage> UIImage::imageWithRenderingMode(UIImageRenderingMode mode) const
{
    auto ui = std::shared_ptr<UIImage>(new UIImage());
    ui->_cgImage = _cgImage;
    ui->_scale = _scale;
    ui->_orientation = _orientation;
    ui->_images = _images;
    ui->_duration = _duration;
    ui->_capInsets = _capInsets;
    ui->_resizingMode = _resizingMode;
    ui->_resizable = _resizable;
    ui->_renderingMode = mode;
    ui->_name = _name;
    return ui;
}

std::shared_ptr<UIImage> UIImage::imageWithOrientation(UIImageOrientation orientation) const
{
    auto ui = imageWithRenderingMode(_renderingMode);
    // Changing the field is allowed here because the copy has not been handed out yet. The caps
    // are kept as they are and apply to the picture as displayed in the new orientation.
    ui->_orientation = orientation;
    return ui;
}

std::shared_ptr<UIImage> UIImage::stretchableImageWithLeftCapWidth(long leftCapWidth, long topCapHeight) const
{
    CGSize s = size();
    UIEdgeInsets insets;
    // A zero cap leaves that axis wholly stretched; otherwise a one-point middle band stretches.
    if (leftCapWidth > 0) {
        insets.left = CGFloat(leftCapWidth);
        // With a width of 21 and a left cap of 10, the right cap is 21 - 10 - 1 = 10, leaving the
        // one-point band. A left cap that leaves no room gives a right cap of 0.
        insets.right = std::max<CGFloat>(0, s.width - insets.left - 1);
    }
    if (topCapHeight > 0) {
        insets.top = CGFloat(topCapHeight);
        insets.bottom = std::max<CGFloat>(0, s.height - insets.top - 1);
    }
    return copyWithCaps(insets, UIImageResizingModeStretch);
}

std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets(UIEdgeInsets insets) const
{
    return copyWithCaps(insets, UIImageResizingModeTile);
}

std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets(UIEdgeInsets insets, UIImageResizingMode mode) const
{
    return copyWithCaps(insets, mode);
}

// Needs a non-null _cgImage, which the callers check first. src is in points of the displayed
// picture, dest in user space. Parts with no area on either side are skipped, which also protects
// the divisions below.
void UIImage::drawPart(CGContext& context, CGRect src, CGRect dest, bool tile) const
{
    if (src.size.width <= 0 || src.size.height <= 0 || dest.size.width <= 0 || dest.size.height <= 0)
        return;
    CGFloat w = CGFloat(_cgImage->width()), h = CGFloat(_cgImage->height());
    CGAffineTransform orient = orientationTransform(_orientation, w, h);
    CGRect srcPixels = CGRectMake(src.origin.x * _scale, src.origin.y * _scale, src.size.width * _scale, src.size.height * _scale);
    // The inverse orientation takes the part from displayed pixels back to the stored bitmap,
    // since the surface is clipped in its own coordinates.
    CGRect pixelClip = CGRectApplyAffineTransform(srcPixels, CGAffineTransformInvert(orient));
    if (!tile) {
        // displayed pixels → points → destination
        CGAffineTransform toDest = CGAffineTransformMake(dest.size.width / srcPixels.size.width, 0, 0,
            dest.size.height / srcPixels.size.height, dest.origin.x - srcPixels.origin.x * dest.size.width / srcPixels.size.width,
            dest.origin.y - srcPixels.origin.y * dest.size.height / srcPixels.size.height);
        // The orientation is applied first, then the scaling to dest. For a one-pixel band at x =
        // 10 drawn to x = 10 with width 80, the factor is 80 and the offset 10 - 10 * 80 = -790,
        // so pixel 10 lands on 10 and pixel 11 on 90.
        context.drawSurface(_cgImage->cairoSurface(), CGAffineTransformConcat(orient, toDest), pixelClip);
        return;
    }
    // Tiles at the part's natural size, from the destination's top left, clipped to it.
    // The first copy placed as drawn alone; all of them at once where that is the same picture.
    CGFloat kx = src.size.width / srcPixels.size.width, ky = src.size.height / srcPixels.size.height;
    CGAffineTransform first = CGAffineTransformMake(kx, 0, 0, ky, dest.origin.x - srcPixels.origin.x * kx, dest.origin.y - srcPixels.origin.y * ky);
    // A true result means the whole area is done; otherwise the copies are drawn one by one below.
    if (context.drawSurfaceTiles(_cgImage->cairoSurface(), CGAffineTransformConcat(orient, first), pixelClip, dest))
        return;
    context.saveGState();
    // The last copies may reach past dest: a part 10 wide over a width of 25 starts at 0, 10 and
    // 20, and half of the third is cut off.
    context.clipToRect(dest);
    // The small tolerance prevents an extra copy when rounding leaves the running position just
    // short of the edge. The inner call passes false for tile, so the recursion goes one level
    // deep.
    for (CGFloat y = dest.origin.y; y < CGRectGetMaxY(dest) - 1e-9; y += src.size.height)
        for (CGFloat x = dest.origin.x; x < CGRectGetMaxX(dest) - 1e-9; x += src.size.width)
            drawPart(context, src, CGRectMake(x, y, src.size.width, src.size.height), false);
    context.restoreGState();
}

void UIImage::drawInRect(CGContext& context, CGRect rect) const
{
    if (!_cgImage)
        return;
    // Turns negative widths or heights into positive ones; drawPart would otherwise skip the rect
    // as empty.
    rect = CGRectStandardize(rect);
    CGSize s = size();
    if (!_resizable) {
        drawPart(context, CGRectMake(0, 0, s.width, s.height), rect, false);
        return;
    }
    UIEdgeInsets caps = capsInside(_capInsets, s);
    auto [dl, dr, dt, db] = capsFitted(caps, rect.size);
    // Four boundaries per axis mark three parts. A picture 21 wide with caps of 10 and 10, drawn
    // at x = 0 with width 100, has source edges 0, 10, 11, 21 and destination edges 0, 10, 90,
    // 100.
    CGFloat sx[4] = { 0, caps.left, s.width - caps.right, s.width };
    CGFloat sy[4] = { 0, caps.top, s.height - caps.bottom, s.height };
    CGFloat dx[4] = { rect.origin.x, rect.origin.x + dl, CGRectGetMaxX(rect) - dr, CGRectGetMaxX(rect) };
    CGFloat dy[4] = { rect.origin.y, rect.origin.y + dt, CGRectGetMaxY(rect) - db, CGRectGetMaxY(rect) };
    bool tile = _resizingMode == UIImageResizingModeTile;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            CGRect src = CGRectMake(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
            CGRect dest = CGRectMake(dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]);
            // Corners are never tiled: they are scaled to their cap size, which differs from the
            // source only when the caps had to shrink.
            bool middle = row == 1 || col == 1;
            drawPart(context, src, dest, tile && middle);
        }
}

bool UIImage::coversRectOpaquely(CGRect rect, const CGAffineTransform& toDevice) const
{
    // The checks below treat x and y separately, which holds only without rotation or skew; a zero
    // factor would collapse the picture to a line. False is the cautious answer throughout.
    if (!_cgImage || !_cgImage->isOpaque() || toDevice.b != 0 || toDevice.c != 0 || toDevice.a == 0 || toDevice.d == 0)
        return false;
    rect = CGRectStandardize(rect);
    if (rect.size.width <= 0 || rect.size.height <= 0)
        return false;
    auto whole = [](CGFloat v) { return std::fabs(v - std::round(v)) < 1e-6; };
    // An edge inside a device pixel would cover it only partly. With a factor of 2 and no offset,
    // x = 0.5 lands on 1 and passes, while x = 0.25 lands on 0.5 and fails.
    auto onPixelsX = [&](CGFloat x) { return whole(x * toDevice.a + toDevice.tx); };
    auto onPixelsY = [&](CGFloat y) { return whole(y * toDevice.d + toDevice.ty); };
    if (!onPixelsX(rect.origin.x) || !onPixelsX(CGRectGetMaxX(rect)) || !onPixelsY(rect.origin.y) || !onPixelsY(CGRectGetMaxY(rect)))
        return false;
    if (!_resizable)
        return true;
    if (_resizingMode == UIImageResizingModeTile)
        return false;
    // The seams between the nine parts, placed as drawInRect places them.
    CGSize s = size();
    UIEdgeInsets caps = capsInside(_capInsets, s);
    auto [dl, dr, dt, db] = capsFitted(caps, rect.size);
    // A middle part with nothing to stretch leaves its destination empty.
    bool middleX = rect.size.width - dl - dr > 1e-9, middleY = rect.size.height - dt - db > 1e-9;
    // Caps of 10 and 11 on a picture 21 wide leave no middle source, so drawPart would skip that
    // band and a wider rect would show a gap.
    if ((middleX && s.width - caps.left - caps.right <= 0) || (middleY && s.height - caps.top - caps.bottom <= 0))
        return false;
    return onPixelsX(rect.origin.x + dl) && onPixelsX(CGRectGetMaxX(rect) - dr) && onPixelsY(rect.origin.y + dt)
        && onPixelsY(CGRectGetMaxY(rect) - db);
}

void UIImage::drawInRect(CGRect rect) const
{
    if (auto context = UIGraphicsGetCurrentContext())
        drawInRect(*context, rect);
}

void UIImage::drawInRect(CGRect rect, CGBlendMode blendMode, CGFloat alpha) const
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    // Blend mode and alpha are set on the shared current context, so the save and restore keep
    // them from affecting later drawing.
    context->saveGState();
    context->setBlendMode(blendMode);
    context->setAlpha(alpha);
    drawInRect(*context, rect);
    context->restoreGState();
}

void UIImage::drawAtPoint(CGPoint point) const
{
    CGSize s = size();
    drawInRect(CGRectMake(point.x, point.y, s.width, s.height));
}

void UIImage::drawAsPatternInRect(CGRect rect) const
{
    auto context = UIGraphicsGetCurrentContext();
    // Without a bitmap size() is zero, and the size is both a divisor and the loop step below.
    if (!context || !_cgImage)
        return;
    CGSize s = size();
    context->saveGState();
    context->clipToRect(rect);
    // Anchored at the origin of user space, as pattern colours are.
    CGFloat x0 = std::floor(rect.origin.x / s.width) * s.width, y0 = std::floor(rect.origin.y / s.height) * s.height;
    for (CGFloat y = y0; y < CGRectGetMaxY(rect); y += s.height)
        for (CGFloat x = x0; x < CGRectGetMaxX(rect); x += s.width)
            drawPart(*context, CGRectMake(0, 0, s.width, s.height), CGRectMake(x, y, s.width, s.height), false);
    context->restoreGState();
}

// The encoder receives the stored bitmap alone; scale, orientation and caps are not passed to it.
Result<Data> UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image)
{
    if (!image || !image->CGImage())
        return ImageCodecs::makeError(ImageIOErrorEncoding, "no image to encode");
    return ImageCodecs::encodePNG(*image->CGImage());
}

Result<Data> UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, CGFloat compressionQuality)
{
    if (!image || !image->CGImage())
        return ImageCodecs::makeError(ImageIOErrorEncoding, "no image to encode");
    return ImageCodecs::encodeJPEG(*image->CGImage(), compressionQuality);
}
