// Web-page archiving without the network: the input, cut at its first 0x00 byte, is an HTML page
// and a style sheet. Every reference collected from the page gets made-up bytes; the rewritten
// page must read again and, in the data: mode, name none of those references any more (each was
// replaced inline).
// Every url() of the style sheet gets a made-up replacement; scanning the result must find the
// replacements and none of the originals.
#include "Libraries/HTTPRequest/Classes/HRWebPageRequest/HRWebPageRequest.h"

#include <libxml/HTMLparser.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {
bool isMadeUp(const std::string& text) { return text.rfind("data:fuzz/", 0) == 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    std::string html = input.substr(0, cut);
    std::string css = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    auto base = NSURL::URLWithString("http://fuzz.test/dir/page.html");

    auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // Writing a page out may mend what it read (bytes that are not text go), which can make new
    // references; the replacement check runs on the page as written once, when it writes back
    // unchanged.
    auto plain = HRWebPageRequest::rewriteHTMLForTesting(html, *base, 0, none, nullptr);
    std::optional<std::string> written;
    if (plain)
        written = HRWebPageRequest::rewriteHTMLForTesting(*plain, *base, 0, none, nullptr);
    bool stable = plain && written && *plain == *written;
    for (int mode : { 1, 2 }) {
        std::set<std::string> given;
        const std::string& page = mode == 1 && stable ? *plain : html;
        auto out = HRWebPageRequest::rewriteHTMLForTesting(page, *base, mode,
            [&](const std::string& reference) -> std::optional<std::string> {
                given.insert(reference);
                return "made-up bytes for " + reference;
            },
            nullptr);
        if (!out)
            continue;
        if (!out->empty()) {
            htmlDocPtr again = htmlReadMemory(out->data(), static_cast<int>(out->size()), "", "UTF-8",
                HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
            if (!again)
                std::abort();
            xmlFreeDoc(again);
        }
        if (mode == 1 && stable) {
            std::vector<std::string> left;
            (void)HRWebPageRequest::rewriteHTMLForTesting(*out, *base, 0, none, &left);
            for (const auto& reference : left)
                if (given.contains(reference))
                    std::abort();
        }
    }

    auto references = HRWebPageRequest::CSSURLsFromString(css);
    int next = 0;
    std::set<std::string> originals;
    auto rewritten = HRWebPageRequest::CSSStringReplacingURLs(css, [&](const std::string& reference) -> std::optional<std::string> {
        if (isMadeUp(reference))
            return std::nullopt;
        originals.insert(reference);
        return "data:fuzz/" + std::to_string(next++);
    });
    auto after = HRWebPageRequest::CSSURLsFromString(rewritten);
    if (after.size() != references.size())
        std::abort();
    for (size_t i = 0; i < after.size(); ++i)
        if (!isMadeUp(after[i]) && after[i] != references[i])
            std::abort();
    for (const auto& reference : after)
        if (!isMadeUp(reference) && originals.contains(reference))
            std::abort();
    return 0;
}
