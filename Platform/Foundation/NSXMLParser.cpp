#include "Platform/Foundation/NSXMLParser.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <mutex>

void NSXMLParser::initializeLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::shared_ptr<NSXMLParser> NSXMLParser::make(Data data) { return std::make_shared<NSXMLParser>(Private {}, std::move(data)); }

struct NSXMLParserCallbacks {
    static NSXMLParser& parser(void* context) { return *static_cast<NSXMLParser*>(context); }
    static void startElement(void* context, const xmlChar* name, const xmlChar** attributes)
    {
        auto& p = parser(context);
        if (p._aborted)
            return;
        std::map<std::string, std::string> map;
        for (int i = 0; attributes && attributes[i]; i += 2)
            map[reinterpret_cast<const char*>(attributes[i])] = attributes[i + 1] ? reinterpret_cast<const char*>(attributes[i + 1]) : "";
        if (auto d = p._delegate.lock())
            d->parserDidStartElement(p, reinterpret_cast<const char*>(name), map);
    }
    static void endElement(void* context, const xmlChar* name)
    {
        auto& p = parser(context);
        if (p._aborted)
            return;
        if (auto d = p._delegate.lock())
            d->parserDidEndElement(p, reinterpret_cast<const char*>(name));
    }
    static void characters(void* context, const xmlChar* text, int length)
    {
        auto& p = parser(context);
        if (p._aborted)
            return;
        if (auto d = p._delegate.lock())
            d->parserFoundCharacters(p, std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
    }
    // External entities are never fetched: no input for them.
    static xmlParserInputPtr resolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
};

bool NSXMLParser::parse()
{
    initializeLibrary();
    xmlSAXHandler handler {};
    handler.startElement = &NSXMLParserCallbacks::startElement;
    handler.endElement = &NSXMLParserCallbacks::endElement;
    handler.characters = &NSXMLParserCallbacks::characters;
    handler.cdataBlock = &NSXMLParserCallbacks::characters;
    handler.resolveEntity = &NSXMLParserCallbacks::resolveEntity;
    auto keep = std::static_pointer_cast<NSXMLParser>(shared_from_this());
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr);
    if (!context) {
        _error = Error::make(NSXMLParserErrorDomain, 1, "The parser could not be made");
        return false;
    }
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    _context = context;
    int status = xmlParseChunk(context, reinterpret_cast<const char*>(_data.bytes()), static_cast<int>(_data.length()), 1);
    bool wellFormed = context->wellFormed != 0;
    int code = context->errNo;
    _context = nullptr;
    xmlFreeParserCtxt(context);
    if (_aborted) {
        _error = Error::make(NSXMLParserErrorDomain, NSXMLParserDelegateAbortedParseError, "The parse was aborted");
        return false;
    }
    if (status != 0 || !wellFormed) {
        _error = Error::make(NSXMLParserErrorDomain, code ? code : 1, "The document is not well-formed XML (libxml2 error " + std::to_string(code) + ")");
        if (auto d = _delegate.lock())
            d->parserParseErrorOccurred(*this, _error);
        return false;
    }
    return true;
}

void NSXMLParser::abortParsing()
{
    _aborted = true;
    if (_context)
        xmlStopParser(static_cast<xmlParserCtxtPtr>(_context));
}
