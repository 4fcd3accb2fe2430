#include "Libraries/URLLoading/ULURLResponseSerialization.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Net/NSURLError.h"
#include "Tests/Support/ThreadClock.h"

#include <chrono>
#include <cstdio>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

NSHTTPURLResponse response(long status, const std::string& type)
{
    std::vector<std::pair<std::string, std::string>> headers;
    if (!type.empty())
        headers.emplace_back("Content-Type", type);
    return NSHTTPURLResponse("http://h.test/r", status, headers);
}

Data png(size_t w, size_t h)
{
    std::vector<uint8_t> px(w * h * 4, 200);
    return UIImagePNGRepresentation(UIImage::imageWithCGImage(CGImage::makeWithRGBA(w, h, px.data(), false))).value();
}

Data cmykJPEG(int w, int h)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(w) * 4, 100);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Data out(buffer, size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

Data animatedGIF(int w, int h, int frames)
{
    Data out;
    auto write = [](GifFileType* gif, const GifByteType* bytes, int n) {
        static_cast<Data*>(gif->UserData)->append(bytes, size_t(n));
        return n;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write, &error);
    GifColorType colours[2] = { { 255, 0, 0 }, { 0, 0, 255 } };
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 1, 0, map);
    for (int f = 0; f < frames; ++f) {
        GraphicsControlBlock gcb { 0, false, 10, -1 };
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        std::vector<GifPixelType> line(size_t(w * h), GifPixelType(f % 2));
        EGifPutLine(gif, line.data(), int(line.size()));
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

TEST(ULResponseSerialization, JSONMatrix)
{
    struct Case {
        long status;
        std::string type;
        std::string body;
        bool object;
        long code; // 0: no error
        long underlying;
        std::string description;
    };
    const Case cases[] = {
        { 200, "application/json", R"({"a":1})", true, 0, 0, "" },
        { 404, "application/json", R"({"a":1})", true, NSURLErrorBadServerResponse, 0, "Request failed: not found (404)" },
        { 200, "text/html", "<p>", false, NSURLErrorCannotDecodeContentData, 0, "Request failed: unacceptable content-type: text/html" },
        { 200, "text/html", "", false, 0, 0, "" },
        { 500, "text/html", "<p>", false, NSURLErrorBadServerResponse, NSURLErrorCannotDecodeContentData, "Request failed: internal server error (500)" },
        { 200, "application/json", " ", false, 0, 0, "" },
        { 200, "application/json", "", false, 0, 0, "" },
        { 200, "application/json", "{oops", false, 3840, 0, "" },
        { 204, "text/json", "", false, 0, 0, "" },
    };
    auto serializer = ULJSONResponseSerializer::serializer();
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.type + " [" + c.body + "]");
        std::optional<Error> error;
        auto object = serializer->responseObjectForResponse(response(c.status, c.type), Data::fromString(c.body), error);
        EXPECT_EQ(!object.isNil(), c.object);
        if (c.object) {
            EXPECT_EQ(object.value["a"].intValue(), 1);
        }
        if (c.code == 0) {
            EXPECT_FALSE(error);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
        if (!c.description.empty()) {
            EXPECT_EQ(error->localizedDescription(), c.description);
        }
        if (c.underlying) {
            EXPECT_EQ(error->userInfo[NSUnderlyingErrorKey]["code"].intValue(), c.underlying);
        }
        if (c.code == NSURLErrorBadServerResponse) {
            EXPECT_EQ(error->userInfo[ULNetworkingOperationFailingURLResponseErrorKey]["statusCode"].intValue(), c.status);
        }
    }
}

TEST(ULResponseSerialization, JSONInUTF16AndPropertyListsAndXML)
{
    std::string text = R"({"k":"v"})", utf16;
    for (char c : text)
        utf16 += std::string { c, '\0' };
    std::optional<Error> error;
    auto json = ULJSONResponseSerializer::serializer()->responseObjectForResponse(response(200, "application/json; charset=utf-16le"), Data::fromString(utf16), error);
    EXPECT_FALSE(error);
    EXPECT_EQ(json.value["k"].stringValue(), "v");

    auto plist = ULPropertyListResponseSerializer::serializer()->responseObjectForResponse(response(200, "application/x-plist"),
        Data::fromString("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>7</integer></array></plist>"), error);
    EXPECT_EQ(plist.value[size_t(0)].intValue(), 7);

    auto xml = ULXMLParserResponseSerializer::serializer()->responseObjectForResponse(response(200, "text/xml"), Data::fromString("<r a=\"1\"><i>x</i></r>"), error);
    auto parser = xml.objectAs<ULXMLParser>();
    ASSERT_TRUE(parser);
    auto tree = parser->parse();
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(tree.value()["attributes"]["a"].stringValue(), "1");
    EXPECT_EQ(tree.value()["children"][size_t(0)]["text"].stringValue(), "x");
}

// A JSON body that is not text in its charset fails with -1016 (the reason beneath, a validation
// error below it), never answers nothing with no error: the caller's success would get nil.
TEST(ULResponseSerialization, AJSONBodyThatDoesNotDecodeInItsCharsetFails)
{
    const std::string utf16WithMark("\xFF\xFE{\0\"\0k\0\"\0:\0\"\0\xE9\0\"\0}\0", 20);
    const std::string utf16WithoutMark(utf16WithMark.substr(2));
    struct Case {
        long status;
        std::string type;
        std::string body;
        std::string charset;
        long underlying;
    };
    const Case cases[] = {
        { 200, "application/json", "{\"a\":\"\xFF\"}", "utf-8", 0 },
        { 200, "application/json", utf16WithMark, "utf-8", 0 },
        { 200, "text/json", utf16WithoutMark, "utf-8", 0 },
        { 200, "application/json; charset=utf-16le", utf16WithoutMark.substr(1), "utf-16le", 0 },
        { 200, "application/json; charset=us-ascii", "[\"caf\xC3\xA9\"]", "us-ascii", 0 },
        { 404, "application/json", "[\"\xC3\x28\"]", "utf-8", NSURLErrorBadServerResponse },
    };
    auto serializer = ULJSONResponseSerializer::serializer();
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.type);
        std::optional<Error> error;
        auto object = serializer->responseObjectForResponse(
            response(c.status, c.type), Data::fromString(c.body), error);
        EXPECT_TRUE(object.isNil());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, ULNetworkingErrorDomain);
        EXPECT_EQ(error->code, NSURLErrorCannotDecodeContentData);
        EXPECT_EQ(error->localizedDescription(), "Data failed decoding as a " + c.charset + " string");
        EXPECT_NE(error->userInfo[NSLocalizedFailureReasonErrorKey].stringValue().find(c.charset + " text"),
            std::string::npos);
        EXPECT_EQ(error->userInfo[NSUnderlyingErrorKey]["code"].intValue(), c.underlying);
    }
    // The same text in a charset that holds it reads.
    std::optional<Error> error;
    auto read = serializer->responseObjectForResponse(
        response(200, "application/json; charset=utf-16"), Data::fromString(utf16WithMark), error);
    EXPECT_FALSE(error);
    EXPECT_EQ(read.value["k"].stringValue(), "é");
}

Result<Value> readXML(const std::string& text)
{
    std::optional<Error> error;
    auto object = ULXMLParserResponseSerializer::serializer()->responseObjectForResponse(
        response(200, "application/xml"), Data::fromString(text), error);
    EXPECT_FALSE(error);
    auto parser = object.objectAs<ULXMLParser>();
    if (!parser)
        return Error::make("test", 1, "no parser");
    return parser->parse();
}

// An internal entity gives its replacement text (and the elements in it) where it is referenced;
// an external one is never loaded.
TEST(ULResponseSerialization, XMLInternalEntitiesGiveTheirReplacementText)
{
    struct Case {
        std::string document;
        std::string text;
        std::string attribute; // of "k" on the root
        std::string child; // the first child's name and text
    };
    const Case cases[] = {
        { "<!DOCTYPE r [<!ENTITY e \"expanded\">]><r>a&e;b</r>", "aexpandedb", "", "" },
        { "<!DOCTYPE r [<!ENTITY e \"x<b>y</b>z\">]><r>a&e;c</r>", "axzc", "", "b:y" },
        { "<!DOCTYPE r [<!ENTITY a \"1&b;3\"><!ENTITY b \"2\">]><r>&a;&a;</r>", "123123", "", "" },
        { "<!DOCTYPE r [<!ENTITY e \"v\">]><r k=\"x&e;y\">&e;</r>", "v", "xvy", "" },
        { "<!DOCTYPE r [<!ENTITY e \"&#233;&amp;\">]><r><i>&e;&lt;</i></r>", "", "", "i:é&<" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.document);
        auto tree = readXML(c.document);
        ASSERT_TRUE(tree.ok()) << tree.error().description();
        EXPECT_EQ(tree.value()["text"].stringValue(), c.text);
        EXPECT_EQ(tree.value()["attributes"]["k"].stringValue(), c.attribute);
        const Value& first = tree.value()["children"][size_t(0)];
        EXPECT_EQ(first.isMissing() ? "" : first["name"].stringValue() + ":" + first["text"].stringValue(),
            c.child);
    }

    std::string secret = "/tmp/ULXMLEntity-" + std::to_string(::getpid());
    {
        std::FILE* file = std::fopen(secret.c_str(), "w");
        ASSERT_TRUE(file);
        std::fputs("SECRET", file);
        std::fclose(file);
    }
    auto external = readXML("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>a&x;b</r>");
    std::remove(secret.c_str());
    ASSERT_TRUE(external.ok()) << external.error().description();
    EXPECT_EQ(external.value()["text"].stringValue(), "ab");

    // References that multiply: refused (or bounded), never grown without end.
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int k = 0; k < 10; ++k)
                refs += "&l" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    auto bomb = readXML(laughs + "]><r>&l9;</r>");
    EXPECT_TRUE(!bomb.ok() || bomb.value()["text"].stringValue().size() < (size_t(2) << 20));
    auto inAttribute = readXML(laughs + "]><r k=\"&l9;\"/>");
    EXPECT_TRUE(
        !inAttribute.ok() || inAttribute.value()["attributes"]["k"].stringValue().size() < (size_t(2) << 20));
}

// An attribute's value is normalised as XML 1.0 says for an attribute of no declared type: white
// space that an entity brings becomes a space; a character reference written in the value stays.
TEST(ULResponseSerialization, XMLAttributeValuesAreNormalised)
{
    struct Case {
        std::string document;
        std::string value; // of "c" on the root
    };
    const Case cases[] = {
        { "<!DOCTYPE r [<!ENTITY e \"p&#10;q\tr\">]><r c=\"&e;\"/>", "p q r" },
        { "<!DOCTYPE r [<!ENTITY e \"p&#13;&#9;q\">]><r c=\"[&e;]\"/>", "[p  q]" },
        { "<!DOCTYPE r [<!ENTITY i \"a\nb\"><!ENTITY o \"&i;&#32;&amp;\">]><r c=\"&o;\"/>", "a b &" },
        { "<r c=\"a&#10;b&#9;c&#13;d\"/>", "a\nb\tc\rd" },
        { "<r c=\"a\nb\tc\r\nd\"/>", "a b c d" },
        { "<!DOCTYPE r [<!ENTITY e \"&#233;&lt;\">]><r c=\"&e;&#10;\"/>", "é<\n" },
    };
    for (const auto& c : cases) {
        auto tree = readXML(c.document);
        ASSERT_TRUE(tree.ok()) << c.document << ": " << tree.error().description();
        EXPECT_EQ(tree.value()["attributes"]["c"].stringValue(), c.value) << c.document;
    }
}

// Entities that multiply, in text or in an attribute, are refused at once with 3840: neither the
// time nor the memory they take grows with what they would expand to.
TEST(ULResponseSerialization, XMLEntityBombsAreRefusedWithinBounds)
{
    std::string big(50000, 'x');
    std::string refs;
    for (int i = 0; i < 2000; ++i)
        refs += "&e;";
    std::string declaration = "<!DOCTYPE r [<!ENTITY e \"" + big + "\">]>";
    const std::string documents[] = {
        declaration + "<r a=\"" + refs + "\"/>",
        declaration + "<r>" + refs + "</r>",
        declaration + "<r><i a=\"" + refs + "\"/><i a=\"" + refs + "\"/></r>",
    };
    for (const auto& document : documents) {
        rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        double start = threadProcessorSeconds();
        auto tree = readXML(document);
        double seconds = threadProcessorSeconds() - start;
        rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        std::string which = document.substr(declaration.size(), 12);
        ASSERT_FALSE(tree.ok()) << which;
        EXPECT_EQ(tree.error().code, 3840) << which;
        // A machine under load is slow, but not a thousand times: the expansion would take minutes.
        EXPECT_LT(seconds, 10.0) << which;
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << which << " (kB)";
    }
}

TEST(ULResponseSerialization, CopiesCarryTheClassDefaults)
{
    auto json = ULJSONResponseSerializer::serializerWithReadingOptions(4);
    json->setAcceptableContentTypes(std::set<std::string> { "text/plain" });
    auto copy = std::dynamic_pointer_cast<ULJSONResponseSerializer>(json->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->readingOptions(), 4u);
    EXPECT_EQ(copy->acceptableContentTypes()->count("application/json"), 1u);
    auto base = ULHTTPResponseSerializer::serializer();
    base->setAcceptableStatusCodes(std::nullopt);
    EXPECT_FALSE(base->copy()->acceptableStatusCodes());
}

TEST(ULResponseSerialization, ImagesAreInflatedOnlyWithinTheLimits)
{
    auto serializer = ULImageResponseSerializer::serializer();
    std::optional<Error> error;
    struct Case {
        std::string type;
        Data data;
        size_t width;
        bool animated;
    };
    const Case cases[] = {
        { "image/png", png(1000, 1000), 1000, false },
        { "image/png", png(2000, 1000), 2000, false },
        { "image/jpeg", cmykJPEG(40, 30), 40, false },
        { "image/gif", animatedGIF(20, 10, 3), 20, false }, // the plain image: its first frame
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.width));
        unsigned long before = ULImageResponseSerializer::decodeCount();
        auto object = serializer->responseObjectForResponse(response(200, c.type), c.data, error);
        // Each picture is decoded once, whatever path it takes.
        EXPECT_EQ(ULImageResponseSerializer::decodeCount() - before, 1u);
        auto image = object.objectAs<UIImage>();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->scale(), serializer->imageScale());
        EXPECT_EQ(!image->images().empty(), c.animated);
        if (!c.animated) {
            EXPECT_EQ(image->CGImage()->width(), c.width);
        }
    }
}

TEST(ULResponseSerialization, CompoundTakesTheFirstThatGivesAnObject)
{
    auto compound = ULCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
        { ULJSONResponseSerializer::serializer(), ULImageResponseSerializer::serializer() });
    std::optional<Error> error;
    auto image = compound->responseObjectForResponse(response(200, "image/png"), png(4, 4), error);
    EXPECT_TRUE(image.objectAs<UIImage>());
    error.reset();
    auto json = compound->responseObjectForResponse(response(200, "application/json"), Data::fromString(R"({"a":2})"), error);
    EXPECT_EQ(json.value["a"].intValue(), 2);
    EXPECT_FALSE(error);
}

} // namespace
