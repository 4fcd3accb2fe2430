// A strict multipart/form-data reader for tests: the body must open with the boundary line,
// every part must carry a form-data Content-Disposition with a quoted name, parts are separated
// by exactly CRLF "--" boundary CRLF, and the closing line ends the body with nothing after it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Multipart {

struct Part {
    std::string name;
    std::optional<std::string> fileName;
    std::optional<std::string> contentType;
    std::string data;
};

// The boundary parameter of a multipart Content-Type; empty when there is none.
inline std::string boundaryOf(const std::string& contentType)
{
    auto at = contentType.find("boundary=");
    if (at == std::string::npos)
        return {};
    auto end = contentType.find(';', at);
    return contentType.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
}

namespace detail {
    // name="value" inside a header line; quotes are not allowed inside the value.
    inline std::optional<std::string> quoted(const std::string& line, const std::string& parameter)
    {
        auto at = line.find("; " + parameter + "=\"");
        if (at == std::string::npos)
            return std::nullopt;
        at += parameter.size() + 4;
        auto end = line.find('"', at);
        if (end == std::string::npos)
            return std::nullopt;
        return line.substr(at, end - at);
    }
}

// The parts, or nullopt when the body breaks any rule.
inline std::optional<std::vector<Part>> parse(const std::string& body, const std::string& boundary)
{
    if (boundary.empty())
        return std::nullopt;
    std::string opening = "--" + boundary + "\r\n", delimiter = "\r\n--" + boundary;
    if (body.compare(0, opening.size(), opening) != 0)
        return std::nullopt;
    std::vector<Part> parts;
    size_t at = opening.size();
    for (;;) {
        auto headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            return std::nullopt;
        Part part;
        bool disposition = false;
        size_t line = at;
        while (line < headEnd) {
            auto lineEnd = body.find("\r\n", line);
            if (lineEnd == std::string::npos || lineEnd > headEnd)
                lineEnd = headEnd;
            std::string text = body.substr(line, lineEnd - line);
            if (text.rfind("Content-Disposition: form-data", 0) == 0) {
                auto name = detail::quoted(text, "name");
                if (!name || disposition)
                    return std::nullopt;
                disposition = true;
                part.name = *name;
                part.fileName = detail::quoted(text, "filename");
                // Nothing may follow the last quoted parameter.
                auto last = text.rfind('"');
                if (last + 1 != text.size())
                    return std::nullopt;
            } else if (text.rfind("Content-Type: ", 0) == 0) {
                part.contentType = text.substr(14);
            } else {
                return std::nullopt;
            }
            line = lineEnd + 2;
        }
        if (!disposition)
            return std::nullopt;
        size_t dataStart = headEnd + 4;
        auto end = body.find(delimiter, dataStart);
        if (end == std::string::npos)
            return std::nullopt;
        part.data = body.substr(dataStart, end - dataStart);
        parts.push_back(std::move(part));
        at = end + delimiter.size();
        if (body.compare(at, 4, "--\r\n") == 0)
            return at + 4 == body.size() ? std::optional(parts) : std::nullopt;
        if (body.compare(at, 2, "\r\n") != 0)
            return std::nullopt;
        at += 2;
    }
}

} // namespace Multipart
