// Cloud Files listings: the input is read as a container listing (account or CDN) and as an
// object listing by their own parser callbacks. Whatever arrives, each listing holds at most one
// record per element that opened one (unless entities of the document's own make elements, or its
// encoding spells names in other bytes), invalid bytes included.
#include "Libraries/HTTPRequest/HRCloudFilesRequest.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Whether the document is read in an encoding that keeps ASCII bytes as they are (UTF-8 under any
// of its spellings, ASCII, the ISO-8859 family), so that element names can be counted in the bytes
// sent. A byte such an encoding cannot hold fails the parse, with no event after it. UTF-16 or
// UTF-32 (a byte-order mark, or a NUL among the first bytes) and other declared encodings may
// spell "<object" in other bytes.
bool keepsASCII(const std::string& text)
{
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")
        || text.substr(0, 4).find('\0') != std::string::npos || text.starts_with("\x4C\x6F\xA7\x94"))
        return false;
    size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (text.compare(start, 5, "<?xml") != 0)
        return true;
    std::string declaration = text.substr(start, text.find("?>", start) - start);
    size_t at = declaration.find("encoding");
    if (at == std::string::npos)
        return true;
    size_t quote = declaration.find_first_of("\"'", at);
    if (quote == std::string::npos)
        return true; // not well-formed: refused before any element
    std::string name = declaration.substr(quote + 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* kept :
        { "utf-8", "utf8", "utf_8", "us-ascii", "ascii", "iso-8859-", "iso8859", "latin" })
        if (name.starts_with(kept))
            return true;
    return false;
}

class Listing : public HRCloudFilesObjectRequest {
public:
    Listing() : HRCloudFilesObjectRequest(Private {}, NSURL::URLWithString("https://127.0.0.1:1/v1/a/c?format=xml")) { }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto containers = std::make_shared<HRCloudFilesContainerXMLParserDelegate>();
    auto parser = NSXMLParser::make(Data::fromString(text));
    parser->setDelegate(containers);
    parser->parse();
    bool entities = text.find("<!ENTITY") != std::string::npos || !keepsASCII(text);
    if (!entities && containers->containerObjects.size() > occurrences(text, "<container"))
        std::abort();

    auto objects = std::make_shared<Listing>();
    auto objectParser = NSXMLParser::make(Data::fromString(text));
    objectParser->setDelegate(objects);
    objectParser->parse();
    auto listed = objects->objects();
    if (!entities && listed.size() > occurrences(text, "<object"))
        std::abort();
    return 0;
}
