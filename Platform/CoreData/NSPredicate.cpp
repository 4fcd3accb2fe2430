/*
 * Builds trees of attribute comparisons, from factory calls or from a parsed format string, and
 * answers a tree in two ways: by testing an object's values in memory or by writing a SQL
 * condition with its bound constants. Both ways look the key up in the entity first and rely on
 * normalizeForAttribute to bring values to the attribute's stored form, which keeps their answers
 * in step. The factories fill a predicate in completely before handing it out; the later methods
 * are const and only walk it. A change to null handling or conversion in evaluate therefore needs
 * its counterpart in sqlWhere, and the other way round.
 */
#include "Platform/CoreData/NSPredicate.h"

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/Foundation/NSException.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

namespace CoreDataValues {

// Ranks are compared before values, so a number sorts below a text whatever either holds. Dates
// share the numbers' rank because they are compared by their seconds since 1970.
static int rank(const Value& v)
{
    if (v.isNil())
        return 0;
    if (v.isNumber() || v.isDate())
        return 1;
    if (v.isString())
        return 2;
    return 3;
}

// Expects a value of rank 1. Dates and numbers meet on one scale here: a date 60 seconds after the
// start of 1970 equals the number 60.
static double numeric(const Value& v)
{
    if (auto d = v.date())
        return d->timeIntervalSince1970;
    return v.doubleValue();
}

int compare(const Value& a, const Value& b)
{
    int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (ra) {
    case 0:
        return 0;
    case 1: {
        // Two integers are compared without going through double, which can't tell neighbours
        // apart above 2^53: 9007199254740993 and 9007199254740992 would come out equal.
        if (a.isInteger() && b.isInteger()) {
            auto x = *a.integer(), y = *b.integer();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if ((a.isInteger() || a.isBoolean()) && (b.isInteger() || b.isBoolean())) {
            auto x = a.intValue(), y = b.intValue();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        double x = numeric(a), y = numeric(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
        int c = a.string()->compare(*b.string());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: {
        auto da = a.data(), db = b.data();
        // A value without a data object counts as empty bytes, so it equals zero-length data and
        // sorts before anything longer.
        std::string_view x = da ? da->stringView() : std::string_view(), y = db ? db->stringView() : std::string_view();
        int c = x.compare(y);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

// A value that has no conversion for the type is returned unchanged rather than refused. It then
// keeps its own rank in compare, so a text tested against a stored number is simply unequal. Texts
// are unchanged under every type, which the sorted look-up for IN depends on.
Value normalizeForAttribute(const Value& v, int attributeType)
{
    if (v.isNil())
        return Value::null();
    switch (NSAttributeType(attributeType)) {
    case NSAttributeType::String:
        if (v.isNumber())
            return Value(v.stringValue());
        return v;
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
    case NSAttributeType::Boolean:
        if (v.isBoolean())
            return Value(int64_t(*v.boolean() ? 1 : 0));
        if (v.isReal()) {
            double d = *v.real();
            // Only whole reals become integers: 3.0 turns into 3, while 2.5 stays real and so
            // equals no integer. The bound keeps the cast within int64_t and also turns away
            // infinities; NaN already fails the floor test.
            if (std::floor(d) == d && std::fabs(d) < 9.2e18)
                return Value(int64_t(d));
        }
        return v;
    case NSAttributeType::Double:
        if (v.isNumber())
            return Value(v.doubleValue());
        return v;
    case NSAttributeType::Date:
        if (auto d = v.date())
            return Value(d->timeIntervalSince1970);
        return v;
    case NSAttributeType::Binary:
        return v;
    }
    return v;
}

} // namespace CoreDataValues

std::shared_ptr<NSPredicate> NSPredicate::equal(std::string key, Value constant)
{
    auto p = std::shared_ptr<NSPredicate>(new NSPredicate());
    p->_kind = Kind::Equal;
    p->_key = std::move(key);
    // A missing constant is stored as null, so the comparison becomes a null test instead of
    // carrying a third state into evaluate and sqlWhere.
    p->_constant = constant.isMissing() ? Value::null() : std::move(constant);
    return p;
}

std::shared_ptr<NSPredicate> NSPredicate::notEqual(std::string key, Value constant)
{
    auto p = equal(std::move(key), std::move(constant));
    // Changing the kind afterwards is possible because the new object has not been handed to a
    // caller yet.
    p->_kind = Kind::NotEqual;
    return p;
}

std::shared_ptr<NSPredicate> NSPredicate::in(std::string key, std::vector<Value> constants)
{
    auto p = std::shared_ptr<NSPredicate>(new NSPredicate());
    p->_kind = Kind::In;
    p->_key = std::move(key);
    p->_textsOnly = true;
    // The loop edits the constants in place, so the null that replaces a missing value also
    // reaches _constants below. One constant that is not a text ends the collecting for good.
    for (auto& c : constants) {
        if (c.isMissing())
            c = Value::null();
        if (!c.isString())
            p->_textsOnly = false;
        else if (p->_textsOnly)
            p->_sortedTexts.push_back(*c.string());
    }
    if (p->_textsOnly) {
        // binary_search needs this order. For "b", "a", "b" the sorted list is "a", "b", while
        // _constants keeps all three in the given order for SQL and predicateFormat. An empty list
        // stays textsOnly and finds nothing.
        std::sort(p->_sortedTexts.begin(), p->_sortedTexts.end());
        p->_sortedTexts.erase(std::unique(p->_sortedTexts.begin(), p->_sortedTexts.end()), p->_sortedTexts.end());
    } else {
        p->_sortedTexts.clear();
    }
    p->_constants = std::move(constants);
    return p;
}

// The entries must not be null, as the methods that walk the tree dereference them without a test.
// An empty list is allowed and is true for AND, false for OR.
std::shared_ptr<NSPredicate> NSPredicate::andPredicate(std::vector<std::shared_ptr<NSPredicate>> subpredicates)
{
    auto p = std::shared_ptr<NSPredicate>(new NSPredicate());
    p->_kind = Kind::And;
    p->_subpredicates = std::move(subpredicates);
    return p;
}

std::shared_ptr<NSPredicate> NSPredicate::orPredicate(std::vector<std::shared_ptr<NSPredicate>> subpredicates)
{
    auto p = andPredicate(std::move(subpredicates));
    p->_kind = Kind::Or;
    return p;
}

namespace {

// A recursive-descent parser: expression splits at OR, term at AND, and factor reads one
// comparison or a parenthesised expression. Thus a = %@ OR b = %@ AND c = %@ groups the last two
// first. pos only moves forward, and argument counts the %@ marks used so far. The arguments are
// held by reference and must outlive the parser.
struct FormatParser {
    std::string_view text;
    std::vector<Value>& arguments;
    size_t pos { 0 };
    size_t argument { 0 };

    // Never returns, and factor counts on that: the code after each check runs only if the check
    // passed.
    [[noreturn]] void fail(const char* what)
    {
        throw NSException(NSInvalidArgumentException,
            std::string("Unable to parse the format string \"") + std::string(text) + "\": " + what);
    }
    void skipSpaces()
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
    }
    // The word must be given in capitals, since only the text is converted. On a mismatch just the
    // leading spaces are consumed, so the caller can try another spelling at the same place.
    bool keyword(const char* word)
    {
        skipSpaces();
        size_t n = std::strlen(word);
        if (pos + n > text.size())
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(text[pos + i])) != word[i])
                return false;
        // The word must end here, so that OR is not taken from the front of a longer name such as
        // ORDER.
        if (pos + n < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos + n])) || text[pos + n] == '_'))
            return false;
        pos += n;
        return true;
    }
    std::shared_ptr<NSPredicate> expression()
    {
        std::vector<std::shared_ptr<NSPredicate>> terms { term() };
        // pos never passes the end of the text, so substr yields an empty view there instead of
        // throwing. A single term is returned as it is, without an OR around it.
        while (keyword("OR") || (skipSpaces(), text.substr(pos, 2) == "||" ? (pos += 2, true) : false))
            terms.push_back(term());
        return terms.size() == 1 ? terms[0] : NSPredicate::orPredicate(std::move(terms));
    }
    std::shared_ptr<NSPredicate> term()
    {
        std::vector<std::shared_ptr<NSPredicate>> factors { factor() };
        while (keyword("AND") || (skipSpaces(), text.substr(pos, 2) == "&&" ? (pos += 2, true) : false))
            factors.push_back(factor());
        return factors.size() == 1 ? factors[0] : NSPredicate::andPredicate(std::move(factors));
    }
    std::shared_ptr<NSPredicate> factor()
    {
        skipSpaces();
        if (pos < text.size() && text[pos] == '(') {
            ++pos;
            auto inner = expression();
            skipSpaces();
            if (pos >= text.size() || text[pos] != ')')
                fail("missing )");
            ++pos;
            return inner;
        }
        size_t start = pos;
        while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_'))
            ++pos;
        if (start == pos)
            fail("expected a key");
        std::string key(text.substr(start, pos - start));
        skipSpaces();
        bool notEqual = false;
        if (text.substr(pos, 2) == "!=") {
            notEqual = true;
            pos += 2;
        } else if (text.substr(pos, 2) == "==") {
            pos += 2;
        } else if (pos < text.size() && text[pos] == '=') {
            ++pos;
        } else {
            fail("expected = or !=");
        }
        skipSpaces();
        if (text.substr(pos, 2) != "%@")
            fail("expected %@");
        pos += 2;
        if (argument >= arguments.size())
            fail("too few arguments");
        // Arguments are taken strictly from left to right, also across parentheses, so their order
        // must follow the %@ marks in the text.
        Value constant = arguments[argument++];
        return notEqual ? NSPredicate::notEqual(std::move(key), std::move(constant))
                        : NSPredicate::equal(std::move(key), std::move(constant));
    }
};

} // namespace

std::shared_ptr<NSPredicate> NSPredicate::predicateWithFormat(std::string_view format, std::vector<Value> arguments)
{
    FormatParser parser { format, arguments };
    auto result = parser.expression();
    parser.skipSpaces();
    // The expression stops at the first thing it can't continue with, so leftovers such as an
    // unmatched closing parenthesis show up only here.
    if (parser.pos != format.size())
        parser.fail("unexpected text");
    return result;
}

static Result<size_t> attributeOf(const NSEntityDescription& entity, const std::string& key)
{
    auto index = entity.attributeIndex(key);
    if (!index)
        return Error::make(NSCocoaErrorDomain, NSCoreDataError,
            "keypath " + key + " not found in entity " + entity.name());
    return *index;
}

// "==" on a stored value: each side as the attribute stores it. Null equals only null, so it
// differs from every value ("!=" is true on null).
static bool equalsAsStored(const Value& stored, const Value& constant, int type)
{
    // Nulls are settled before any conversion, so compare sees two real values. From there a
    // constant true matches a stored 1 in an integer attribute, as both become 1.
    if (constant.isNil() || stored.isNil())
        return constant.isNil() == stored.isNil();
    return CoreDataValues::compare(CoreDataValues::normalizeForAttribute(stored, type), CoreDataValues::normalizeForAttribute(constant, type)) == 0;
}

Result<bool> NSPredicate::evaluate(const NSEntityDescription& entity, const std::function<const Value&(size_t)>& attribute) const
{
    switch (_kind) {
    case Kind::Equal:
    case Kind::NotEqual: {
        auto index = attributeOf(entity, _key);
        if (!index)
            return index.error();
        // NotEqual is the exact negation of Equal, which is what makes a null attribute differ
        // from a non-null constant.
        bool same = equalsAsStored(attribute(*index), _constant, int(entity.attributes()[*index].attributeType));
        return _kind == Kind::Equal ? same : !same;
    }
    case Kind::In: {
        auto index = attributeOf(entity, _key);
        if (!index)
            return index.error();
        int type = int(entity.attributes()[*index].attributeType);
        const Value& stored = attribute(*index);
        // The list holds no null here, so a null attribute can't match. A stored value that is
        // still not a text after conversion can't either, because compare would give it another
        // rank.
        if (_textsOnly) {
            if (stored.isNil())
                return false;
            Value value = CoreDataValues::normalizeForAttribute(stored, type);
            return value.isString() && std::binary_search(_sortedTexts.begin(), _sortedTexts.end(), *value.string());
        }
        return std::any_of(_constants.begin(), _constants.end(), [&](const Value& c) { return equalsAsStored(stored, c, type); });
    }
    case Kind::And:
        for (auto& p : _subpredicates) {
            auto r = p->evaluate(entity, attribute);
            // Returns early on an error or on the first false; OR below does the same on the first
            // true. An unknown key is therefore reported only if evaluation reaches it, whereas
            // sqlWhere visits every subpredicate.
            if (!r || !*r)
                return r;
        }
        return true;
    case Kind::Or:
        for (auto& p : _subpredicates) {
            auto r = p->evaluate(entity, attribute);
            if (!r || *r)
                return r;
        }
        return false;
    }
    return false;
}

// Bindings are appended in the order their placeholders appear in the text, so the parts must be
// joined in the order they were produced. After an error, bindings may already hold constants from
// earlier parts.
Result<std::string> NSPredicate::sqlWhere(const NSEntityDescription& entity, std::vector<Value>& bindings) const
{
    switch (_kind) {
    case Kind::Equal:
    case Kind::NotEqual: {
        auto index = attributeOf(entity, _key);
        if (!index)
            return index.error();
        // The key becomes part of the SQL text and can't be bound, so the look-up above has to
        // come first: only names of the entity's attributes get this far.
        std::string column = "\"Z" + _key + "\"";
        if (_constant.isNil())
            return column + (_kind == Kind::Equal ? " IS NULL" : " IS NOT NULL");
        bindings.push_back(CoreDataValues::normalizeForAttribute(_constant, int(entity.attributes()[*index].attributeType)));
        if (_kind == Kind::Equal)
            return column + " = ?";
        // SQL's "<>" is unknown on NULL; here null differs from every value, as in memory.
        return "(" + column + " <> ? OR " + column + " IS NULL)";
    }
    case Kind::In: {
        auto index = attributeOf(entity, _key);
        if (!index)
            return index.error();
        std::string column = "\"Z" + _key + "\"";
        int type = int(entity.attributes()[*index].attributeType);
        bool matchesNull = false;
        // The vector may already hold constants of earlier subpredicates, so this list is counted
        // from here. With two bindings present and the constants 1, nil, 3, the size ends at four
        // and count is 2.
        size_t first = bindings.size();
        for (auto& c : _constants) {
            if (c.isNil())
                matchesNull = true;
            else
                bindings.push_back(CoreDataValues::normalizeForAttribute(c, type));
        }
        size_t count = bindings.size() - first;
        std::string sql;
        if (count) {
            // Lists are padded to a power of two with the last value again, so that lists of
            // similar length share one prepared statement.
            size_t slots = std::bit_ceil(count);
            // Five constants give eight placeholders, the last three bound to the fifth constant
            // again. Repeats don't change what IN matches.
            for (size_t i = count; i < slots; ++i)
                bindings.push_back(Value(bindings.back()));
            sql = column + " IN (?";
            for (size_t i = 1; i < slots; ++i)
                sql += ", ?";
            sql += ")";
        }
        // SQL's IN never finds a NULL, so a null constant needs its own test. The parentheses keep
        // the OR together when the text is placed inside an AND.
        if (matchesNull)
            sql = count ? "(" + sql + " OR " + column + " IS NULL)" : column + " IS NULL";
        return sql.empty() ? std::string("0") : sql;
    }
    case Kind::And:
    case Kind::Or: {
        // The same answers evaluate gives when its loop has nothing to visit.
        if (_subpredicates.empty())
            return std::string(_kind == Kind::And ? "1" : "0");
        std::string sql = "(";
        for (size_t i = 0; i < _subpredicates.size(); ++i) {
            auto part = _subpredicates[i]->sqlWhere(entity, bindings);
            if (!part)
                return part.error();
            if (i)
                sql += _kind == Kind::And ? " AND " : " OR ";
            sql += *part;
        }
        return sql + ")";
    }
    }
    return std::string("0");
}

// Searches depth first through nested ANDs but not into OR, because an object can match an OR
// without meeting that comparison. A match of the whole predicate must satisfy the one returned.
// The pointer belongs to this tree and is valid only while the tree lives.
const NSPredicate* NSPredicate::equalityConjunct() const
{
    if (_kind == Kind::Equal && !_constant.isNil())
        return this;
    if (_kind == Kind::And)
        for (auto& p : _subpredicates)
            if (auto e = p->equalityConjunct())
                return e;
    return nullptr;
}

static std::string constantFormat(const Value& c)
{
    return c.isNil() ? "nil" : (c.isString() ? "\"" + *c.string() + "\"" : c.stringValue());
}

// Writes the constants themselves where predicateWithFormat expects %@, so the result is for
// reading and can't be parsed back.
std::string NSPredicate::predicateFormat() const
{
    switch (_kind) {
    case Kind::Equal:
    case Kind::NotEqual:
        return _key + (_kind == Kind::Equal ? " == " : " != ") + constantFormat(_constant);
    case Kind::In: {
        std::string s = _key + " IN {";
        for (size_t i = 0; i < _constants.size(); ++i)
            s += (i ? ", " : "") + constantFormat(_constants[i]);
        return s + "}";
    }
    case Kind::And:
    case Kind::Or: {
        std::string s;
        for (size_t i = 0; i < _subpredicates.size(); ++i) {
            if (i)
                s += _kind == Kind::And ? " AND " : " OR ";
            auto inner = _subpredicates[i]->predicateFormat();
            // Nested AND and OR get parentheses whether or not precedence needs them, so the text
            // shows the tree's grouping: a == 1 AND (b == 2 OR c == 3).
            s += _subpredicates[i]->kind() == Kind::And || _subpredicates[i]->kind() == Kind::Or ? "(" + inner + ")" : inner;
        }
        return s;
    }
    }
    return {};
}
