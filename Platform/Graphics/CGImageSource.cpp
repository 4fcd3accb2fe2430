/*
 * Turns encoded image data, complete or still arriving, into pictures and property dictionaries.
 * Setting the data only identifies its format; the queries for status, count, images and
 * properties call decode when they need it. Decode keeps its outcome in _still for PNG and JPEG,
 * in _animation for GIF and WebP, and in _error, until updateData discards it. Only the PNG reader
 * survives an update, provided the new data continues the old.
 */
#include "Platform/Graphics/CGImageSource.h"

using namespace ImageCodecs;

std::shared_ptr<CGImageSource> CGImageSource::createWithData(const Data& data)
{
    auto source = std::shared_ptr<CGImageSource>(new CGImageSource());
    source->_data = data;
    source->_final = true;
    source->_format = sniff(data.bytes(), data.length());
    return source;
}

std::shared_ptr<CGImageSource> CGImageSource::createIncremental()
{
    auto source = std::shared_ptr<CGImageSource>(new CGImageSource());
    // With no data yet, status reports that the header is still being read until updateData brings
    // some bytes.
    source->_final = false;
    return source;
}

void CGImageSource::invalidate()
{
    // Clears decoded results only. The PNG reader and its byte count are left alone, since
    // updateData decides whether they can continue.
    _decoded = false;
    _error.reset();
    _animation.reset();
    _allFrames = false;
    _still.reset();
    _partial = false;
}

void CGImageSource::updateData(const Data& data, bool final)
{
    // A shorter or different prefix restarts the progressive reader.
    bool extends = data.length() >= _data.length()
        && std::equal(_data.vector().begin(), _data.vector().end(), data.vector().begin());
    // When the reader is kept, _pngFed still marks how far it got: growing from 1000 to 1500 bytes
    // feeds it only the last 500.
    if (!extends) {
        _png.reset();
        _pngFed = 0;
    }
    _data = data;
    _final = final;
    // The format is determined afresh each time, because a short prefix may not have been
    // recognisable.
    _format = sniff(_data.bytes(), _data.length());
    invalidate();
}

std::string CGImageSource::type() const
{
    return typeIdentifier(_format);
}

void CGImageSource::decode(bool allFrames)
{
    // An animation decoded for its first frame only has to be decoded again when all frames are
    // wanted; any other finished result is reused.
    bool moreFrames = allFrames && _animation && !_allFrames;
    if (_decoded && !moreFrames)
        return;
    // Set before the work starts, so a failed attempt is remembered too and isn't simply repeated
    // until new data arrives.
    _decoded = true;
    const uint8_t* b = _data.bytes();
    size_t n = _data.length();
    switch (_format) {
    case Format::Unknown:
        _error = makeError(ImageIOErrorUnknownType, "unknown image format");
        return;
    case Format::PNG: {
        if (!_png) {
            _png = std::make_unique<PNGDecoder>();
            _pngFed = 0;
        }
        if (n > _pngFed) {
            _png->feed(b + _pngFed, n - _pngFed);
            _pngFed = n;
        }
        if (_png->failed()) {
            _error = _png->error();
            return;
        }
        if (_png->complete()) {
            _still = _png->image();
        } else if (_final) {
            // A finished download that stops early still shows what arrived.
            _still = _png->image();
            // Marks the picture as cut short, which status reports as an unexpected end. It
            // becomes an error only if there is no picture at all.
            _partial = true;
            if (!_still)
                _error = makeError(ImageIOErrorCorrupt, "truncated PNG data");
        } else {
            _still = _png->image();
            _partial = true;
        }
        return;
    }
    case Format::JPEG: {
        _orientation = jpegOrientation(b, n);
        size_t w = 0, h = 0;
        // An unfinished JPEG waits until its size can be read. Final data goes to the decoder
        // regardless, so that a broken header yields an error.
        if (!_final && !jpegHeaderSize(b, n, &w, &h))
            return; // still reading the header
        // Unlike PNG, this decodes the whole prefix from the start after each update.
        auto result = decodeJPEG(b, n);
        if (!result) {
            // A failure on unfinished data may only mean that more bytes are needed, so it is not
            // recorded as an error.
            if (_final)
                _error = result.error();
            return;
        }
        _still = result.value();
        _partial = !_final;
        return;
    }
    case Format::GIF:
    case Format::WebP: {
        // The first frame alone until another is asked for: a still picture is all most callers want.
        auto result = _format == Format::GIF ? decodeGIF(b, n, !allFrames) : decodeWebP(b, n, !allFrames);
        if (!result) {
            if (_final)
                _error = result.error();
            return;
        }
        _animation = std::move(result.value());
        // Remembers whether this pass covered all frames, so a later request for them knows if
        // another pass is needed.
        _allFrames = allFrames;
        return;
    }
    }
}

CGImageSourceStatus CGImageSource::status()
{
    if (_data.empty())
        return _final ? kCGImageStatusInvalidData : kCGImageStatusReadingHeader;
    // Fewer than 12 unrecognised bytes are inconclusive while more may come: 8 bytes report
    // reading the header, 12 report an unknown type, and so do 8 once the data is final.
    if (_format == Format::Unknown)
        return _data.length() < 12 && !_final ? kCGImageStatusReadingHeader : kCGImageStatusUnknownType;
    decode();
    if (_error)
        return _error->code == ImageIOErrorUnknownType ? kCGImageStatusUnknownType
                                                       : kCGImageStatusInvalidData;
    if (!_still && !_animation)
        return _final ? kCGImageStatusInvalidData : kCGImageStatusReadingHeader;
    if (_partial)
        return _final ? kCGImageStatusUnexpectedEOF : kCGImageStatusIncomplete;
    // Animations never set _partial, so until the data is final they are reported as incomplete
    // here even if frames were decoded.
    return _final ? kCGImageStatusComplete : kCGImageStatusIncomplete;
}

size_t CGImageSource::count()
{
    // A pass for the first frame alone can't tell how many there are, so counting asks for all
    // frames.
    decode(true);
    if (_animation)
        return _animation->frames.size();
    return _still ? 1 : 0;
}

Result<std::shared_ptr<CGImage>> CGImageSource::createImageAtIndex(size_t index)
{
    // Index 0 makes do with the cheaper first-frame pass; a higher index needs all frames.
    decode(index > 0);
    if (_error)
        return *_error;
    if (_animation) {
        if (index >= _animation->frames.size())
            return makeError(ImageIOErrorCorrupt, "no image at that index");
        return _animation->frames[index].image;
    }
    // The message tells a wrong index on a still picture from a picture that isn't available yet.
    if (!_still || index != 0)
        return makeError(ImageIOErrorCorrupt, _still ? "no image at that index" : "image data incomplete");
    return _still;
}

Value CGImageSource::copyPropertiesAtIndex(size_t index)
{
    decode(index > 0);
    ValueDictionary props;
    std::shared_ptr<CGImage> image;
    if (_animation && index < _animation->frames.size()) {
        auto& frame = _animation->frames[index];
        image = frame.image;
        ValueDictionary timing;
        timing[kCGImagePropertyGIFDelayTime] = frame.delay;
        timing[kCGImagePropertyGIFUnclampedDelayTime] = frame.unclampedDelay;
        props[_format == Format::GIF ? kCGImagePropertyGIFDictionary : kCGImagePropertyWebPDictionary]
            = Value(timing);
    } else if (_still && index == 0) {
        image = _still;
        // Only the JPEG branch of decode sets _orientation, so other formats leave the property
        // out.
        if (_format == Format::JPEG)
            props[kCGImagePropertyOrientation] = _orientation;
    }
    // Decoding errors aren't returned from here; a missing picture or an index out of range gives
    // an empty Value.
    if (!image)
        return Value();
    props[kCGImagePropertyPixelWidth] = image->width();
    props[kCGImagePropertyPixelHeight] = image->height();
    props[kCGImagePropertyHasAlpha] = image->hasAlpha();
    return Value(props);
}

Value CGImageSource::copyProperties()
{
    // Data other than a decoded GIF gives an empty dictionary, not an empty Value.
    decode(true);
    ValueDictionary props;
    if (_animation && _format == Format::GIF)
        props[kCGImagePropertyGIFDictionary]
            = Value::makeDictionary({ { kCGImagePropertyGIFLoopCount, _animation->loopCount } });
    return Value(props);
}
