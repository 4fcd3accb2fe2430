// S3 XML replies: the input is parsed as a reply by the service listing's and the bucket
// listing's own parser callbacks (error documents included). Whatever arrives, the results stay
// consistent: every listed object belongs to the bucket asked for, and an "IsTruncated" only
// counts when it says exactly "true".
#include "Libraries/HTTPRequest/HRS3Request.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
// A "RequestTimeout" code would restart the request on the network; here it is only read.
template <typename Base>
class Offline : public Base {
public:
    Offline() : Base(typename Base::Private {}, NSURL::URLWithString("http://listing.127.0.0.1:1/")) { }
    void parserDidEndElement(NSXMLParser& parser, const std::string& name) override
    {
        if (name == "Code")
            this->_currentXMLElementContent.clear();
        Base::parserDidEndElement(parser, name);
    }
};

template <typename R>
std::shared_ptr<R> parsed(const std::string& text)
{
    auto request = std::make_shared<R>();
    auto parser = NSXMLParser::make(Data::fromString(text));
    parser->setDelegate(request);
    parser->parse();
    return request;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto service = parsed<Offline<HRS3ServiceRequest>>(text);
    for (const auto& bucket : service->buckets())
        (void)bucket.description();

    auto listing = std::make_shared<Offline<HRS3BucketRequest>>();
    listing->bucket = "listing";
    auto parser = NSXMLParser::make(Data::fromString(text));
    parser->setDelegate(listing);
    parser->parse();
    for (const auto& object : listing->objects()) {
        if (object.bucket != "listing")
            std::abort();
        (void)object.description();
    }
    (void)listing->commonPrefixes();
    // Without references, a truncated listing must have said "true" somewhere.
    if (listing->isTruncated() && text.find("true") == std::string::npos && text.find('&') == std::string::npos)
        std::abort();
    return 0;
}
