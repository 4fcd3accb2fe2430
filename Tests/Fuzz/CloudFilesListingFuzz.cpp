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
    bool entities = text.find("<!ENTITY") != std::string::npos;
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
