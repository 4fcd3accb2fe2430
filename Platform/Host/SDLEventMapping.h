// SDLEventMapping: one SDL event as the UI kit's host events, with no display needed (tests feed
// SDL_Event structs). Window coordinates become window points through `pointsPerPixel`; touch
// fingers' normalised positions through the window's size in points. Events of other windows,
// the pointer events SDL makes up from touches, and what the kit does not take give nothing.
#pragma once

#include "Platform/UIKit/UIHostInput.h"

#include <SDL.h>

#include <optional>
#include <string>

struct SDLEventMapping {
    uint32_t windowID { 0 }; // 0: any window
    CGFloat pointsPerPixel { 1 };
    CGSize windowPoints { 320, 568 };
    // Points a wheel's notch scrolls.
    CGFloat pointsPerNotch { 40 };
    // Whether Ctrl is held now (a wheel event does not say): the host reads the keyboard's state.
    bool controlHeld { false };
};

// The host events for one SDL event (at most one; nullopt for none).
std::optional<UIHostEvent> UIHostEventFromSDL(const SDL_Event& event, const SDLEventMapping& mapping);

// Text from outside (an input method, the clipboard) as valid UTF-8: every byte sequence that is
// not UTF-8 becomes U+FFFD.
std::string SDLValidUTF8(const char* text, size_t length);
