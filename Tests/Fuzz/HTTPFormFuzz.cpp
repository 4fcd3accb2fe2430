// Multipart form bodies round trip: the input, cut at 0x00 bytes into key, value, key, file
// name, data..., becomes values and data blocks of a form request; the strict reader must get
// every part back with its name (quotes and line breaks escaped), file name and bytes, whatever
// the parts hold (the boundary included).
#include "Libraries/HTTPRequest/HRFormDataRequest.h"
#include "Libraries/HTTPRequest/HRPostBodyParts.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Tests/Support/MultipartParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// Replaces only the quote, CR and LF; a percent sign stays as it is, so a name holding a literal
// %22 and one holding a quote come out alike.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '"' ? "%22" : c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
    return out;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Starting with one empty piece keeps back() valid, and two zeros in a row give an empty
    // piece. Splitting stops once the sixteenth piece is added, so that one stays empty and the
    // remaining input is ignored.
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size && pieces.size() < 16; ++i) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back().push_back(static_cast<char>(data[i]));
    }
    auto request = HRFormDataRequest::requestWithURL(NSURL::URLWithString("http://127.0.0.1/form"));
    request->setPostFormat(HRMultipartFormDataPostFormat);
    struct Expected {
        std::string name;
        std::optional<std::string> fileName;
        std::string data;
    };
    std::vector<Expected> values, files;
    // Pairs alternate: pieces 0 and 1 make a value, 2 and 3 a file, 4 and 5 a value again. An
    // unpaired last piece is dropped.
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
        if ((i / 2) % 2 == 0) {
            // The value goes first, then the key.
            request->addPostValue(pieces[i + 1], pieces[i]);
            values.push_back({ escaped(pieces[i]), std::nullopt, pieces[i + 1] });
        } else {
            // All files share one field name, so repeated names must survive as separate parts.
            request->addData(Data::fromString(pieces[i + 1]), pieces[i], "application/octet-stream", "part");
            files.push_back({ "part", escaped(pieces[i]), pieces[i + 1] });
        }
    }
    if (values.empty() && files.empty())
        return 0;
    request->buildPostBody();
    std::string body;
    if (auto parts = request->postBodyParts()) {
        auto stream = HRPostBodyParts::stream(parts);
        stream->open();
        uint8_t buffer[4096];
        // Zero and negative results both end the loop, so a failed read shows up only as a short
        // body in the checks below.
        for (long n; (n = stream->read(buffer, sizeof buffer)) > 0;)
            body.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    } else if (request->shouldStreamPostDataFromDisk()) {
        auto bytes = NSFileManager::defaultManager()->contentsAtPath(request->postBodyFilePath());
        body = bytes.ok() ? bytes->toString() : "";
    } else if (request->postBody()) {
        body = request->postBody()->toString();
    }
    auto parts = Multipart::parse(body, Multipart::boundaryOf(request->requestHeaders().at("Content-Type")));
    // Values are expected ahead of files, whatever order they were added in: value, file, value is
    // compared as value, value, file.
    values.insert(values.end(), files.begin(), files.end());
    if (!parts || parts->size() != values.size())
        std::abort();
    // A missing file name and an empty one are unequal here.
    for (size_t i = 0; i < values.size(); ++i)
        if ((*parts)[i].name != values[i].name || (*parts)[i].fileName != values[i].fileName || (*parts)[i].data != values[i].data)
            std::abort();
    return 0;
}
