/*
 * Turns the body of an HTTP reply into a value, an XML parser or a picture, and reports failures
 * through the error argument. The single-format serializers call validateResponse() first and give
 * up when its error chain holds NSURLErrorCannotDecodeContentData; a bad status alone does not
 * stop them, so the body of an error reply can reach the caller beside its error. The compound
 * serializer tries its members in order and falls back on the raw data of the base class. Response
 * handling only reads a serializer's settings, and the one piece of state shared between
 * serializers is the atomic decode counter. The coder methods at the end write and read those
 * settings under matching keys.
 */
#include "Libraries/URLLoading/ULURLResponseSerialization.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/ExpansionBudget.h"

#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Net/NSURLError.h"

#include <atomic>
#include <cairo.h>
#include <cstring>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

namespace {

// Gives nothing without a response or without a charset name in it; the JSON serializer then falls
// back on its own stringEncoding().
std::optional<NSStringEncoding> encodingOfResponse(const std::optional<NSHTTPURLResponse>& response)
{
    if (!response)
        return std::nullopt;
    std::string name = ULTextEncodingName(*response);
    return name.empty() ? std::nullopt : encodingForIANACharsetName(name);
}

// The user info shared by validation and text decoding errors: the description, the URL that
// failed and the response itself.
Value failingInfo(const NSHTTPURLResponse& response, std::string description)
{
    return Value::makeDictionary({ { NSLocalizedDescriptionKey, Value(std::move(description)) },
        { NSURLErrorFailingURLErrorKey, Value(response.URL()) },
        { ULNetworkingOperationFailingURLResponseErrorKey, ULResponseValue(response) } });
}

// Replaces one occurrence only and returns the format unchanged when the placeholder is absent, so
// a translation that leaves one out still gives a usable message.
std::string replacingFirst(std::string format, const std::string& placeholder, const std::string& text)
{
    auto at = format.find(placeholder);
    if (at != std::string::npos)
        format.replace(at, placeholder.size(), text);
    return format;
}

// Counts picture decodes across all image serializers in the process. It is atomic because
// serializers on different threads may add to it at once.
std::atomic<unsigned long> decodes { 0 };

} // namespace

// MARK: Base

ULHTTPResponseSerializer::ULHTTPResponseSerializer()
{
    // The default accepts 200 through 299; the upper bound is exclusive, so 300 is refused.
    std::set<long> codes;
    for (long code = 200; code < 300; ++code)
        codes.insert(code);
    _acceptableStatusCodes = std::move(codes);
}

std::shared_ptr<ULHTTPResponseSerializer> ULHTTPResponseSerializer::serializer() { return std::make_shared<ULHTTPResponseSerializer>(); }

std::shared_ptr<ULHTTPResponseSerializer> ULHTTPResponseSerializer::copy() const
{
    auto copy = std::make_shared<ULHTTPResponseSerializer>();
    copy->_acceptableStatusCodes = _acceptableStatusCodes;
    copy->_acceptableContentTypes = _acceptableContentTypes;
    return copy;
}

// Checks the content type, then the status, and returns false if either is refused. An empty
// optional set switches its check off, while an empty set refuses everything. The error is
// overwritten only on a refusal, so a valid response leaves the caller's error as it was.
bool ULHTTPResponseSerializer::validateResponse(
    const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const
{
    // Without a response there is nothing to check, so data from elsewhere passes and is parsed on
    // its own merits.
    if (!response)
        return true;
    bool valid = true;
    std::optional<Error> built;
    std::string type = ULMIMEType(*response);
    if (_acceptableContentTypes && !_acceptableContentTypes->count(type)) {
        valid = false;
        // A refused type with an empty body returns false but builds no error, since there is no
        // content that could be misread. Callers must therefore look at both the result and the
        // error.
        if (!data.empty()) {
            built = Error(ULNetworkingErrorDomain, NSURLErrorCannotDecodeContentData,
                failingInfo(*response, replacingFirst(ULLocalizedString("Request failed: unacceptable content-type: %@"), "%@", type)));
        }
    }
    if (_acceptableStatusCodes && !_acceptableStatusCodes->count(response->statusCode())) {
        valid = false;
        // The status text goes in first and the number second. With the untranslated format and a
        // text of "not found" for 404, the message becomes "Request failed: not found (404)".
        std::string text = replacingFirst(ULLocalizedString("Request failed: %@ (%lu)"), "%@",
            ULLocalizedStringForStatusCode(response->statusCode()));
        text = replacingFirst(text, "%lu", std::to_string(response->statusCode()));
        Error status(ULNetworkingErrorDomain, NSURLErrorBadServerResponse, failingInfo(*response, text));
        // The status error is the outer one and a content-type error from above, if there is one,
        // goes beneath it. This is why the serializers search the whole chain for a code and do
        // not look at the top error alone.
        built = ULAttachUnderlyingError(status, built);
    }
    if (!valid)
        error = built;
    return valid;
}

ULResponseObject ULHTTPResponseSerializer::responseObjectForResponse(
    const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const
{
    // The result is ignored on purpose of the contract here: the raw data is returned even for a
    // refused response, and the error alone tells the caller about it.
    validateResponse(response, data, error);
    return { Value(data), nullptr };
}

// MARK: JSON

ULJSONResponseSerializer::ULJSONResponseSerializer()
{
    setAcceptableContentTypes(std::set<std::string> { "application/json", "text/json", "text/javascript" });
}

std::shared_ptr<ULJSONResponseSerializer> ULJSONResponseSerializer::serializer() { return serializerWithReadingOptions(0); }

std::shared_ptr<ULJSONResponseSerializer> ULJSONResponseSerializer::serializerWithReadingOptions(unsigned options)
{
    auto serializer = std::make_shared<ULJSONResponseSerializer>();
    serializer->_readingOptions = options;
    return serializer;
}

std::shared_ptr<ULHTTPResponseSerializer> ULJSONResponseSerializer::copy() const { return serializerWithReadingOptions(_readingOptions); }

ULResponseObject ULJSONResponseSerializer::responseObjectForResponse(
    const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const
{
    // Only a refused content type ends the work here, even when it lies beneath a status error. A
    // 404 with an accepted JSON body goes on to be parsed, so the caller gets the server's
    // explanation together with the status error.
    if (!validateResponse(response, data, error)
        && ULErrorChainHasCode(error, NSURLErrorCannotDecodeContentData))
        return {};
    // An empty body gives an empty object and no new error; whatever validation reported stays in
    // place.
    if (data.empty())
        return {};
    // The charset named by the response wins over the serializer's own setting.
    NSStringEncoding encoding = encodingOfResponse(response).value_or(stringEncoding());
    // Decoding gives UTF-8 text, so the re-encoding step cannot fail here; a body that is not text
    // in its encoding is a failure of its own, never a reply of nothing.
    std::optional<std::string> text = stringFromDataWithEncoding(data, encoding);
    // The charset name is used in the message when the encoding has one, otherwise the encoding's
    // number.
    if (!text) {
        std::string charset = IANACharsetNameForEncoding(encoding).value_or(std::to_string(encoding));
        // Without a response there is no URL to report, so the info starts empty. With one, the
        // blank description passed here is replaced by the next statement.
        Value info = response ? failingInfo(*response, "") : Value::makeDictionary();
        info.set(NSLocalizedDescriptionKey, Value("Data failed decoding as a " + charset + " string"));
        info.set(NSLocalizedFailureReasonErrorKey,
            Value("Could not decode the body's " + std::to_string(data.length()) + " bytes as " + charset
                + " text"));
        Error decoding(ULNetworkingErrorDomain, NSURLErrorCannotDecodeContentData, std::move(info));
        // The decoding failure goes on top and the earlier validation error beneath it, so a bad
        // status with an unreadable body reports both.
        error = ULAttachUnderlyingError(decoding, error);
        return {};
    }
    // A body of exactly one space counts as no content and not as malformed JSON. Two spaces, or a
    // line break, do go to the parser.
    if (*text == " " || text->empty())
        return {};
    std::optional<Error> parseError;
    ULResponseObject object;
    Result<Value> parsed = NSJSONSerialization::JSONObjectWithString(*text, _readingOptions);
    if (parsed)
        object.value = std::move(parsed.value());
    else
        parseError = parsed.error();
    // Runs after success too, so a status error found by validation has to come through this call
    // beside the parsed object.
    error = ULAttachUnderlyingError(parseError, error);
    return object;
}

// MARK: XML

std::shared_ptr<ULXMLParser> ULXMLParser::make(Data data) { return std::shared_ptr<ULXMLParser>(new ULXMLParser(std::move(data))); }

namespace {

// The document as a value tree. An internal entity's reference gives its replacement text (and any
// elements in it) in its place; an external one is never loaded and gives nothing. What entities
// add is bounded: a document of nested references may not grow far beyond its own size.
struct XMLTreeReader {
    // Borrowed from parse(), which frees it after reading; needed to look up entities by name
    // inside attribute values.
    xmlDoc* document;
    ExpansionBudget budget; // bytes of text and elements entities may add (the event parser's too)
    // Set when the budget refuses a charge. The loops below test it, so reading winds down through
    // all levels of recursion and parse() then reports an error in place of the partial tree.
    bool tooLarge { false };

    // Builds one element as a dictionary of name, attributes, text and children, recursing through
    // content(). Text is gathered into one string apart from the children: <a>x<b/>y</a> gives the
    // text "xy" and one child b, and where b stood between the letters is not kept.
    Value element(xmlNode* node, int depth)
    {
        Value element
            = Value::makeDictionary({ { "name", Value(reinterpret_cast<const char*>(node->name)) } });
        Value attributes = Value::makeDictionary();
        for (xmlAttr* attribute = node->properties; attribute && !tooLarge; attribute = attribute->next) {
            // Entities in a value are replaced here (the parser keeps them as references); the
            // parser has already normalised the value's own whitespace and character references.
            std::string value;
            // A value is a list of parts, plain text and entity references. For a reference node,
            // libxml2 keeps the entity's declaration in the children pointer, hence the cast; it
            // may be null for an undeclared entity, which attributeEntity() accepts.
            for (xmlNode* part = attribute->children; part && !tooLarge; part = part->next) {
                if (part->type == XML_TEXT_NODE && part->content)
                    value += reinterpret_cast<const char*>(part->content);
                else if (part->type == XML_ENTITY_REF_NODE)
                    attributeEntity(reinterpret_cast<xmlEntity*>(part->children), 1, value);
            }
            attributes.set(reinterpret_cast<const char*>(attribute->name), Value(value));
        }
        element.set("attributes", attributes);
        std::string text;
        Value children = Value::makeArray();
        // An entity depth of 0 marks content reached through the element itself and not directly
        // through a reference.
        content(node->children, depth, 0, text, children);
        element.set("text", Value(text));
        element.set("children", children);
        return element;
    }

    // Adds a list of sibling nodes to the text and children of the enclosing element. An entity's
    // nodes go into the same two targets: with e declared as b<i/>, the content a&e;c gives the
    // text "abc" and the child i. Comments and processing instructions match no branch and are
    // left out.
    void content(xmlNode* first, int depth, int entityDepth, std::string& text, Value& children)
    {
        for (xmlNode* child = first; child && !tooLarge; child = child->next) {
            // The depth limit bounds the recursion between element() and content(). A deeper
            // element matches no branch below either, so it is left out with all it holds and no
            // error is raised.
            if (child->type == XML_ELEMENT_NODE && depth < 256) {
                // Charged before the element is built, so a refusal costs no further work.
                if (entityDepth && !spend(64))
                    return;
                children.append(element(child, depth + 1));
            } else if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
                && child->content) {
                size_t length = xmlStrlen(child->content);
                if (entityDepth && !spend(length))
                    return;
                text.append(reinterpret_cast<const char*>(child->content), length);
            } else if (child->type == XML_ENTITY_REF_NODE) {
                // Only internal general entities are followed, at most forty references deep;
                // anything else adds nothing. The depth passed on is that of the element holding
                // the reference, since an entity adds no element level of its own.
                auto* entity = reinterpret_cast<xmlEntity*>(child->children);
                if (entity && entity->type == XML_ENTITY_DECL && entity->etype == XML_INTERNAL_GENERAL_ENTITY
                    && entityDepth < 40)
                    content(entity->children, depth, entityDepth + 1, text, children);
            }
        }
    }

    // An entity's replacement text in an attribute value, normalised as XML 1.0 says for an
    // attribute of no declared type: a white-space character becomes a space, a character
    // reference gives its character, an entity reference its own replacement text in turn. What
    // it adds is charged to the same budget as text.
    void attributeEntity(xmlEntity* entity, int entityDepth, std::string& value)
    {
        // The first call comes with depth 1, so forty levels are followed, as in content(). The
        // limit also ends a chain of references whose texts are too short to use up the budget.
        if (!entity || entity->type != XML_ENTITY_DECL || entityDepth > 40 || !entity->content)
            return;
        // A predefined entity such as &lt; stands for a single character, which is copied as it is
        // and not charged.
        if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            value += reinterpret_cast<const char*>(entity->content);
            return;
        }
        if (entity->etype != XML_INTERNAL_GENERAL_ENTITY)
            return; // an external entity is never loaded
        std::string_view text(reinterpret_cast<const char*>(entity->content));
        // The whole replacement text is charged before any of it is copied, and again at each
        // reference: an entity of 1,000 bytes used ten times costs 10,000.
        if (!spend(text.size()))
            return;
        for (size_t at = 0; at < text.size() && !tooLarge;) {
            char c = text[at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                value += ' ';
                ++at;
                continue;
            }
            // What follows handles three kinds of input in turn: a run of plain characters, an
            // ampersand that starts no complete reference, and a reference ended by a semicolon.
            if (c != '&') {
                // A run of plain characters goes in at once: a refused expansion may fill most of
                // the budget before it is refused.
                size_t run = std::min(text.find_first_of(" \t\n\r&", at), text.size());
                // When no special character follows, the search gives npos and the minimum above
                // turns that into the end of the text, so the run is never empty and the loop
                // moves on.
                value.append(text.substr(at, run - at));
                at = run;
                continue;
            }
            size_t end = text.find(';', at);
            // With no semicolon ahead this is not a reference; the ampersand is kept as a plain
            // character.
            if (end == std::string_view::npos) {
                value += c;
                ++at;
                continue;
            }
            // In x&#65;&b; the first ampersand is at 1 and its semicolon at 5, so the name is
            // "#65" and reading resumes at 6. That adds the letter A, and the next round takes the
            // name "b" and looks it up as an entity.
            std::string name(text.substr(at + 1, end - at - 1));
            at = end + 1;
            if (name.starts_with('#')) {
                // XML allows only a lower-case x for hexadecimal references.
                bool hex = name.size() > 1 && name[1] == 'x';
                unsigned long code = std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
                // Malformed digits parse as 0, and a number too large for the type is clamped to
                // its maximum by strtoul, so both are dropped here with the codes beyond Unicode's
                // range.
                if (code == 0 || code > 0x10FFFF)
                    continue;
                // UTF-8 needs at most four bytes for a code up to 0x10FFFF, so the range check
                // above is what keeps this array large enough. The bytes have no terminating null,
                // hence the append with a length. A tab written as a reference stays a tab,
                // because it bypasses the white-space branch.
                char bytes[4];
                int length = xmlCopyCharMultiByte(reinterpret_cast<xmlChar*>(bytes), int(code));
                if (length > 0)
                    value.append(bytes, size_t(length));
                continue;
            }
            // The lookup gives null for an undeclared name, and the call then adds nothing.
            xmlEntity* inner = xmlGetDocEntity(document, reinterpret_cast<const xmlChar*>(name.c_str()));
            attributeEntity(inner, entityDepth + 1, value);
        }
    }

    // Sets the flag afresh on each call, so a later charge that fitted could clear an earlier
    // refusal. Each caller must return on false, and each loop must test tooLarge before it goes
    // on.
    bool spend(size_t bytes)
    {
        tooLarge = !budget.spend(bytes);
        return !tooLarge;
    }
};

} // namespace

Result<Value> ULXMLParser::parse() const
{
    // No network and no loading of external entities (the document is outside input); internal
    // entities stay references in the tree, replaced as the tree is read.
    xmlDoc* document = xmlReadMemory(reinterpret_cast<const char*>(_data.bytes()),
        int(std::min<size_t>(_data.length(), INT32_MAX)), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document)
        return Error::make(NSCocoaErrorDomain, 3840, "The data is not a well-formed XML document.");
    xmlNode* root = xmlDocGetRootElement(document);
    // The budget is sized from the document's own length, so a larger document may expand further.
    XMLTreeReader reader { document, ExpansionBudget(_data.length()) };
    Value value = root ? reader.element(root, 0) : Value();
    // The reader holds bare pointers into the tree, so it is freed only after reading. Doing it
    // before the checks lets the two error returns and the success share one call.
    xmlFreeDoc(document);
    if (reader.tooLarge)
        return Error::make(NSCocoaErrorDomain, 3840, "The XML document's entities expand too far.");
    if (value.isMissing())
        return Error::make(NSCocoaErrorDomain, 3840, "The XML document has no root element.");
    return value;
}

ULXMLParserResponseSerializer::ULXMLParserResponseSerializer()
{
    setAcceptableContentTypes(std::set<std::string> { "application/xml", "text/xml" });
}

std::shared_ptr<ULXMLParserResponseSerializer> ULXMLParserResponseSerializer::serializer() { return std::make_shared<ULXMLParserResponseSerializer>(); }
std::shared_ptr<ULHTTPResponseSerializer> ULXMLParserResponseSerializer::copy() const { return serializer(); }

ULResponseObject ULXMLParserResponseSerializer::responseObjectForResponse(
    const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const
{
    if (!validateResponse(response, data, error) && ULErrorChainHasCode(error, NSURLErrorCannotDecodeContentData))
        return {};
    // Nothing is parsed here. The caller gets a parser over the data, and malformed XML shows up
    // only in the result of its parse(). An empty body also gives a parser.
    return { Value(), ULXMLParser::make(data) };
}

// MARK: Property list

ULPropertyListResponseSerializer::ULPropertyListResponseSerializer()
{
    setAcceptableContentTypes(std::set<std::string> { "application/x-plist" });
}

std::shared_ptr<ULPropertyListResponseSerializer> ULPropertyListResponseSerializer::serializer() { return serializerWithFormat(100, 0); }

std::shared_ptr<ULPropertyListResponseSerializer> ULPropertyListResponseSerializer::serializerWithFormat(unsigned format, unsigned readOptions)
{
    auto serializer = std::make_shared<ULPropertyListResponseSerializer>();
    serializer->_format = format;
    serializer->_readOptions = readOptions;
    return serializer;
}

std::shared_ptr<ULHTTPResponseSerializer> ULPropertyListResponseSerializer::copy() const { return serializerWithFormat(_format, _readOptions); }

ULResponseObject ULPropertyListResponseSerializer::responseObjectForResponse(
    const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const
{
    // The same gate as for JSON: a refused content type ends the work, a bad status alone does
    // not.
    if (!validateResponse(response, data, error) && ULErrorChainHasCode(error, NSURLErrorCannotDecodeContentData))
        return {};
    if (data.empty())
        return {};
    ULResponseObject object;
    std::optional<Error> parseError;
    Result<Value> parsed = NSPropertyListSerialization::propertyListWithData(data);
    if (parsed)
        object.value = std::move(parsed.value());
    else
        parseError = parsed.error();
    // As with JSON, a parse failure is put on top of the validation error, and a status error
    // survives a successful parse.
    error = ULAttachUnderlyingError(parseError, error);
    return object;
}

// MARK: Image

namespace {

// What the image serializer needs to know before it decodes. The PNG reader leaves components at
// 0; only the JPEG check uses that field.
struct PictureHeader {
    size_t width { 0 };
    size_t height { 0 };
    unsigned bitsPerComponent { 0 };
    unsigned components { 0 };
};

// Reads up to four bytes, most significant first: 0x01 0x2C gives 300. The caller must have
// checked that the bytes are there.
uint32_t bigEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// The size and depth from the file's header alone, without decoding any pixel.
std::optional<PictureHeader> readPNGHeader(const Data& data)
{
    static const uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    // The length test has to come first, since the comparisons read up to offset 16. A PNG file
    // starts with its signature, a four-byte chunk length and the name IHDR; then come the width
    // at 16, the height at 20 and the bit depth at 24.
    if (data.length() < 26 || std::memcmp(data.bytes(), signature, 8) != 0 || std::memcmp(data.bytes() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const uint8_t* p = data.bytes();
    return PictureHeader { bigEndian(p + 16, 4), bigEndian(p + 20, 4), p[24], 0 };
}

// Walks the JPEG segments from the start marker to the first frame header, which holds the size.
// Gives nothing when the data ends, a marker is missing or the image data begins before one is
// found.
std::optional<PictureHeader> readJPEGHeader(const Data& data)
{
    const uint8_t* p = data.bytes();
    size_t n = data.length();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return std::nullopt;
    size_t at = 2;
    // Each round reads a two-byte marker and a two-byte length, so four bytes must remain.
    while (at + 4 <= n) {
        if (p[at] != 0xFF)
            return std::nullopt;
        uint8_t marker = p[at + 1];
        // Extra 0xFF bytes may pad the space before a marker; they are stepped over one at a time.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        size_t length = bigEndian(p + at + 2, 2);
        // The markers 0xC0 to 0xCF start a frame, except 0xC4 (Huffman tables), 0xC8 (reserved)
        // and 0xCC (arithmetic coding conditions). Taking one of those for a frame would read a
        // size from unrelated bytes.
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The furthest byte read below is at offset 9. The frame stores its height before its
            // width, so the two offsets are swapped on the next line to fit the struct's order.
            if (at + 10 > n)
                return std::nullopt;
            return PictureHeader { bigEndian(p + at + 7, 2), bigEndian(p + at + 5, 2), p[at + 4], p[at + 9] };
        }
        if (marker == 0xD9 || marker == 0xDA || length < 2)
            return std::nullopt;
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // is followed by the next one at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

// Paints the picture into a new bitmap of the same size, so its pixels are ready in memory. Gives
// null when cairo cannot create the surface, and the caller then keeps the plain picture.
std::shared_ptr<CGImage> redrawn(const CGImage& source)
{
    cairo_surface_t* surface = cairo_image_surface_create(
        source.hasAlpha() ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, int(source.width()), int(source.height()));
    // On failure cairo returns a surface in an error state and not null, so the status is what has
    // to be tested.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* context = cairo_create(surface);
    cairo_set_source_surface(context, source.cairoSurface(), 0, 0);
    // Copies the source pixels with their alpha as they are; the default operator would blend them
    // with the new surface.
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_paint(context);
    cairo_destroy(context);
    auto image = CGImage::makeWithSurface(surface);
    // Drops this function's own reference to the surface.
    cairo_surface_destroy(surface);
    return image;
}

// 1,048,576 pixels: a picture of 1024 by 1024 is still drawn again, one of 1025 by 1024 is not.
constexpr size_t inflationPixelLimit = 1024 * 1024;

} // namespace

ULImageResponseSerializer::ULImageResponseSerializer()
{
    setAcceptableContentTypes(std::set<std::string> { "image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico",
        "image/x-icon", "image/bmp", "image/x-bmp", "image/x-xbitmap", "image/x-win-bitmap" });
}

std::shared_ptr<ULImageResponseSerializer> ULImageResponseSerializer::serializer() { return std::make_shared<ULImageResponseSerializer>(); }

std::shared_ptr<ULHTTPResponseSerializer> ULImageResponseSerializer::copy() const
{
    auto copy = serializer();
    copy->_imageScale = _imageScale;
    copy->_automaticallyInflatesResponseImage = _automaticallyInflatesResponseImage;
    return copy;
}

// Counts attempts, failed ones included, over the life of the process.
unsigned long ULImageResponseSerializer::decodeCount() { return decodes.load(); }

ULResponseObject ULImageResponseSerializer::responseObjectForResponse(
    const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const
{
    if (!validateResponse(response, data, error) && ULErrorChainHasCode(error, NSURLErrorCannotDecodeContentData))
        return {};
    if (data.empty())
        return {};
    // The only place that decodes, and each path below calls it once. A body that cannot be
    // decoded gives a null picture.
    auto plain = [&]() -> std::shared_ptr<UIImage> {
        ++decodes;
        Result<std::shared_ptr<UIImage>> decoded = UIImage::decode(data, _imageScale);
        return decoded ? decoded.value() : nullptr;
    };
    if (!_automaticallyInflatesResponseImage)
        return { Value(), plain() };

    // The header decides before any decoding whether the picture is drawn again, so a large or
    // deep picture is decoded once, as the plain image.
    std::string type = response ? ULMIMEType(*response) : std::string();
    // Stays empty for other types and when there is no response, and such a picture is returned
    // just as decoded.
    std::optional<PictureHeader> header;
    if (type == "image/png")
        header = readPNGHeader(data);
    else if (type == "image/jpeg")
        header = readJPEGHeader(data);
    // An 8-bit PNG of 1000 by 1000 has 1,000,000 pixels and is drawn again; one of 2000 by 1000 is
    // not, nor is a 16-bit one or a JPEG with four components.
    bool inflatable = header && header->width * header->height <= inflationPixelLimit && header->bitsPerComponent <= 8
        && !(type == "image/jpeg" && header->components == 4);
    std::shared_ptr<UIImage> image = plain();
    // A picture with several frames is returned as it is, because drawing its single CGImage would
    // lose the animation.
    if (!inflatable || !image || !image->images().empty() || !image->CGImage())
        return { Value(), image };
    auto bitmap = redrawn(*image->CGImage());
    if (!bitmap)
        return { Value(), image };
    // The bitmap holds pixels only, so the scale and the orientation have to be passed on from the
    // serializer and the decoded picture.
    return { Value(), UIImage::imageWithCGImage(bitmap, _imageScale, image->imageOrientation()) };
}

// MARK: Compound

std::shared_ptr<ULCompoundResponseSerializer> ULCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
    std::vector<std::shared_ptr<ULHTTPResponseSerializer>> serializers)
{
    auto serializer = std::make_shared<ULCompoundResponseSerializer>();
    serializer->_responseSerializers = std::move(serializers);
    return serializer;
}

std::shared_ptr<ULHTTPResponseSerializer> ULCompoundResponseSerializer::copy() const
{
    // Copies the list but not its members: both compound serializers share the same objects, so an
    // option changed on a member affects both.
    return compoundSerializerWithResponseSerializers(_responseSerializers);
}

ULResponseObject ULCompoundResponseSerializer::responseObjectForResponse(
    const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const
{
    // The first member to give an object wins, so the order of the list matters. Null members are
    // skipped.
    for (auto& serializer : _responseSerializers) {
        if (!serializer)
            continue;
        // Each attempt gets an error of its own. Those of members that gave nothing are dropped,
        // and only the winner's reaches the caller.
        std::optional<Error> serializerError;
        ULResponseObject object = serializer->responseObjectForResponse(response, data, serializerError);
        if (!object.isNil()) {
            error = ULAttachUnderlyingError(serializerError, error);
            return object;
        }
    }
    // When no member gives an object, the compound's own status and content-type sets are applied
    // and the raw data is returned.
    return ULHTTPResponseSerializer::responseObjectForResponse(response, data, error);
}

// MARK: Archiving

TARVO_REGISTER_CLASS(ULHTTPResponseSerializer, NSObject);
TARVO_REGISTER_CLASS(ULJSONResponseSerializer, ULHTTPResponseSerializer);
TARVO_REGISTER_CLASS(ULXMLParserResponseSerializer, ULHTTPResponseSerializer);
TARVO_REGISTER_CLASS(ULPropertyListResponseSerializer, ULHTTPResponseSerializer);
TARVO_REGISTER_CLASS(ULImageResponseSerializer, ULHTTPResponseSerializer);
TARVO_REGISTER_CLASS(ULCompoundResponseSerializer, ULHTTPResponseSerializer);

// Status codes are kept as an index set is: runs of {"location", "length"}.
void ULHTTPResponseSerializer::encodeWithCoder(NSCoder& coder) const
{
    // An absent set is written as no key at all, which reads back as absent and so accepts
    // anything. An empty set is written as an empty array and goes on refusing everything.
    if (_acceptableStatusCodes) {
        Value ranges = Value::makeArray();
        // Joins consecutive codes into runs, relying on the set's ascending order: 200, 201, 202
        // and 404 become location 200 with length 3 and location 404 with length 1. The inner loop
        // leaves the iterator on the start of the next run, so the outer one has no step of its
        // own.
        for (auto it = _acceptableStatusCodes->begin(); it != _acceptableStatusCodes->end();) {
            long first = *it, last = first;
            for (++it; it != _acceptableStatusCodes->end() && *it == last + 1; ++it)
                last = *it;
            ranges.append(Value::makeDictionary({ { "location", Value(first) }, { "length", Value(last - first + 1) } }));
        }
        coder.encodeObject(ranges, "acceptableStatusCodes");
    }
    if (_acceptableContentTypes) {
        Value types = Value::makeArray();
        for (auto& type : *_acceptableContentTypes)
            types.append(Value(type));
        coder.encodeObject(types, "acceptableContentTypes");
    }
}

bool ULHTTPResponseSerializer::initWithCoder(NSCoder& coder)
{
    Value ranges = coder.decodeObjectForKey("acceptableStatusCodes");
    if (ranges.isArray()) {
        std::set<long> codes;
        for (auto& range : *ranges.array()) {
            int64_t location = range["location"].intValue(), length = range["length"].intValue();
            // A damaged archive must not make a huge set: status codes are three digits.
            if (location < 0 || length < 0 || location > 999 || length > 1000)
                return false;
            // With both numbers checked, their sum is at most 1999 and cannot overflow.
            // Overlapping ranges do no harm, as the set drops duplicates, and a length of 0 adds
            // nothing.
            for (int64_t code = location; code < location + length; ++code)
                codes.insert(long(code));
        }
        // Replaced only once every range has passed, so a refused archive leaves the earlier
        // status codes in place.
        _acceptableStatusCodes = std::move(codes);
    } else {
        _acceptableStatusCodes.reset();
    }
    Value types = coder.decodeObjectForKey("acceptableContentTypes");
    if (types.isArray()) {
        std::set<std::string> set;
        // Entries that are not strings are skipped and do not fail the decoding.
        for (auto& type : *types.array())
            if (type.isString())
                set.insert(type.stringValue());
        _acceptableContentTypes = std::move(set);
    } else {
        _acceptableContentTypes.reset();
    }
    return true;
}

void ULJSONResponseSerializer::encodeWithCoder(NSCoder& coder) const
{
    ULHTTPResponseSerializer::encodeWithCoder(coder);
    coder.encodeInteger(_readingOptions, "readingOptions");
}

bool ULJSONResponseSerializer::initWithCoder(NSCoder& coder)
{
    // The subclass reads its own option first and lets the base decide the outcome. When that is
    // false, this field has already been replaced.
    _readingOptions = unsigned(coder.decodeIntegerForKey("readingOptions"));
    return ULHTTPResponseSerializer::initWithCoder(coder);
}

void ULPropertyListResponseSerializer::encodeWithCoder(NSCoder& coder) const
{
    ULHTTPResponseSerializer::encodeWithCoder(coder);
    coder.encodeInteger(_format, "format");
    coder.encodeInteger(_readOptions, "readOptions");
}

bool ULPropertyListResponseSerializer::initWithCoder(NSCoder& coder)
{
    _format = unsigned(coder.decodeIntegerForKey("format"));
    _readOptions = unsigned(coder.decodeIntegerForKey("readOptions"));
    return ULHTTPResponseSerializer::initWithCoder(coder);
}

void ULImageResponseSerializer::encodeWithCoder(NSCoder& coder) const
{
    ULHTTPResponseSerializer::encodeWithCoder(coder);
    // Stored as an object, so that decoding can tell a missing scale from a number.
    coder.encodeObject(Value(double(_imageScale)), "imageScale");
    coder.encodeBool(_automaticallyInflatesResponseImage, "automaticallyInflatesResponseImage");
}

bool ULImageResponseSerializer::initWithCoder(NSCoder& coder)
{
    Value scale = coder.decodeObjectForKey("imageScale");
    // Without a number in the archive, the scale the serializer already has is kept.
    if (scale.isNumber())
        _imageScale = float(scale.doubleValue());
    _automaticallyInflatesResponseImage = coder.decodeBoolForKey("automaticallyInflatesResponseImage");
    return ULHTTPResponseSerializer::initWithCoder(coder);
}

void ULCompoundResponseSerializer::encodeWithCoder(NSCoder& coder) const
{
    ULHTTPResponseSerializer::encodeWithCoder(coder);
    // The coder takes a list of Object pointers, so the members are converted to their base type
    // first; their order is kept, because it decides which one is tried first.
    std::vector<std::shared_ptr<Object>> serializers(_responseSerializers.begin(), _responseSerializers.end());
    coder.encodeObject(serializers, "responseSerializers");
}

bool ULCompoundResponseSerializer::initWithCoder(NSCoder& coder)
{
    // Cleared first, so that decoding replaces the list and does not add to it.
    _responseSerializers.clear();
    for (auto& object : coder.decodeArrayOfObjectsOfClass("ULHTTPResponseSerializer", "responseSerializers"))
        if (auto serializer = std::dynamic_pointer_cast<ULHTTPResponseSerializer>(object))
            _responseSerializers.push_back(serializer);
    return ULHTTPResponseSerializer::initWithCoder(coder);
}
