#include "Platform/Foundation/NSXMLParser.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Writes what it hears as one line of events.
class Recorder : public NSXMLParserDelegate {
public:
    void parserDidStartElement(NSXMLParser& parser, const std::string& name, const std::map<std::string, std::string>& attributes) override
    {
        events += "<" + name;
        for (auto& [key, value] : attributes)
            events += " " + key + "=" + value;
        events += ">";
        if (name == stopAt)
            parser.abortParsing();
    }
    void parserDidEndElement(NSXMLParser&, const std::string& name) override { events += "</" + name + ">"; }
    void parserFoundCharacters(NSXMLParser&, const std::string& text) override { events += text; }
    void parserParseErrorOccurred(NSXMLParser&, const Error&) override { events += "!error"; }
    std::string events, stopAt;
};

std::pair<bool, std::string> run(const std::string& xml, const std::string& stopAt = "")
{
    auto recorder = std::make_shared<Recorder>();
    recorder->stopAt = stopAt;
    auto parser = NSXMLParser::make(Data::fromString(xml));
    parser->setDelegate(recorder);
    bool ok = parser->parse();
    return { ok, recorder->events };
}

TEST(NSXMLParser, EventsErrorsAndAborts)
{
    struct Case {
        const char* name;
        std::string xml, stopAt;
        bool ok;
        std::string events;
    } cases[] = {
        { "elements, attributes, text and entities", "<a x=\"1\"><b>t&amp;u</b><c/></a>", "", true, "<a x=1><b>t&u</b><c></c></a>" },
        { "prefixes are reported as written", "<s:a xmlns:s=\"urn:x\"><s:b/></s:a>", "", true, "<s:a xmlns:s=urn:x><s:b></s:b></s:a>" },
        { "not well-formed", "<a><b></a>", "", false, "<a><b>!error" },
        { "aborted from a callback", "<a><b/><c/></a>", "b", false, "<a><b>" },
        { "CDATA is text", "<a><![CDATA[<raw>]]></a>", "", true, "<a><raw></a>" },
    };
    for (const auto& k : cases) {
        auto [ok, events] = run(k.xml, k.stopAt);
        EXPECT_EQ(ok, k.ok) << k.name;
        EXPECT_EQ(events, k.events) << k.name;
    }
}

TEST(NSXMLParser, ExternalEntitiesAreNeverRead)
{
    auto [ok, events] = run("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>");
    EXPECT_EQ(events.find(std::string("localhost")), std::string::npos);
    EXPECT_EQ(events.rfind("<a>", 0), 0u);
    (void)ok;
}

// Parsers on several threads at once share the one set-up of the library.
TEST(NSXMLParser, ParsersOnSeveralThreads)
{
    std::vector<std::thread> threads;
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
