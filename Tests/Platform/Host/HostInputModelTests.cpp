// The desktop window's input, from SDL events to what the kit receives, against a plain model:
// seeded random programs of pointer buttons and moves, touch-screen fingers, leaving the window,
// losing the focus, wheels, keys, committed text, input-method compositions and slides (the
// application ignoring interaction) go through the host's event mapping and UIHostInput into a
// window holding a view that records its touches and a text field with a length limit.
// The model: every touch begun ends or is cancelled once and gets nothing after; nothing begins,
// moves or ends during a slide (touches under way are cancelled when it starts); the text is the
// model's list of characters (committed text inserted once when the limit allows it whole,
// Backspace one character, nothing while composing), with every outside byte that is not UTF-8
// replaced.
#include "Platform/Host/SDLEventMapping.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIHostInput.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

namespace {

struct Delivery {
    int touch; // in the order touches began
    UITouchPhase phase;
    bool operator==(const Delivery&) const = default;
};

// Touches cancelled together (a slide starting, the focus lost) may come in any order: a run of
// cancellations is compared in the order the touches began.
std::string describe(std::vector<Delivery> list)
{
    static const char* names[] = { "began", "moved", "stationary", "ended", "cancelled" };
    for (size_t i = 0; i < list.size();) {
        size_t j = i;
        while (j < list.size() && list[j].phase == UITouchPhaseCancelled)
            ++j;
        std::sort(list.begin() + long(i), list.begin() + long(j), [](auto& a, auto& b) { return a.touch < b.touch; });
        i = j == i ? i + 1 : j;
    }
    std::ostringstream out;
    for (auto& d : list)
        out << d.touch << ":" << names[d.phase] << " ";
    return out.str();
}

class RecordingView : public UIView {
public:
    static std::shared_ptr<RecordingView> make(CGRect frame)
    {
        auto view = std::shared_ptr<RecordingView>(new RecordingView());
        view->initWithFrame(frame);
        return view;
    }
    std::vector<Delivery> log;
    std::map<const UITouch*, int> numbers;
    std::vector<std::shared_ptr<UITouch>> keep; // so no address is reused by a later touch

    void touchesBegan(const UITouchSet& touches, UIEvent*) override { record(touches, UITouchPhaseBegan); }
    void touchesMoved(const UITouchSet& touches, UIEvent*) override { record(touches, UITouchPhaseMoved); }
    void touchesEnded(const UITouchSet& touches, UIEvent*) override { record(touches, UITouchPhaseEnded); }
    void touchesCancelled(const UITouchSet& touches, UIEvent*) override { record(touches, UITouchPhaseCancelled); }

private:
    void record(const UITouchSet& touches, UITouchPhase phase)
    {
        for (auto& touch : touches) {
            if (phase == UITouchPhaseBegan && !numbers.count(touch.get())) {
                numbers[touch.get()] = int(numbers.size());
                keep.push_back(touch);
            }
            auto found = numbers.find(touch.get());
            log.push_back({ found == numbers.end() ? -1 : found->second, phase });
        }
    }
};

class LimitedDelegate : public UITextFieldDelegate {
public:
    size_t limit { 24 };
    bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* field, NSRange range, const std::string& string) override
    {
        size_t length = utf16Length(field->text()) - range.length + utf16Length(string);
        return string.empty() || length <= limit;
    }
};

// Pieces of text from outside: what the input method sends and the characters the field must
// then hold (invalid bytes replaced as the Unicode standard's maximal subparts are).
struct Piece {
    std::string sent;
    std::vector<std::string> characters;
};

const std::vector<Piece>& pieces()
{
    static const std::vector<Piece> all = {
        { "a", { "a" } },
        { "Zq", { "Z", "q" } },
        { "你好", { "你", "好" } },
        { "中文输入", { "中", "文", "输", "入" } },
        { "\xF0\x9F\x98\x80", { "\xF0\x9F\x98\x80" } }, // an emoji: two UTF-16 units
        { "e\xCC\x81", { "e\xCC\x81" } }, // e and a combining accent: one character
        { "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", { "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" } }, // joined emoji
        { "\xFF", { "\xEF\xBF\xBD" } },
        { "x\xE4\xBD", { "x", "\xEF\xBF\xBD" } }, // a cut-off character: one replacement
        { "\xC0\xAF", { "\xEF\xBF\xBD", "\xEF\xBF\xBD" } }, // an overlong form
        { "\xED\xA0\x80", { "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD" } }, // a surrogate
    };
    return all;
}

size_t utf16Of(const std::vector<std::string>& characters)
{
    size_t units = 0;
    for (auto& c : characters)
        units += utf16Length(c);
    return units;
}

std::string join(const std::vector<std::string>& characters)
{
    std::string text;
    for (auto& c : characters)
        text += c;
    return text;
}

SDL_Event mouseButton(bool down, int x, int y, Uint8 button = SDL_BUTTON_LEFT)
{
    SDL_Event event {};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    event.button.x = x;
    event.button.y = y;
    return event;
}

SDL_Event mouseMotion(int x, int y)
{
    SDL_Event event {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

SDL_Event fingerEvent(Uint32 type, SDL_FingerID id, float x, float y)
{
    SDL_Event event {};
    event.type = type;
    event.tfinger.fingerId = id;
    event.tfinger.x = x;
    event.tfinger.y = y;
    return event;
}

SDL_Event windowEvent(Uint8 what)
{
    SDL_Event event {};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    return event;
}

SDL_Event keyDown(SDL_Keycode key, Uint16 mod = 0)
{
    SDL_Event event {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    return event;
}

SDL_Event textEvent(Uint32 type, const std::string& text)
{
    SDL_Event event {};
    event.type = type;
    char* field = type == SDL_TEXTINPUT ? event.text.text : event.edit.text;
    std::memcpy(field, text.data(), std::min(text.size(), size_t(SDL_TEXTINPUTEVENT_TEXT_SIZE - 1)));
    return event;
}

SDL_Event wheelEvent(int x, int y, float dy)
{
    SDL_Event event {};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.mouseX = x;
    event.wheel.mouseY = y;
    event.wheel.preciseY = dy;
    event.wheel.y = int(dy);
    return event;
}

class HostInputModel : public ::testing::Test {
protected:
    UITestDriver driver;
    std::shared_ptr<RecordingView> pad = RecordingView::make(CGRectMake(0, 100, 320, 468));
    std::shared_ptr<UITextField> field = UITextField::make(CGRectMake(10, 20, 200, 30));
    std::shared_ptr<LimitedDelegate> delegate = std::make_shared<LimitedDelegate>();
    UIHostInput input;
    SDLEventMapping mapping;

    void SetUp() override
    {
        auto controller = UIViewController::make();
        driver.setRootViewController(controller);
        controller->view()->addSubview(pad);
        controller->view()->addSubview(field);
        field->setDelegate(delegate);
        ASSERT_TRUE(field->becomeFirstResponder());
        mapping.pointsPerPixel = 0.5; // a window drawn at twice the points
        mapping.windowPoints = { 320, 568 };
    }

    void send(const SDL_Event& event)
    {
        if (auto mapped = UIHostEventFromSDL(event, mapping))
            input.handle(*mapped);
    }
};

// The phases the model expects of one seeded program, and the characters of the field.
struct Model {
    std::map<int64_t, int> down; // finger (pointer: -1) -> touch number
    int touches { 0 };
    std::vector<Delivery> log;
    std::vector<std::string> text;
    bool composing { false };
    bool sliding { false };

    void begin(int64_t finger)
    {
        if (down.count(finger))
            end(finger, UITouchPhaseCancelled);
        if (sliding)
            return;
        down[finger] = touches;
        log.push_back({ touches++, UITouchPhaseBegan });
    }
    void move(int64_t finger)
    {
        if (down.count(finger) && !sliding)
            log.push_back({ down[finger], UITouchPhaseMoved });
    }
    void end(int64_t finger, UITouchPhase phase)
    {
        auto found = down.find(finger);
        if (found == down.end())
            return;
        log.push_back({ found->second, phase });
        down.erase(found);
    }
    void cancelAll()
    {
        while (!down.empty())
            end(down.begin()->first, UITouchPhaseCancelled);
    }
};

TEST_F(HostInputModel, SeededProgramsDeliverWhatTheModelSays)
{
    int seeds = 24;
    if (const char* text = std::getenv("TARVO_HOST_INPUT_SEEDS"))
        seeds = std::max(1, std::atoi(text));
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng { uint32_t(seed) };
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        pad->log.clear();
        pad->numbers.clear();
        pad->keep.clear();
        field->setText("");
        UIHostEvent noComposition;
        noComposition.kind = UIHostEventKind::Composition;
        input.handle(noComposition);
        Model model;
        std::vector<SDL_FingerID> fingers;
        std::string program;
        for (int step = 0; step < 160; ++step) {
            // Pixels inside the recording pad above the keyboard (window points 1..319 x 101..340, at 2
            // pixels a point).
            int x = 2 * (1 + pick(318)), y = 2 * (101 + pick(240));
            switch (pick(16)) {
            case 0:
            case 1:
                program += "down ";
                send(mouseButton(true, x, y));
                model.begin(UIHostPointerFinger);
                break;
            case 2:
            case 3:
                program += "move ";
                send(mouseMotion(x, y));
                model.move(UIHostPointerFinger);
                break;
            case 4:
                program += "up ";
                send(mouseButton(false, x, y));
                if (!model.sliding)
                    model.end(UIHostPointerFinger, UITouchPhaseEnded);
                else
                    model.down.erase(UIHostPointerFinger);
                break;
            case 5:
                program += pick(2) ? "leave " : "focus-lost ";
                if (program.ends_with("leave ")) {
                    send(windowEvent(SDL_WINDOWEVENT_LEAVE));
                    if (!model.sliding)
                        model.end(UIHostPointerFinger, UITouchPhaseCancelled);
                } else {
                    send(windowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
                    if (!model.sliding)
                        model.cancelAll();
                }
                break;
            case 6: {
                // A touch-screen finger goes down, moves or lifts.
                int what = pick(3);
                if (what == 0 || fingers.empty()) {
                    SDL_FingerID id = 100 + pick(4);
                    program += "finger-down ";
                    send(fingerEvent(SDL_FINGERDOWN, id, float(x) / 640, float(y) / 1136));
                    model.begin(id);
                    if (std::find(fingers.begin(), fingers.end(), id) == fingers.end())
                        fingers.push_back(id);
                } else {
                    SDL_FingerID id = fingers[size_t(pick(int(fingers.size())))];
                    if (what == 1) {
                        program += "finger-move ";
                        send(fingerEvent(SDL_FINGERMOTION, id, float(x) / 640, float(y) / 1136));
                        model.move(id);
                    } else {
                        program += "finger-up ";
                        send(fingerEvent(SDL_FINGERUP, id, float(x) / 640, float(y) / 1136));
                        if (!model.sliding)
                            model.end(id, UITouchPhaseEnded);
                        else
                            model.down.erase(id);
                        std::erase(fingers, id);
                    }
                }
                break;
            }
            case 7: {
                // A slide starts or ends (a push, pop, present or dismiss).
                auto app = UIApplication::sharedApplication();
                if (!model.sliding) {
                    program += "slide ";
                    app->beginIgnoringInteractionEvents();
                    model.cancelAll();
                    model.sliding = true;
                } else {
                    program += "rest ";
                    app->endIgnoringInteractionEvents();
                    model.sliding = false;
                }
                break;
            }
            case 8:
                program += "wheel ";
                send(wheelEvent(x, y, float(pick(7) - 3)));
                break;
            case 9:
            case 10:
            case 11: {
                auto& piece = pieces()[size_t(pick(int(pieces().size())))];
                program += "text ";
                send(textEvent(SDL_TEXTINPUT, piece.sent));
                model.composing = false;
                if (utf16Of(model.text) + utf16Of(piece.characters) <= delegate->limit)
                    model.text.insert(model.text.end(), piece.characters.begin(), piece.characters.end());
                break;
            }
            case 12:
                program += "compose ";
                send(textEvent(SDL_TEXTEDITING, pick(2) ? "ni" : "nihao"));
                model.composing = true;
                break;
            case 13:
                program += "compose-end ";
                send(textEvent(SDL_TEXTEDITING, ""));
                model.composing = false;
                break;
            case 14:
                program += "backspace ";
                send(keyDown(SDLK_BACKSPACE));
                if (!model.composing && !model.text.empty())
                    model.text.pop_back();
                break;
            case 15:
                program += pick(2) ? "return " : "escape ";
                send(keyDown(program.ends_with("return ") ? SDLK_RETURN : SDLK_ESCAPE));
                if (program.ends_with("escape "))
                    model.composing = false;
                break;
            }
            // No phase after a touch's end; nothing while sliding.
            ASSERT_EQ(describe(pad->log), describe(model.log)) << "after: " << program;
            ASSERT_EQ(field->text(), join(model.text)) << "after: " << program;
            ASSERT_EQ(input.composition().empty(), !model.composing) << "after: " << program;
        }
        // The end: every finger still down is cancelled when the window loses the focus.
        auto app = UIApplication::sharedApplication();
        if (model.sliding)
            app->endIgnoringInteractionEvents();
        send(windowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
        model.cancelAll();
        ASSERT_EQ(describe(pad->log), describe(model.log)) << "after: " << program;
        EXPECT_EQ(input.fingersDown(), 0u);
        std::map<int, UITouchPhase> last;
        for (auto& d : pad->log) {
            ASSERT_TRUE(last.count(d.touch) == 0 || (last[d.touch] != UITouchPhaseEnded && last[d.touch] != UITouchPhaseCancelled))
                << "touch " << d.touch << " got a phase after its end";
            last[d.touch] = d.phase;
        }
        for (auto& [touch, phase] : last)
            EXPECT_TRUE(phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled) << "touch " << touch << " never ended";
    }
}

// The input method's composition shows in the field after its text and goes when committed.
TEST_F(HostInputModel, CompositionIsShownAsMarkedTextAndCommittedOnce)
{
    send(textEvent(SDL_TEXTINPUT, "张"));
    send(textEvent(SDL_TEXTEDITING, "wei"));
    EXPECT_EQ(field->text(), "张");
    EXPECT_EQ(field->markedText(), "wei");
    send(keyDown(SDLK_BACKSPACE)); // the input method's own: the text stays
    EXPECT_EQ(field->text(), "张");
    send(textEvent(SDL_TEXTEDITING, ""));
    send(textEvent(SDL_TEXTINPUT, "伟"));
    EXPECT_EQ(field->text(), "张伟");
    EXPECT_EQ(field->markedText(), "");
}

// The replacement of bytes that are not UTF-8 follows the Unicode standard's maximal subparts
// (its own example), as Python's decoder does.
TEST(SDLValidUTF8, ReplacesEachMaximalSubpartOnce)
{
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    for (auto& c : std::vector<Case> {
             { "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d" },
             { "plain 你好", "plain 你好" },
             { "\xF4\x90\x80\x80", r + r + r + r }, // past U+10FFFF
             { "\xE0\x9F\xBF", r + r + r }, // overlong
             { "\xED\xBF\xBF", r + r + r }, // a surrogate
             { "\xF0\x9F\x98", r }, // cut off
             { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
             { std::string("a\0b", 3), std::string("a\0b", 3) },
         })
        EXPECT_EQ(SDLValidUTF8(c.in.data(), c.in.size()), c.out) << c.in;
}

} // namespace
