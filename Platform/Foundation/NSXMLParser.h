// NSXMLParser: an event parser over libxml2's SAX interface. It reports element starts (name and
// attributes), character data, element ends and a parse error to its delegate, and can be
// stopped from a callback. Names are reported as written (no namespace processing, no
// prefixes). Predefined entities, character references and the internal entities of the
// document's own DTD reach the delegate as their replacement text, in attribute values too;
// external entities and the network are never touched (an external entity reads as nothing).
// Entities may add up to 100 times the document's size and a mebibyte; past that the parse fails.
// Any error libxml2 reports fails the parse, an encoding error included, and no event follows it.
// libxml2 is set up once per process and never torn down, since other users (the web view) share it.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <map>
#include <memory>
#include <string>

inline constexpr const char* NSXMLParserErrorDomain = "NSXMLParserErrorDomain";
// The code of a parse stopped by abortParsing.
inline constexpr long NSXMLParserDelegateAbortedParseError = 512;

class NSXMLParser;

class NSXMLParserDelegate {
public:
    virtual ~NSXMLParserDelegate() = default;
    virtual void parserDidStartElement(NSXMLParser&, const std::string& elementName, const std::map<std::string, std::string>& attributes)
    {
        (void)elementName;
        (void)attributes;
    }
    virtual void parserDidEndElement(NSXMLParser&, const std::string& elementName) { (void)elementName; }
    virtual void parserFoundCharacters(NSXMLParser&, const std::string& characters) { (void)characters; }
    virtual void parserParseErrorOccurred(NSXMLParser&, const Error& error) { (void)error; }
};

class NSXMLParser final : public Object {
    struct Private { };

public:
    static std::shared_ptr<NSXMLParser> make(Data data);
    NSXMLParser(Private, Data data) : _data(std::move(data)) { }

    // Held weakly, as the platform does.
    void setDelegate(std::weak_ptr<NSXMLParserDelegate> delegate) { _delegate = std::move(delegate); }
    // Accepted for the platform's interface; names are always reported as written.
    void setShouldProcessNamespaces(bool value) { _processNamespaces = value; }
    void setShouldReportNamespacePrefixes(bool value) { _reportPrefixes = value; }
    // Accepted; external entities are never resolved.
    void setShouldResolveExternalEntities(bool value) { _resolveExternalEntities = value; }

    // Runs the whole document through the delegate; false on a parse error or an abort.
    bool parse();
    // From a delegate callback: stops the parse, which then fails with code 512.
    void abortParsing();
    const Error& parserError() const { return _error; }

    // libxml2's one-time set-up, for other users in the process.
    static void initializeLibrary();

private:
    friend struct NSXMLParserCallbacks;
    struct ParseState;
    Data _data;
    std::weak_ptr<NSXMLParserDelegate> _delegate;
    bool _processNamespaces { false }, _reportPrefixes { false }, _resolveExternalEntities { false };
    bool _aborted { false };
    ParseState* _state { nullptr };
    Error _error;
};
