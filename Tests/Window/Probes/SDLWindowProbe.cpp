// A tiny window program for the window tests' own checks: a window titled "Tarvo" that shows a
// picture the test can compute (WindowProbePicture.h) and prints every input it gets, one line
// each, so the test sees what its X events became in a toolkit's hands.
//
// `SDLWindowProbe WxH`: prints "ready" once the first frame is on screen. Lines: "down B X Y",
// "up B X Y", "move X Y" (with a button held), "wheel DX DY", "key NAME" (with "ctrl+" before it
// when Control is held), "text UTF8", "paste N UTF8" (Ctrl+V: the clipboard's bytes; the text only
// when short), "frame N" after each new picture (a click draws the next), "quit" at the end.
#include "Tests/Window/Probes/WindowProbePicture.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void draw(SDL_Window* window, int frame)
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y) {
        auto* row = reinterpret_cast<uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            auto colour = windowProbeColour(x, y, frame);
            reinterpret_cast<uint32_t*>(row)[x]
                = SDL_MapRGB(surface->format, colour[0], colour[1], colour[2]);
        }
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window);
}

} // namespace

int main(int argc, char** argv)
{
    int width = 320, height = 240;
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) != 2)
        return 2;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("Tarvo", 0, 0, width, height, SDL_WINDOW_SHOWN);
    if (!window) {
        std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return 1;
    }
    SDL_StartTextInput();
    int frame = 0;
    bool shown = false;
    bool held = false;
    SDL_Event event;
    while (SDL_WaitEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            std::printf("quit\n"), std::fflush(stdout);
            SDL_DestroyWindow(window);
            SDL_Quit();
            return 0;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED
                || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                draw(window, frame);
                if (!shown) {
                    shown = true;
                    std::printf("ready\n");
                }
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            held = true;
            std::printf("down %d %d %d\n", event.button.button, event.button.x, event.button.y);
            break;
        case SDL_MOUSEBUTTONUP:
            held = false;
            std::printf("up %d %d %d\n", event.button.button, event.button.x, event.button.y);
            if (event.button.button == SDL_BUTTON_LEFT) {
                draw(window, ++frame);
                std::printf("frame %d\n", frame);
            }
            break;
        case SDL_MOUSEMOTION:
            if (held)
                std::printf("move %d %d\n", event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEWHEEL:
            std::printf("wheel %d %d\n", event.wheel.x, event.wheel.y);
            break;
        case SDL_KEYDOWN: {
            bool control = event.key.keysym.mod & KMOD_CTRL;
            SDL_Keycode code = event.key.keysym.sym;
            if (code == SDLK_LCTRL || code == SDLK_RCTRL || code == SDLK_LSHIFT || code == SDLK_RSHIFT)
                break;
            std::printf("key %s%s\n", control ? "ctrl+" : "", SDL_GetKeyName(code));
            if (control && code == SDLK_v) {
                char* text = SDL_GetClipboardText();
                size_t length = text ? std::strlen(text) : 0;
                std::printf("paste %zu %s\n", length, length <= 64 && text ? text : "");
                SDL_free(text);
            }
            break;
        }
        case SDL_TEXTINPUT:
            std::printf("text %s\n", event.text.text);
            break;
        case SDL_TEXTEDITING:
            std::printf("edit %s\n", event.edit.text);
            break;
        default:
            break;
        }
        std::fflush(stdout);
    }
    return 1;
}
