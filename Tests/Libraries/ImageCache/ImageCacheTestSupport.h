// Shared helpers of the image-cache tests: a process-wide temporary home (the shared caches are
// made once per process), pictures in every format, the stand-in service, and pumping the main
// run loop until a condition holds.
#pragma once

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ImageCacheTest {

// Gives the image-cache tests what they share: waits that keep the main run loop turning, encoded
// pictures made in memory, and a loopback service that serves them and logs requests. Solid pixels
// become a CGImage, which the PNG, JPEG and animated WebP tests encode, while GIFs are written
// straight from colour indexes. Bytes put on the server come back as a URL that the code under
// test can fetch. Waiting runs the loop instead of blocking, because answers that need the main
// thread could otherwise not arrive.
inline bool pumpUntil(const std::function<bool()>& predicate, double timeout = hangGuardSeconds)
{
    return NSRunLoop::main()->runUntil(predicate, timeout);
}

// Lets the main queue run what is already queued on it.
inline void drainMainQueue()
{
    // The main queue runs its blocks one at a time in the order they were added, so once this one
    // has run, every block queued before it has run too.
    bool reached = false;
    DispatchQueue::main()->async([&] { reached = true; });
    pumpUntil([&] { return reached; });
}

inline std::string makeTemporaryDirectory()
{
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. On failure it returns null, which becomes an empty string below.
    char pattern[] = "/tmp/tarvo-images-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return made ? made : "";
}

// Solid colour, opaque unless alpha is given.
inline std::shared_ptr<CGImage> solidPicture(size_t w, size_t h, RGBA8 colour)
{
    std::vector<uint8_t> px(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        px[4 * i] = colour.r;
        px[4 * i + 1] = colour.g;
        px[4 * i + 2] = colour.b;
        px[4 * i + 3] = colour.a;
    }
    return CGImage::makeWithRGBA(w, h, px.data(), colour.a != 255);
}

inline Data pngData(size_t w = 8, size_t h = 6, RGBA8 colour = { 200, 30, 30, 255 })
{
    return UIImagePNGRepresentation(UIImage::imageWithCGImage(solidPicture(w, h, colour))).value();
}

inline Data jpegData(size_t w = 8, size_t h = 6)
{
    return UIImageJPEGRepresentation(UIImage::imageWithCGImage(solidPicture(w, h, { 20, 200, 20, 255 })), 0.9).value();
}

// GIF frames: left, top, width, height, colour index per pixel (0 red, 1 green, 2 blue, 3
// white), delay in hundredths, disposal, transparent index (-1 none).
struct GifFrame {
    int left, top, width, height;
    std::vector<uint8_t> pixels;
    int delay, disposal, transparent;
};

inline Data makeGIF(int w, int h, const std::vector<GifFrame>& frames)
{
    Data out;
    // Without captures the lambda converts to the C function pointer giflib wants, so the output
    // reaches it through UserData. Returning n tells giflib that every byte was taken.
    auto write = [](GifFileType* gif, const GifByteType* bytes, int n) {
        static_cast<Data*>(gif->UserData)->append(bytes, size_t(n));
        return n;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write, &error);
    GifColorType colours[4] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    for (auto& f : frames) {
        GraphicsControlBlock gcb { f.disposal, false, f.delay, f.transparent };
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        // A graphics control block applies to the image that follows it, so it must be written
        // before that frame's descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
        std::vector<GifPixelType> line(f.pixels.begin(), f.pixels.end());
        // The whole frame goes out in one call, row after row, so pixels must hold exactly width *
        // height indexes.
        EGifPutLine(gif, line.data(), int(line.size()));
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

inline GifFrame fullFrame(int w, int h, uint8_t colour, int delay)
{
    return { 0, 0, w, h, std::vector<uint8_t>(size_t(w * h), colour), delay, 0, -1 };
}

inline Data makeAnimatedWebP(const std::vector<std::shared_ptr<CGImage>>& frames, int frameMilliseconds)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    int w = int(frames[0]->width()), h = int(frames[0]->height());
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless coding keeps the solid colours exact.
    config.lossless = 1;
    int timestamp = 0;
    for (auto& frame : frames) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.width = w;
        pic.height = h;
        pic.use_argb = 1;
        auto rgba = frame->copyRGBA();
        WebPPictureImportRGBA(&pic, rgba.data(), w * 4);
        WebPAnimEncoderAdd(encoder, &pic, timestamp, &config);
        WebPPictureFree(&pic);
        timestamp += frameMilliseconds;
    }
    // A frame lasts until the next timestamp, so this empty frame closes the last one: two frames
    // of 50 ms start at 0 and 50 and end at 100.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData webp;
    WebPDataInit(&webp);
    WebPAnimEncoderAssemble(encoder, &webp);
    Data data(webp.bytes, webp.size);
    WebPDataClear(&webp);
    WebPAnimEncoderDelete(encoder);
    return data;
}

// The stand-in service on a free loopback port, with pictures put under "/app/files/<name>".
class Server {
public:
    Server()
    {
        auto made = DevServer::make({ ":memory:", true });
        EXPECT_TRUE(made.ok());
        _server = std::move(made).value();
        // Port 0 lets the system pick a free port, so parallel runs do not collide; url() then
        // builds on the address actually in use.
        EXPECT_TRUE(_server->start(0).ok());
    }
    DevServer& operator*() { return *_server; }
    DevServer* operator->() { return _server.get(); }
    std::string put(const std::string& name, const Data& bytes)
    {
        _server->store().putFile(name, bytes.toString());
        return url(name);
    }
    std::string url(const std::string& name) const { return _server->baseURL() + "/app/files/" + name; }
    // Counts over the server's whole request log, which this class never clears, so a name must
    // belong to one test for the count to mean anything.
    size_t requestsFor(const std::string& name) const
    {
        size_t count = 0;
        for (const auto& request : _server->requests())
            count += request.path == "/app/files/" + name;
        return count;
    }

private:
    std::unique_ptr<DevServer> _server;
};

} // namespace ImageCacheTest
