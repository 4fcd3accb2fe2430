/*
 * Runs the XML parser over small in-memory documents and compares what its delegate hears with an
 * expected string. A Recorder flattens the callbacks into one string of events; run() gives it to
 * a fresh parser and returns the parse's answer with that string, and expectEvents() checks tables
 * of such cases. The tests go from plain markup, broken encodings and entity expansion to external
 * entities, exponential entities and parsing on several threads. Each parse has its own parser and
 * recorder, so no case sees another's events.
 */
#include "Platform/Foundation/NSXMLParser.h"

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Writes what it hears as one line of events.
class Recorder : public NSXMLParserDelegate {
public:
    void parserDidStartElement(NSXMLParser& parser, const std::string& name, const std::map<std::string, std::string>& attributes) override
    {
        events += "<" + name;
        // The map yields attributes sorted by key, so an expectation must list them in that order,
        // whatever order the document has.
        for (auto& [key, value] : attributes)
            events += " " + key + "=" + value;
        // The start tag is written before the abort is asked for, so the events of an aborted case
        // end with the element that stopped it.
        events += ">";
        if (name == stopAt)
            parser.abortParsing();
    }
    void parserDidEndElement(NSXMLParser&, const std::string& name) override { events += "</" + name + ">"; }
    // Text is appended with no mark between calls, so the expectations hold however many pieces
    // the parser delivers it in.
    void parserFoundCharacters(NSXMLParser&, const std::string& text) override { events += text; }
    // Only the error's place among the events is noted; its domain and code are read from the
    // parser itself.
    void parserParseErrorOccurred(NSXMLParser&, const Error&) override { events += "!error"; }
    std::string events, stopAt;
};

std::pair<bool, std::string> run(const std::string& xml, const std::string& stopAt = "")
{
    auto recorder = std::make_shared<Recorder>();
    recorder->stopAt = stopAt;
    auto parser = NSXMLParser::make(Data::fromString(xml));
    // The delegate must be in place before parse(), which calls back while it runs: the events are
    // read as soon as it returns.
    parser->setDelegate(recorder);
    bool ok = parser->parse();
    return { ok, recorder->events };
}

// A document, the callback that aborts it (if any), and what the parse answers and the delegate hears.
struct EventCase {
    const char* name;
    std::string xml, stopAt;
    bool ok;
    std::string events;
};

void expectEvents(const std::vector<EventCase>& cases)
{
    for (const auto& k : cases) {
        auto [ok, events] = run(k.xml, k.stopAt);
        // EXPECT lets the remaining cases run after a failure, and the name in the message tells
        // which one failed.
        EXPECT_EQ(ok, k.ok) << k.name;
        EXPECT_EQ(events, k.events) << k.name;
    }
}

TEST(NSXMLParser, EventsErrorsAndAborts)
{
    // An abort answers false, but the delegate hears neither an error nor the end of b. CR LF and
    // a lone CR each become one LF, so 6, CR, CR, LF, 7 reads as 6, LF, LF, 7; the reference &#13;
    // is not a line end of the source and stays a CR.
    expectEvents({
        { "elements, attributes, text and entities", "<a x=\"1\"><b>t&amp;u</b><c/></a>", "", true,
            "<a x=1><b>t&u</b><c></c></a>" },
        { "prefixes are reported as written", "<s:a xmlns:s=\"urn:x\"><s:b/></s:a>", "", true,
            "<s:a xmlns:s=urn:x><s:b></s:b></s:a>" },
        { "not well-formed", "<a><b></a>", "", false, "<a><b>!error" },
        { "aborted from a callback", "<a><b/><c/></a>", "b", false, "<a><b>" },
        { "CDATA is text", "<a><![CDATA[<raw>]]></a>", "", true, "<a><raw></a>" },
        { "line ends are LF, in CDATA too", "<a>1\r\n2\r3<![CDATA[4\r\n5\r6\r\r\n7]]>&#13;</a>", "", true,
            "<a>1\n2\n34\n5\n6\n\n7\r</a>" },
    });
}

// A document whose bytes its encoding cannot hold fails as any broken document does: false, the
// parser's error in its domain, the delegate told, and no event after the error.
TEST(NSXMLParser, EncodingErrorsFailTheParse)
{
    // The UTF-16 case passes its length because its zero bytes would end a C string after three
    // bytes. The 22 bytes are a byte order mark of two and ten units of two, one of them the
    // unpaired 0xD800.
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        { "invalid UTF-8, no declaration", "<a>x\xFF\xFEy</a>" },
        { "invalid UTF-8 at the end", "<a>t</a>\xE9\xE9" },
        { "a lone lead byte in an attribute", "<a k=\"\xC3\">t</a>" },
        { "UTF-8 declared, Latin-1 sent", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9t\xE9</a>" },
        { "a name iconv reads as UTF-8 (UTF_8)",
            "<?xml version=\"1.0\" encoding=\"UTF_8\"?><a>x\xFFy and more</a>" },
        { "a name iconv reads as UTF-8 (UTF8-), byte inside a name",
            "<?xml version=\"1.0\" encoding=\"UTF8-\"?>\n<list><objec\x92t><name>n</name></object></list>" },
        { "an overlong form in CDATA", "<a><![CDATA[x\xC0\xAFy]]></a>" },
        { "a three-byte overlong form in CDATA", "<a><![CDATA[\xE0\x80\xAF]]></a>" },
        { "US-ASCII declared, a byte above 127",
            "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>t\xE9xx</a>" },
        { "windows-1252 declared, a byte it leaves undefined",
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>x\x81y</a>" },
        { "UTF-16 with a lone surrogate", std::string("\xFF\xFE<\0a\0>\0x\0\0\xD8y\0<\0/\0a\0>\0", 22) },
    };
    for (const auto& k : cases) {
        auto recorder = std::make_shared<Recorder>();
        auto parser = NSXMLParser::make(Data::fromString(k.xml));
        parser->setDelegate(recorder);
        EXPECT_FALSE(parser->parse()) << k.name << ": " << recorder->events;
        EXPECT_EQ(parser->parserError().domain, NSXMLParserErrorDomain) << k.name;
        // libxml2's code for the error itself, not the one for the parse stopped after it.
        EXPECT_NE(parser->parserError().code, 0) << k.name;
        EXPECT_NE(parser->parserError().code, XML_ERR_USER_STOP) << k.name;
        EXPECT_TRUE(recorder->events.ends_with("!error")) << k.name << ": " << recorder->events;
        // One case has a stray byte inside a name that would otherwise read "object". The whole
        // word would turn up here if the byte were dropped or if parsing went on to the end tag.
        EXPECT_EQ(recorder->events.find("object"), std::string::npos) << k.name << ": " << recorder->events;
    }
}

// Entities reach the delegate as their replacement text, in order and whole, wherever they stand.
TEST(NSXMLParser, EntitiesReachTheDelegate)
{
    // The &amp; in e is resolved only when e is used, so e gives x&y. The entity m uses e in an
    // attribute of b, and n puts e and m between brackets, so one &n; tests text, markup and an
    // attribute value at three levels.
    const std::string dtd = "<!DOCTYPE a [<!ENTITY e \"x&amp;y\"><!ENTITY m \"1<b k='&e;'>in&#233;</b>2\">"
                            "<!ENTITY n \"[&e;&m;]\"><!ENTITY ext SYSTEM \"ext.txt\">]>";
    // &#38;lt; ends as the text &lt; because the character a reference gives is not read again as
    // the start of another. In an attribute &#10; stays a line feed, where a bare line feed would
    // become a space.
    expectEvents({
        { "predefined entities and character references",
            "<a>&lt;&gt;&amp;&quot;&apos;&#x4E2D;&#233;&#38;lt;</a>", "", true, "<a><>&\"'中é&lt;</a>" },
        { "the same in an attribute", "<a k=\"&lt;&amp;&#x4E2D;&#10;\"/>", "", true, "<a k=<&中\n></a>" },
        { "an internal entity, twice", dtd + "<a>1&e;2&e;3</a>", "", true, "<a>1x&y2x&y3</a>" },
        { "an entity holding markup", dtd + "<a>[&m;]</a>", "", true, "<a>[1<b k=x&y>iné</b>2]</a>" },
        { "entities within entities", dtd + "<a>&n;&n;</a>", "", true,
            "<a>[x&y1<b k=x&y>iné</b>2][x&y1<b k=x&y>iné</b>2]</a>" },
        { "an internal entity in an attribute", dtd + "<a k=\"(&e;)\"/>", "", true, "<a k=(x&y)></a>" },
        { "an entity's leading and trailing blanks", "<!DOCTYPE a [<!ENTITY s \" <b/> \">]><a>&s;</a>", "",
            true, "<a> <b></b> </a>" },
        { "an external entity reads as nothing", dtd + "<a>1&ext;2</a>", "", true, "<a>12</a>" },
        { "an external entity in an attribute is an error", dtd + "<a k=\"&ext;\"/>", "", false, "!error" },
        { "a system identifier that is no URI is no error",
            "<!DOCTYPE a [<!ENTITY x SYSTEM \"no\xC3\xBF where\">]><a/>", "", true, "<a></a>" },
        { "an undeclared entity is an error", "<a>1&u;2</a>", "", false, "<a>1!error" },
        { "a markup entity that is not balanced is an error", "<!DOCTYPE a [<!ENTITY o \"<b>\">]><a>&o;</a>",
            "", false, "<a><b>!error" },
        { "aborted inside an entity's markup", dtd + "<a>&m;<c/></a>", "b", false, "<a>1<b k=x&y>" },
    });
}

// External entities, general or parameter, and an external DTD are never read, whatever their
// place: the file they name holds a marker that must never reach the delegate.
TEST(NSXMLParser, ExternalEntitiesAreNeverRead)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("nsxmlparser-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string url = "file://" + (folder / "secret.xml").string();
    {
        // Each stream is a temporary, closed at the end of its statement, so the files are written
        // out before a parser could open them.
        std::ofstream(folder / "secret.xml") << "MARKER<b>MARKER</b>";
        std::ofstream(folder / "secret.dtd") << "<!ENTITY e \"MARKER\">";
    }
    // The documents that name this DTD declare e nowhere themselves, so &e; could give the marker
    // only if the DTD were loaded.
    std::string dtdURL = "file://" + (folder / "secret.dtd").string();
    struct Case {
        const char* name;
        std::string xml;
        bool ok;
    } cases[] = {
        { "general entity in content", "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + url + "\">]><a>&x;</a>", true },
        { "general entity in another entity",
            "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + url + "\"><!ENTITY y \"(&x;)\">]><a>&y;</a>", true },
        { "general entity in an attribute", "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + url + "\">]><a k=\"&x;\"/>",
            false },
        { "parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtdURL + "\"> %p;]><a>&e;</a>", false },
        { "external DTD", "<!DOCTYPE a SYSTEM \"" + dtdURL + "\"><a>&e;</a>", false },
    };
    for (const auto& k : cases) {
        auto [ok, events] = run(k.xml);
        EXPECT_EQ(events.find("MARKER"), std::string::npos) << k.name << ": " << events;
        // Success is demanded only where the external entity stands in content and reads as
        // nothing; the other cases are held to the absence of the marker alone.
        if (k.ok) {
            EXPECT_TRUE(ok) << k.name << ": " << events;
        }
    }
    std::filesystem::remove_all(folder);
}

// Entities that expand beyond reason are refused, not expanded.
TEST(NSXMLParser, EntityExpansionBombIsRefused)
{
    std::string dtd = "<!DOCTYPE a [<!ENTITY l0 \"lollollollollollollollollollol\">";
    // Each level names the one below ten times: l1 is ten l0, l2 a hundred, and l9 a thousand
    // million, while the document grows by just one short declaration a level.
    for (int i = 1; i <= 9; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int n = 0; n < 10; ++n)
            dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    auto [ok, events] = run(dtd + "]><a k=\"&l9;\">&l9;</a>");
    EXPECT_FALSE(ok);
    // Full expansion would pass this bound many times over; the bound leaves room for text heard
    // before the parser gives up.
    EXPECT_LT(events.size(), 1000000u);
}

// Parsers on several threads at once share the one set-up of the library.
TEST(NSXMLParser, ParsersOnSeveralThreads)
{
    std::vector<std::thread> threads;
    // The threads only count successes, and the total is judged after the joins: 4 threads with 50
    // parses each make 200.
    std::atomic<int> good { 0 };
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 50; ++n)
                good += run("<list><item>" + std::to_string(n) + "</item></list>").first ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 200);
}

} // namespace
