// Labels against Pango itself: the lines a label sets, where they break, how tall they stand and
// where the last one is cut, on seeded strings, widths, fonts, line break modes and line counts.
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/CTFrame.h"
#include "Platform/Graphics/CTLine.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/TextEngine.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UILabel.h"

#include <gtest/gtest.h>

#include <pango/pango.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Lays the same strings out in bare Pango layouts and in labels, and expects both to give the same
// lines, heights and cuts. The helpers turn Pango's UTF-8 byte offsets into UTF-16 indices, the
// unit in which the drawn lines give their ranges. Each test sets up a label, takes a height from
// textRectForBounds, builds a frame of that height from attributedText and reads the lines back
// through linesAsDrawn. The random cases draw from a generator seeded with the loop counter, so
// the seed in a failure's trace is enough to replay it.
const std::u16string kEllipsis = u"\u2026";

// The offset must fall between two characters, since the prefix is converted on its own. In "会a"
// byte 3 gives 1; after an emoji of four bytes the answer is 2, because UTF-16 needs a surrogate
// pair for it.
long utf16Units(const std::string& utf8, size_t bytes)
{
    return long(NSStringToUTF16(utf8.substr(0, bytes)).size());
}

// Pango's own lines for the text, as the label's rules ask for them: wrapped at the width (by
// characters for character wrapping, by words otherwise; one line per paragraph when clipping),
// without the empty line Pango opens after a final line break.
struct ReferenceLines {
    std::vector<long> starts; // UTF-16 index of each line's first character
    // In points, one for each entry of starts.
    std::vector<double> heights;
};

// The caller owns the layout and must unref it. A negative width leaves the text unwrapped, which
// is how referenceWidth measures.
PangoLayout* referenceLayout(const std::string& utf8, const UIFont& font, double width, NSLineBreakMode mode)
{
    PangoLayout* layout = pango_layout_new(TextEngine::context());
    pango_layout_set_font_description(layout, font.pangoDescription());
    pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
    if (width >= 0 && mode != NSLineBreakByClipping) {
        // Pango counts in 1/1024 of a point, so 100 points become 102400.
        pango_layout_set_width(layout, int(std::lround(width * PANGO_SCALE)));
        // PANGO_WRAP_WORD_CHAR breaks inside a word only when the word alone is wider than the
        // line, so "internationalization" still wraps at 30 points.
        pango_layout_set_wrap(
            layout, mode == NSLineBreakByCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    }
    return layout;
}

ReferenceLines referenceLines(const std::string& utf8, const UIFont& font, double width, NSLineBreakMode mode)
{
    PangoLayout* layout = referenceLayout(utf8, font, width, mode);
    ReferenceLines result;
    int count = pango_layout_get_line_count(layout);
    // "a\n" has two lines in Pango and keeps one; "a\n\n" has three and keeps two, since just the
    // last empty line goes. The check on count leaves at least one line.
    if (count > 1 && pango_layout_get_line_readonly(layout, count - 1)->length == 0)
        --count;
    for (int i = 0; i < count; ++i) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        result.starts.push_back(utf16Units(utf8, size_t(line->start_index)));
        result.heights.push_back(double(logical.height) / PANGO_SCALE);
    }
    // The lines belong to the layout, so their numbers are copied out before it is released.
    g_object_unref(layout);
    return result;
}

double referenceWidth(const std::string& utf8, const UIFont& font)
{
    PangoLayout* layout = referenceLayout(utf8, font, -1, NSLineBreakByClipping);
    // Keeps a line break in the text from starting a second line, so the result is the width of
    // everything on one line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return double(logical.width) / PANGO_SCALE;
}

// Pango's own middle cut of a one-line text at the width: the text before and after its
// ellipsis, or nothing when the text fits.
std::optional<std::pair<std::u16string, std::u16string>> pangoMiddleCut(
    const std::string& utf8, const UIFont& font, double width)
{
    PangoLayout* layout = referenceLayout(utf8, font, width, NSLineBreakByTruncatingMiddle);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    std::optional<std::pair<std::u16string, std::u16string>> cut;
    for (GSList* r = line->runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        // The ellipsis is a run of its own whose item covers the bytes it replaces. In "abcdef" an
        // offset of 2 and a length of 3 give "ab" and "f". A text that fits has no such run and
        // cut stays empty.
        if (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS)
            cut = { NSStringToUTF16(utf8.substr(0, size_t(run->item->offset))),
                NSStringToUTF16(utf8.substr(size_t(run->item->offset + run->item->length))) };
    }
    g_object_unref(layout);
    return cut;
}

// The cursor positions of a text (UTF-16 indices), from Pango's own analysis.
std::vector<long> cursorPositions(const std::string& utf8)
{
    // Pango fills one attribute more than there are characters, for the position after the last
    // one.
    std::vector<PangoLogAttr> attrs(g_utf8_strlen(utf8.data(), long(utf8.size())) + 1);
    pango_get_log_attrs(utf8.data(), int(utf8.size()), -1, pango_language_from_string("zh-cn"), attrs.data(),
        int(attrs.size()));
    std::vector<long> result;
    const char* p = utf8.data();
    for (auto& a : attrs) {
        if (a.is_cursor_position)
            result.push_back(utf16Units(utf8, size_t(p - utf8.data())));
        if (p < utf8.data() + utf8.size())
            p = g_utf8_next_char(p);
    }
    return result;
}

std::string randomText(std::mt19937& random)
{
    // The single space is listed three times to make it three times as likely. The accented letter
    // and the emoji with a skin tone are several code points that a cut may not separate.
    static const std::vector<std::string> pieces { "会员", "商会", "活动", "理事会", "年度", "名单", "通知",
        "投票", "地点", "欢迎参加", "，", "。", "Members", "are", "welcome", "the", "association",
        "internationalization", "2026", ", ", " ", " ", " ", "\n", "e\u0301", "\U0001F44D\U0001F3FD",
        "（北京）", "-", "!" };
    std::string text;
    int count = int(random() % 40);
    for (int i = 0; i < count; ++i)
        text += pieces[random() % pieces.size()];
    // A line break at the very end brings in the empty last line that referenceLines drops.
    if (random() % 8 == 0)
        text += "\n";
    return text;
}

} // namespace

// The vote description, the HUD's detail message, an activity's location: labels of several
// lines wrap their text and cut only the last line that they show.
TEST(UILabel, WrapsBeforeItTruncates)
{
    const std::string description
        = "本次投票旨在选出新一届理事会成员，请各位会员在截止日期前认真阅读候选人介绍后投出宝贵的一票谢谢";
    auto label = UILabel::make(CGRectMake(0, 0, 272, 200));
    label->setFont(UIFont::systemFontOfSize(15));
    label->setText(description);
    label->setNumberOfLines(1);
    // The label's own height for one line is the unit for the heights expected below, so no font
    // metrics are written into the test.
    CGFloat line = label->sizeThatFits({ 272, 0 }).height;
    struct Case {
        long lines;
        size_t shown;
        bool cut;
    } cases[] { { 0, 3, false }, { 5, 3, false }, { 2, 2, true } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.lines);
        label->setNumberOfLines(c.lines);
        CGSize fits = label->sizeThatFits({ 272, 0 });
        EXPECT_LE(fits.width, 272);
        // The slack covers rounding that is multiplied: if a line of 17.4 points is reported as
        // 18, three of them make 54, while their sum of 52.2 rounds up to 53.
        EXPECT_NEAR(fits.height, line * double(c.shown), 2);
        CGRect rect = label->textRectForBounds(label->bounds(), c.lines);
        auto text = label->attributedText();
        // No line count is passed to the frame; the height that textRectForBounds worked out for
        // c.lines is.
        auto lines = linesAsDrawn(text, frameForDrawingInSize(text, { 272, rect.size.height }), 272);
        // Stops here on a mismatch, so back() below is not called on an empty vector.
        ASSERT_EQ(lines.size(), c.shown);
        EXPECT_EQ(lines.back()->attributedString().utf16().find(kEllipsis) != std::u16string::npos, c.cut);
    }
}

// TARVO_LABEL_LAYOUT_SEEDS sets how many seeds.
TEST(UILabel, LaysOutAsPangoDoes)
{
    const char* env = std::getenv("TARVO_LABEL_LAYOUT_SEEDS");
    unsigned seeds = env ? unsigned(std::atoi(env)) : 200;
    const NSLineBreakMode modes[] { NSLineBreakByWordWrapping, NSLineBreakByCharWrapping,
        NSLineBreakByClipping, NSLineBreakByTruncatingHead, NSLineBreakByTruncatingTail,
        NSLineBreakByTruncatingMiddle };
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        // All choices for a seed come from this one generator in a fixed order. A draw added or
        // moved in between changes every later choice, and old seeds then stand for other cases.
        std::mt19937 random(seed);
        std::string text = randomText(random);
        if (text.empty())
            continue;
        NSLineBreakMode mode = modes[random() % 6];
        // From 0 to 4, where 0 sets no limit.
        long numberOfLines = long(random() % 5);
        CGFloat width = 30 + CGFloat(random() % 280);
        auto font = UIFont::systemFontOfSize(11 + CGFloat(random() % 8));
        SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << mode << " lines " << numberOfLines
                                        << " width " << width << " text \"" << text << "\"");

        // The bounds are so tall that in practice only numberOfLines limits the lines.
        auto label = UILabel::make(CGRectMake(0, 0, width, 10000));
        label->setFont(font);
        label->setNumberOfLines(numberOfLines);
        label->setLineBreakMode(mode);
        label->setText(text);

        ReferenceLines reference = referenceLines(text, *font, width, mode);
        size_t shown = numberOfLines == 0 ? reference.starts.size()
                                          : std::min(reference.starts.size(), size_t(numberOfLines));
        double height = 0;
        for (size_t i = 0; i < shown; ++i)
            height += reference.heights[i];

        CGRect rect = label->textRectForBounds(label->bounds(), numberOfLines);
        EXPECT_NEAR(rect.size.height, std::ceil(height), 1);
        EXPECT_LE(rect.size.width, width);
        if (numberOfLines != 1) {
            CGSize fits = label->sizeThatFits({ width, 0 });
            EXPECT_NEAR(fits.height, std::ceil(height), 1);
            EXPECT_LE(fits.width, width);
        }

        auto attributed = label->attributedText();
        // As drawRect draws: the lines' height, the whole width.
        auto lines
            = linesAsDrawn(attributed, frameForDrawingInSize(attributed, { width, rect.size.height }), width);
        ASSERT_EQ(lines.size(), shown);
        // Only the three truncating modes mark what they leave out; wrapping and clipping simply
        // stop after the last line shown. Five reference lines with a limit of 2 are thus cut in
        // tail mode but not in word wrapping.
        bool cut = shown < reference.starts.size() && mode != NSLineBreakByWordWrapping
            && mode != NSLineBreakByCharWrapping && mode != NSLineBreakByClipping;
        // A cut last line is left to the checks further down. The 1 is added on the left because
        // subtracting it from an unsigned shown would wrap around at zero.
        for (size_t i = 0; i + (cut ? 1 : 0) < shown; ++i) {
            EXPECT_EQ(lines[i]->stringRange().location, reference.starts[i]) << "line " << i;
            EXPECT_EQ(lines[i]->attributedString().utf16().find(kEllipsis), std::u16string::npos)
                << "line " << i;
        }
        if (!cut)
            continue;

        // The last line shown holds the rest of its paragraph, cut where the mode says, as much
        // of it as fits beside the ellipsis.
        const std::u16string all = NSStringToUTF16(text);
        long start = reference.starts[shown - 1];
        long end = start;
        // A cut stays within one paragraph: in "ab\ncd" from start 0, end stops at 2 and rest is
        // "ab".
        while (end < long(all.size()) && all[size_t(end)] != u'\n')
            ++end;
        const std::u16string rest = all.substr(size_t(start), size_t(end - start));
        const std::u16string drawn = lines.back()->attributedString().utf16();
        std::string drawnUTF8 = NSStringFromUTF16(drawn);
        size_t mark = drawn.find(kEllipsis);
        SCOPED_TRACE("drawn \"" + drawnUTF8 + "\" of \"" + NSStringFromUTF16(rest) + "\"");
        ASSERT_NE(mark, std::u16string::npos);
        EXPECT_LE(referenceWidth(drawnUTF8, *font), width + 1e-6) << "\"" << drawnUTF8 << "\"";
        // The ellipsis is one UTF-16 unit, so the text after it begins at mark + 1.
        std::u16string before = drawn.substr(0, mark), after = drawn.substr(mark + 1);
        auto fitsWith = [&](const std::u16string& left, const std::u16string& right) {
            // Measures the joined string instead of adding up widths, since shaping can change
            // them where the parts meet. The tiny slack is for floating point only.
            return referenceWidth(NSStringFromUTF16(left + kEllipsis + right), *font) <= width + 1e-6;
        };
        // rest is analysed by itself, so these indices count from its start and not from the start
        // of the text.
        std::vector<long> cuts = cursorPositions(NSStringFromUTF16(rest));
        bool laterParagraphs = end < long(all.size());
        // Text in later paragraphs is missing from the label, so an ellipsis is due even when this
        // paragraph fits whole: "ab\ncd" on one line is drawn as "ab…".
        if (laterParagraphs && fitsWith(rest, u"")) {
            EXPECT_EQ(drawn, rest + kEllipsis);
            continue;
        }
        // With later paragraphs left out, what is missing follows the line, so the head and middle
        // modes are expected to cut at the end as well.
        if (mode == NSLineBreakByTruncatingTail || laterParagraphs) {
            EXPECT_TRUE(after.empty());
            EXPECT_EQ(rest.substr(0, before.size()), before);
            for (long c : cuts)
                if (c > long(before.size())) {
                    // The positions ascend, so the first one past the kept text is the smallest
                    // possible gain. With positions 0 to 4 and two units kept, 3 is tried, and it
                    // must be too wide.
                    EXPECT_FALSE(fitsWith(rest.substr(0, size_t(c)), u"")) << "a longer start fits: " << c;
                    break;
                }
        } else if (mode == NSLineBreakByTruncatingHead) {
            EXPECT_TRUE(before.empty());
            // Must hold before the subtraction below, which would otherwise wrap around and make
            // substr throw.
            ASSERT_LE(after.size(), rest.size());
            EXPECT_EQ(rest.substr(rest.size() - after.size()), after);
            // Goes backwards to find the position just before the kept end: with six units and two
            // kept, the end starts at 4 and the first candidate is 3.
            for (auto c = cuts.rbegin(); c != cuts.rend(); ++c)
                if (*c < long(rest.size() - after.size())) {
                    EXPECT_FALSE(fitsWith(u"", rest.substr(size_t(*c)))) << "a longer end fits: " << *c;
                    break;
                }
        } else {
            // The two sides may not overlap, or some text would be drawn twice.
            ASSERT_LE(before.size() + after.size(), rest.size());
            EXPECT_EQ(rest.substr(0, before.size()), before);
            EXPECT_EQ(rest.substr(rest.size() - after.size()), after);
            // The sides Pango keeps when it cuts the same text in the middle itself.
            if (auto expected = pangoMiddleCut(NSStringFromUTF16(rest), *font, width)) {
                EXPECT_EQ(NSStringFromUTF16(before), NSStringFromUTF16(expected->first));
                EXPECT_EQ(NSStringFromUTF16(after), NSStringFromUTF16(expected->second));
            }
        }
    }
}

// One line cut in the middle keeps sides of equal width, not of equal count: wide characters on
// one side and narrow ones on the other leave more narrow ones, as Pango leaves them.
TEST(UILabel, CutsInTheMiddleAsPangoDoes)
{
    static const std::vector<std::string> pieces { "会员", "商会活动", "理事会", "（北京）", "，", "Members",
        "ill", "internationalization", "WWW", "2026", " ", "-", "e\u0301" };
    int compared = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 random(seed);
        std::string text;
        // Mostly wide on one side and narrow on the other, now and then mixed throughout.
        int count = 2 + int(random() % 24), mixed = int(random() % 3);
        for (int i = 0; i < count; ++i) {
            // The first five pieces are full-width and the others narrow. Both indices are drawn
            // on every pass, though only one is used.
            size_t wide = random() % 5, narrow = 5 + random() % (pieces.size() - 5);
            bool firstHalf = i < count / 2;
            // A mixed of 0 chooses at random throughout, 1 puts the wide pieces in the first half
            // and 2 puts them in the second.
            text += pieces[mixed == 0 ? (random() % 2 ? wide : narrow)
                                      : ((firstHalf == (mixed == 1)) ? wide : narrow)];
        }
        auto font = UIFont::systemFontOfSize(11 + CGFloat(random() % 8));
        double full = referenceWidth(text, *font);
        if (full < 40)
            continue;
        // Since full is at least 40, the modulus is at least 20 and never zero. The width ends up
        // at least one point short of the text: for 100 points it lies between 20 and 99.
        CGFloat width = 20 + CGFloat(random() % int(full - 20));
        SCOPED_TRACE(
            testing::Message() << "seed " << seed << " width " << width << " text \"" << text << "\"");
        auto expected = pangoMiddleCut(text, *font, width);
        if (!expected)
            continue;

        auto label = UILabel::make(CGRectMake(0, 0, width, 100));
        label->setFont(font);
        label->setNumberOfLines(1);
        label->setLineBreakMode(NSLineBreakByTruncatingMiddle);
        label->setText(text);
        CGRect rect = label->textRectForBounds(label->bounds(), 1);
        auto attributed = label->attributedText();
        auto lines
            = linesAsDrawn(attributed, frameForDrawingInSize(attributed, { width, rect.size.height }), width);
        ASSERT_EQ(lines.size(), 1u);
        const std::u16string drawn = lines[0]->attributedString().utf16();
        size_t mark = drawn.find(kEllipsis);
        ASSERT_NE(mark, std::u16string::npos) << NSStringFromUTF16(drawn);
        // Both sides are compared as UTF-8, so that a failure prints readable text.
        EXPECT_EQ(NSStringFromUTF16(drawn.substr(0, mark)), NSStringFromUTF16(expected->first));
        EXPECT_EQ(NSStringFromUTF16(drawn.substr(mark + 1)), NSStringFromUTF16(expected->second));
        ++compared;
    }
    // Short texts and those Pango leaves whole are skipped, so this makes sure that more than 100
    // of the 150 seeds were really compared.
    EXPECT_GT(compared, 100);
}
