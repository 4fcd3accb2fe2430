/*
 * Translates one SDL event at a time into at most one event for the kit, keeping no state between
 * calls: what it must know about the window arrives in the mapping. UIHostEventFromSDL picks a
 * case by event type and builds the result through small helpers that scale points, place fingers
 * and name keys. Typed and composed text goes through SDLValidUTF8 on the way, so malformed bytes
 * do not travel further.
 */
#include "Platform/Host/SDLEventMapping.h"

#include <cmath>
#include <cstring>

namespace {

// Matches the key's symbol in the current layout, not its place on the keyboard. Other makes the
// SDL_KEYDOWN case drop the key, so a new shortcut needs a case here before it can get through.
// Letters match with or without Ctrl; the caller reports the modifiers beside the key.
UIHostKey keyOf(SDL_Keycode code)
{
    switch (code) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return UIHostKey::Return;
    case SDLK_TAB:
        return UIHostKey::Tab;
    case SDLK_ESCAPE:
        return UIHostKey::Escape;
    case SDLK_BACKSPACE:
        return UIHostKey::Backspace;
    case SDLK_DELETE:
        return UIHostKey::Delete;
    case SDLK_LEFT:
        return UIHostKey::Left;
    case SDLK_RIGHT:
        return UIHostKey::Right;
    case SDLK_UP:
        return UIHostKey::Up;
    case SDLK_DOWN:
        return UIHostKey::Down;
    case SDLK_c:
        return UIHostKey::C;
    case SDLK_x:
        return UIHostKey::X;
    case SDLK_v:
        return UIHostKey::V;
    case SDLK_a:
        return UIHostKey::A;
    default:
        return UIHostKey::Other;
    }
}

bool forWindow(uint32_t id, const SDLEventMapping& mapping) { return mapping.windowID == 0 || id == mapping.windowID; }

// Scales window coordinates to points. With pointsPerPixel at 0.5 (a window drawn at scale 2), the
// pixel (300, 100) becomes the point (150, 50).
UIHostEvent at(UIHostEventKind kind, CGFloat x, CGFloat y, const SDLEventMapping& mapping)
{
    UIHostEvent event;
    event.kind = kind;
    event.point = { x * mapping.pointsPerPixel, y * mapping.pointsPerPixel };
    return event;
}

// SDL gives touch positions as fractions of the window, so the window's size in points is the
// factor and pointsPerPixel plays no part: (0.5, 0.25) in a 320 by 568 window is the point (160,
// 142).
UIHostEvent finger(UIHostEventKind kind, const SDL_TouchFingerEvent& touch, const SDLEventMapping& mapping)
{
    UIHostEvent event;
    event.kind = kind;
    // Clearing the top bit keeps the id from turning negative.
    event.finger = int64_t(touch.fingerId & 0x7fffffffffffffff);
    event.point = { touch.x * mapping.windowPoints.width, touch.y * mapping.windowPoints.height };
    return event;
}

} // namespace

// Each pass copies an ASCII byte, copies one whole character or appends one replacement, and moves
// on by at least one byte, so the loop ends on every input. The result can be longer than the
// input, as a single bad byte becomes three. A zero byte within the length is copied like other
// ASCII.
std::string SDLValidUTF8(const char* text, size_t length)
{
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        unsigned char c = bytes[i];
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The lead byte fixes how many bytes follow and the range of the first of them (no
        // overlong forms, surrogates or code points past U+10FFFF).
        size_t tail = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            tail = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            tail = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            tail = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        // A byte that cannot lead a character (a stray 80 to BF, C0, C1, F5 and up) leaves tail at
        // 0; the loop below is then skipped and that byte is replaced alone.
        size_t taken = 1;
        // Only the first following byte has the narrowed range; later ones may be anything from 80
        // to BF. For E2 82 41 the loop stops at 41 with taken at 2, so one replacement stands for
        // E2 82.
        while (tail > 0 && taken <= tail && i + taken < length) {
            unsigned char next = bytes[i + taken];
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF))
                break;
            ++taken;
        }
        if (tail > 0 && taken == tail + 1) {
            out.append(text + i, taken);
        } else {
            // One replacement for the longest start of a character that is there (the
            // standard's maximal subpart), so a cut-off character costs one, not one a byte.
            out += replacement;
        }
        // The byte that broke the sequence is not counted in taken, so the next pass reads it
        // afresh: the 41 after a cut-off E2 82 survives as "A".
        i += taken;
    }
    return out;
}

std::optional<UIHostEvent> UIHostEventFromSDL(const SDL_Event& event, const SDLEventMapping& mapping)
{
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // SDL's pointer events made up from touches: the fingers come themselves.
        if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT
            || !forWindow(event.button.windowID, mapping))
            return std::nullopt;
        return at(event.type == SDL_MOUSEBUTTONDOWN ? UIHostEventKind::PointerDown : UIHostEventKind::PointerUp, event.button.x,
            event.button.y, mapping);
    case SDL_MOUSEMOTION:
        if (event.motion.which == SDL_TOUCH_MOUSEID || !forWindow(event.motion.windowID, mapping))
            return std::nullopt;
        return at(UIHostEventKind::PointerMove, event.motion.x, event.motion.y, mapping);
    case SDL_MOUSEWHEEL: {
        if (event.wheel.which == SDL_TOUCH_MOUSEID || !forWindow(event.wheel.windowID, mapping))
            return std::nullopt;
        float x = event.wheel.preciseX, y = event.wheel.preciseY;
        // A flipped wheel reports its amounts with the sign reversed; undoing that here lets the
        // code below assume one direction.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            x = -x;
            y = -y;
        }
        if (!std::isfinite(x) || !std::isfinite(y) || (x == 0 && y == 0))
            return std::nullopt;
        UIHostEvent wheel = at(UIHostEventKind::Wheel, event.wheel.mouseX, event.wheel.mouseY, mapping);
        // Up (away from the person) brings earlier content: a negative offset change.
        wheel.delta = { CGFloat(x) * mapping.pointsPerNotch, -CGFloat(y) * mapping.pointsPerNotch };
        // A fractional amount is taken as a smooth device, a whole one as a notched wheel. At 40
        // points a notch, y = 0.25 gives a delta of -10 and is precise; y = 1 gives -40 and is
        // not.
        wheel.precise = x != std::round(x) || y != std::round(y);
        wheel.control = mapping.controlHeld;
        return wheel;
    }
    case SDL_FINGERDOWN:
        return finger(UIHostEventKind::FingerDown, event.tfinger, mapping);
    case SDL_FINGERMOTION:
        return finger(UIHostEventKind::FingerMove, event.tfinger, mapping);
    case SDL_FINGERUP:
        return finger(UIHostEventKind::FingerUp, event.tfinger, mapping);
    case SDL_MULTIGESTURE: {
        // Touch-screen pinches reach the kit as fingers; nothing more to add here.
        return std::nullopt;
    }
    case SDL_KEYDOWN: {
        if (!forWindow(event.key.windowID, mapping))
            return std::nullopt;
        UIHostEvent key;
        key.kind = UIHostEventKind::KeyDown;
        key.key = keyOf(event.key.keysym.sym);
        key.control = (event.key.keysym.mod & KMOD_CTRL) != 0;
        key.shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
        // Ordinary typing is not lost here: its characters arrive separately as SDL_TEXTINPUT.
        if (key.key == UIHostKey::Other)
            return std::nullopt;
        return key;
    }
    case SDL_TEXTINPUT: {
        if (!forWindow(event.text.windowID, mapping))
            return std::nullopt;
        UIHostEvent text;
        text.kind = UIHostEventKind::Text;
        // The text sits in a fixed array inside the event, so strnlen keeps the read within it
        // even without a terminator.
        text.text = SDLValidUTF8(event.text.text, strnlen(event.text.text, sizeof event.text.text));
        if (text.text.empty())
            return std::nullopt;
        return text;
    }
    case SDL_TEXTEDITING: {
        if (!forWindow(event.edit.windowID, mapping))
            return std::nullopt;
        UIHostEvent edit;
        edit.kind = UIHostEventKind::Composition;
        // Empty text is passed on, unlike in the case above, because it tells the kit that the
        // composition was cleared.
        edit.text = SDLValidUTF8(event.edit.text, strnlen(event.edit.text, sizeof event.edit.text));
        return edit;
    }
    case SDL_TEXTEDITING_EXT: {
        if (!forWindow(event.editExt.windowID, mapping))
            return std::nullopt;
        UIHostEvent edit;
        edit.kind = UIHostEventKind::Composition;
        // The extended event carries a pointer instead of an array, so the terminator gives the
        // length; null becomes an empty composition.
        if (event.editExt.text)
            edit.text = SDLValidUTF8(event.editExt.text, std::strlen(event.editExt.text));
        return edit;
    }
    case SDL_WINDOWEVENT: {
        if (!forWindow(event.window.windowID, mapping))
            return std::nullopt;
        UIHostEvent window;
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            window.kind = UIHostEventKind::PointerLeave;
            return window;
        }
        // A window that is hidden or minimised is treated as one that lost the focus.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST || event.window.event == SDL_WINDOWEVENT_HIDDEN
            || event.window.event == SDL_WINDOWEVENT_MINIMIZED) {
            window.kind = UIHostEventKind::FocusLost;
            return window;
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}
