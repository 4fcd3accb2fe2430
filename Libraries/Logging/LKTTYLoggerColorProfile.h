// LKTTYLoggerColorProfile: one colour rule of the console logger (for a flag mask and context, or
// for a tag), with its escape codes computed once when it is made. Immutable.
// LKTTYLoggerColorSetup: the escape dialect the environment asks for, fixed once per process:
// an ANSI colour terminal (16 or 256 colours, from "TERM") or an RGB console ("ConsoleColors").
#pragma once

#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A colour as red, green and blue in 0..1: all the console logger needs of one.
struct LKColor {
    float red { 0 };
    float green { 0 };
    float blue { 0 };
    static LKColor fromBytes(int r, int g, int b) { return { r / 255.0f, g / 255.0f, b / 255.0f }; }
};

struct LKTTYLoggerColorSetup {
    bool isaColorTTY { false };
    bool isaRGBConsole { false };
    std::vector<std::string> foregroundCodes;
    std::vector<std::string> backgroundCodes;
    std::vector<LKColor> colors;

    // What the values of "TERM" and "ConsoleColors" (null when unset) ask for.
    static LKTTYLoggerColorSetup forEnvironment(const char* term, const char* consoleColors);
    // Read from the environment once per process.
    static const LKTTYLoggerColorSetup& process();

    // Fill the tables, only while all three are empty.
    void initializeColors16();
    void initializeColors256();
    // The index of the nearest table colour (the first of equally near ones); 0 for no table.
    unsigned codeIndexForColor(const LKColor& color) const;
};

void LKGetRGBFromColor(float* red, float* green, float* blue, const LKColor& color);

class LKTTYLoggerColorProfile final : public Object {
    struct Private { };

public:
    static std::shared_ptr<LKTTYLoggerColorProfile> make(std::optional<LKColor> foreground,
        std::optional<LKColor> background, int flag, int context,
        const LKTTYLoggerColorSetup& setup = LKTTYLoggerColorSetup::process());
    LKTTYLoggerColorProfile(Private, std::optional<LKColor> foreground, std::optional<LKColor> background, int flag,
        int context, const LKTTYLoggerColorSetup& setup);

    std::string description() const override;

    int mask() const { return _mask; }
    int context() const { return _context; }
    const std::string& fgCode() const { return _fgCode; }
    const std::string& bgCode() const { return _bgCode; }
    const std::string& resetCode() const { return _resetCode; }
    unsigned fgCodeIndex() const { return _fgCodeIndex; }
    unsigned bgCodeIndex() const { return _bgCodeIndex; }

private:
    int _mask { 0 };
    int _context { 0 };
    uint8_t _fg_r { 0 }, _fg_g { 0 }, _fg_b { 0 };
    uint8_t _bg_r { 0 }, _bg_g { 0 }, _bg_b { 0 };
    unsigned _fgCodeIndex { 0 };
    std::optional<std::string> _fgCodeRaw;
    unsigned _bgCodeIndex { 0 };
    std::optional<std::string> _bgCodeRaw;
    std::string _fgCode;
    std::string _bgCode;
    std::string _resetCode;
};
