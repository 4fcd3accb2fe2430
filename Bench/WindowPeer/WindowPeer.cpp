// The window bench's raw peer: SDL and Cairo alone doing what the app's window does while a member
// scrolls the contacts: a window of the same size showing a list of 2,000 rows (a separator and a
// name each), drawn whole into a Cairo surface of the window's size each frame and presented, at
// most once per 1/60 s while it moves; the wheel moves it at once, a drag follows the pointer and a
// flick glides to a stop. Idle, it waits for events and draws nothing.
//
// `WindowPeer WxH SCALE`: prints "ready" once its first frame is on screen.
#include <SDL2/SDL.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kRows = 2000;
constexpr double kRowHeight = 44;
constexpr double kFrame = 1.0 / 60;
constexpr double kWheelStep = 40; // points a wheel click moves
constexpr double kDecelerationPerMillisecond = 0.998; // the kit's normal glide

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class List {
public:
    List(int width, int height, double scale)
        : _width(width)
        , _height(height)
        , _scale(scale)
    {
        _surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        _cairo = cairo_create(_surface);
        cairo_select_font_face(_cairo, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(_cairo, 16 * scale);
    }
    ~List()
    {
        cairo_destroy(_cairo);
        cairo_surface_destroy(_surface);
    }

    void scrollBy(double points)
    {
        double limit = kRows * kRowHeight - _height / _scale;
        _offset = std::clamp(_offset + points, 0.0, std::max(limit, 0.0));
    }

    void draw()
    {
        cairo_set_source_rgb(_cairo, 1, 1, 1);
        cairo_paint(_cairo);
        int first = int(_offset / kRowHeight);
        int last = std::min(kRows, int((_offset + _height / _scale) / kRowHeight) + 1);
        char name[32];
        for (int row = first; row < last; ++row) {
            double top = (row * kRowHeight - _offset) * _scale;
            cairo_set_source_rgb(_cairo, 0.78, 0.78, 0.8);
            cairo_rectangle(
                _cairo, 15 * _scale, top + (kRowHeight - 0.5) * _scale, _width - 15 * _scale, 0.5 * _scale);
            cairo_fill(_cairo);
            cairo_set_source_rgb(_cairo, 0, 0, 0);
            cairo_move_to(_cairo, 15 * _scale, top + 28 * _scale);
            std::snprintf(name, sizeof name, "Member %04d", row);
            cairo_show_text(_cairo, name);
        }
        cairo_surface_flush(_surface);
    }

    void present(SDL_Window* window)
    {
        SDL_Surface* target = SDL_GetWindowSurface(window);
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(_surface),
            _width, _height, 32, cairo_image_surface_get_stride(_surface), SDL_PIXELFORMAT_RGB888);
        SDL_BlitSurface(source, nullptr, target, nullptr);
        SDL_FreeSurface(source);
        SDL_UpdateWindowSurface(window);
    }

private:
    int _width, _height;
    double _scale;
    double _offset { 0 };
    cairo_surface_t* _surface { nullptr };
    cairo_t* _cairo { nullptr };
};

} // namespace

int main(int argc, char** argv)
{
    int width = 640, height = 1136;
    double scale = 2;
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) != 2)
        return 2;
    if (argc > 2)
        scale = std::atof(argv[2]);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_Window* window = SDL_CreateWindow("Tarvo peer", 0, 0, width, height, SDL_WINDOW_SHOWN);
    if (!window)
        return 1;
    List list(width, height, scale);
    bool dirty = true, shown = false, dragging = false;
    double velocity = 0; // points per second, while gliding
    double lastFrame = 0, lastMoveTime = 0;
    int lastY = 0;
    while (true) {
        double due = lastFrame + kFrame;
        bool moving = dirty || velocity != 0;
        SDL_Event event;
        int got = moving ? SDL_WaitEventTimeout(&event, std::max(0, int(std::ceil((due - now()) * 1000))))
                         : SDL_WaitEvent(&event);
        while (got) {
            switch (event.type) {
            case SDL_QUIT:
                SDL_DestroyWindow(window);
                SDL_Quit();
                return 0;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED)
                    dirty = true;
                break;
            case SDL_MOUSEWHEEL:
                velocity = 0;
                list.scrollBy(-event.wheel.y * kWheelStep);
                dirty = true;
                break;
            case SDL_MOUSEBUTTONDOWN:
                dragging = true, velocity = 0;
                lastY = event.button.y, lastMoveTime = now();
                break;
            case SDL_MOUSEMOTION:
                if (dragging) {
                    double t = now();
                    double points = (lastY - event.motion.y) / scale;
                    velocity = t > lastMoveTime ? points / (t - lastMoveTime) : velocity;
                    list.scrollBy(points);
                    lastY = event.motion.y, lastMoveTime = t;
                    dirty = true;
                }
                break;
            case SDL_MOUSEBUTTONUP:
                dragging = false;
                if (now() - lastMoveTime > 0.1)
                    velocity = 0;
                if (!dragging && velocity == 0)
                    break;
                dirty = true;
                break;
            default:
                break;
            }
            got = SDL_PollEvent(&event);
        }
        double t = now();
        if (t < due && shown)
            continue;
        if (!dragging && velocity != 0) {
            double elapsed = std::min(t - lastFrame, 0.1);
            list.scrollBy(velocity * elapsed);
            velocity *= std::pow(kDecelerationPerMillisecond, elapsed * 1000);
            if (std::fabs(velocity) < 10)
                velocity = 0;
            dirty = true;
        }
        if (!dirty)
            continue;
        list.draw();
        list.present(window);
        lastFrame = t;
        dirty = false;
        if (!shown) {
            shown = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
