// Decoding a 2000 × 1500 PNG and JPEG through the image layer against raw libpng and libjpeg on
// the same bytes (alternating rounds of five decodes each), and laying out a 2,000-character Chinese paragraph through the text engine
// against a bare Pango layout of the same text.
#include "Bench/MedianReporter.h"
#include "Platform/Graphics/CTFramesetter.h"
#include "Platform/Graphics/ImageCodecs.h"
#include "Platform/Graphics/TextEngine.h"
#include "Platform/Graphics/UIFont.h"

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

namespace {

// A photo-like picture: smooth gradients with some noise, so both codecs work as on real images.
std::shared_ptr<CGImage> photo()
{
    const size_t w = 2000, h = 1500;
    std::vector<uint8_t> px(w * h * 4);
    std::mt19937 random(3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(y * w + x) * 4];
            p[0] = uint8_t((x * 255) / w + random() % 8);
            p[1] = uint8_t((y * 255) / h + random() % 8);
            p[2] = uint8_t(((x + y) * 127) / (w + h) + random() % 8);
            p[3] = 255;
        }
    return CGImage::makeWithRGBA(w, h, px.data(), false);
}

const Data& pngData()
{
    static Data data = ImageCodecs::encodePNG(*photo()).value();
    return data;
}

const Data& jpegData()
{
    static Data data = ImageCodecs::encodeJPEG(*photo(), 0.9).value();
    return data;
}

std::string chineseParagraph()
{
    const char* sentence = "商会将于本周六下午两点在会议中心举行年度活动，欢迎各位会员踊跃参加并邀请朋友一同前来交流。";
    std::string text;
    while (NSStringToUTF16(text).size() < 2000)
        text += sentence;
    return text;
}

void ourPNG() { benchmark::DoNotOptimize(ImageCodecs::decodePNG(pngData().bytes(), pngData().length())); }

void rawPNG()
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, pngData().bytes(), pngData().length());
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
}

void ourJPEG() { benchmark::DoNotOptimize(ImageCodecs::decodeJPEG(jpegData().bytes(), jpegData().length())); }

void rawJPEG()
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpegData().bytes(), static_cast<unsigned long>(jpegData().length()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    std::vector<uint8_t> pixels(size_t(cinfo.output_width) * cinfo.output_height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
}

template <void (*decode)()> void decodeEach(benchmark::State& state)
{
    for (auto _ : state)
        decode();
}

// One round: five decodes after an untimed one, so each side meets the heap as its own last
// decode left it.
template <void (*decode)()> double decodeRound()
{
    decode();
    return secondsOf([] {
        for (int i = 0; i < 5; ++i)
            decode();
    });
}

void OursTextLayout(benchmark::State& state)
{
    NSAttributedString text(chineseParagraph(), { { NSFontAttributeName, std::static_pointer_cast<Object>(UIFont::systemFontOfSize(15)) } });
    for (auto _ : state) {
        auto frame = CTFramesetter::createWithAttributedString(text)->createFrame({ 0, 0 }, CGRectMake(0, 0, 300, 100000));
        benchmark::DoNotOptimize(frame->lines().size());
    }
}

void RawTextLayout(benchmark::State& state)
{
    std::string text = chineseParagraph();
    // The same font map (so the same pinned fonts and glyph caches), with a bare context.
    PangoFontMap* map = pango_context_get_font_map(TextEngine::context());
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* font = pango_font_description_copy(UIFont::systemFontOfSize(15)->pangoDescription());
    for (auto _ : state) {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, text.data(), int(text.size()));
        pango_layout_set_width(layout, 300 * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        // Reading each line's extents, as a frame must.
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            benchmark::DoNotOptimize(logical.height);
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        g_object_unref(layout);
    }
    pango_font_description_free(font);
    g_object_unref(context);
}

BENCHMARK(decodeEach<ourPNG>)->Name("OursPNG")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeEach<rawPNG>)->Name("RawPNG")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeEach<ourJPEG>)->Name("OursJPEG")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeEach<rawJPEG>)->Name("RawJPEG")->Unit(benchmark::kMillisecond);
BENCHMARK(OursTextLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawTextLayout)->Unit(benchmark::kMicrosecond);

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The encoded pictures are made before any timing, not inside the first side's first run.
    pngData();
    jpegData();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each pair runs in one time unit, so the medians compare directly.
    auto ratio = [&](const char* name, const char* ours, const char* peer, double goal) {
        double a = reporter.median(ours), b = reporter.median(peer);
        if (a > 0 && b > 0)
            std::printf("ratio %s %.2f goal %g\n", name, a / b, goal);
    };
    // The decodes alternate round by round (ours, raw, ours, raw...), so the load falls on both.
    printInterleavedRatio("graphics.png_decode", interleavedRatio(11, decodeRound<ourPNG>, decodeRound<rawPNG>), "1.2");
    printInterleavedRatio("graphics.jpeg_decode", interleavedRatio(11, decodeRound<ourJPEG>, decodeRound<rawJPEG>), "1.2");
    double ours = reporter.median("OursTextLayout"), raw = reporter.median("RawTextLayout");
    if (ours > 0 && raw > 0)
        std::printf("text layout of a 2000-character Chinese paragraph: ours %.0f us, raw Pango %.0f us\n", ours, raw);
    ratio("graphics.text_layout", "OursTextLayout", "RawTextLayout", 3);
    return 0;
}
