// Cloud Files listings and S3 replies whose entities repeat a long text: the XML parser refuses
// them at once, so no listing or error message grows with the expansion.
#include "Libraries/HTTPRequest/HRCloudFilesRequest.h"
#include "Libraries/HTTPRequest/HRS3Request.h"

#include <gtest/gtest.h>

namespace {

class ExpandingListing : public HRCloudFilesObjectRequest {
public:
    ExpandingListing() : HRCloudFilesObjectRequest(Private {}, NSURL::URLWithString("https://127.0.0.1:1/v1/a/c?format=xml")) { }
};

class ExpandingS3Reply : public HRS3Request {
public:
    ExpandingS3Reply() : HRS3Request(Private {}, NSURL::URLWithString("https://127.0.0.1:1/bucket")) { }
};

// One entity of 50,000 bytes referred to 400 times where a name or a message stands.
std::string expanding(const std::string& open, const std::string& close)
{
    std::string refs;
    for (int i = 0; i < 400; ++i)
        refs += "&e;";
    return "<!DOCTYPE r [<!ENTITY e \"" + std::string(50000, 'x') + "\">]>" + open + refs + close;
}

bool parse(const std::string& xml, const std::shared_ptr<NSXMLParserDelegate>& delegate)
{
    auto parser = NSXMLParser::make(Data::fromString(xml));
    parser->setDelegate(delegate);
    return parser->parse();
}

TEST(HRExpandingReplies, ListingsAndRepliesOfExpandingEntitiesAreRefused)
{
    constexpr size_t kLongest = size_t(8) << 20; // the parser's budget for these documents, about 6 MiB
    auto containers = std::make_shared<HRCloudFilesContainerXMLParserDelegate>();
    EXPECT_FALSE(parse(expanding("<account><container><name>", "</name><count>1</count></container></account>"), containers));
    for (const auto& container : containers->containerObjects)
        EXPECT_LT(container.name.size(), kLongest);

    auto objects = std::make_shared<ExpandingListing>();
    EXPECT_FALSE(parse(expanding("<container><object><name>", "</name></object></container>"), objects));
    for (const auto& object : objects->objects())
        EXPECT_LT(object.name.size(), kLongest);

    auto reply = std::make_shared<ExpandingS3Reply>();
    EXPECT_FALSE(parse(expanding("<Error><Code>NoSuchKey</Code><Message>", "</Message></Error>"), reply));
    ASSERT_TRUE(reply->error());
    EXPECT_LT(reply->error()->description().size(), kLongest);
}

} // namespace
