#include "Platform/Foundation/NSXMLParser.h"

#include "Platform/Foundation/ExpansionBudget.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <mutex>

void NSXMLParser::initializeLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::shared_ptr<NSXMLParser> NSXMLParser::make(Data data)
{
    return std::make_shared<NSXMLParser>(Private {}, std::move(data));
}

// What one parse keeps beside libxml2's context.
struct NSXMLParser::ParseState {
    xmlParserCtxtPtr context { nullptr };
    // An error libxml2 reported: some (a byte the document's encoding cannot hold) come without
    // the context and leave it well-formed, the parse going on in another decoding.
    bool failed { false };
    // The last CDATA piece ended with a carriage return: a line feed opening the next is its pair.
    bool cdataEndedInCR { false };
    int errorCode { 0 };
    // Empty stand-ins for the document's external entities, which are never read.
    xmlDocPtr standIns { nullptr };
    // What the document's entities may add, charged as each reference is looked up.
    ExpansionBudget budget { 0 };

    ~ParseState()
    {
        if (standIns)
            xmlFreeDoc(standIns);
    }

    xmlEntityPtr standIn(const xmlChar* name)
    {
        if (!standIns) {
            standIns = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
            if (!standIns
                || !xmlCreateIntSubset(standIns, reinterpret_cast<const xmlChar*>("s"), nullptr, nullptr))
                return nullptr;
        }
        if (xmlEntityPtr entity = xmlGetDocEntity(standIns, name))
            return entity;
        return xmlAddDocEntity(standIns, name, XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
            reinterpret_cast<const xmlChar*>(""));
    }
};

struct NSXMLParserCallbacks {
    static NSXMLParser& parser(void* context) { return *static_cast<NSXMLParser*>(context); }
    // No event after an abort or an error: what follows an error need not stand in the document.
    static bool silenced(NSXMLParser& p)
    {
        if (p._aborted)
            return true;
        if (p._state && p._state->failed) {
            xmlStopParser(p._state->context);
            return true;
        }
        return false;
    }
    static void startElement(void* context, const xmlChar* name, const xmlChar** attributes)
    {
        auto& p = parser(context);
        if (silenced(p))
            return;
        p._state->cdataEndedInCR = false;
        std::map<std::string, std::string> map;
        for (int i = 0; attributes && attributes[i]; i += 2)
            map[reinterpret_cast<const char*>(attributes[i])]
                = attributes[i + 1] ? reinterpret_cast<const char*>(attributes[i + 1]) : "";
        if (auto d = p._delegate.lock())
            d->parserDidStartElement(p, reinterpret_cast<const char*>(name), map);
    }
    static void endElement(void* context, const xmlChar* name)
    {
        auto& p = parser(context);
        if (silenced(p))
            return;
        p._state->cdataEndedInCR = false;
        if (auto d = p._delegate.lock())
            d->parserDidEndElement(p, reinterpret_cast<const char*>(name));
    }
    static void characters(void* context, const xmlChar* text, int length)
    {
        auto& p = parser(context);
        if (silenced(p))
            return;
        p._state->cdataEndedInCR = false;
        if (auto d = p._delegate.lock())
            d->parserFoundCharacters(
                p, std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
    }
    // Entities by plain look-up: libxml2's own (xmlSAX2GetEntity) loads an external entity when
    // entities are substituted. An external one referred to from content reads as an empty
    // stand-in; in an attribute value it stays itself, which libxml2 refuses as it must. Each
    // reference to an internal entity is charged with its replacement text (libxml2 expands it
    // again at every reference, in text and in attribute values), so a short document of many
    // references to a long entity fails at once instead of handing the delegate gigabytes.
    static xmlEntityPtr getEntity(void* context, const xmlChar* name)
    {
        auto& p = parser(context);
        xmlParserCtxtPtr ctxt = p._state->context;
        xmlEntityPtr entity = ctxt->inSubset == 0 ? xmlGetPredefinedEntity(name) : nullptr;
        if (!entity && ctxt->myDoc)
            entity = xmlGetDocEntity(ctxt->myDoc, name);
        if (entity && entity->etype == XML_INTERNAL_GENERAL_ENTITY && ctxt->inSubset == 0
            && !p._state->budget.spend(size_t(std::max(entity->length, 0)))) {
            // Past the budget the parse fails, and the reference adds nothing meanwhile.
            if (!p._state->failed)
                p._state->errorCode = XML_ERR_ENTITY_LOOP;
            p._state->failed = true;
            xmlStopParser(ctxt);
            return p._state->standIn(name);
        }
        if (!entity || entity->etype != XML_EXTERNAL_GENERAL_PARSED_ENTITY || ctxt->inSubset != 0
            || ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE)
            return entity;
        return p._state->standIn(name);
    }
    // libxml2 hands a CDATA section read in one piece on as it stands: its UTF-8 checked only for the
    // shape of its sequences, so an overlong form (C0 AF for "/") would pass as text and is an
    // encoding error here; its line ends unchanged, so CR LF and a lone CR become LF here, as
    // everywhere else in a document.
    static void cdataBlock(void* context, const xmlChar* text, int length)
    {
        auto& p = parser(context);
        if (silenced(p))
            return;
        if (!wellFormedUTF8(text, static_cast<size_t>(length))) {
            p._state->failed = true;
            p._state->errorCode = XML_ERR_INVALID_CHAR;
            silenced(p);
            return;
        }
        std::string piece;
        piece.reserve(static_cast<size_t>(length));
        bool afterCR = p._state->cdataEndedInCR;
        for (int i = 0; i < length; ++i) {
            char c = static_cast<char>(text[i]);
            if (!(c == '\n' && afterCR))
                piece += c == '\r' ? '\n' : c;
            afterCR = c == '\r';
        }
        p._state->cdataEndedInCR = afterCR;
        if (auto d = p._delegate.lock(); d && !piece.empty())
            d->parserFoundCharacters(p, piece);
    }
    static bool wellFormedUTF8(const xmlChar* text, size_t length)
    {
        for (size_t i = 0; i < length;) {
            unsigned c = text[i];
            size_t extra = c < 0x80  ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : 4;
            if (extra == 4 || length - i <= extra)
                return false;
            unsigned value = extra == 0 ? c : c & (0x3F >> extra);
            for (size_t k = 1; k <= extra; ++k) {
                if ((text[i + k] & 0xC0) != 0x80)
                    return false;
                value = (value << 6) | (text[i + k] & 0x3F);
            }
            static const unsigned least[] = { 0, 0x80, 0x800, 0x10000 };
            if (value < least[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                return false;
            i += extra + 1;
        }
        return true;
    }
    // External entities are never fetched: no input for them.
    static xmlParserInputPtr resolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
    // Every fatal error libxml2 raises on this thread while the parse runs. Errors it recovers from
    // (a system identifier that is no URI) and warnings do not count, nor errors of another parser
    // a delegate callback may run.
    static void error(void* data, xmlErrorPtr error)
    {
        auto& state = *static_cast<NSXMLParser::ParseState*>(data);
        if (!error || error->level != XML_ERR_FATAL || (error->ctxt && error->ctxt != state.context))
            return;
        if (!state.failed)
            state.errorCode = error->code;
        state.failed = true;
    }
};

bool NSXMLParser::parse()
{
    initializeLibrary();
    xmlSAXHandler handler {};
    handler.startElement = &NSXMLParserCallbacks::startElement;
    handler.endElement = &NSXMLParserCallbacks::endElement;
    handler.characters = &NSXMLParserCallbacks::characters;
    handler.cdataBlock = &NSXMLParserCallbacks::cdataBlock;
    // White space is text, wherever libxml2 takes it for ignorable (an entity's leading blank).
    handler.ignorableWhitespace = &NSXMLParserCallbacks::characters;
    handler.getEntity = &NSXMLParserCallbacks::getEntity;
    handler.resolveEntity = &NSXMLParserCallbacks::resolveEntity;
    auto keep = std::static_pointer_cast<NSXMLParser>(shared_from_this());
    ParseState state;
    state.budget = ExpansionBudget(_data.length());
    state.context = xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr);
    if (!state.context) {
        _error = Error::make(NSXMLParserErrorDomain, 1, "The parser could not be made");
        return false;
    }
    // Substituted entities reach the delegate as text and markup, in attribute values too (the
    // look-up above keeps external ones from being loaded).
    xmlCtxtUseOptions(
        state.context, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    _state = &state;
    // The handler is this thread's own; the one before is put back.
    xmlStructuredErrorFunc previousHandler = xmlStructuredError;
    void* previousContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&state, &NSXMLParserCallbacks::error);
    int status = xmlParseChunk(
        state.context, reinterpret_cast<const char*>(_data.bytes()), static_cast<int>(_data.length()), 1);
    xmlSetStructuredErrorFunc(previousContext, previousHandler);
    bool wellFormed = state.context->wellFormed != 0 && !state.failed;
    // The first error's code: stopping the parse after it leaves the context a code of its own.
    int code = state.errorCode ? state.errorCode : state.context->errNo;
    _state = nullptr;
    // The document libxml2 makes to hold the DTD's entities is the parse's own.
    if (state.context->myDoc)
        xmlFreeDoc(state.context->myDoc);
    state.context->myDoc = nullptr;
    xmlFreeParserCtxt(state.context);
    if (_aborted) {
        _error = Error::make(
            NSXMLParserErrorDomain, NSXMLParserDelegateAbortedParseError, "The parse was aborted");
        return false;
    }
    if (status != 0 || !wellFormed) {
        _error = Error::make(NSXMLParserErrorDomain, code ? code : 1,
            "The document is not well-formed XML (libxml2 error " + std::to_string(code) + ")");
        if (auto d = _delegate.lock())
            d->parserParseErrorOccurred(*this, _error);
        return false;
    }
    return true;
}

void NSXMLParser::abortParsing()
{
    _aborted = true;
    if (_state)
        xmlStopParser(_state->context);
}
