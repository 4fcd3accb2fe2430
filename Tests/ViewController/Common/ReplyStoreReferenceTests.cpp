// Service replies stored by the screens' own store steps (activity lists, contacts, news lists,
// messages) against the plain model of ReplyStoreModel.h, read back from the file with plain SQL
// after every reply, the activities' details through their link rows too. Seeded replies reuse a
// few record ids (within a reply and across replies), give records again as they were or with
// one change (so stored objects and details are met unchanged as well as changed), and give each
// field its value, null, nothing, or a value of another kind; some entries are no records at all.
// TARVO_REPLY_STORE_SEEDS sets how many seeds (four by default).
#include "Tests/DataModel/DataModelFixture.h"
#include "Tests/Support/ReplyStoreModel.h"

#include <gtest/gtest.h>

#include <random>

namespace ReplyStoreReference {

using namespace ReplyStoreModel;

unsigned seedCount()
{
    const char* env = std::getenv("TARVO_REPLY_STORE_SEEDS");
    // Four by default: with the clear of a field broken, seeds 1, 6, 7, 17, 29 and 34 of 40 pass
    // alone, and with a null written over a date every seed of 24 but 21 fails.
    return env ? unsigned(std::max(1, std::atoi(env))) : 4u;
}

// Seeded values of every kind.
class Values {
public:
    explicit Values(unsigned seed)
        : _random(seed)
    {
    }

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_random); }

    Value text()
    {
        static const char* pieces[] = { "", "会员", "a", "Z", " ", "\t", "😀", "e\xCC\x81", "\xE3\x80\x80",
            "\"", "\\", "<b>", "1", "OTHER", "COMMENT", "%@", "\xF0\xA0\x80\x80", "\n" };
        std::string out;
        for (size_t n = below(5); n > 0; --n)
            out += pieces[below(sizeof pieces / sizeof *pieces)];
        return Value(out);
    }
    Value integer()
    {
        switch (below(4)) {
        case 0:
            return Value(int64_t(below(10)));
        case 1:
            return Value(int64_t(below(2000000000000)) - int64_t(600000000000));
        case 2:
            return Value(int64_t(_random()) << 20);
        default:
            return Value(-int64_t(below(100)));
        }
    }
    Value real() { return Value(double(int64_t(below(4000)) - 2000) / 8.0 + (below(2) ? 0.5 : 0.25)); }
    // Numbers at and past what an integer column or a service date holds.
    Value edge()
    {
        static const Value edges[] = { Value(INT64_MAX), Value(INT64_MIN), Value(9223372036854775808.0),
            Value(-9223372036854775808.0), Value(1.5e308), Value(-1e300), Value::unsignedInteger(UINT64_MAX),
            Value(int64_t(8640000000000000)), Value(int64_t(-8640000000000000)),
            Value(int64_t(8640000000000001)), Value(-8640000000000001.0) };
        return edges[below(sizeof edges / sizeof *edges)];
    }
    Value scalar()
    {
        switch (below(5)) {
        case 0:
            return text();
        case 1:
            return integer();
        case 2:
            return real();
        case 3:
            return Value(bool(below(2)));
        default:
            return Value::null();
        }
    }
    Value array(int depth = 0)
    {
        Value out = Value::makeArray();
        for (size_t n = below(4); n > 0; --n)
            out.append(depth < 2 && below(4) == 0 ? dictionary(depth + 1) : scalar());
        return out;
    }
    Value dictionary(int depth = 0)
    {
        static const char* keys[] = { "name", "id", "url", "count", "会员", "list", "" };
        Value out = Value::makeDictionary();
        for (size_t n = below(4); n > 0; --n)
            out.set(keys[below(sizeof keys / sizeof *keys)],
                depth < 2 && below(4) == 0 ? (below(2) ? array(depth + 1) : dictionary(depth + 1))
                                           : scalar());
        return out;
    }
    // Any value: the kinds a field may wrongly get.
    Value any()
    {
        switch (below(7)) {
        case 0:
            return text();
        case 1:
            return integer();
        case 2:
            return real();
        case 3:
            return Value(bool(below(2)));
        case 4:
            return array();
        case 5:
            return dictionary();
        default:
            return Value::null();
        }
    }
    Value of(Kind kind)
    {
        switch (kind) {
        case Kind::Text:
            return text();
        case Kind::Integer:
        case Kind::NumberOrClear:
        case Kind::Date:
            return below(8) == 0 ? edge()
                : below(4) == 0  ? real()
                : below(6) == 0  ? Value(bool(below(2)))
                                 : integer();
        case Kind::Flag:
            return below(2) ? Value(bool(below(2))) : Value(int64_t(below(3)));
        case Kind::ArchivedArray:
        case Kind::JSONArray:
            return array();
        case Kind::ArchivedDictionary:
            return dictionary();
        }
        return Value::null();
    }

private:
    std::mt19937_64 _random;
};

// An activity's schedule: mostly a list of detail records (title and content each a text, absent
// or of another kind; now and then no record), sometimes null or another kind.
Value details(Values& values)
{
    if (values.below(6) == 0)
        return values.below(2) ? Value::null() : values.any();
    Value list = Value::makeArray();
    for (size_t n = values.below(5); n > 0; --n) {
        if (values.below(8) == 0) {
            list.append(values.any());
            continue;
        }
        Value detail = Value::makeDictionary();
        for (const char* key : { "title", "content" })
            if (size_t pick = values.below(6); pick > 0)
                detail.set(key, pick == 1 ? values.any() : values.text());
        list.append(detail);
    }
    return list;
}

// A record given before, again: as it was, or with one field (or, for an activity, its schedule)
// given otherwise, so that stored objects are met again unchanged and changed in one place.
Value again(const Endpoint& endpoint, Values& values, Value record)
{
    if (values.below(2) == 0)
        return record;
    auto list = record["details"].array();
    if (endpoint.entity == "Activity" && list && !list->empty() && values.below(2) == 0) {
        Value changed = Value::makeArray();
        size_t at = values.below(list->size());
        for (size_t n = 0; n < list->size(); ++n) {
            const Value& detail = (*list)[n];
            if (n != at) {
                changed.append(detail);
                continue;
            }
            switch (values.below(4)) {
            case 0:
                break; // dropped
            case 1:
                changed.append(detail);
                changed.append(detail); // given twice
                break;
            default: {
                Value edited = detail.isDictionary() ? detail : Value::makeDictionary();
                edited.set(
                    values.below(2) ? "title" : "content", values.below(4) ? values.text() : values.any());
                changed.append(edited);
            }
            }
        }
        record.set("details", changed);
        return record;
    }
    const Field& field = endpoint.fields[values.below(endpoint.fields.size())];
    switch (values.below(3)) {
    case 0:
        record.remove(field.key);
        break;
    case 1:
        record.set(field.key, values.below(2) ? Value::null() : values.any());
        break;
    default:
        record.set(field.key, values.of(field.kind));
    }
    return record;
}

// A reply body: a list of records over a few ids, each field given, null, missing or wrong, an
// activity's schedule too; a third of the records are ones given before (`earlier`), as they were
// or with one change.
Value reply(const Endpoint& endpoint, Values& values, std::vector<Value>& earlier)
{
    static const char* ids[] = { "a1", "b2", "会员3", "d4", "e5" };
    Value list = Value::makeArray();
    for (size_t n = values.below(7); n > 0; --n) {
        if (values.below(12) == 0) {
            list.append(values.any()); // not a record at all
            continue;
        }
        if (!earlier.empty() && values.below(3) == 0) {
            list.append(again(endpoint, values, earlier[values.below(earlier.size())]));
            continue;
        }
        Value record = Value::makeDictionary();
        for (auto& key : endpoint.idKeys) {
            switch (values.below(5)) {
            case 0:
                break;
            case 1:
                record.set(key, values.below(2) ? Value("") : values.any());
                break;
            default:
                record.set(key, ids[values.below(sizeof ids / sizeof *ids)]);
            }
        }
        for (const auto& field : endpoint.fields) {
            switch (values.below(10)) {
            case 0:
            case 1:
            case 2:
                break;
            case 3:
                record.set(field.key, Value::null());
                break;
            case 4:
            case 5:
                record.set(field.key, values.any());
                break;
            default:
                record.set(field.key, values.of(field.kind));
            }
        }
        if (endpoint.entity == "Message" && values.below(6) == 0)
            record.set("messageType", "OTHER");
        if (endpoint.entity == "Activity" && values.below(4) > 0)
            record.set("details", details(values));
        earlier.push_back(record);
        list.append(record);
    }
    return list;
}

class ReplyStoreReferenceTests : public DataModelFixture { };

TEST_F(ReplyStoreReferenceTests, RepliesAreStoredAsTheModelSays)
{
    std::string path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    auto all = endpoints();
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        Values values(seed);
        DetailTable schedules; // the activities' details stay while the other endpoints store
        for (const auto& endpoint : all) {
            Table table;
            std::vector<Value> earlier;
            for (int round = 0; round < 6; ++round) {
                Value body = reply(endpoint, values, earlier);
                SCOPED_TRACE("seed " + std::to_string(seed) + " " + endpoint.name + " reply "
                    + std::to_string(round) + ": " + body.description());
                auto context = center->managedObjectContext();
                context->performBlockAndWait([&] { endpoint.store(center, body); });
                for (auto& record : *body.array()) {
                    apply(endpoint, table, record);
                    applyDetails(endpoint, schedules, record);
                }
                TRDataCenter::waitForWriter();
                EXPECT_EQ(differences(path, endpoint, table), "");
                EXPECT_EQ(detailDifferences(path, schedules), "");
                if (HasFailure())
                    return;
            }
        }
        // The next seed starts from an empty store.
        auto context = center->managedObjectContext();
        context->performBlockAndWait([&] {
            for (const auto& endpoint : all) {
                auto request = NSFetchRequest::make(endpoint.entity);
                for (auto& object : context->executeFetchRequest(*request).valueOr({}))
                    context->deleteObject(object);
            }
            center->saveContext();
        });
        TRDataCenter::waitForWriter();
    }
}

} // namespace ReplyStoreReference
