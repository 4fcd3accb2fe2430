// The XML serializer's tree against a plain model on seeded random documents with internal
// entities (text and markup, referring to each other), predefined and character references, CDATA,
// attributes and now and then an external entity, which is never loaded.
#include "Libraries/URLLoading/ULURLResponseSerialization.h"
#include "Tests/Support/PythonReference.h"
#include "Tests/Support/ThreadClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>

namespace {

// Writes a document and the tree it should give in step: whatever adds to the text also adds its
// reading to the model, so no second parser is needed. A seed always gives the same document,
// which makes a reported failure repeatable. Use one instance for one document, since the entity
// list and the generator's state carry on from call to call.
class XMLDocumentGenerator {
public:
    explicit XMLDocumentGenerator(uint64_t seed)
        : _random(seed)
    {
    }

    // The document and the tree the serializer's parser should give for it.
    std::pair<std::string, Value> document()
    {
        std::string dtd;
        // Declares up to five entities. They come before the body because its elements and
        // attributes draw on the finished list.
        for (size_t i = 0, count = below(6); i < count; ++i) {
            Entity entity;
            entity.name = "e" + std::to_string(i);
            entity.markup = below(3) == 0;
            std::string value;
            for (size_t n = 1 + below(4); n > 0; --n) {
                // Pick 3, an element, can come up only for a markup entity, so a text entity never
                // contains a tag.
                size_t pick = below(entity.markup ? 4 : 3);
                if (pick == 0 && !_entities.empty()) {
                    // A reference to an earlier entity (never a later one: no loops); a text entity
                    // refers only to text entities, so it can stand in an attribute.
                    const Entity& earlier = _entities[below(_entities.size())];
                    // The piece is used up without writing anything, so an entity's value can turn
                    // out empty.
                    if (earlier.markup && !entity.markup)
                        continue;
                    value += "&" + earlier.name + ";";
                    // The earlier expansion is already complete, so adding it is enough at any
                    // depth. With e0 as "a" and e1 as "&e0;12", e1 expands to "a12".
                    append(entity.expansion, earlier.expansion);
                } else if (pick == 3) {
                    std::string inner = word();
                    // The attribute takes single quotes because the entity's value is itself
                    // written between double quotes.
                    value += "<m k='" + inner + "'>" + inner + "</m>";
                    // An element inside an entity becomes a child of whichever element refers to
                    // that entity; its inner text doesn't join the parent's text.
                    entity.expansion.children.push_back(leaf("m", inner, { { "k", inner } }));
                } else {
                    auto [written, read] = text(true);
                    value += written;
                    entity.expansion.text += read;
                }
            }
            dtd += "<!ENTITY " + entity.name + " \"" + value + "\">";
            _entities.push_back(std::move(entity));
        }
        // Must be settled before element() runs: the body may refer to ext only if the DTD
        // declares it.
        _external = below(4) == 0;
        if (_external)
            dtd += "<!ENTITY ext SYSTEM \"file:///etc/hostname\">";
        Value tree;
        // Fills `tree` while it returns the written form, so it has to run before the pair is
        // built.
        std::string body = element(0, tree);
        return { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r [" + dtd + "]>\n" + body, tree };
    }

private:
    // What some content gives its element: text and child elements.
    struct Content {
        // Text is one run, without its position among the children: "a<m/>b" has the text "ab" and
        // one child.
        std::string text;
        std::vector<Value> children;
    };
    struct Entity {
        std::string name;
        bool markup = false;
        Content expansion;
    };

    // A number from 0 to n - 1. n must not be zero, so callers that pick from the entity list
    // check first that it isn't empty.
    size_t below(size_t n) { return size_t(_random() % n); }

    static void append(Content& to, const Content& from)
    {
        to.text += from.text;
        to.children.insert(to.children.end(), from.children.begin(), from.children.end());
    }

    // An element without children, with the same four keys that element() writes. Trees are
    // compared as whole values, so a key present in one and absent in the other would count as a
    // difference.
    static Value leaf(const std::string& name, const std::string& text,
        std::vector<std::pair<std::string, std::string>> attributes)
    {
        Value values = Value::makeDictionary();
        for (auto& [key, value] : attributes)
            values.set(key, Value(value));
        return Value::makeDictionary({ { "name", Value(name) }, { "attributes", values },
            { "text", Value(text) }, { "children", Value::makeArray() } });
    }

    std::string word()
    {
        // Includes characters of two and three bytes in UTF-8, and a word with an inner space that
        // must survive. None needs escaping, so a word reads as it is written.
        static const char* words[] = { "a", "xyz", "会员", "é", "12", "q r" };
        return words[below(std::size(words))];
    }

    // Text as written and as read; `inEntity`: inside an entity's value, where "&amp;" stays a
    // reference until the replacement text is read as content.
    std::pair<std::string, std::string> text(bool inEntity)
    {
        std::string written, read;
        for (size_t n = 1 + below(3); n > 0; --n) {
            // Inside an entity only cases 0 to 3 come up, so no CDATA section or escaped angle
            // bracket gets into an entity's value.
            switch (below(inEntity ? 4 : 6)) {
            case 0:
                written += "&amp;";
                read += "&";
                break;
            case 1:
                // One decimal and one hexadecimal reference: 233 is é, and 0x4E2D is 中.
                written += "&#233;&#x4E2D;";
                read += "é中";
                break;
            case 4:
                written += "&lt;&gt;&quot;&apos;";
                read += "<>\"'";
                break;
            case 5:
                written += "<![CDATA[<&]]>";
                read += "<&";
                break;
            // Cases 2 and 3 land here too, so a plain word is twice as likely as any other single
            // piece.
            default: {
                std::string w = word();
                written += w;
                read += w;
            }
            }
        }
        return { written, read };
    }

    // Returns the element as written and puts its expected tree in `tree`. It calls itself for
    // child elements, and both results are built from the same draws.
    std::string element(int depth, Value& tree)
    {
        // The root has to be "r", the name that the DOCTYPE declares. Other elements share three
        // names, so siblings often have equal ones.
        std::string name = depth == 0 ? "r" : "c" + std::to_string(below(3));
        std::string written = "<" + name;
        Value attributes = Value::makeDictionary();
        for (size_t i = 0, count = below(3); i < count; ++i) {
            // Numbered keys keep the names distinct; a repeated attribute would make the document
            // ill-formed.
            std::string key = "k" + std::to_string(i), value;
            auto [plain, read] = text(false);
            // CDATA sections don't exist in attribute values, and the "<" that opens one is
            // forbidden there, so the whole value is replaced in both forms.
            if (plain.find("CDATA") != std::string::npos)
                plain = read = "v";
            value = read;
            // A text entity's value in the attribute.
            for (const Entity& entity : _entities)
                if (!entity.markup && entity.expansion.text.find_first_of("<&") == std::string::npos
                    && below(2) == 0) {
                    // At most one entity is added to a value. Markup entities are left out because
                    // "<" may not enter an attribute even through an entity, and so are text
                    // entities that read as containing "&".
                    plain += "&" + entity.name + ";";
                    value += entity.expansion.text;
                    break;
                }
            written += " " + key + "=\"" + plain + "\"";
            attributes.set(key, Value(value));
        }
        written += ">";
        Content content;
        for (size_t n = below(6); n > 0; --n) {
            size_t pick = below(4);
            // Children are made at depth + 1, so nesting ends at depth 3. There this pick falls
            // through to plain text, as pick 1 does without entities and pick 2 without ext.
            if (pick == 0 && depth < 3) {
                Value child;
                written += element(depth + 1, child);
                content.children.push_back(child);
            } else if (pick == 1 && !_entities.empty()) {
                const Entity& entity = _entities[below(_entities.size())];
                written += "&" + entity.name + ";";
                // Elements that an entity brings in take their place among the written children,
                // in document order.
                append(content, entity.expansion);
            } else if (pick == 2 && _external) {
                written += "&ext;"; // never loaded: nothing
            } else {
                auto [plain, read] = text(false);
                written += plain;
                content.text += read;
            }
        }
        written += "</" + name + ">";
        Value children = Value::makeArray();
        for (auto& child : content.children)
            children.append(child);
        tree = Value::makeDictionary({ { "name", Value(name) }, { "attributes", attributes },
            { "text", Value(content.text) }, { "children", children } });
        return written;
    }

    std::mt19937_64 _random;
    std::vector<Entity> _entities;
    bool _external = false;
};

TEST(ULXMLParserResponseSerializer, ReadsGeneratedDocumentsWithEntitiesAsThePlainModelDoes)
{
    constexpr uint64_t kDocuments = 600;
    size_t failures = 0, withEntities = 0;
    auto serializer = ULXMLParserResponseSerializer::serializer();
    // Stops after five failures, enough to see a pattern without printing hundreds of documents.
    for (uint64_t seed = 1; seed <= kDocuments && failures < 5; ++seed) {
        auto [text, expected] = XMLDocumentGenerator(seed).document();
        // Adds 1 if the document declares an entity, internal or external.
        withEntities += text.find("<!ENTITY") != std::string::npos;
        std::optional<Error> error;
        auto object = serializer->responseObjectForResponse(
            NSHTTPURLResponse("http://h.test/x", 200, { { "Content-Type", "text/xml" } }),
            Data::fromString(text), error);
        auto parser = object.objectAs<ULXMLParser>();
        ASSERT_TRUE(parser);
        // The serializer hands back a parser that has not read the document yet; errors in the XML
        // appear only in this result.
        auto tree = parser->parse();
        if (!tree.ok() || tree.value() != expected) {
            ++failures;
            ADD_FAILURE() << "document " << seed << ":\n"
                          << text << "\nexpected " << expected.description() << "\nread "
                          << (tree.ok() ? tree.value().description() : tree.error().description());
        }
    }
    // Guards the test itself. About five documents in six declare an internal entity, roughly 500
    // of 600, so a count of 300 or fewer means that the generator no longer covers its subject.
    EXPECT_GT(withEntities, kDocuments / 2);
}

// Documents whose entities and attributes hold white space in every form (literal tab, line feed,
// carriage return and CR LF, character references to them), entities referring to entities, and
// markup entities in content. Their trees are compared with what Python's expat reads.
std::string whitespaceDocument(uint64_t seed)
{
    std::mt19937_64 random(seed);
    auto below = [&](size_t n) { return size_t(random() % n); };
    // Literal and referenced white space are kept as separate pieces because XML treats them
    // differently: a literal tab in an attribute reads as a space, while "&#9;" stays a tab.
    static const char* pieces[] = { "a", "会员", " ", "\t", "\n", "\r\n", "\r", "&#9;", "&#10;", "&#13;",
        "&#32;", "&amp;", "&lt;", "&#233;", "x y" };
    auto piece = [&] { return std::string(pieces[below(std::size(pieces))]); };
    // libxml2 turns a carriage return that a character reference put in an entity's replacement
    // text into a line feed when the entity stands in content (expat keeps it): such entities stand
    // only in attributes here.
    std::vector<std::string> textEntities, markupEntities, contentEntities;
    // Runs parallel to textEntities: the same index stands for the same entity, so the two are
    // always extended together.
    std::vector<bool> withCR;
    std::string dtd;
    for (size_t i = 0, count = below(5); i < count; ++i) {
        std::string name = "e" + std::to_string(i), value;
        bool markup = below(4) == 0, cr = false;
        for (size_t n = 1 + below(5); n > 0; --n) {
            // References go only to text entities declared before this one, so they can't form a
            // loop or bring a tag into an attribute.
            if (below(4) == 0 && !textEntities.empty()) {
                size_t earlier = below(textEntities.size());
                value += "&" + textEntities[earlier] + ";";
                // The carriage return is inherited. If e0 is "&#13;" and e1 is "&e0;", e1's own
                // value shows no "&#13;", but it still brings one in.
                cr = cr || withCR[earlier];
            } else if (markup && below(3) == 0)
                value += "<m k='" + piece() + "'>" + piece() + "</m>";
            else
                value += piece();
        }
        // Looks at the finished value, so references inside a markup entity's element and its
        // attribute are found as well.
        cr = cr || value.find("&#13;") != std::string::npos;
        dtd += "<!ENTITY " + name + " \"" + value + "\">";
        // A text entity is listed whether or not it holds a carriage return. A markup entity that
        // holds one is on none of the lists: it is declared, but nothing refers to it.
        if (!markup) {
            textEntities.push_back(name);
            withCR.push_back(cr);
        } else if (!cr)
            markupEntities.push_back(name);
        if (!cr)
            contentEntities.push_back(name);
    }
    // A std::function rather than a plain auto lambda, because the body calls itself by name.
    std::function<std::string(int)> element = [&](int depth) {
        std::string name = depth == 0 ? "r" : "c" + std::to_string(below(3));
        std::string out = "<" + name;
        for (size_t i = 0, count = below(4); i < count; ++i) {
            out += " k" + std::to_string(i) + "=\"";
            // From none to four pieces, so empty attribute values are covered too.
            for (size_t n = below(5); n > 0; --n)
                out += below(3) == 0 && !textEntities.empty()
                    ? "&" + textEntities[below(textEntities.size())] + ";"
                    : piece();
            out += "\"";
        }
        out += ">";
        for (size_t n = below(6); n > 0; --n) {
            size_t pick = below(4);
            if (pick == 0 && depth < 3)
                out += element(depth + 1);
            else if (pick == 1 && !contentEntities.empty())
                out += "&" + contentEntities[below(contentEntities.size())] + ";";
            else
                out += piece();
        }
        return out + "</" + name + ">";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r [" + dtd + "]>\n" + element(0);
}

// The tree (the serializer's form) of the script's events for one document.
Value treeOfEvents(const std::string& line)
{
    // Each token is a letter followed by its data in hex, so white space in the data can't split a
    // token. For example "s72 s63 t61 e e" is an element r with a child c whose text is "a".
    std::istringstream tokens(line);
    // The elements still open, outermost first. `texts` grows and shrinks with it, holding the
    // text gathered so far for each.
    std::vector<Value> open;
    std::vector<std::string> texts;
    Value root;
    std::string token, key;
    while (tokens >> token) {
        std::string body = bytesFromHex(std::string_view(token).substr(1));
        switch (token[0]) {
        case 's':
            open.push_back(Value::makeDictionary(
                { { "name", Value(body) }, { "attributes", Value::makeDictionary() } }));
            texts.emplace_back();
            break;
        case 'k':
            // Remembered until the 'v' token that follows with the attribute's value.
            key = body;
            break;
        case 'v': {
            Value attributes = open.back()["attributes"];
            attributes.set(key, Value(body));
            open.back().set("attributes", attributes);
            break;
        }
        case 't':
            // Text outside the root element has nowhere to go and is dropped.
            if (!texts.empty())
                texts.back() += body;
            break;
        case 'e': {
            Value done = open.back();
            open.pop_back();
            done.set("text", Value(texts.back()));
            texts.pop_back();
            // A leaf gets an empty array, since the serializer's tree has the key on every
            // element.
            if (!done.find("children"))
                done.set("children", Value::makeArray());
            if (open.empty()) {
                // The break leaves the switch, not the loop: any tokens after the root's end are
                // still read.
                root = done;
                break;
            }
            Value children = open.back().find("children") ? open.back()["children"] : Value::makeArray();
            children.append(done);
            open.back().set("children", children);
            break;
        }
        default:
            break;
        }
    }
    return root;
}

TEST(ULXMLParserResponseSerializer, AttributesAndEntitiesWithWhiteSpaceReadAsExpatReadsThem)
{
    // The environment variable can ask for a longer or shorter run. A value that isn't a number
    // gives 0 documents, and the last check then fails, because 0 > 0 is false.
    uint64_t count = 400;
    if (const char* seeds = std::getenv("TARVO_XML_SEEDS"))
        count = std::strtoull(seeds, nullptr, 10);
    std::vector<std::string> documents;
    for (uint64_t seed = 1; seed <= count; ++seed)
        documents.push_back(whitespaceDocument(seed));
    // One run of the script answers for the whole set. The documents are framed by length because
    // they contain line breaks of their own.
    PythonRun run = runPythonReference(
        "Tests/Platform/Foundation/NSXMLParserPythonReference.py", lengthFramed(documents));
    ASSERT_TRUE(run.ran) << run.output.substr(0, 2000);
    std::istringstream lines(run.output);
    auto serializer = ULXMLParserResponseSerializer::serializer();
    size_t failures = 0, compared = 0;
    for (size_t i = 0; i < documents.size() && failures < 5; ++i) {
        std::string line;
        // The answers come one line to a document and in the same order, so line i belongs to
        // documents[i], which was made from seed i + 1.
        ASSERT_TRUE(std::getline(lines, line)) << "the script answered " << i << " of " << documents.size();
        std::optional<Error> error;
        auto object = serializer->responseObjectForResponse(
            NSHTTPURLResponse("http://h.test/x", 200, { { "Content-Type", "text/xml" } }),
            Data::fromString(documents[i]), error);
        auto tree = object.objectAs<ULXMLParser>()->parse();
        // A leading '!' means that expat refused the document. Ours has to refuse it as well, and
        // there is no tree to compare.
        if (line.starts_with('!')) {
            if (tree.ok()) {
                ++failures;
                ADD_FAILURE() << "expat refused document " << i + 1 << " (" << line << "), ours read it:\n"
                              << documents[i];
            }
            continue;
        }
        ++compared;
        Value expected = treeOfEvents(line);
        if (!tree.ok() || tree.value() != expected) {
            ++failures;
            ADD_FAILURE() << "document " << i + 1 << ":\n"
                          << documents[i] << "\nexpat " << expected.description() << "\nours "
                          << (tree.ok() ? tree.value().description() : tree.error().description());
        }
    }
    // Documents that both parsers refuse pass without a comparison, so more than three quarters,
    // over 300 of 400, must really have been compared.
    EXPECT_GT(compared, documents.size() * 3 / 4);
}

// Entities that multiply, in text and in attributes: expat refuses them, and so do we, at once.
TEST(ULXMLParserResponseSerializer, EntityBombsAreRefusedAsExpatRefusesThem)
{
    // Ten references at each level multiply the text by ten: l0 has 7 characters, l1 has ten times
    // that, and l9 would have 7 × 10^9. The DTD is left open here and closed where the bombs are
    // put together.
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    // The second kind has no nesting: 2000 references to one entity of 50000 characters make 100
    // million, so a limit on depth alone wouldn't catch it.
    std::string refs;
    for (int i = 0; i < 2000; ++i)
        refs += "&e;";
    std::string wide = "<!DOCTYPE r [<!ENTITY e \"" + std::string(50000, 'x') + "\">]>";
    // Each kind is tried in content and in an attribute, since the limit has to hold in both
    // places.
    const std::vector<std::string> bombs = { laughs + "]><r>&l9;</r>", laughs + "]><r k=\"&l9;\"/>",
        wide + "<r>" + refs + "</r>", wide + "<r a=\"" + refs + "\"/>" };
    PythonRun run
        = runPythonReference("Tests/Platform/Foundation/NSXMLParserPythonReference.py", lengthFramed(bombs));
    ASSERT_TRUE(run.ran) << run.output.substr(0, 2000);
    std::istringstream lines(run.output);
    auto serializer = ULXMLParserResponseSerializer::serializer();
    for (size_t i = 0; i < bombs.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // Checks the reference too: if expat read one of these, the comparison would lose its
        // basis.
        EXPECT_TRUE(line.starts_with('!')) << "expat read bomb " << i << ": " << line.substr(0, 200);
        std::optional<Error> error;
        auto object = serializer->responseObjectForResponse(
            NSHTTPURLResponse("http://h.test/x", 200, { { "Content-Type", "text/xml" } }),
            Data::fromString(bombs[i]), error);
        // Measures processor time of this thread, so that a busy machine doesn't make a quick
        // refusal look slow.
        double start = threadProcessorSeconds();
        auto tree = object.objectAs<ULXMLParser>()->parse();
        double seconds = threadProcessorSeconds() - start;
        // Has to stop the test on failure, because error() is read on the next line and a tree
        // that was read has none.
        ASSERT_FALSE(tree.ok()) << "bomb " << i;
        EXPECT_EQ(tree.error().code, 3840) << "bomb " << i;
        // A generous limit: it tells a refusal made early from one that comes after the text has
        // been expanded.
        EXPECT_LT(seconds, 10.0) << "bomb " << i;
    }
}

} // namespace
