/*
 * Expands a printf-style format against a list of typed arguments. LKFormatWithArguments walks the
 * format once, copying plain characters and cutting out each conversion as a small spec. printOne
 * then adapts that spec to the type the argument holds and lets snprintf do the printing.
 * Arguments are taken strictly left to right.
 */
#include "Libraries/Logging/LKLogFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The held type is looked up in the variant, so a mismatch is converted or falls back to a default
// instead of misreading memory: 3.7 under "%d" prints 3, and a string there prints 0.
static std::string printOne(const std::string& spec, const LKFormatArgument& argument, char conversion)
{
    char buffer[512];
    int length = -1;
    std::string text;
    switch (conversion) {
    case 's':
    case '@': {
        if (auto* s = std::get_if<std::string>(&argument.value))
            text = *s;
        else if (auto* i = std::get_if<long long>(&argument.value))
            text = std::to_string(*i);
        else if (auto* u = std::get_if<unsigned long long>(&argument.value))
            text = std::to_string(*u);
        else if (auto* d = std::get_if<double>(&argument.value))
            text = std::to_string(*d);
        // Width and precision apply to texts as printf applies them to "%s".
        std::string textSpec = spec;
        // printf has no '@', so only the letter changes and the rest of the spec stays: "%.3@"
        // becomes "%.3s" and prints "abcdef" as "abc".
        textSpec.back() = 's';
        length = std::snprintf(buffer, sizeof buffer, textSpec.c_str(), text.c_str());
        // snprintf returns the length the whole text needs without its terminator, so 512 or more
        // means it was cut. The second pass allows one extra byte for the terminator, which resize
        // then drops.
        if (length >= 0 && size_t(length) >= sizeof buffer) {
            std::string big(size_t(length) + 1, '\0');
            std::snprintf(big.data(), big.size(), textSpec.c_str(), text.c_str());
            big.resize(size_t(length));
            return big;
        }
        break;
    }
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': {
        // Whatever length modifier the format names, the argument is printed at full width.
        std::string s;
        for (char c : spec)
            if (c != 'l' && c != 'h' && c != 'q' && c != 'z' && c != 'j' && c != 't')
                s += c;
        // The modifier must stand right before the conversion letter: "%05hd" is stripped to
        // "%05d" and becomes "%05lld". Since values are widened first, an int of -1 under "%x"
        // prints sixteen f digits.
        s.insert(s.size() - 1, "ll");
        long long value = 0;
        if (auto* i = std::get_if<long long>(&argument.value))
            value = *i;
        else if (auto* u = std::get_if<unsigned long long>(&argument.value))
            value = (long long)*u;
        else if (auto* d = std::get_if<double>(&argument.value))
            value = (long long)*d;
        if (conversion == 'c')
            length = std::snprintf(buffer, sizeof buffer, "%c", int(value));
        else
            length = std::snprintf(buffer, sizeof buffer, s.c_str(), value);
        break;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
        std::string s;
        // The value is passed as a double, so an 'L', which announces a long double, must not
        // reach snprintf.
        for (char c : spec)
            if (c != 'l' && c != 'L')
                s += c;
        double value = 0;
        if (auto* d = std::get_if<double>(&argument.value))
            value = *d;
        else if (auto* i = std::get_if<long long>(&argument.value))
            value = double(*i);
        else if (auto* u = std::get_if<unsigned long long>(&argument.value))
            value = double(*u);
        length = std::snprintf(buffer, sizeof buffer, s.c_str(), value);
        break;
    }
    case 'p': {
        const void* value = nullptr;
        if (auto* p = std::get_if<const void*>(&argument.value))
            value = *p;
        length = std::snprintf(buffer, sizeof buffer, "%p", value);
        break;
    }
    default:
        // An unknown letter gives its spec back as written, yet the caller has already used up the
        // argument.
        return spec;
    }
    if (length < 0)
        return {};
    // A long number such as "%600d" reports 600 but only 511 characters are in the buffer.
    return std::string(buffer, std::min(size_t(length), sizeof buffer - 1));
}

std::string LKFormatWithArguments(std::string_view format, const std::vector<LKFormatArgument>& arguments)
{
    std::string out;
    out.reserve(format.size() + 16 * arguments.size());
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0123456789.lhqzjtL", format[j]))
            ++j;
        // An unfinished conversion at the end is kept as text: "50%" stays "50%".
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        std::string spec(format.substr(i, j - i + 1));
        char conversion = format[j];
        // The loop's own increment then resumes just after the conversion letter.
        i = j;
        if (next >= arguments.size()) {
            // A conversion without an argument prints nothing rather than reading garbage.
            continue;
        }
        out += printOne(spec, arguments[next++], conversion);
    }
    return out;
}
