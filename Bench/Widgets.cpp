// The attributed label setting, measuring and drawing a 3,000-character Chinese and Latin text with
// 40 links, against one bare Pango layout of the same text and attribute runs measured and shown
// into the same bitmap; and the crop editor's cropped image of a centred square of a 3264 × 2448
// photo, against raw Cairo painting the photo into an RGB24 surface and copying the square out.
#include "Bench/MedianReporter.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/TextEngine.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Widgets/CRCropView.h"
#include "Widgets/TXAttributedLabel.h"

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {
// Both label benchmarks wrap at this width, so the line breaking they time is for the same
// measure.
constexpr CGFloat kLabelWidth = 280;

// The text is UTF-8 while the link ranges count UTF-16 units, so a range must not index the string
// directly; RawLabelLayout converts them to byte offsets first.
struct LinkedText {
    std::string text;
    std::vector<NSRange> links;
};

// Sentences of Chinese with Latin words, every few carrying a web address, until 3,000 UTF-16 units
// hold 40 links.
const LinkedText& linkedText()
{
    // Built on the first call and kept for the whole run, so both benchmarks get identical input
    // and the returned reference stays valid.
    static LinkedText made = [] {
        LinkedText t;
        const std::string before = "协会将在本周六举办 salon 活动，欢迎会员报名参加，详情请见 ";
        const std::string after = " 页面说明。";
        int i = 0;
        // The length is tested before each pass, so the text ends slightly past 3,000. The first
        // 10 passes add 52 units, the next 30 add 53 with a two-digit number in the link, and 23
        // without links add 39 each: 520 + 1590 + 897 = 3007.
        while (NSStringToUTF16(t.text).size() < 3000) {
            t.text += before;
            if (t.links.size() < 40) {
                std::string link = "www.tarvo" + std::to_string(i++) + ".cn";
                // Measured after the lead-in and before the link is appended, which makes it the
                // index of the link's first unit: 33 for the first link, whose length is 13.
                size_t start = NSStringToUTF16(t.text).size();
                t.text += link;
                t.links.push_back({ start, NSStringToUTF16(link).size() });
            }
            t.text += after;
        }
        return t;
    }();
    return made;
}

void OursLabelLayout(benchmark::State& state)
{
    auto& linked = linkedText();
    auto font = UIFont::systemFontOfSize(15);
    // A new label each time makes every iteration pay for setting, measuring and drawing; only the
    // font is shared.
    for (auto _ : state) {
        auto label = TXAttributedLabel::make({ { 0, 0 }, { kLabelWidth, 100 } });
        label->setFont(font);
        label->setNumberOfLines(0);
        // The text goes in before the links because their ranges refer to it.
        label->setText(linked.text);
        for (auto& range : linked.links)
            label->addLinkToURL("http://www.tarvo.cn", range);
        // The height is large enough not to limit the text; the measured size then becomes both
        // the frame and the bitmap, so all the lines are drawn.
        CGSize size = label->sizeThatFits({ kLabelWidth, 100000 });
        label->setFrame({ { 0, 0 }, size });
        auto context = CGContext::makeImageContext(size, false, 1);
        // drawRect takes no context and draws into the current one, so ours is pushed around the
        // call and must be popped again.
        UIGraphicsPushContext(context);
        label->drawRect(label->bounds());
        UIGraphicsPopContext();
        benchmark::DoNotOptimize(context->data());
    }
}

void RawLabelLayout(benchmark::State& state)
{
    auto& linked = linkedText();
    // The font map is borrowed from the text engine and not released here; the context made from
    // it is this function's own, released at the end.
    PangoFontMap* map = pango_context_get_font_map(TextEngine::context());
    PangoContext* pango = pango_font_map_create_context(map);
    PangoFontDescription* font = pango_font_description_copy(UIFont::systemFontOfSize(15)->pangoDescription());
    std::string text = linked.text;
    // Byte offsets of the link runs.
    std::vector<std::pair<unsigned, unsigned>> runs;
    // Pango attributes use UTF-8 byte offsets, so the text before each link is converted back and
    // its bytes counted. The first link, at unit 33, starts at byte 83 and ends at 96, since each
    // Chinese character takes three bytes. This runs before the timed loop.
    for (auto& range : linked.links) {
        std::u16string all = NSStringToUTF16(text);
        unsigned start = unsigned(NSStringFromUTF16(all.substr(0, range.location)).size());
        unsigned length = unsigned(NSStringFromUTF16(all.substr(range.location, range.length)).size());
        runs.push_back({ start, start + length });
    }
    for (auto _ : state) {
        PangoLayout* layout = pango_layout_new(pango);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, text.data(), int(text.size()));
        // Pango takes the width in its own units, 1024 to a point: 280 becomes 286720.
        pango_layout_set_width(layout, int(kLabelWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        PangoAttrList* attributes = pango_attr_list_new();
        for (auto& [start, end] : runs) {
            PangoAttribute* underline = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
            // The end index is exclusive, and the list takes ownership of each inserted attribute,
            // so none is freed here.
            underline->start_index = start, underline->end_index = end;
            pango_attr_list_insert(attributes, underline);
            PangoAttribute* colour = pango_attr_foreground_new(0, 0, 65535);
            colour->start_index = start, colour->end_index = end;
            pango_attr_list_insert(attributes, colour);
        }
        pango_layout_set_attributes(layout, attributes);
        // The layout holds its own reference to the list, which therefore lives until the layout
        // is released.
        pango_attr_list_unref(attributes);
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kLabelWidth), std::max(height, 1));
        cairo_t* cr = cairo_create(surface);
        pango_cairo_show_layout(cr, layout);
        cairo_destroy(cr);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_surface_destroy(surface);
        g_object_unref(layout);
    }
    pango_font_description_free(font);
    g_object_unref(pango);
}

constexpr size_t kPhotoWidth = 3264, kPhotoHeight = 2448;

std::shared_ptr<CGImage> photo()
{
    // Made once and shared by both crop benchmarks, which keeps filling about 32 MB of pixels out
    // of their timed loops.
    static std::shared_ptr<CGImage> made = [] {
        std::vector<uint8_t> px(kPhotoWidth * kPhotoHeight * 4);
        // The fixed seed gives the same noise on every run.
        std::mt19937 random(5);
        for (size_t y = 0; y < kPhotoHeight; ++y)
            for (size_t x = 0; x < kPhotoWidth; ++x) {
                uint8_t* p = &px[(y * kPhotoWidth + x) * 4];
                // Multiplying before dividing matters in integer arithmetic: x / kPhotoWidth alone
                // would be 0 in every column, while column 1632 gives 127 before the noise.
                p[0] = uint8_t(x * 255 / kPhotoWidth + random() % 8);
                p[1] = uint8_t(y * 255 / kPhotoHeight + random() % 8);
                p[2] = uint8_t(random() % 64);
                p[3] = 255;
            }
        return CGImage::makeWithRGBA(kPhotoWidth, kPhotoHeight, px.data(), false);
    }();
    return made;
}

void OursCroppedImage(benchmark::State& state)
{
    auto view = CRCropView::make({ { 0, 0 }, { 320, 460 } });
    view->setImage(UIImage::imageWithCGImage(photo()));
    view->layoutIfNeeded();
    CGFloat side = kPhotoHeight;
    // The crop rectangle is in photo pixels: x = (3264 - 2448) / 2 = 408, the same square
    // RawCroppedImage copies. Setup stays outside the loop, so only croppedImage is timed.
    view->setImageCropRect({ { (kPhotoWidth - side) / 2, 0 }, { side, side } });
    for (auto _ : state) {
        auto image = view->croppedImage();
        benchmark::DoNotOptimize(image->CGImage()->data());
    }
}

void RawCroppedImage(benchmark::State& state)
{
    auto source = photo();
    const int side = int(kPhotoHeight), x0 = int(kPhotoWidth - kPhotoHeight) / 2;
    for (auto _ : state) {
        // RGB24 still stores four bytes per pixel, hence the factor 4 in the copy below.
        cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(kPhotoWidth), int(kPhotoHeight));
        cairo_t* cr = cairo_create(canvas);
        cairo_set_source_surface(cr, source->cairoSurface(), 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixels are read directly, so that pending drawing has
        // reached memory.
        cairo_surface_flush(canvas);
        cairo_surface_t* square = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
        const uint8_t* src = cairo_image_surface_get_data(canvas);
        uint8_t* dst = cairo_image_surface_get_data(square);
        int srcStride = cairo_image_surface_get_stride(canvas), dstStride = cairo_image_surface_get_stride(square);
        // Rows are copied one by one because the two surfaces have different strides; each copy
        // starts 408 * 4 = 1632 bytes into the source row.
        for (int y = 0; y < side; ++y)
            std::memcpy(dst + y * dstStride, src + y * srcStride + x0 * 4, size_t(side) * 4);
        // Tells Cairo that the pixels were changed behind its back.
        cairo_surface_mark_dirty(square);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(square));
        cairo_surface_destroy(square);
        cairo_surface_destroy(canvas);
    }
}

// The function names become the benchmark names that main looks up as strings, so a rename must be
// made in both places.
BENCHMARK(OursLabelLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLabelLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(OursCroppedImage)->Unit(benchmark::kMillisecond);
BENCHMARK(RawCroppedImage)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints our median over the peer's, so above 1 means ours is slower: 6 against 2.5 gives
    // 2.40. If either median is not positive, nothing is printed and no division by zero occurs.
    // The goal is only shown; missing it does not change the exit code.
    auto ratio = [&](const char* name, const char* ours, const char* peer, double goal) {
        double a = reporter.median(ours), b = reporter.median(peer);
        if (a > 0 && b > 0)
            std::printf("ratio %s %.2f goal %g\n", name, a / b, goal);
    };
    ratio("label.layout", "OursLabelLayout", "RawLabelLayout", 3);
    ratio("crop.cropped_image", "OursCroppedImage", "RawCroppedImage", 1.3);
    return 0;
}
