// NSPredicate: the comparisons the system's fetches use (=, !=, IN, AND, OR, grouping) on text,
// number, boolean, date and null constants. One meaning in SQL and in memory: a null
// attribute equals no value and differs from every value ("= x" false, "!= x" true),
// "= nil" is "IS NULL" and "!= nil" is "IS NOT NULL". Immutable; shared freely between threads.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSEntityDescription;

class NSPredicate final : public Object {
public:
    enum class Kind { Equal, NotEqual, In, And, Or };

    static std::shared_ptr<NSPredicate> equal(std::string key, Value constant);
    static std::shared_ptr<NSPredicate> notEqual(std::string key, Value constant);
    // True when the attribute equals one of the constants, each as `equal` compares (a null
    // constant matches null); no constant matches nothing.
    static std::shared_ptr<NSPredicate> in(std::string key, std::vector<Value> constants);
    static std::shared_ptr<NSPredicate> andPredicate(std::vector<std::shared_ptr<NSPredicate>> subpredicates);
    static std::shared_ptr<NSPredicate> orPredicate(std::vector<std::shared_ptr<NSPredicate>> subpredicates);
    // The format subset: `key = %@`, `key == %@`, `key != %@`, AND, OR (any case), parentheses.
    // Each %@ takes the next argument. A malformed format is a programming fault (NSException).
    static std::shared_ptr<NSPredicate> predicateWithFormat(std::string_view format, std::vector<Value> arguments);

    Kind kind() const { return _kind; }
    const std::string& key() const { return _key; }
    const Value& constant() const { return _constant; }
    const std::vector<Value>& constants() const { return _constants; }
    const std::vector<std::shared_ptr<NSPredicate>>& subpredicates() const { return _subpredicates; }

    // In-memory evaluation; `attribute(i)` gives the object's value of attribute i.
    // Fails when a key is not an attribute of the entity.
    Result<bool> evaluate(const NSEntityDescription& entity, const std::function<const Value&(size_t)>& attribute) const;
    // A WHERE clause with `?` placeholders; appends the bound constants to `bindings`.
    Result<std::string> sqlWhere(const NSEntityDescription& entity, std::vector<Value>& bindings) const;
    // The first top-level "key = non-null constant" conjunct, for index look-ups.
    const NSPredicate* equalityConjunct() const;

    std::string predicateFormat() const;
    std::string description() const override { return predicateFormat(); }

private:
    NSPredicate() = default;

    Kind _kind { Kind::Equal };
    std::string _key;
    Value _constant;
    std::vector<std::shared_ptr<NSPredicate>> _subpredicates;
    // IN: the constants; when all are texts (as no attribute's comparison converts a text),
    // also sorted without repeats, so that a long list is searched rather than walked.
    std::vector<Value> _constants;
    bool _textsOnly { false };
    std::vector<std::string> _sortedTexts;
};

// Shared by the store and the predicate so that memory and SQL agree.
namespace CoreDataValues {
// SQLite's order of kinds: null < numbers and dates < text < data; within a kind by value.
int compare(const Value& a, const Value& b);
// The constant as the attribute's column would compare it.
Value normalizeForAttribute(const Value& v, int attributeType);
}
