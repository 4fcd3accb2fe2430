// Typing, pasting and deleting in text fields and text views, as a member edits: by character as
// seen on screen, with pasted bytes of any kind, and a paste that never acts as the Return key.
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"
#include "Tests/Platform/UIKit/TemporaryPasteboards.h"

#include <gtest/gtest.h>

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <random>

namespace {

// Checks what text fields and text views hold after typing, pasting and deleting, against fixed
// strings and a UTF-16 model kept with ICU. putOnPasteboard supplies raw bytes, while decoded and
// previousCharacter work out the expected text without the controls' help. This delegate counts
// Return callbacks, so a test can show that a paste caused none.
class Returns : public UITextFieldDelegate {
public:
    int returns { 0 };
    bool textFieldShouldReturn(UITextField*) override
    {
        ++returns;
        return true;
    }
};

// The plain model's reading of bytes: ICU's UTF-8 decoding, each ill-formed part one U+FFFD.
std::u16string decoded(const std::string& bytes)
{
    // UTF-8 never decodes to more UTF-16 units than it has bytes, even when each bad byte becomes
    // one U+FFFD. The extra unit leaves room for ICU's terminator and keeps the buffer non-empty
    // for empty input.
    std::u16string out(bytes.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, bytes.data(),
        int32_t(bytes.size()), 0xFFFD, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(size_t(length));
    return out;
}

// Runs ICU's strict conversion with no output buffer, which only measures. Well-formed text then
// reports a buffer overflow, or success when empty; ill-formed text gives a different error.
bool validUTF8(const std::string& text)
{
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// Where the character before `end` starts, by ICU's grapheme breaks.
size_t previousCharacter(const std::u16string& text, size_t end)
{
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(
        UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    // Finds the last boundary strictly before `end`, or a negative value when there is none, which
    // becomes 0. For "a" and a flag (1 + 4 units), end 5 gives 1.
    int32_t at = ubrk_preceding(it, int32_t(end));
    ubrk_close(it);
    return at < 0 ? 0 : size_t(at);
}

// Stores the bytes as they are, so ill-formed UTF-8 reaches the reading side. Callers keep a
// TemporaryPasteboards alive, so this writes to the test's own store.
void putOnPasteboard(const std::string& bytes)
{
    (void)UIPasteboard::generalPasteboard()->setData(Data::fromString(bytes), UIPasteboardTypeText);
}

} // namespace

TEST(UIPasteboard, TextFromAnotherAppIsValidUTF8)
{
    TemporaryPasteboards store;
    // The literals are split before "cd" because c and d are hex digits and would otherwise be
    // read as part of the escape.
    struct Case {
        std::string bytes, text;
    } cases[] {
        { "ab\xFF"
          "cd",
            "ab\xEF\xBF\xBD"
            "cd" },
        { "\xED\xA0\x80",
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // an encoded surrogate is three ill-formed bytes
        { "\xF0\x9F\x91", "\xEF\xBF\xBD" }, // a cut emoji
        { "会员 ok", "会员 ok" },
    };
    for (auto& c : cases) {
        putOnPasteboard(c.bytes);
        std::string text = UIPasteboard::generalPasteboard()->string();
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(validUTF8(text));
        // Ties the table to `decoded`, the same reading the seeded test relies on for its pastes.
        EXPECT_EQ(utf16String(text), decoded(c.bytes));
    }
    auto view = UITextView::make(CGRectMake(0, 0, 200, 100));
    view->setText("hi");
    putOnPasteboard("\xED\xA0\x80");
    view->paste(nullptr);
    EXPECT_TRUE(validUTF8(view->text()));
    // The paste became three U+FFFD, each a character of its own, so three deletions must bring
    // back exactly "hi".
    for (int i = 0; i < 3; ++i)
        view->deleteBackward();
    EXPECT_EQ(view->text(), "hi");
}

TEST(TextEditing, BackspaceDeletesOneCharacterAsTheMemberSeesIt)
{
    struct Case {
        const char* what;
        std::string text, left;
    } cases[] {
        { "skin tone", "a\U0001F44D\U0001F3FD", "a" },
        { "flag", "a\U0001F1E8\U0001F1F3", "a" },
        { "family", "a\U0001F468\u200D\U0001F469\u200D\U0001F467", "a" },
        { "combining accent", "ae\u0301", "a" },
        { "Chinese", "会员", "会" },
        { "two flags", "\U0001F1E8\U0001F1F3\U0001F1EF\U0001F1F5", "\U0001F1E8\U0001F1F3" },
    };
    // Each case deletes once without placing the caret, so it also relies on setText leaving the
    // caret at the end. The family is five code points and eight UTF-16 units, yet goes in one
    // deletion; of four regional indicators only the last pair goes.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto field = UITextField::make(CGRectMake(0, 0, 200, 30));
        field->setText(c.text);
        field->deleteBackward();
        EXPECT_EQ(field->text(), c.left);
        auto view = UITextView::make(CGRectMake(0, 0, 200, 100));
        view->setText(c.text);
        view->deleteBackward();
        EXPECT_EQ(view->text(), c.left);
    }
}

TEST(TextEditing, APasteIntoOneLineInsertsTextAndNeverReturns)
{
    TemporaryPasteboards store;
    // Each line break becomes one space, and "\r\n" counts as one break: "a\r\nb\rc" gives "a b
    // c", not two spaces after the a.
    struct Case {
        std::string pasted, text;
    } cases[] { { "\n", " " }, { "a\nb", "a b" }, { "a\r\nb\rc", "a b c" }, { "x\u2028y", "x y" } };
    for (auto& c : cases) {
        auto field = UITextField::make(CGRectMake(0, 0, 200, 30));
        auto returns = std::make_shared<Returns>();
        field->setDelegate(returns);
        putOnPasteboard(c.pasted);
        field->paste(nullptr);
        EXPECT_EQ(field->text(), c.text);
        EXPECT_EQ(returns->returns, 0) << "a paste is no Return";
    }
}

// Seeded editing programs on text fields and text views: typing emoji with modifiers, flags,
// joined families, combining marks, Chinese and Latin, pastes of arbitrary bytes, backspaces and
// moves of the caret, against a plain model in UTF-16 with ICU's grapheme breaks.
// TARVO_TEXT_EDITING_SEEDS sets how many seeds.
TEST(TextEditing, SeededProgramsFollowTheModel)
{
    TemporaryPasteboards store;
    const char* env = std::getenv("TARVO_TEXT_EDITING_SEEDS");
    unsigned seeds = env ? unsigned(std::atoi(env)) : 60;
    // Many pieces join with their neighbours: two regional indicators make a flag, and the three
    // jamo make one Hangul syllable. Typing one can therefore move the character boundaries around
    // it.
    const std::vector<std::string> typed { "a", "Z", " ", "会", "员", "\U0001F44D", "\U0001F3FD",
        "\U0001F1E8", "\U0001F1F3", "\u200D", "\U0001F468", "\U0001F469", "\u0301", "\u0308", "e", "\uFE0F",
        "\u2764", "\U0001F600", "\u1100", "\u1161", "\u11A8" };
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        // The generator's sequence is fixed by the C++ standard and picks are taken with %, so a
        // failing seed can be replayed.
        std::mt19937 random(seed);
        // Odd seeds drive the field and even seeds the view; the other control stays untouched.
        bool oneLine = seed % 2 == 1;
        auto field = UITextField::make(CGRectMake(0, 0, 200, 30));
        auto view = UITextView::make(CGRectMake(0, 0, 200, 100));
        std::u16string model;
        size_t caret = 0; // text views only; a field types at its end
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(
                testing::Message() << "seed " << seed << (oneLine ? " field" : " view") << " step " << step);
            switch (random() % 5) {
            case 0:
            case 1: {
                std::string piece = typed[random() % typed.size()];
                if (oneLine)
                    field->insertText(piece);
                else
                    view->insertText(piece);
                std::u16string units = utf16String(piece);
                model.insert(oneLine ? model.size() : caret, units);
                // Also grows for a field, where nothing reads it.
                caret += units.size();
                break;
            }
            case 2: {
                std::string bytes;
                // Zero to eight bytes; zero pastes empty text. Half the picks take only a piece's
                // first byte, which for non-ASCII pieces is a lead byte cut off from the rest.
                size_t length = random() % 9;
                for (size_t i = 0; i < length; ++i) {
                    int pick = int(random() % 6);
                    bytes += pick == 0 ? char(random() % 256)
                        : pick == 1    ? '\n'
                        : pick == 2    ? '\r'
                                       : typed[random() % typed.size()][0];
                }
                putOnPasteboard(bytes);
                std::u16string units = decoded(bytes);
                if (oneLine) {
                    field->paste(nullptr);
                    std::u16string line;
                    for (size_t i = 0; i < units.size(); ++i) {
                        // Drops the \r of a \r\n pair; the \n that follows then adds the pair's
                        // single space.
                        if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n')
                            continue;
                        line += units[i] == u'\r' || units[i] == u'\n' || units[i] == 0x2028
                                || units[i] == 0x2029
                            ? u' '
                            : units[i];
                    }
                    model += line;
                } else {
                    view->paste(nullptr);
                    model.insert(caret, units);
                    caret += units.size();
                }
                break;
            }
            case 3:
                if (oneLine) {
                    field->deleteBackward();
                    if (!model.empty())
                        model.erase(previousCharacter(model, model.size()));
                } else {
                    view->deleteBackward();
                    if (caret > 0) {
                        // The caret may sit inside a character: typing "e" before a lone U+0301
                        // leaves it between the two. Only the units from the character's start up
                        // to the caret go, so the accent stays.
                        size_t start = previousCharacter(model, caret);
                        model.erase(start, caret - start);
                        caret = start;
                    }
                }
                break;
            default:
                if (!oneLine) {
                    // The caret moves to a character boundary, as a tap puts it.
                    size_t at = random() % (model.size() + 1);
                    // Asking from at + 1 gives the start of the character that holds `at`. With
                    // "a" and a thumbs-up (units 1 and 2), at = 2 gives 1. The end is already a
                    // boundary.
                    caret = at == model.size() ? at : previousCharacter(model, at + 1);
                    view->setSelectedRange(NSMakeRange(caret, 0));
                }
            }
            std::string text = oneLine ? field->text() : view->text();
            // The assertions stop the test at the first difference, since later steps would build
            // on a model that no longer matches.
            ASSERT_TRUE(validUTF8(text));
            ASSERT_EQ(utf16String(text), model);
        }
    }
}
