// The raw peers' screen for the screen benches: Cairo and Pango with nothing of ours between.
#pragma once

#include <pango/pangocairo.h>

#include <string>

// The peer's screen: a 320x568 point surface drawn at scale 2, with one layout for its texts.
class RawCanvas {
public:
    // `font` is the layout's until setText() sets a size.
    explicit RawCanvas(const char* font = "Sans")
    {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 1136);
        cr = cairo_create(surface);
        cairo_scale(cr, 2, 2);
        layout = pango_cairo_create_layout(cr);
        this->font = pango_font_description_from_string(font);
        pango_layout_set_font_description(layout, this->font);
    }
    ~RawCanvas()
    {
        pango_font_description_free(font);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    RawCanvas(const RawCanvas&) = delete;
    RawCanvas& operator=(const RawCanvas&) = delete;

    // Sets the layout to `text` at `size` points, `width` points wide (0: one unbounded line) and
    // at most `lines` lines, wrapped by characters.
    void setText(const std::string& text, double size, double width = 0, int lines = 1)
    {
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, width > 0 ? int(width * PANGO_SCALE) : -1);
        pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
        pango_layout_set_height(layout, -lines);
        pango_layout_set_ellipsize(
            layout, lines > 0 && width > 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
        pango_layout_set_text(layout, text.c_str(), int(text.size()));
    }
    // The height in points of the text set last.
    double textHeight()
    {
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        return height;
    }
    void drawText(const std::string& text, double x, double y, double size, double r, double g, double b,
        double width = 0, int lines = 1)
    {
        setText(text, size, width, lines);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
    }
    void fill(double x, double y, double w, double h, double r, double g, double b)
    {
        cairo_set_source_rgb(cr, r, g, b);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
    }
    void finish()
    {
        cairo_surface_flush(surface);
        volatile unsigned char first = *cairo_image_surface_get_data(surface);
        (void)first;
    }

    cairo_surface_t* surface { nullptr };
    cairo_t* cr { nullptr };
    PangoLayout* layout { nullptr };
    PangoFontDescription* font { nullptr };
};
