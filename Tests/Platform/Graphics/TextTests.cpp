/*
 * Checks text layout from font lookup to drawn pixels: font metrics and installed faces, then
 * measuring, wrapping, index mapping, runs, truncation and paragraph settings, and at the end a
 * rendered picture. The usual path is an attributed string built with fontAttributes, laid out
 * through a CTFramesetter or CTLine, whose ranges, origins and widths are then compared. Ranges
 * and indices count UTF-16 units although the literals are UTF-8, so an emoji takes two positions.
 * Many expectations are relations to the font's own metrics with a small tolerance, while the face
 * names and the reference picture depend on the pinned font set.
 */
#include "GraphicsTestSupport.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/CTFramesetter.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/Graphics/TextEngine.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"

#include <gtest/gtest.h>

#include <pango/pango.h>

#include <set>

using namespace GraphicsTest;

namespace {

// Without a style the paragraph key is left out altogether instead of being stored as a null
// object, so such text is laid out with the engine's defaults.
NSAttributes fontAttributes(const std::shared_ptr<UIFont>& font, std::shared_ptr<NSParagraphStyle> style = nullptr)
{
    NSAttributes attrs { { NSFontAttributeName, std::static_pointer_cast<Object>(font) } };
    if (style)
        attrs[NSParagraphStyleAttributeName] = std::static_pointer_cast<Object>(style);
    return attrs;
}

std::shared_ptr<NSParagraphStyle> styleWith(NSLineBreakMode mode, NSTextAlignment alignment = NSTextAlignmentLeft)
{
    auto style = NSParagraphStyle::make();
    style->setLineBreakMode(mode);
    style->setAlignment(alignment);
    return style;
}

// The frame is 100000 high so that the width alone decides the count. The range { 0, 0 } stands
// for the whole string, as a length of zero means "to the end".
size_t lineCount(const NSAttributedString& s, double width)
{
    auto frame = CTFramesetter::createWithAttributedString(s)->createFrame({ 0, 0 }, CGRectMake(0, 0, width, 100000));
    return frame->lines().size();
}

// The tests address this text by UTF-16 ranges and expect certain line counts from it, and it is
// drawn into the reference picture, so editing it touches several tests at once.
const char* kMixed = "商会活动将于本周六下午两点在会议中心举行，欢迎各位会员 Members are welcome to join 参加。";

}

TEST(Text, FontsMapThePlatformNames)
{
    auto system = UIFont::systemFontOfSize(17);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->pointSize(), 17);
    EXPECT_GT(system->ascender(), 0);
    // The descender is a signed offset from the baseline and so negative, whereas the descent that
    // typographicBounds gives is added as a positive distance further down.
    EXPECT_LT(system->descender(), 0);
    // For 17 points this expects 19.72, so anything from 18.22 to 21.22 passes.
    EXPECT_NEAR(system->lineHeight(), 17 * 1.16, 1.5);
    EXPECT_GT(system->underlineThickness(), 0);
    EXPECT_GT(system->capHeight(), system->xHeight());
    for (const char* name : { "Helvetica", "Helvetica-Bold", "HelveticaNeue", "HelveticaNeue-Bold" })
        EXPECT_TRUE(UIFont::fontWithName(name, 12)) << name;
    EXPECT_TRUE(UIFont::fontWithName("HelveticaNeue-Bold", 12)->isBold());
    // An unknown name must give null rather than a substitute font, so callers can tell that the
    // lookup failed.
    EXPECT_FALSE(UIFont::fontWithName("NoSuchFont", 12));
    CGSize regular = sizeWithFont("Settings", UIFont::fontWithName("Helvetica", 16));
    CGSize bold = sizeWithFont("Settings", UIFont::fontWithName("Helvetica-Bold", 16));
    EXPECT_GT(bold.width, regular.width) << "bold is a real bold face";
}

TEST(Text, TheFontSetIsPinned)
{
    // Only the faces of the two font packages, whatever else the machine has installed.
    PangoFontMap* map = pango_context_get_font_map(TextEngine::context());
    PangoFontFamily** families = nullptr;
    int count = 0;
    // Pango allocates the array but keeps ownership of the families in it, so g_free releases the
    // array alone. The list of faces below follows the same rule.
    pango_font_map_list_families(map, &families, &count);
    std::set<std::string> faces;
    for (int i = 0; i < count; ++i) {
        PangoFontFace** list = nullptr;
        int n = 0;
        pango_font_family_list_faces(families[i], &list, &n);
        std::string family = pango_font_family_get_name(families[i]);
        // Pango adds generic families and slanted faces of its own; count only real font files.
        bool generic = family == "Sans" || family == "Serif" || family == "Monospace" || family == "System-ui";
        for (int k = 0; k < n; ++k)
            if (!generic && !pango_font_face_is_synthesized(list[k]))
                faces.insert(std::string(pango_font_family_get_name(families[i])) + "/" + pango_font_face_get_face_name(list[k]));
        g_free(list);
    }
    g_free(families);
    // The sets are compared for equality, so an extra font picked up from the machine fails the
    // test just as a missing one does.
    std::set<std::string> expected = { "DejaVu Sans/Book", "DejaVu Sans/Bold", "DejaVu Sans Mono/Book", "DejaVu Sans Mono/Bold",
        "DejaVu Serif/Book", "DejaVu Serif/Bold", "WenQuanYi Zen Hei/Regular", "WenQuanYi Zen Hei Mono/Regular",
        "WenQuanYi Zen Hei Sharp/Regular" };
    EXPECT_EQ(faces, expected);

    // The platform's names, asked of the font configuration as families, land on the set.
    struct Case {
        const char* family;
        // The names ending in "-Bold" are asked for at normal weight, as whole family names. Their
        // bold face must therefore come from the font configuration, not from the weight in the
        // request.
        PangoWeight weight;
        const char* face;
    } cases[] = {
        { "Helvetica", PANGO_WEIGHT_NORMAL, "DejaVu Sans/Book" },
        { "HelveticaNeue", PANGO_WEIGHT_NORMAL, "DejaVu Sans/Book" },
        { "Helvetica-Bold", PANGO_WEIGHT_NORMAL, "DejaVu Sans/Bold" },
        { "HelveticaNeue-Bold", PANGO_WEIGHT_NORMAL, "DejaVu Sans/Bold" },
        { "Helvetica Neue", PANGO_WEIGHT_LIGHT, "DejaVu Sans/Book" },
    };
    for (auto& c : cases) {
        PangoFontDescription* description = pango_font_description_new();
        pango_font_description_set_family(description, c.family);
        pango_font_description_set_weight(description, c.weight);
        // Pango sizes are in units of 1/PANGO_SCALE, and an absolute size is in device units, so
        // the resolution of the font map does not alter it.
        pango_font_description_set_absolute_size(description, 12 * PANGO_SCALE);
        PangoFont* font = pango_font_map_load_font(map, TextEngine::context(), description);
        ASSERT_TRUE(font) << c.family;
        PangoFontDescription* loaded = pango_font_describe(font);
        PangoWeight weight = pango_font_description_get_weight(loaded);
        // Rebuilds a "family/face" name from what was really loaded. The family pointer belongs to
        // the description, so it is copied into the string before that is freed. A weight between
        // normal and bold, or below normal, yields "/other weight" and fails; the light request
        // passes because it lands on the normal face.
        std::string face = std::string(pango_font_description_get_family(loaded))
            + (weight >= PANGO_WEIGHT_BOLD ? "/Bold" : weight == PANGO_WEIGHT_NORMAL ? "/Book" : "/other weight");
        EXPECT_EQ(face, c.face) << c.family;
        pango_font_description_free(loaded);
        pango_font_description_free(description);
        // Loading the font returned a reference owned by the caller, which is given back here.
        g_object_unref(font);
    }
}

TEST(Text, MeasuresLatinAndChineseOnOneLine)
{
    auto font = UIFont::systemFontOfSize(16);
    CGSize latin = sizeWithFont("Hello, member", font);
    CGSize chinese = sizeWithFont("商会活动", font);
    EXPECT_GT(latin.width, 50);
    EXPECT_LT(latin.width, 150);
    // String measuring rounds the height up to a whole point, while the font's own line height may
    // be fractional.
    EXPECT_EQ(latin.height, std::ceil(font->lineHeight()));
    // Each Chinese character is one em wide in the CJK font.
    EXPECT_NEAR(chinese.width, 64, 2);
    EXPECT_EQ(sizeWithFont("Hello, member", font), latin) << "the same on every run";
    // Doubling the size should about double the width; the factor 1.9 leaves room for advances
    // that do not scale exactly.
    EXPECT_GT(sizeWithFont("Hello, member", UIFont::systemFontOfSize(32)).width, 1.9 * latin.width);
}

TEST(Text, WrapsMixedChineseAndLatinIntoMoreLinesWhenNarrower)
{
    NSAttributedString s(kMixed, fontAttributes(UIFont::systemFontOfSize(15)));
    size_t wide = lineCount(s, 1000), medium = lineCount(s, 200), narrow = lineCount(s, 100);
    EXPECT_EQ(wide, 1u);
    EXPECT_LT(wide, medium);
    EXPECT_LT(medium, narrow);
    // Chinese breaks between characters; Latin words stay whole.
    auto frame = CTFramesetter::createWithAttributedString(s)->createFrame({ 0, 0 }, CGRectMake(0, 0, 200, 100000));
    const std::u16string& text = s.utf16();
    // Each range must begin where the one before it ended, and the final value must equal the
    // text's length, so neither a gap nor an overlap between lines can pass.
    long covered = 0;
    for (auto& line : frame->lines()) {
        CFRange r = line->stringRange();
        EXPECT_EQ(r.location, covered) << "lines cover the text in order";
        covered = r.location + r.length;
        // The space at a wrap stays in the line's range and may hang over the edge, so its width
        // is taken off before comparing with the limit.
        CGFloat width = line->typographicBounds(nullptr, nullptr, nullptr) - line->trailingWhitespaceWidth();
        EXPECT_LE(width, 200.01);
        // The first line has no character before it, and the lookup at location - 1 would fall
        // outside the text.
        if (r.location > 0) {
            char16_t before = text[size_t(r.location - 1)], first = text[size_t(r.location)];
            bool insideWord = std::isalpha(before) && std::isalpha(first);
            EXPECT_FALSE(insideWord) << "a Latin word was split";
        }
    }
    EXPECT_EQ(covered, s.length());
    CGSize fit = CTFramesetter::createWithAttributedString(s)->suggestFrameSizeWithConstraints({ 0, 0 }, CGSizeMake(200, 100000));
    EXPECT_LE(fit.width, 200.01);
    // Lines holding Chinese are as tall as the Chinese font makes them.
    double lines = double(frame->lines().size()), lineHeight = UIFont::systemFontOfSize(15)->lineHeight();
    EXPECT_GE(fit.height, lines * lineHeight - 0.5);
    EXPECT_LE(fit.height, lines * lineHeight * 1.15);
}

TEST(Text, SuggestedSizeLimitsToTheHeightAndReportsTheFitRange)
{
    NSAttributedString s(kMixed, fontAttributes(UIFont::systemFontOfSize(15)));
    CFRange fit;
    auto framesetter = CTFramesetter::createWithAttributedString(s);
    // At 15 points a height of 40 has room for a couple of lines, while this text needs more at
    // width 100. The fit range must therefore be neither empty nor the whole string.
    CGSize twoLines = framesetter->suggestFrameSizeWithConstraints({ 0, 0 }, CGSizeMake(100, 40), &fit);
    EXPECT_LE(twoLines.height, 40);
    EXPECT_GT(fit.length, 0);
    EXPECT_LT(fit.length, s.length());
}

TEST(Text, UTF16IndicesMapToPositionsAndBack)
{
    // "a", an emoji (a surrogate pair: two UTF-16 units), "b", a Chinese character.
    NSAttributedString s("a\xF0\x9F\x98\x80" "b中", fontAttributes(UIFont::systemFontOfSize(20)));
    // The units are "a" at 0, the emoji at 1 and 2, "b" at 3 and the Chinese character at 4, so 5
    // is the caret after the end.
    ASSERT_EQ(s.length(), 5);
    auto line = CTLine::createWithAttributedString(s);
    EXPECT_EQ(line->stringRange(), CFRangeMake(0, 5));
    // Index 2 is skipped because it lies between the two halves of the emoji, where no caret
    // belongs.
    CGFloat a = line->offsetForStringIndex(0), emoji = line->offsetForStringIndex(1), b = line->offsetForStringIndex(3),
            zhong = line->offsetForStringIndex(4), end = line->offsetForStringIndex(5);
    EXPECT_EQ(a, 0);
    EXPECT_LT(a, emoji);
    EXPECT_LT(emoji, b);
    EXPECT_LT(b, zhong);
    EXPECT_LT(zhong, end);
    EXPECT_NEAR(end, line->typographicBounds(nullptr, nullptr, nullptr), 0.01);
    // Positions map back to the caret nearest them, never inside the surrogate pair.
    EXPECT_EQ(line->stringIndexForPosition(CGPointMake(1, 0)), 0);
    // One point left of the emoji's middle gives the caret before it, index 1, and one point right
    // gives the caret after it, index 3.
    EXPECT_EQ(line->stringIndexForPosition(CGPointMake((emoji + b) / 2 - 1, 0)), 1);
    EXPECT_EQ(line->stringIndexForPosition(CGPointMake((emoji + b) / 2 + 1, 0)), 3);
    EXPECT_EQ(line->stringIndexForPosition(CGPointMake(zhong + 2, 0)), 4);
    // A position far past the last glyph is clamped to the end of the string.
    EXPECT_EQ(line->stringIndexForPosition(CGPointMake(end + 50, 0)), 5);
}

TEST(Text, RunsCarryTheirAttributes)
{
    auto font = UIFont::systemFontOfSize(14);
    NSAttributedString s("plain link plain", fontAttributes(font));
    // Both attributes cover the same four units, "link", so the text splits into "plain ", "link"
    // and " plain". If their ranges differed there would be more than three runs.
    s.addAttribute("TXStrikeOutAttribute", Value(true), { 6, 4 });
    s.addAttribute(NSForegroundColorAttributeName, std::static_pointer_cast<Object>(UIColor::blueColor()), { 6, 4 });
    auto line = CTLine::createWithAttributedString(s);
    auto& runs = line->glyphRuns();
    ASSERT_EQ(runs.size(), 3u) << "a run starts wherever the attributes change";
    EXPECT_EQ(runs[1]->stringRange(), CFRangeMake(6, 4));
    EXPECT_TRUE(NSAttributesNumber(runs[1]->attributes(), "TXStrikeOutAttribute").value_or(0));
    // A run's offset is measured from the start of its line, which makes it comparable with the
    // caret offset of its first character.
    EXPECT_NEAR(runs[1]->xOffset(), line->offsetForStringIndex(6), 0.01);
    CGFloat ascent, descent;
    double width = runs[1]->typographicBounds({ 0, 0 }, &ascent, &descent, nullptr);
    EXPECT_NEAR(width, line->offsetForStringIndex(10) - line->offsetForStringIndex(6), 0.01);
    EXPECT_GT(ascent, 0);
    EXPECT_EQ(runs[0]->status() & kCTRunStatusRightToLeft, 0u);

    // A change of writing direction must also show in the runs: Latin letters are followed by
    // right-to-left ones with identical attributes, and at least one run has to carry the flag.
    auto rtl = CTLine::createWithAttributedString(NSAttributedString("abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", fontAttributes(font)));
    bool sawRightToLeft = false;
    for (auto& run : rtl->glyphRuns())
        sawRightToLeft |= (run->status() & kCTRunStatusRightToLeft) != 0;
    EXPECT_TRUE(sawRightToLeft);
}

TEST(Text, TruncatesWithACustomTokenAtStartMiddleAndEnd)
{
    auto font = UIFont::systemFontOfSize(14);
    NSAttributedString s("ABCDEFGHIJKLMNOPQRSTUVWXYZ", fontAttributes(font));
    auto line = CTLine::createWithAttributedString(s);
    auto token = CTLine::createWithAttributedString(NSAttributedString("[more]", fontAttributes(font)));
    double full = line->typographicBounds(nullptr, nullptr, nullptr);
    // Half the full width forces a cut for all three types while leaving room for the token and
    // some letters.
    double width = full / 2;
    struct Case {
        CTLineTruncationType type;
        std::string prefix, suffix;
    } cases[] = {
        { kCTLineTruncationEnd, "ABC", "[more]" },
        { kCTLineTruncationStart, "[more]", "XYZ" },
        { kCTLineTruncationMiddle, "ABC", "XYZ" },
    };
    for (auto& c : cases) {
        auto truncated = line->createTruncatedLine(width, c.type, token);
        ASSERT_TRUE(truncated);
        std::string text = truncated->attributedString().string();
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // "starts with" test.
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - c.suffix.size()), c.suffix) << text;
        EXPECT_NE(text.find("[more]"), std::string::npos) << text;
        EXPECT_LE(truncated->typographicBounds(nullptr, nullptr, nullptr), width);
        // As much text as fits: one more character would not.
        EXPECT_GT(truncated->typographicBounds(nullptr, nullptr, nullptr), width - 2 * font->pointSize());
    }
    EXPECT_EQ(line->createTruncatedLine(full + 1, kCTLineTruncationEnd, token)->attributedString().string(), s.string())
        << "a line that fits is left whole";
    // Null is the answer when the width cannot hold the token, so callers have to check the result
    // before using it.
    EXPECT_FALSE(line->createTruncatedLine(5, kCTLineTruncationEnd, token)) << "not even the token fits";
}

TEST(Text, TruncationKeepsSurrogatePairsWhole)
{
    auto font = UIFont::systemFontOfSize(14);
    std::string emoji = "\xF0\x9F\x98\x80";
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += emoji;
    auto line = CTLine::createWithAttributedString(NSAttributedString(text, fontAttributes(font)));
    auto token = CTLine::createWithAttributedString(NSAttributedString("\u2026", fontAttributes(font)));
    // A middle cut removes a stretch with two ends, and both have to fall between emoji rather
    // than inside one.
    auto truncated = line->createTruncatedLine(line->typographicBounds(nullptr, nullptr, nullptr) / 3, kCTLineTruncationMiddle, token);
    ASSERT_TRUE(truncated);
    auto units = truncated->attributedString().utf16();
    for (size_t i = 0; i < units.size(); ++i) {
        // A high surrogate, D800 to DBFF, must be followed directly by a low one, DC00 to DFFF.
        if (units[i] >= 0xD800 && units[i] <= 0xDBFF) {
            EXPECT_TRUE(i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF);
        }
    }
}

TEST(Text, ParagraphSettingsPlaceLines)
{
    auto font = UIFont::systemFontOfSize(12);
    auto frameFor = [&](std::shared_ptr<NSParagraphStyle> style, double width = 120) {
        NSAttributedString s("line one\nline two\nline three", fontAttributes(font, style));
        return CTFramesetter::createWithAttributedString(s)->createFrame({ 0, 0 }, CGRectMake(0, 0, width, 200));
    };
    auto plain = frameFor(NSParagraphStyle::make());
    ASSERT_EQ(plain->lines().size(), 3u);
    // Since y grows upwards, the first line has the larger origin and the step comes out positive.
    double step = plain->lineOrigins()[0].y - plain->lineOrigins()[1].y;
    EXPECT_NEAR(step, font->lineHeight(), 0.5);
    // An origin is the line's baseline, so the first one lies an ascender below the top of the
    // 200-point frame.
    EXPECT_NEAR(plain->lineOrigins()[0].y, 200 - font->ascender(), 0.5) << "origins are y up from the bottom";
    EXPECT_EQ(plain->lines()[0]->stringRange(), CFRangeMake(0, 9)) << "a line's range includes its newline";

    auto spaced = NSParagraphStyle::make();
    spaced->setLineSpacing(6);
    auto withSpacing = frameFor(spaced);
    EXPECT_NEAR(withSpacing->lineOrigins()[0].y - withSpacing->lineOrigins()[1].y, step + 6, 0.01);

    auto tall = NSParagraphStyle::make();
    tall->setMinimumLineHeight(30);
    auto withMinimum = frameFor(tall);
    EXPECT_NEAR(withMinimum->lineOrigins()[0].y - withMinimum->lineOrigins()[1].y, 30, 0.01);

    auto multiple = NSParagraphStyle::make();
    multiple->setLineHeightMultiple(2);
    // Twice the natural height of a 12-point line, about 28, exceeds the maximum of 20. The
    // maximum is applied after the multiple, so the step is 20.
    multiple->setMaximumLineHeight(20);
    auto capped = frameFor(multiple);
    EXPECT_NEAR(capped->lineOrigins()[0].y - capped->lineOrigins()[1].y, 20, 0.01);

    auto centred = frameFor(styleWith(NSLineBreakByWordWrapping, NSTextAlignmentCenter));
    double w = centred->lines()[0]->typographicBounds(nullptr, nullptr, nullptr) - centred->lines()[0]->trailingWhitespaceWidth();
    EXPECT_NEAR(centred->lineOrigins()[0].x, (120 - w) / 2, 0.01);
    // A flush factor of 1 means right-aligned, so the pen starts at whatever the visible width
    // leaves over from 120.
    EXPECT_NEAR(centred->lines()[0]->penOffsetForFlush(1, 120), 120 - w, 0.01);

    auto indented = NSParagraphStyle::make();
    indented->setFirstLineHeadIndent(10);
    indented->setHeadIndent(10);
    // The newline starts a new paragraph, so this second line is itself a first line; both indents
    // are set to the same value.
    EXPECT_NEAR(frameFor(indented)->lineOrigins()[1].x, 10, 0.01);

    // Lines of about 14 points fit twice into a height of 30, and a third would need about 42. The
    // visible range then ends after the second newline, at 9 + 9 = 18.
    auto shortFrame = CTFramesetter::createWithAttributedString(NSAttributedString("line one\nline two\nline three", fontAttributes(font)))
                          ->createFrame({ 0, 0 }, CGRectMake(0, 0, 120, 30));
    EXPECT_EQ(shortFrame->lines().size(), 2u) << "only lines that fit whole";
    EXPECT_EQ(shortFrame->visibleStringRange(), CFRangeMake(0, 18));
}

TEST(Text, KernAndSuperscriptChangeTheLine)
{
    auto font = UIFont::systemFontOfSize(14);
    NSAttributedString plain("kerning", fontAttributes(font));
    // The copy must be independent of its source: adding the kern here may not change plain, which
    // is measured afterwards as the baseline.
    NSAttributedString kerned = plain;
    kerned.addAttribute(NSKernAttributeName, Value(2.0), { 0, kerned.length() });
    double a = CTLine::createWithAttributedString(plain)->typographicBounds(nullptr, nullptr, nullptr);
    double b = CTLine::createWithAttributedString(kerned)->typographicBounds(nullptr, nullptr, nullptr);
    // Letter spacing between the seven letters (and after the last, on the platform).
    EXPECT_GE(b - a, 2.0 * 6 - 0.5);
    EXPECT_LE(b - a, 2.0 * 7 + 0.5);
    NSAttributedString super = plain;
    // Raising just the last two letters, "ng", must lift the ascent of the whole line, which is
    // the highest among its runs.
    super.addAttribute(kCTSuperscriptAttributeName, Value(1), { 5, 2 });
    CGFloat ascentPlain, ascentSuper;
    CTLine::createWithAttributedString(plain)->typographicBounds(&ascentPlain, nullptr, nullptr);
    CTLine::createWithAttributedString(super)->typographicBounds(&ascentSuper, nullptr, nullptr);
    EXPECT_GT(ascentSuper, ascentPlain);
}

TEST(Text, AttributedStringsEditByUTF16Ranges)
{
    // The literal is split because a hex escape takes in every hex digit that follows, and "c" is
    // one.
    NSAttributedString s("ab\xF0\x9F\x98\x80" "cd");
    EXPECT_EQ(s.length(), 6);
    // Units 1 to 3 hold "b" and both halves of the emoji, so index 2 reports the full range while
    // index 4, the "c", has no value.
    s.addAttribute("k", Value(1), { 1, 3 });
    CFRange effective;
    EXPECT_TRUE(s.attributeAtIndex("k", 2, &effective));
    EXPECT_EQ(effective, CFRangeMake(1, 3));
    EXPECT_FALSE(s.attributeAtIndex("k", 4));
    s.replaceCharactersInRange({ 2, 2 }, "X");
    EXPECT_EQ(s.string(), "abXcd");
    EXPECT_TRUE(s.attributeAtIndex("k", 2)) << "plain replacement takes the replaced text's attributes";
    s.removeAttribute("k", { 0, s.length() });
    // Equality takes in the attributes, so removing one must leave no trace that sets the string
    // apart from a freshly built one.
    EXPECT_EQ(s, NSAttributedString("abXcd"));
    NSAttributedString t("x", { { NSForegroundColorAttributeName, std::static_pointer_cast<Object>(UIColor::whiteColor()) } });
    NSAttributedString u("x", { { NSForegroundColorAttributeName, std::static_pointer_cast<Object>(UIColor::colorWithWhite(1, 1)) } });
    EXPECT_EQ(t, u) << "colours compare by value";
    // The range asks for ten units from index 3 of a five-unit string and is cut to the two that
    // exist.
    EXPECT_EQ(s.attributedSubstringFromRange({ 3, 10 }).string(), "cd");
}

// Ranges found on a plain string (links, matches) are laid onto its attributed form: both must
// read broken UTF-8 the same way, or a range cuts a character.
TEST(Text, AttributedStringsReadBrokenUTF8AsThePlainStringDoes)
{
    // A cut sequence before an emoji, stray continuation bytes, an overlong form, an encoded
    // surrogate, a value past U+10FFFF, a byte that never starts a sequence, a cut end.
    const std::string text = "a\xF0\x9F\x98" "\xF0\x9F\x98\x80" "b\x80\xBF" "c\xE0\x80\xAF" "d\xED\xA0\x80" "e\xF4\x90\x80\x80"
                             "f\xFF" "g\xE6\x97";
    NSAttributedString attributed(text);
    EXPECT_EQ(attributed.utf16(), utf16String(text));
    EXPECT_EQ(size_t(attributed.length()), utf16Length(text));
    // Broken bytes do not survive the conversion, so the text read back is compared with the plain
    // string's own round trip and not with the input.
    EXPECT_EQ(attributed.string(), stringWithCharacters(utf16String(text)));
    EXPECT_EQ(NSStringToUTF16(text), utf16String(text));
}

TEST(Text, StringDrawingWrapsAndTruncates)
{
    auto font = UIFont::systemFontOfSize(14);
    CGSize one = sizeWithFont(kMixed, font);
    CGSize wrapped = sizeWithFont(kMixed, font, CGSizeMake(150, 1000), NSLineBreakByWordWrapping);
    EXPECT_LE(wrapped.width, 150);
    EXPECT_GT(wrapped.height, 2 * one.height);
    for (NSLineBreakMode mode : { NSLineBreakByTruncatingTail, NSLineBreakByTruncatingHead, NSLineBreakByTruncatingMiddle })
        EXPECT_EQ(sizeWithFont(kMixed, font, CGSizeMake(150, 1000), mode), wrapped) << "truncating modes wrap first; mode " << mode;
    // A height of 0 sets no limit here: the result must be about as tall as the wrapped text
    // measured with 1000 to spare.
    CGRect bounds = boundingRectWithSize(NSAttributedString(kMixed, fontAttributes(font)), CGSizeMake(150, 0), NSStringDrawingUsesLineFragmentOrigin);
    EXPECT_NEAR(bounds.size.height, wrapped.height, 1);
}

// Truncating modes wrap as word wrapping does; only the last line that fits is cut, at its end,
// start or middle, and it holds the rest of its paragraph.
TEST(Text, TruncatingModesCutOnlyTheLastLineThatFits)
{
    auto font = UIFont::systemFontOfSize(14);
    NSAttributedString wrapped(kMixed, fontAttributes(font, styleWith(NSLineBreakByWordWrapping)));
    auto all = CTFramesetter::createWithAttributedString(wrapped)->createFrame(
        { 0, 0 }, CGRectMake(0, 0, 150, 1000));
    // With at least four lines, a frame of two is sure to leave text over, so the second line has
    // to be cut.
    ASSERT_GE(all->lines().size(), 4u);
    const std::u16string ellipsis = u"\u2026";
    struct Case {
        NSLineBreakMode mode;
        bool startsWithEllipsis, endsWithEllipsis;
    } cases[] {
        { NSLineBreakByTruncatingTail, false, true },
        { NSLineBreakByTruncatingHead, true, false },
        { NSLineBreakByTruncatingMiddle, false, false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        NSAttributedString s(kMixed, fontAttributes(font, styleWith(c.mode)));
        EXPECT_EQ(lineCount(s, 150), all->lines().size());
        CGFloat descent = 0;
        all->lines()[1]->typographicBounds(nullptr, &descent, nullptr);
        // Gives a height that just holds two lines. In the frame of 1000, subtracting the second
        // baseline's y gives its distance from the top; adding the descent reaches the bottom of
        // that line, and half a point absorbs rounding.
        auto frame
            = frameForDrawingInSize(s, CGSizeMake(150, 1000 - all->lineOrigins()[1].y + descent + 0.5));
        // The ellipsis is looked for in the lines as drawn, which are worked out from the string
        // and its frame together.
        auto lines = linesAsDrawn(s, frame, 150);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]->stringRange().location, all->lines()[0]->stringRange().location);
        EXPECT_EQ(lines[0]->stringRange().length, all->lines()[0]->stringRange().length)
            << "the first line is not cut";
        std::u16string last = lines[1]->attributedString().utf16();
        EXPECT_NE(last.find(ellipsis), std::u16string::npos);
        EXPECT_EQ(last.rfind(ellipsis, 0) == 0, c.startsWithEllipsis);
        // For the middle mode both flags are false, and together with the search above that places
        // the ellipsis inside the line.
        EXPECT_EQ(last.size() >= 1 && last.substr(last.size() - 1) == ellipsis, c.endsWithEllipsis);
        EXPECT_LE(lines[1]->typographicBounds(nullptr, nullptr, nullptr), 150);
    }
}

// A text that ends in a line break ends on the line before it: no blank line below a comment.
TEST(Text, AFinalLineBreakOpensNoLine)
{
    auto font = UIFont::systemFontOfSize(15);
    struct Case {
        const char* text;
        // Null where there is no shorter text to measure against; then the line count alone is
        // checked.
        const char* measuresAs;
        size_t lines;
    } cases[] { { "会员\n", "会员", 1 }, { "a\nb\n", "a\nb", 2 }, { "a\n\n", nullptr, 2 },
        { "\n", nullptr, 1 } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        NSAttributedString s(c.text, fontAttributes(font));
        EXPECT_EQ(lineCount(s, 200), c.lines);
        if (c.measuresAs) {
            EXPECT_EQ(sizeWithFont(c.text, font, CGSizeMake(200, 1000), NSLineBreakByWordWrapping),
                sizeWithFont(c.measuresAs, font, CGSizeMake(200, 1000), NSLineBreakByWordWrapping));
        }
    }
}

TEST(Text, RenderedTextMatchesItsReference)
{
    // At scale 2 the 220 x 120 points become 440 x 240 pixels. The context is not opaque, so it is
    // filled white before any text is drawn.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(220, 120), false, 2);
    auto context = UIGraphicsGetCurrentContext();
    UIColor::whiteColor()->setFill();
    UIRectFill(CGRectMake(0, 0, 220, 120));
    // Plain strings are drawn in the current fill colour, so it has to be set before each of them;
    // the attributed body carries its own blue for its first four characters.
    UIColor::blackColor()->setFill();
    drawInRect(std::string("商会活动 Activities"), CGRectMake(10, 8, 200, 24), UIFont::boldSystemFontOfSize(17));
    auto style = styleWith(NSLineBreakByWordWrapping, NSTextAlignmentCenter);
    NSAttributedString body(kMixed, fontAttributes(UIFont::systemFontOfSize(13), style));
    body.addAttribute(NSForegroundColorAttributeName, std::static_pointer_cast<Object>(UIColor::blueColor()), { 0, 4 });
    body.addAttribute(NSUnderlineStyleAttributeName, Value(1), { 29, 7 });
    // The three texts occupy the bands 8 to 32, 36 to 96 and 96 to 116, so none is drawn over
    // another.
    drawInRect(body, CGRectMake(10, 36, 200, 60));
    UIColor::redColor()->setFill();
    drawInRect(std::string("A long caption that will not fit on the line"), CGRectMake(10, 96, 200, 20), UIFont::systemFontOfSize(13),
        NSLineBreakByTruncatingTail);
    // The image must be taken before the context is ended, since ending it removes the current
    // context.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    (void)context;
    // Text edges may move by a shade between font library builds; the glyphs themselves may not.
    EXPECT_TRUE(matchesReference(image->CGImage(), "text", 24, 40));
}
