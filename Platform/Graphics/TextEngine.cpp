/*
 * Turns attributed strings into Pango layouts for drawing with Cairo. makeLayout converts the text
 * to UTF-8, records index maps in both directions, and translates the attribute runs and the first
 * paragraph style into Pango's terms. Each thread builds its own font map and context on first
 * use, while all of them share one Fontconfig configuration, loaded once. In AddressSanitizer
 * builds on x86-64, Fontconfig's allocator calls are redirected before that load. A layout refers
 * to the context of the thread that made it, and Pango objects must not be used from several
 * threads at once.
 */
#include "Platform/Graphics/TextEngine.h"

#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) && defined(__x86_64__)
#include <cstring>
#include <elf.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace TextEngine {

namespace {

#if defined(__SANITIZE_ADDRESS__) && defined(__x86_64__)
// Fontconfig keeps what it caches behind offsets rather than pointers, so the leak checker sees most
// of it as leaked. Matched against a suppression at exit, each report makes the checker read the
// whole program's debug information: half a second in every test program that draws text. Its
// allocations are made while the checker looks away instead, by pointing the library's own calls
// of the allocator at these.
void* keptMalloc(size_t size)
{
    // The disabler lasts until the function returns, so it covers this one allocation on this
    // thread. The memory still comes from the ordinary allocator, which is why free needs no
    // counterpart here.
    __lsan::ScopedDisabler kept;
    return std::malloc(size);
}

void* keptCalloc(size_t count, size_t size)
{
    __lsan::ScopedDisabler kept;
    return std::calloc(count, size);
}

void* keptRealloc(void* pointer, size_t size)
{
    __lsan::ScopedDisabler kept;
    return std::realloc(pointer, size);
}

char* keptStrdup(const char* text)
{
    __lsan::ScopedDisabler kept;
    return strdup(text);
}

// A callback for dl_iterate_phdr, called once for each loaded object: returning 0 goes on to the
// next, 1 stops. For Fontconfig it walks the library's dynamic section to its table of jump slots,
// the pointers through which it calls functions in other libraries, and overwrites those of the
// allocator.
int pointFontconfigsAllocator(dl_phdr_info* info, size_t, void*)
{
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libfontconfig.so"))
        return 0;
    const ElfW(Dyn)* dynamic = nullptr;
    ElfW(Addr) readOnlyBegin = 0, readOnlyEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + segment.p_vaddr);
        else if (segment.p_type == PT_GNU_RELRO) {
            // Kept as offsets from the load address, without adding it, because the slots'
            // r_offset values they are compared with below are offsets too.
            readOnlyBegin = segment.p_vaddr;
            readOnlyEnd = segment.p_vaddr + segment.p_memsz;
        }
    }
    if (!dynamic)
        return 1;
    const ElfW(Rela)* slots = nullptr;
    size_t slotsSize = 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        // The loader has already turned these into addresses.
        if (entry->d_tag == DT_JMPREL)
            slots = reinterpret_cast<const ElfW(Rela)*>(entry->d_un.d_ptr);
        else if (entry->d_tag == DT_PLTRELSZ)
            slotsSize = entry->d_un.d_val;
        else if (entry->d_tag == DT_SYMTAB)
            symbols = reinterpret_cast<const ElfW(Sym)*>(entry->d_un.d_ptr);
        else if (entry->d_tag == DT_STRTAB)
            names = reinterpret_cast<const char*>(entry->d_un.d_ptr);
    }
    if (!slots || !symbols || !names)
        return 1;
    const struct {
        const char* name;
        void* replacement;
    } kept[] = {
        { "malloc", reinterpret_cast<void*>(&keptMalloc) },
        { "calloc", reinterpret_cast<void*>(&keptCalloc) },
        { "realloc", reinterpret_cast<void*>(&keptRealloc) },
        { "strdup", reinterpret_cast<void*>(&keptStrdup) },
    };
    for (size_t i = 0; i < slotsSize / sizeof(ElfW(Rela)); ++i) {
        // Other relocation kinds do not hold the address of a called function, so they must not be
        // overwritten.
        if (ELF64_R_TYPE(slots[i].r_info) != R_X86_64_JUMP_SLOT)
            continue;
        // A library bound at load has its slots made read-only: the suppression serves then.
        if (slots[i].r_offset >= readOnlyBegin && slots[i].r_offset < readOnlyEnd)
            continue;
        // The slot leads to its symbol, and the symbol to its name in the string table.
        const char* name = names + symbols[ELF64_R_SYM(slots[i].r_info)].st_name;
        for (const auto& entry : kept) {
            if (std::strcmp(name, entry.name) == 0)
                *reinterpret_cast<void**>(info->dlpi_addr + slots[i].r_offset) = entry.replacement;
        }
    }
    return 1;
}
#endif

// The static's initialiser runs once, even when several threads arrive together. A failure is
// remembered as nullptr, and each ThreadText then keeps Pango's default configuration. The
// configuration is not released, as font maps of any thread may refer to it.
FcConfig* sharedConfig()
{
    static FcConfig* config = [] {
#if defined(__SANITIZE_ADDRESS__) && defined(__x86_64__)
        // Has to come before the first Fontconfig call below, so that the configuration's own
        // allocations already go through the replacements.
        dl_iterate_phdr(&pointFontconfigsAllocator, nullptr);
#endif
        const char* path = std::getenv("TARVO_FONTS_CONF");
        // An empty variable counts as unset and falls back to the path built into the program.
        if (!path || !*path)
            path = TARVO_FONTS_CONF;
        FcConfig* c = FcConfigCreate();
        // Loading the file names the font directories, and building then scans them, so the order
        // matters. If either step fails, the half-made configuration is destroyed.
        if (!FcConfigParseAndLoad(c, reinterpret_cast<const FcChar8*>(path), FcTrue) || !FcConfigBuildFonts(c)) {
            std::fprintf(stderr, "Graphics: cannot load the font configuration %s; using the system's\n", path);
            FcConfigDestroy(c);
            return static_cast<FcConfig*>(nullptr);
        }
        return c;
    }();
    return config;
}

// The Pango objects of one thread, built on its first call of context() and released when it ends.
struct ThreadText {
    PangoFontMap* fontMap { nullptr };
    PangoContext* context { nullptr };
    ThreadText()
    {
        // The FreeType kind is asked for by name because the cast to a Fontconfig font map below
        // depends on it.
        fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (FcConfig* config = sharedConfig())
            pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap), config);
        // At 72 dots an inch a point equals one unit of user space, so a 12-point font is 12 units
        // high.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap), 72);
        context = pango_font_map_create_context(fontMap);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        // Without hinting and with unrounded metrics and glyph positions, advances stay fractional
        // and text keeps its proportions at any scale.
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
        // Characters that Chinese and Japanese share under one code point can have different
        // shapes; the language makes font selection prefer the Chinese ones.
        pango_context_set_language(context, pango_language_from_string("zh-cn"));
    }
    ~ThreadText()
    {
        g_object_unref(context);
        g_object_unref(fontMap);
    }
};

}

// The pointer is borrowed from the thread's ThreadText: callers must not unref it, and must take
// their own reference to keep it beyond the thread's life.
PangoContext* context()
{
    static thread_local ThreadText text;
    return text.context;
}

std::shared_ptr<UIFont> defaultFont()
{
    static thread_local std::shared_ptr<UIFont> font = UIFont::fontWithName("Helvetica", 12);
    return font;
}

// Releases the reference that makeLayout got from pango_layout_new and handed to the result.
Layout::~Layout()
{
    if (layout)
        g_object_unref(layout);
}

namespace {

// Maps 0...1 to Pango's 16-bit range after clamping: 0.5 becomes 32768, and 1.2 becomes 65535
// instead of wrapping round.
guint16 channel(double v) { return guint16(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); }

// start and end are byte offsets into the UTF-8 text, with end excluded. The list takes ownership
// of attr, so callers do not free it.
void insert(PangoAttrList* list, PangoAttribute* attr, int start, int end)
{
    attr->start_index = guint(start);
    attr->end_index = guint(end);
    pango_attr_list_insert(list, attr);
}

}

// Pango counts UTF-8 bytes while attributed strings count UTF-16 units, so the maps are built
// first and every run is translated through them. The result keeps the string, its UTF-8 form and
// both maps together with the layout they belong to.
std::shared_ptr<Layout> makeLayout(const NSAttributedString& string, const LayoutOptions& options)
{
    auto result = std::make_shared<Layout>();
    result->string = string;
    const std::u16string& text = string.utf16();
    // Byte offsets of each UTF-16 unit; the second unit of a pair maps to the same code point.
    result->byteOfUnit.resize(text.size() + 1);
    std::string& utf8 = result->utf8;
    for (size_t i = 0; i < text.size(); ++i) {
        result->byteOfUnit[i] = int(utf8.size());
        char16_t c = text[i];
        // Only a high surrogate directly followed by a low one is a pair; a lone surrogate is
        // converted by itself.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            utf8 += NSStringFromUTF16(text.substr(i, 2));
            result->byteOfUnit[i + 1] = result->byteOfUnit[i];
            ++i;
        } else {
            utf8 += NSStringFromUTF16(text.substr(i, 1));
        }
    }
    result->byteOfUnit[text.size()] = int(utf8.size());
    // Starts with every byte mapped to the text's end, which remains the answer for the offset
    // just past the last byte.
    result->unitOfByte.assign(utf8.size() + 1, long(text.size()));
    for (long i = long(text.size()) - 1; i >= 0; --i) {
        // The first unit of a pair wins for its bytes.
        int b = result->byteOfUnit[size_t(i)];
        int e = result->byteOfUnit[size_t(i) + 1];
        // The first unit of a pair has the same offset as the second, so its end is taken one unit
        // further on. For "a" and an emoji, byteOfUnit is 0, 1, 1, 5 and unitOfByte becomes 0, 1,
        // 1, 1, 1, 3.
        if (e == b && i + 1 < long(text.size()))
            e = result->byteOfUnit[size_t(i) + 2];
        for (int k = b; k < e; ++k)
            result->unitOfByte[size_t(k)] = i;
    }

    PangoLayout* layout = pango_layout_new(context());
    result->layout = layout;
    pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
    // Matters for an empty string, which has no run to carry a font but still needs a line height;
    // the runs below set their own.
    pango_layout_set_font_description(layout, defaultFont()->pangoDescription());

    PangoAttrList* list = pango_attr_list_new();
    string.enumerateAttributes({ 0, string.length() }, [&](const NSAttributes& attrs, CFRange r) {
        int start = result->byteAt(r.location), end = result->byteAt(r.location + r.length);
        auto font = NSAttributesFont(attrs);
        if (!font)
            font = defaultFont();
        insert(list, pango_attr_font_desc_new(font->pangoDescription()), start, end);
        auto color = NSAttributesForegroundColor(attrs);
        // An explicit colour wins over this flag. With the flag and no colour, no foreground
        // attribute is added, so Pango draws with the Cairo context's current source.
        bool fromContext = NSAttributesNumber(attrs, kCTForegroundColorFromContextAttributeName).value_or(0) != 0;
        if (color || !fromContext) {
            // Without a colour the platform draws black; "from context" runs take the fill colour.
            auto c = color ? color->CGColor().rgba() : std::array<CGFloat, 4> { 0, 0, 0, 1 };
            insert(list, pango_attr_foreground_new(channel(c[0]), channel(c[1]), channel(c[2])), start, end);
            // Pango takes an alpha of 0 as not set, which would draw a fully transparent colour
            // opaque; 1 out of 65535 is the nearest value it honours.
            insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c[3]))), start, end);
        }
        if (auto kern = NSAttributesNumber(attrs, NSKernAttributeName); kern && *kern != 0)
            insert(list, pango_attr_letter_spacing_new(toPango(*kern)), start, end);
        if (auto underline = NSAttributesNumber(attrs, NSUnderlineStyleAttributeName); underline && *underline != 0) {
            // The low byte holds the line style. Double (9) has a Pango counterpart; other styles,
            // thick (2) among them, are drawn as a single line.
            int style = int(*underline) & 0xff;
            insert(list, pango_attr_underline_new(style == NSUnderlineStyleDouble ? PANGO_UNDERLINE_DOUBLE : PANGO_UNDERLINE_SINGLE), start, end);
        }
        if (auto strike = NSAttributesNumber(attrs, NSStrikethroughStyleAttributeName); strike && *strike != 0)
            insert(list, pango_attr_strikethrough_new(TRUE), start, end);
        if (auto super = NSAttributesNumber(attrs, kCTSuperscriptAttributeName); super && *super != 0) {
            double size = font->pointSize();
            // Positive values raise the text, negative ones lower it. At 20 points that is 6.6 up
            // or 3 down, with the glyphs scaled to 14 points.
            insert(list, pango_attr_rise_new(toPango(*super > 0 ? size * 0.33 : -size * 0.15)), start, end);
            insert(list, pango_attr_scale_new(0.7), start, end);
        }
    });
    pango_layout_set_attributes(layout, list);
    // The layout holds its own reference to the list, so the one from its creation is given up
    // here.
    pango_attr_list_unref(list);

    // A Pango layout has one set of paragraph settings, so the style at the first character
    // governs the whole string, even if later paragraphs carry others.
    auto style = string.length() > 0 ? NSAttributesParagraphStyle(string.attributesAtIndex(0)) : nullptr;
    NSLineBreakMode mode = style ? style->lineBreakMode() : NSLineBreakByWordWrapping;
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    if (style && style->alignment() == NSTextAlignmentJustified)
        pango_layout_set_justify(layout, TRUE);
    double headIndent = style ? style->headIndent() : 0;
    double firstIndent = style ? style->firstLineHeadIndent() : 0;
    // Pango's indent is relative to the other lines, and a negative one hangs: a first line at 0
    // with a headIndent of 10 gives -10. The headIndent itself does not move the layout; it just
    // narrows the width below.
    if (firstIndent != headIndent)
        pango_layout_set_indent(layout, toPango(firstIndent - headIndent));
    if (options.singleParagraph)
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    // A negative width means unlimited, so no wrapping is set up at all.
    if (options.width >= 0) {
        // With a width of 300 and a headIndent of 10 the lines get 290; a tailIndent of 200 makes
        // that 190, and one of -20 makes it 270. The floor at 0 matters because Pango reads a
        // negative width as no limit.
        double width = std::max(0.0, options.width - headIndent);
        if (style && style->tailIndent() > 0)
            width = std::max(0.0, style->tailIndent() - headIndent);
        else if (style && style->tailIndent() < 0)
            width = std::max(0.0, width + style->tailIndent());
        if (mode == NSLineBreakByClipping) {
            // Clipping lays each paragraph out on one line.
        } else {
            // Truncating modes wrap as word wrapping does; only the last line that fits in a
            // frame is truncated, when the frame is drawn.
            pango_layout_set_width(layout, toPango(width));
            // WORD_CHAR breaks between words, but inside a word too long for a line of its own, so
            // text does not run past the width.
            pango_layout_set_wrap(layout, mode == NSLineBreakByCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        }
    }
    return result;
}

}

// Where fontconfig's allocator calls cannot be pointed elsewhere (above), what it keeps is matched
// here; every program that lays out text links this, so the suppression lives here rather than in
// each test program.
extern "C" const char* __lsan_default_suppressions()
{
    // The leak checker finds this function by its name and reads one pattern a line; a leak is
    // ignored when a frame of its allocation stack matches.
    return "leak:libfontconfig.so\n";
}
