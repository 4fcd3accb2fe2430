// The XML parser's events against Python's xml.sax (expat, NSXMLParserPythonReference.py) on
// seeded generated documents: elements, attributes, text with predefined entities and character
// references, CDATA, internal entities of the document's DTD (text and markup, nesting), external
// entities (never read), UTF-8 and Latin-1, and broken documents (bytes the encoding cannot hold,
// unclosed or crossed tags, undeclared entities). Both must accept the same documents and, for
// those, report the same starts, attributes, text and ends.
#include "Tests/Support/PythonReference.h"

#include "Platform/Foundation/NSXMLParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

namespace {

// Builds one random document from a seed. Use a new generator for each document: the declared
// entities and the external flag are not cleared between calls. The seed in a failure message is
// enough to build the document again.
class XMLEventDocumentGenerator {
public:
    explicit XMLEventDocumentGenerator(uint64_t seed)
        : _random(seed)
    {
    }

    std::string document()
    {
        // Settled first, because the prolog, the words and the element names all depend on it.
        _latin1 = below(6) == 0;
        std::string prolog;
        switch (below(5)) {
        case 0:
            break;
        case 1:
            prolog = "<?xml version=\"1.0\"?>\n";
            break;
        case 2:
            prolog = "\xEF\xBB\xBF";
            break;
        default:
            prolog = std::string("<?xml version=\"1.0\" encoding=\"") + (_latin1 ? "ISO-8859-1" : "UTF-8")
                + "\"?>\n";
        }
        // Without a declared encoding a parser would read the bytes as UTF-8, so a Latin-1
        // document gets a declaration whatever prolog was drawn.
        if (_latin1 && prolog.find("ISO-8859-1") == std::string::npos)
            prolog = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
        std::string dtd;
        if (below(3) != 0) {
            for (size_t i = 0, count = 1 + below(5); i < count; ++i)
                dtd += entityDeclaration(i);
            if (below(3) == 0) {
                // Lets element() and broken() refer to the entity, which they may do only when it
                // is declared.
                _external = true;
                dtd += "<!ENTITY ext SYSTEM \"nowhere.xml\">";
            }
            if (below(4) == 0)
                dtd += "<!-- a comment -->";
            dtd = "<!DOCTYPE r [" + dtd + "]>\n";
        }
        // Must come after the declarations, since the element refers to the entities they
        // recorded.
        std::string body = element(0);
        std::string text = prolog + dtd + body + (below(2) ? "\n" : "");
        // Converted before any damage is done, so that the bad bytes broken() puts in stay as they
        // are. The prolog's length still holds after the conversion, as a Latin-1 document's
        // prolog is plain ASCII.
        if (_latin1)
            text = toLatin1(text);
        if (below(4) == 0)
            text = broken(text, prolog.size());
        return text;
    }

private:
    struct Entity {
        std::string name;
        bool markup = false; // holds elements
        bool inAttributes = true; // may stand in an attribute value
    };

    // A number from 0 to n - 1; n must not be 0.
    size_t below(size_t n) { return size_t(_random() % n); }

    std::string word()
    {
        // The first six words fit in Latin-1 and the last two do not, so a new word must go on the
        // right side of that line, and the 6 below must follow.
        static const char* words[] = { "a", "xyz", "é", "12", "q r", "ü-ß", "会员", "中" };
        // Latin-1 documents hold only what Latin-1 can.
        return words[below(_latin1 ? 6 : std::size(words))];
    }

    // Text for content (`attribute`: for a quoted attribute value; `entity`: for an entity's value).
    std::string text(bool attribute, bool entity)
    {
        std::string out;
        for (size_t n = 1 + below(4); n > 0; --n) {
            switch (below(9)) {
            case 0:
                out += "&amp;";
                break;
            case 1:
                out += "&lt;&gt;&apos;";
                break;
            case 2:
                // Character references are written in ASCII, so even a Latin-1 document can name
                // characters its encoding lacks, here one beyond 16 bits too.
                out += "&#233;&#x4E2D;&#x1F600;";
                break;
            case 3:
                // A character reference in an entity's value is expanded when the entity is
                // declared. `&#38;amp;` is thus stored as `&amp;` and becomes a plain ampersand
                // only when the entity is used.
                out += entity ? "&#38;amp;" : "&quot;";
                break;
            case 4:
                // Line end and space handling: in an attribute a raw tab or newline becomes a
                // space while `&#10;` stays a newline, and in content CR LF becomes a single LF.
                out += attribute ? "\t&#10;\n" : entity ? " " : "\r\n";
                break;
            case 5:
                if (!attribute && !entity) {
                    // The first section holds a `]>` that must not end it. The second has CR LF
                    // and a lone CR around a run of up to 399 letters, so line ends fall at many
                    // different offsets.
                    out += below(2)
                        ? "<![CDATA[<&]>]]>"
                        : "<![CDATA[\r\n" + std::string(below(400), 'c') + "\r" + word() + "\r\n]]>";
                    break;
                }
                [[fallthrough]];
            default:
                out += word();
            }
        }
        return out;
    }

    std::string entityDeclaration(size_t index)
    {
        Entity entity;
        entity.name = "e" + std::to_string(index);
        entity.markup = below(3) == 0;
        entity.inAttributes = !entity.markup;
        std::string value;
        for (size_t n = 1 + below(3); n > 0; --n) {
            size_t pick = below(4);
            if (pick == 0 && !_entities.empty()) {
                // An earlier entity only: no loops.
                const Entity& earlier = _entities[below(_entities.size())];
                value += "&" + earlier.name + ";";
                // Both flags pass on through references. If e0 holds an element and e1 is just
                // `&e0;`, then e1 counts as markup too and stays out of attributes, where a `<`
                // from an entity is not allowed.
                entity.markup = entity.markup || earlier.markup;
                entity.inAttributes = entity.inAttributes && earlier.inAttributes;
            } else if (pick == 1 && entity.markup) {
                // Single quotes, because the entity's value itself stands in double quotes.
                value += "<m k='" + word() + "'>" + text(false, true) + "</m>";
            } else {
                value += text(false, true);
            }
        }
        // Recorded only once its value is complete, so an entity cannot refer to itself.
        _entities.push_back(entity);
        return "<!ENTITY " + entity.name + " \"" + value + "\">";
    }

    std::string element(int depth)
    {
        static const char* names[] = { "c0", "c1", "item", "é", "名" };
        // The root is always `r`: the DOCTYPE names it, and broken() searches for `<r`. Of the
        // other names only the last does not fit in Latin-1.
        std::string name = depth == 0 ? "r" : names[below(_latin1 ? 4 : std::size(names))];
        std::string out = "<" + name;
        for (size_t i = 0, count = below(4); i < count; ++i) {
            std::string value = text(true, false);
            for (const Entity& entity : _entities)
                if (entity.inAttributes && below(3) == 0) {
                    value += "&" + entity.name + ";";
                    break;
                }
            // The index makes the names k0, k1 and so on, since an attribute given twice would
            // make the document ill-formed.
            out += (below(2) ? " k" : "\n  k") + std::to_string(i) + "=\"" + value + "\"";
        }
        if (below(8) == 0)
            return out + "/>";
        out += ">";
        for (size_t n = below(7); n > 0; --n) {
            switch (below(7)) {
            case 0:
                // Limits the nesting. At depth 3 the choice falls through to an entity reference,
                // then to the external entity, then to a comment or processing instruction, taking
                // the first that is possible.
                if (depth < 3) {
                    out += element(depth + 1);
                    break;
                }
                [[fallthrough]];
            case 1:
                if (!_entities.empty()) {
                    out += "&" + _entities[below(_entities.size())].name + ";";
                    break;
                }
                [[fallthrough]];
            case 2:
                if (_external) {
                    out += "&ext;";
                    break;
                }
                [[fallthrough]];
            case 3:
                out += below(2) ? "<!-- note -->" : "<?pi data?>";
                break;
            default:
                out += text(false, false);
            }
        }
        return out + "</" + name + ">";
    }

    // A document made not well-formed, one way or another.
    std::string broken(std::string text, size_t prolog)
    {
        // Any place from the end of the prolog to the very end of the text, which the + 1
        // includes; it also keeps the argument of below() above 0. The place may lie in the DTD or
        // inside a character.
        size_t at = prolog + below(text.size() - prolog + 1);
        switch (below(7)) {
        case 0:
        case 1: {
            // Bytes its encoding cannot hold (any byte is Latin-1: there an undefined control).
            static const char* bad[]
                = { "\xFF", "\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF8\x88\x80\x80\x80", "\x92" };
            std::string bytes = _latin1 ? "\x01" : bad[below(std::size(bad))];
            return text.insert(at, bytes);
        }
        case 2:
            // A name iconv reads as UTF-8 while libxml2 does not know it, and a byte it cannot hold.
            if (!_latin1 && prolog > 0 && text.find("encoding=\"UTF-8\"") != std::string::npos) {
                // Both replacement names are five bytes long like the one they replace, so `at`
                // still points to the same place.
                text.replace(text.find("UTF-8\""), 5, below(2) ? "UTF_8" : "UTF8-");
                return text.insert(at, "\x92");
            }
            return text.insert(at, "\xFF");
        case 3:
            return text.substr(0, at); // unclosed
        case 4: {
            // Changes the last end tag, such as `</r>` to `</xr>`, so it no longer matches its
            // start. A document with no end tag gets a stray `<` instead.
            size_t close = text.rfind("</");
            return close == std::string::npos ? text + "<" : text.insert(close + 2, "x"); // crossed
        }
        case 5:
            // The last `<` opens the root's end tag, or the root itself if it is empty, so the
            // reference lands in the root's content or ahead of the root.
            return text.insert(text.rfind('<'), "&undeclared;");
        default:
            if (_external)
                return text.replace(text.find("<r") + 2, 0, " k=\"&ext;\""); // external in an attribute
            return text.insert(at, "]]>");
        }
    }

    // Handles characters up to U+00FF, which take at most two bytes in UTF-8; the word and name
    // lists see to that. For é, C3 A9, the low bits 03 and 29 join to E9. A byte order mark is
    // dropped.
    static std::string toLatin1(const std::string& utf8)
    {
        std::string out;
        for (size_t i = 0; i < utf8.size(); ++i) {
            auto c = static_cast<unsigned char>(utf8[i]);
            if (c == 0xEF && utf8.compare(i, 3, "\xEF\xBB\xBF") == 0) {
                i += 2;
            } else if (c >= 0xC0 && i + 1 < utf8.size()) {
                out += static_cast<char>(
                    ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
                ++i;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }

    std::mt19937_64 _random;
    std::vector<Entity> _entities;
    bool _latin1 = false, _external = false;
};

// Ours in the script's form (see NSXMLParserPythonReference.py).
class Canonical : public NSXMLParserDelegate {
public:
    void parserDidStartElement(
        NSXMLParser&, const std::string& name, const std::map<std::string, std::string>& attributes) override
    {
        // Text gathered so far belongs before this tag, so it has to be written out first.
        flush();
        add("s" + hexBytes(name));
        add("a" + std::to_string(attributes.size()));
        std::vector<std::pair<std::string, std::string>> sorted;
        for (const auto& [key, value] : attributes)
            sorted.emplace_back(hexBytes(key), hexBytes(value));
        // The order of attributes has no meaning in XML, so the pairs are put in one fixed order
        // before they are compared as text.
        std::sort(sorted.begin(), sorted.end());
        for (const auto& [key, value] : sorted) {
            add("k" + key);
            add("v" + value);
        }
    }
    void parserDidEndElement(NSXMLParser&, const std::string& name) override
    {
        flush();
        add("e" + hexBytes(name));
    }
    // A parser may hand over one run of text in several pieces. They are gathered here and become
    // a single token at the next tag, so where the pieces were split does not matter. Comments and
    // processing instructions do not end a run either.
    void parserFoundCharacters(NSXMLParser&, const std::string& text) override { _text += text; }
    std::string events()
    {
        flush();
        return _out;
    }

private:
    void add(const std::string& token) { _out += (_out.empty() ? "" : " ") + token; }
    void flush()
    {
        if (!_text.empty())
            add("t" + hexBytes(_text));
        _text.clear();
    }
    std::string _out, _text;
};

// Sends each batch of generated documents to the script, then parses the same documents here and
// compares the two event lines. The script alone decides whether a document is well-formed;
// whether broken() changed it plays no part in the verdict.
TEST(NSXMLParser, ReadsGeneratedDocumentsAsPythonsExpatDoes)
{
    // More with TARVO_XML_REFERENCE_DOCUMENTS (a long run), read in batches to bound the memory.
    uint64_t count = 3000;
    if (const char* more = std::getenv("TARVO_XML_REFERENCE_DOCUMENTS"))
        count = std::strtoull(more, nullptr, 10);
    constexpr uint64_t kFirstSeed = 700001, kBatch = 20000;
    size_t failures = 0, refused = 0, withEntities = 0, latin1 = 0;
    // Stops after five failures. A count of 50000 makes batches of 20000, 20000 and 10000; the
    // default fits in one.
    for (uint64_t first = kFirstSeed; first < kFirstSeed + count && failures < 5; first += kBatch) {
        std::vector<std::string> documents;
        for (uint64_t seed = first; seed < std::min(first + kBatch, kFirstSeed + count); ++seed)
            documents.push_back(XMLEventDocumentGenerator(seed).document());
        PythonRun run = runPythonReference("Tests/Platform/Foundation/NSXMLParserPythonReference.py", lengthFramed(documents));
        ASSERT_TRUE(run.ran) << run.output.substr(0, 2000);
        std::istringstream lines(run.output);
        for (size_t i = 0; i < documents.size() && failures < 5; ++i) {
            std::string expected;
            // The script answers with one line for each document, in the order sent, so a missing
            // line would shift all later comparisons.
            ASSERT_TRUE(std::getline(lines, expected))
                << "the script answered " << i << " of " << documents.size();
            auto canonical = std::make_shared<Canonical>();
            auto parser = NSXMLParser::make(Data::fromString(documents[i]));
            parser->setDelegate(canonical);
            bool ok = parser->parse();
            // A leading `!` marks a document Python refuses.
            bool theyRefuse = expected.starts_with('!');
            refused += theyRefuse;
            withEntities += !theyRefuse && documents[i].find("<!ENTITY") != std::string::npos;
            latin1 += !theyRefuse && documents[i].find("ISO-8859-1") != std::string::npos;
            std::string ours = canonical->events();
            // A failure is when just one side refuses, or when both accept but report different
            // events. If both refuse, the events before the error are not compared, as the parsers
            // may stop at different points.
            if (theyRefuse == ok || (ok && ours != expected)) {
                ++failures;
                ADD_FAILURE() << "seed " << first + i << ": Python reads " << expected.substr(0, 400)
                              << "\nours "
                              << (ok ? "reads " + ours.substr(0, 400)
                                     : "refuses it: " + parser->parserError().description())
                              << "\n"
                              << documents[i].substr(0, 1500);
            }
        }
    }
    // Each road was taken: refusals, entities, Latin-1.
    EXPECT_GT(refused, count / 10);
    // Only accepted documents count here. Two thirds of the documents declare entities and about a
    // quarter are broken, so about half should count, well above a third. For Latin-1 it is about
    // one in eight against one in twenty. A change to the generator's odds must keep these
    // margins.
    EXPECT_GT(withEntities, count / 3);
    EXPECT_GT(latin1, count / 20);
}

} // namespace
