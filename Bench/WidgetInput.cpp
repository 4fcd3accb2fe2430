// Two costs a person feels in the comment screens and lists:
// - typing a 600-character comment one character at a time into a 236-point growing text view
//   (each keystroke measures the text and resizes the view), against a raw Pango layout of the
//   text so far at that width per keystroke;
// - a cell's setImageURL of a cached 400 x 300 picture redrawn to 133 x 100 on the main thread
//   while a list scrolls, against raw Cairo scaling the same decoded surface.
#include "Bench/MedianReporter.h"
#include "Libraries/ImageCache/RICache.h"
#include "Libraries/ImageCache/RIImageLoader.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Widgets/GTExpandingTextView.h"
#include "Widgets/TRRIImageView.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 600 UTF-16 units of a comment, split into the characters a person types.
std::vector<std::string> commentCharacters()
{
    const std::string sentence = "这次活动安排得很好，great job! 希望下次还能参加，谢谢组织者。";
    std::string text;
    while (utf16Length(text) < 600)
        text += sentence;
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        characters.push_back(text.substr(i, length));
        i += length;
        if (characters.size() == 600)
            break;
    }
    return characters;
}

double typeIntoGrowingTextView(const std::vector<std::string>& characters)
{
    auto view = GTExpandingTextView::make({ 0, 0, 236, 26 });
    view->setAnimateHeightChange(false);
    auto inner = view->internalTextView();
    return secondsOf([&] {
        for (auto& character : characters)
            inner->insertText(character);
    });
}

double typeIntoRawLayout(const std::vector<std::string>& characters)
{
    auto font = UIFont::systemFontOfSize(15);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font->pangoDescription());
    // The text view's text width: 236 less the inner inset (8) and the line padding (10).
    pango_layout_set_width(layout, (236 - 8 - 10) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    std::string text;
    int height = 0;
    double seconds = secondsOf([&] {
        for (auto& character : characters) {
            text += character;
            pango_layout_set_text(layout, text.c_str(), int(text.size()));
            int width = 0;
            pango_layout_get_pixel_size(layout, &width, &height);
        }
    });
    benchmark::DoNotOptimize(height);
    g_object_unref(layout);
    g_object_unref(context);
    return seconds;
}

std::shared_ptr<UIImage> photo()
{
    UIGraphicsBeginImageContextWithOptions({ 400, 300 }, true, 1);
    auto context = UIGraphicsGetCurrentContext();
    for (int band = 0; band < 30; ++band) {
        context->setRGBFillColor(band / 30.0, 0.4, 1 - band / 30.0, 1);
        context->fillRect({ 0, band * 10.0, 400, 10 });
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

double rawScale(const std::shared_ptr<UIImage>& picture, int rounds)
{
    cairo_surface_t* source = picture->CGImage()->cairoSurface();
    return secondsOf([&] {
        for (int i = 0; i < rounds; ++i) {
            cairo_surface_t* thumb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 133, 100);
            cairo_t* cr = cairo_create(thumb);
            cairo_scale(cr, 133.0 / 400, 100.0 / 300);
            cairo_set_source_surface(cr, source, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_destroy(thumb);
        }
    });
}

}

int main()
{
    auto home = std::filesystem::temp_directory_path() / ("widget-input-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("TARVO_HOME", home.c_str(), 1);

    auto characters = commentCharacters();
    typeIntoGrowingTextView(characters); // warm the fonts and caches of both sides
    typeIntoRawLayout(characters);
    printInterleavedRatio("growing_text.measure",
        interleavedRatio(7, [&] { return typeIntoGrowingTextView(characters); }, [&] { return typeIntoRawLayout(characters); }), "3");

    // A picture in the loader's cache, as after the first time a list showed it.
    const std::string url = "http://127.0.0.1:9/app/files/bench-400x300.png";
    auto picture = photo();
    auto key = RIImageLoader::cacheKeyForURL(url);
    RICache::currentCache()->setImage(picture, key);
    NSRunLoop::main()->runUntil([&] { return RICache::currentCache()->imageForKey(key) != nullptr; }, 20);
    auto cached = RICache::currentCache()->imageForKey(key);
    if (!cached) {
        std::fprintf(stderr, "the picture did not reach the cache\n");
        return 1;
    }
    auto view = TRRIImageView::make({ 0, 0, 133, 100 });
    constexpr int kRounds = 50;
    auto ours = [&] {
        return secondsOf([&] {
            for (int i = 0; i < kRounds; ++i) {
                view->setImageURL(url);
                view->setImageURL("");
            }
        });
    };
    auto peer = [&] { return rawScale(cached, kRounds); };
    ours();
    peer();
    printInterleavedRatio("riimageview.warm", interleavedRatio(7, ours, peer), "1.5");
    std::filesystem::remove_all(home);
    return 0;
}
