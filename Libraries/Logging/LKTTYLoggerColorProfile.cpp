/*
 * Turns an optional foreground and background colour into the escape codes a console understands.
 * The environment is first reduced to a setup: an ANSI colour terminal with a table of 16 or 240
 * colours, an RGB console that takes colour values directly, or neither. On a colour terminal a
 * profile looks up the nearest table entry and copies the code stored at the same index; on an RGB
 * console it formats the bytes itself. The setup's three vectors therefore have to stay parallel,
 * and the tables must be filled before a profile is made from them.
 */
#include "Libraries/Logging/LKTTYLoggerColorProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Table entries are whole bytes, 0 to 255; LKColor::fromBytes scales them to 0..1 when the tables
// are filled.
struct RGB {
    int r, g, b;
};

// The order is part of the data: entry i is drawn by code 30 + i % 8, with bold for entries 8 to
// 15, so moving a row would pair a colour with the wrong code.
const RGB colors16[16] = {
    { 0, 0, 0 }, { 194, 54, 33 }, { 37, 188, 36 }, { 173, 173, 39 },
    { 73, 46, 225 }, { 211, 56, 211 }, { 51, 187, 200 }, { 203, 204, 205 },
    { 129, 131, 131 }, { 252, 57, 31 }, { 49, 231, 34 }, { 234, 236, 35 },
    { 88, 51, 255 }, { 249, 53, 248 }, { 20, 240, 240 }, { 233, 235, 235 },
};

// Terminal colour numbers 16-255 as a terminal renders them: the 6x6x6 cube, then the grey ramp.
const RGB colors256[240] = {
    { 47, 49, 49 }, { 60, 42, 144 }, { 66, 44, 183 }, { 73, 46, 222 }, { 81, 50, 253 }, { 88, 51, 255 },
    { 42, 128, 37 }, { 42, 127, 128 }, { 44, 126, 169 }, { 56, 125, 209 }, { 59, 124, 245 }, { 66, 123, 255 },
    { 51, 163, 41 }, { 39, 162, 121 }, { 42, 161, 162 }, { 53, 160, 202 }, { 45, 159, 240 }, { 58, 158, 255 },
    { 31, 196, 37 }, { 48, 196, 115 }, { 39, 195, 155 }, { 49, 195, 195 }, { 32, 194, 235 }, { 53, 193, 255 },
    { 50, 229, 35 }, { 40, 229, 109 }, { 27, 229, 149 }, { 49, 228, 189 }, { 33, 228, 228 }, { 53, 227, 255 },
    { 27, 254, 30 }, { 30, 254, 103 }, { 45, 254, 143 }, { 38, 253, 182 }, { 38, 253, 222 }, { 42, 253, 252 },
    { 140, 48, 40 }, { 136, 51, 136 }, { 135, 52, 177 }, { 134, 52, 217 }, { 135, 56, 248 }, { 134, 53, 255 },
    { 125, 125, 38 }, { 124, 125, 125 }, { 122, 124, 166 }, { 123, 124, 207 }, { 123, 122, 247 }, { 124, 121, 255 },
    { 119, 160, 35 }, { 117, 160, 120 }, { 117, 160, 160 }, { 115, 159, 201 }, { 116, 158, 240 }, { 117, 157, 255 },
    { 113, 195, 39 }, { 110, 194, 114 }, { 111, 194, 154 }, { 108, 194, 194 }, { 109, 193, 234 }, { 108, 192, 255 },
    { 105, 228, 30 }, { 103, 228, 109 }, { 105, 228, 148 }, { 100, 227, 188 }, { 99, 227, 227 }, { 99, 226, 253 },
    { 92, 253, 34 }, { 96, 253, 103 }, { 97, 253, 142 }, { 88, 253, 182 }, { 93, 253, 221 }, { 88, 254, 251 },
    { 177, 53, 34 }, { 174, 54, 131 }, { 172, 55, 172 }, { 171, 57, 213 }, { 170, 55, 249 }, { 170, 57, 255 },
    { 165, 123, 37 }, { 163, 123, 123 }, { 162, 123, 164 }, { 161, 122, 205 }, { 161, 121, 241 }, { 161, 121, 255 },
    { 158, 159, 33 }, { 157, 158, 118 }, { 157, 158, 159 }, { 155, 157, 199 }, { 155, 157, 239 }, { 154, 156, 255 },
    { 152, 193, 40 }, { 151, 193, 113 }, { 150, 193, 153 }, { 150, 192, 193 }, { 148, 192, 232 }, { 149, 191, 253 },
    { 146, 227, 28 }, { 144, 227, 108 }, { 144, 227, 147 }, { 144, 227, 187 }, { 142, 226, 227 }, { 142, 225, 252 },
    { 138, 253, 36 }, { 137, 253, 102 }, { 136, 253, 141 }, { 138, 254, 181 }, { 135, 255, 220 }, { 133, 255, 250 },
    { 214, 57, 30 }, { 211, 59, 126 }, { 209, 57, 168 }, { 208, 55, 208 }, { 207, 58, 247 }, { 206, 61, 255 },
    { 204, 121, 32 }, { 202, 121, 121 }, { 201, 121, 161 }, { 200, 120, 202 }, { 200, 120, 241 }, { 198, 119, 255 },
    { 198, 157, 37 }, { 196, 157, 116 }, { 195, 156, 157 }, { 195, 156, 197 }, { 194, 155, 236 }, { 193, 155, 255 },
    { 191, 192, 36 }, { 190, 191, 112 }, { 189, 191, 152 }, { 189, 191, 191 }, { 188, 190, 230 }, { 187, 190, 253 },
    { 185, 226, 28 }, { 184, 226, 106 }, { 183, 225, 146 }, { 183, 225, 186 }, { 182, 225, 225 }, { 181, 224, 252 },
    { 178, 255, 35 }, { 178, 255, 101 }, { 177, 254, 141 }, { 176, 254, 180 }, { 176, 254, 220 }, { 175, 253, 249 },
    { 247, 56, 30 }, { 245, 57, 122 }, { 243, 59, 163 }, { 244, 60, 204 }, { 242, 59, 241 }, { 240, 55, 255 },
    { 241, 119, 36 }, { 240, 120, 118 }, { 238, 119, 158 }, { 237, 119, 199 }, { 237, 118, 238 }, { 236, 118, 255 },
    { 235, 154, 36 }, { 235, 154, 114 }, { 234, 154, 154 }, { 232, 154, 194 }, { 232, 153, 234 }, { 232, 153, 255 },
    { 230, 190, 30 }, { 229, 189, 110 }, { 228, 189, 150 }, { 227, 189, 190 }, { 227, 189, 229 }, { 226, 188, 255 },
    { 224, 224, 35 }, { 223, 224, 105 }, { 222, 224, 144 }, { 222, 223, 184 }, { 222, 223, 224 }, { 220, 223, 253 },
    { 217, 253, 28 }, { 217, 253, 99 }, { 216, 252, 139 }, { 216, 252, 179 }, { 215, 252, 218 }, { 215, 251, 250 },
    { 255, 61, 30 }, { 255, 60, 118 }, { 255, 58, 159 }, { 255, 56, 199 }, { 255, 55, 238 }, { 255, 59, 255 },
    { 255, 117, 29 }, { 255, 117, 115 }, { 255, 117, 155 }, { 255, 117, 195 }, { 255, 116, 235 }, { 254, 116, 255 },
    { 255, 152, 27 }, { 255, 152, 111 }, { 254, 152, 152 }, { 255, 152, 192 }, { 254, 151, 231 }, { 253, 151, 253 },
    { 255, 187, 33 }, { 253, 187, 107 }, { 252, 187, 148 }, { 253, 187, 187 }, { 254, 187, 227 }, { 252, 186, 252 },
    { 252, 222, 34 }, { 251, 222, 103 }, { 251, 222, 143 }, { 250, 222, 182 }, { 251, 221, 222 }, { 252, 221, 252 },
    { 251, 252, 15 }, { 251, 252, 97 }, { 249, 252, 137 }, { 247, 252, 177 }, { 247, 253, 217 }, { 254, 255, 255 },
    { 52, 53, 53 }, { 57, 58, 59 }, { 66, 67, 67 }, { 75, 76, 76 }, { 83, 85, 85 }, { 92, 93, 94 },
    { 101, 102, 102 }, { 109, 111, 111 }, { 118, 119, 119 }, { 126, 127, 128 }, { 134, 136, 136 }, { 143, 144, 145 },
    { 151, 152, 153 }, { 159, 161, 161 }, { 167, 169, 169 }, { 176, 177, 177 }, { 184, 185, 186 }, { 192, 193, 194 },
    { 200, 201, 202 }, { 208, 209, 210 }, { 216, 218, 218 }, { 224, 226, 226 }, { 232, 234, 234 }, { 240, 242, 242 },
};

// Both arguments must be non-null, as strcasestr reads them without a check.
bool containsIgnoringCase(const char* text, const char* part) { return strcasestr(text, part) != nullptr; }

} // namespace

// A set TERM decides alone, even when it names no colour: "xterm" leaves both flags false and
// ConsoleColors is not looked at. "xterm-256color" contains both "color" and "256" and gets the
// 240-entry table, while "xterm-color" gets the 16-entry one.
LKTTYLoggerColorSetup LKTTYLoggerColorSetup::forEnvironment(const char* term, const char* consoleColors)
{
    LKTTYLoggerColorSetup setup;
    if (term) {
        if (containsIgnoringCase(term, "color")) {
            setup.isaColorTTY = true;
            if (containsIgnoringCase(term, "256"))
                setup.initializeColors256();
            else
                setup.initializeColors16();
        }
    } else if (consoleColors && std::string(consoleColors) == "YES") {
        // No table is filled here, because this dialect writes the red, green and blue values into
        // the code itself. The comparison is exact, so "yes" does not count.
        setup.isaRGBConsole = true;
    }
    return setup;
}

const LKTTYLoggerColorSetup& LKTTYLoggerColorSetup::process()
{
    // The static is initialised once, even with several threads arriving together, so later
    // changes to the environment have no effect. Either getenv result may be null, which
    // forEnvironment accepts.
    static const LKTTYLoggerColorSetup setup = forEnvironment(std::getenv("TERM"), std::getenv("ConsoleColors"));
    return setup;
}

void LKTTYLoggerColorSetup::initializeColors16()
{
    // A second call, or a call after the other initializer, would append to the tables and break
    // the match between index and code, so anything already present ends it.
    if (!foregroundCodes.empty() || !backgroundCodes.empty() || !colors.empty())
        return;
    for (int i = 0; i < 16; ++i) {
        // The upper eight reuse the lower eight codes with the bold attribute: i = 1 gives "31m"
        // and "41m", i = 9 gives "1;31m" and "1;41m". The leading escape is left out here and
        // added by the profile.
        std::string bold = i < 8 ? "" : "1;";
        foregroundCodes.push_back(bold + std::to_string(30 + i % 8) + "m");
        backgroundCodes.push_back(bold + std::to_string(40 + i % 8) + "m");
        colors.push_back(LKColor::fromBytes(colors16[i].r, colors16[i].g, colors16[i].b));
    }
}

void LKTTYLoggerColorSetup::initializeColors256()
{
    if (!foregroundCodes.empty() || !backgroundCodes.empty() || !colors.empty())
        return;
    // Table index and terminal colour number differ by 16: index 0 becomes "38;5;16m" and index
    // 239 becomes "38;5;255m". Numbers 0 to 15 are not in the table, so they are never chosen.
    for (int i = 0; i < 240; ++i) {
        foregroundCodes.push_back("38;5;" + std::to_string(i + 16) + "m");
        backgroundCodes.push_back("48;5;" + std::to_string(i + 16) + "m");
        colors.push_back(LKColor::fromBytes(colors256[i].r, colors256[i].g, colors256[i].b));
    }
}

// Each output pointer may be null when the caller has no use for that component.
void LKGetRGBFromColor(float* red, float* green, float* blue, const LKColor& color)
{
    if (red)
        *red = color.red;
    if (green)
        *green = color.green;
    if (blue)
        *blue = color.blue;
}

// Compares straight-line distance in RGB space over the whole table. With the 16-colour table,
// pure red (1, 0, 0) lies about 0.35 from entry 1 and about 0.25 from entry 9, so 9 is returned
// and the code is "1;31m".
unsigned LKTTYLoggerColorSetup::codeIndexForColor(const LKColor& color) const
{
    float r, g, b;
    LKGetRGBFromColor(&r, &g, &b, color);
    // Two colours in 0..1 are at most about 1.73 apart, so 100 lies beyond any real distance and
    // the first entry always replaces it.
    double bestDistance = 100;
    unsigned bestIndex = 0;
    for (unsigned i = 0; i < colors.size(); ++i) {
        double dr = double(colors[i].red) - r, dg = double(colors[i].green) - g, db = double(colors[i].blue) - b;
        double distance = std::sqrt(dr * dr + dg * dg + db * db);
        // The strict comparison keeps the earlier entry on a tie.
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = i;
        }
    }
    return bestIndex;
}

// make_shared needs a public constructor; its Private parameter has a type that outside code
// cannot name, which steers callers to this function.
std::shared_ptr<LKTTYLoggerColorProfile> LKTTYLoggerColorProfile::make(std::optional<LKColor> foreground,
    std::optional<LKColor> background, int flag, int context, const LKTTYLoggerColorSetup& setup)
{
    return std::make_shared<LKTTYLoggerColorProfile>(Private {}, foreground, background, flag, context, setup);
}

LKTTYLoggerColorProfile::LKTTYLoggerColorProfile(Private, std::optional<LKColor> foreground,
    std::optional<LKColor> background, int flag, int context, const LKTTYLoggerColorSetup& setup)
    : _mask(flag), _context(context)
{
    // Components are expected in 0..1. The conversion cuts off the fraction instead of rounding,
    // so 0.5 gives 127.5 and is stored as 127.
    auto bytes = [](const LKColor& color, uint8_t& r, uint8_t& g, uint8_t& b) {
        float fr, fg, fb;
        LKGetRGBFromColor(&fr, &fg, &fb, color);
        r = uint8_t(fr * 255);
        g = uint8_t(fg * 255);
        b = uint8_t(fb * 255);
    };
    const std::string escape = "\033[";
    char code[24];
    if (foreground) {
        bytes(*foreground, _fg_r, _fg_g, _fg_b);
        if (setup.isaColorTTY) {
            _fgCodeIndex = setup.codeIndexForColor(*foreground);
            // With an empty table the index is 0 and the size is 0, so the test fails and the code
            // stays empty instead of reading past the end.
            if (_fgCodeIndex < setup.foregroundCodes.size()) {
                _fgCodeRaw = setup.foregroundCodes[_fgCodeIndex];
                _fgCode = escape + *_fgCodeRaw;
            }
        } else if (setup.isaRGBConsole) {
            // The longest result, with 255 for each component, is 16 characters and fits the
            // buffer with its terminator. snprintf returns the length it wanted to write, hence
            // the limit on the next line before that many characters are copied.
            int length = std::snprintf(code, sizeof code, "%sfg%u,%u,%u;", escape.c_str(), _fg_r, _fg_g, _fg_b);
            _fgCode.assign(code, size_t(std::min(length, int(sizeof code) - 1)));
        }
    }
    // The background is handled independently of the foreground; a colour that is not given leaves
    // its bytes at 0 and its code empty.
    if (background) {
        bytes(*background, _bg_r, _bg_g, _bg_b);
        if (setup.isaColorTTY) {
            _bgCodeIndex = setup.codeIndexForColor(*background);
            if (_bgCodeIndex < setup.backgroundCodes.size()) {
                _bgCodeRaw = setup.backgroundCodes[_bgCodeIndex];
                _bgCode = escape + *_bgCodeRaw;
            }
        } else if (setup.isaRGBConsole) {
            int length = std::snprintf(code, sizeof code, "%sbg%u,%u,%u;", escape.c_str(), _bg_r, _bg_g, _bg_b);
            _bgCode.assign(code, size_t(std::min(length, int(sizeof code) - 1)));
        }
    }
    // The reset code depends only on the setup, so a profile without colours has one too. With
    // neither dialect it stays empty, as do both colour codes.
    if (setup.isaColorTTY)
        _resetCode = "\033[0m";
    else if (setup.isaRGBConsole)
        _resetCode = "\033[;";
}

// Prints the raw codes without their escape character, so that showing the description does not
// change the console's colours. They read "(null)" when no table code was chosen, which includes
// every profile made for an RGB console.
std::string LKTTYLoggerColorProfile::description() const
{
    char text[256];
    std::snprintf(text, sizeof text,
        "<LKTTYLoggerColorProfile: %p mask:%i ctxt:%i fg:%u,%u,%u bg:%u,%u,%u fgCode:%s bgCode:%s>",
        static_cast<const void*>(this), _mask, _context, _fg_r, _fg_g, _fg_b, _bg_r, _bg_g, _bg_b,
        _fgCodeRaw ? _fgCodeRaw->c_str() : "(null)", _bgCodeRaw ? _bgCodeRaw->c_str() : "(null)");
    return text;
}
