// The XML serializer's tree against a plain model on seeded random documents with internal
// entities (text and markup, referring to each other), predefined and character references, CDATA,
// attributes and now and then an external entity, which is never loaded.
#include "Libraries/URLLoading/ULURLResponseSerialization.h"

#include <gtest/gtest.h>

#include <random>

namespace {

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
        for (size_t i = 0, count = below(6); i < count; ++i) {
            Entity entity;
            entity.name = "e" + std::to_string(i);
            entity.markup = below(3) == 0;
            std::string value;
            for (size_t n = 1 + below(4); n > 0; --n) {
                size_t pick = below(entity.markup ? 4 : 3);
                if (pick == 0 && !_entities.empty()) {
                    // A reference to an earlier entity (never a later one: no loops); a text entity
                    // refers only to text entities, so it can stand in an attribute.
                    const Entity& earlier = _entities[below(_entities.size())];
                    if (earlier.markup && !entity.markup)
                        continue;
                    value += "&" + earlier.name + ";";
                    append(entity.expansion, earlier.expansion);
                } else if (pick == 3) {
                    std::string inner = word();
                    value += "<m k='" + inner + "'>" + inner + "</m>";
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
        _external = below(4) == 0;
        if (_external)
            dtd += "<!ENTITY ext SYSTEM \"file:///etc/hostname\">";
        Value tree;
        std::string body = element(0, tree);
        return { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r [" + dtd + "]>\n" + body, tree };
    }

private:
    // What some content gives its element: text and child elements.
    struct Content {
        std::string text;
        std::vector<Value> children;
    };
    struct Entity {
        std::string name;
        bool markup = false;
        Content expansion;
    };

    size_t below(size_t n) { return size_t(_random() % n); }

    static void append(Content& to, const Content& from)
    {
        to.text += from.text;
        to.children.insert(to.children.end(), from.children.begin(), from.children.end());
    }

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
        static const char* words[] = { "a", "xyz", "会员", "é", "12", "q r" };
        return words[below(std::size(words))];
    }

    // Text as written and as read; `inEntity`: inside an entity's value, where "&amp;" stays a
    // reference until the replacement text is read as content.
    std::pair<std::string, std::string> text(bool inEntity)
    {
        std::string written, read;
        for (size_t n = 1 + below(3); n > 0; --n) {
            switch (below(inEntity ? 4 : 6)) {
            case 0:
                written += "&amp;";
                read += "&";
                break;
            case 1:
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
            default: {
                std::string w = word();
                written += w;
                read += w;
            }
            }
        }
        return { written, read };
    }

    std::string element(int depth, Value& tree)
    {
        std::string name = depth == 0 ? "r" : "c" + std::to_string(below(3));
        std::string written = "<" + name;
        Value attributes = Value::makeDictionary();
        for (size_t i = 0, count = below(3); i < count; ++i) {
            std::string key = "k" + std::to_string(i), value;
            auto [plain, read] = text(false);
            if (plain.find("CDATA") != std::string::npos)
                plain = read = "v";
            value = read;
            // A text entity's value in the attribute.
            for (const Entity& entity : _entities)
                if (!entity.markup && entity.expansion.text.find_first_of("<&") == std::string::npos
                    && below(2) == 0) {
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
            if (pick == 0 && depth < 3) {
                Value child;
                written += element(depth + 1, child);
                content.children.push_back(child);
            } else if (pick == 1 && !_entities.empty()) {
                const Entity& entity = _entities[below(_entities.size())];
                written += "&" + entity.name + ";";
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
    for (uint64_t seed = 1; seed <= kDocuments && failures < 5; ++seed) {
        auto [text, expected] = XMLDocumentGenerator(seed).document();
        withEntities += text.find("<!ENTITY") != std::string::npos;
        std::optional<Error> error;
        auto object = serializer->responseObjectForResponse(
            NSHTTPURLResponse("http://h.test/x", 200, { { "Content-Type", "text/xml" } }),
            Data::fromString(text), error);
        auto parser = object.objectAs<ULXMLParser>();
        ASSERT_TRUE(parser);
        auto tree = parser->parse();
        if (!tree.ok() || tree.value() != expected) {
            ++failures;
            ADD_FAILURE() << "document " << seed << ":\n"
                          << text << "\nexpected " << expected.description() << "\nread "
                          << (tree.ok() ? tree.value().description() : tree.error().description());
        }
    }
    EXPECT_GT(withEntities, kDocuments / 2);
}

} // namespace
