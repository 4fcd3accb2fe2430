// Cloud Files listings: the input is read as a container listing (account or CDN) and as an
// object listing by their own parser callbacks. Whatever arrives, each listing holds at most one
// record per element that opened one (unless entities of the document's own make elements).
#include "Libraries/HTTPRequest/HRCloudFilesRequest.h"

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

bool validUTF8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        if (extra == 4 || i + extra >= text.size() + (extra ? 0 : 1))
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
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
    // The XML library reads a byte its declared encoding cannot hold by decoding on in another
    // encoding, without an error, so the names it reports need not stand in the bytes as sent:
    // the counts below hold for text that is UTF-8 throughout.
    bool entities = text.find("<!ENTITY") != std::string::npos || !validUTF8(text);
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
