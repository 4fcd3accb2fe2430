// The text a browser shows of an HTML page, for the web view's headless layout: the page is read
// as a browser's tokenizer reads it (character references by the HTML rules, every named one,
// "&#128;" to "&#159;" as the Windows-1252 characters pasted text means, comments as the HTML rules
// end them, "<!-->" included; script, style, title and other raw text hidden), with the open
// elements as far as they decide where lines end (implied and stray end tags as the HTML rules
// take them). Depth is bounded, not the text: elements past 512 deep are read as part of the
// 512th, so text nested to any depth is shown, and the reading takes time linear in the page's
// bytes (at most 512 open elements looked at a tag). Block elements start and end lines; runs of
// white space collapse to one space; bytes that are no UTF-8 read as U+FFFD. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string HTMLVisibleText(std::string_view html);

// The named character references, sorted by name (bytes); a name keeps its final ";" where the
// HTML table has one.
struct HTMLNamedReference {
    const char* name;
    const char* text;
};
extern const HTMLNamedReference kHTMLNamedReferences[];
extern const size_t kHTMLNamedReferenceCount;
