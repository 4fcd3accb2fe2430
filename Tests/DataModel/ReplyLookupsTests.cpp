// A reply's records stored with their lookups batched must end exactly as when each record is
// looked up singly: the same objects chosen and updated, the same inserts, the same log lines.
#include "DataModelFixture.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace {

struct Kind {
    const char* entity;
    const char* stampKey;  // set on objects made before the reply
    const char* recordKey; // the record's marker: its JSON key and attribute
    std::shared_ptr<NSManagedObject> (*upsert)(TRDataCenter&, const Value&);
    TRDataCenter::LookupBatch (*batch)(TRDataCenter&, const Value&);
};

const Kind kActivities { "Activity", "title", "location",
    [](TRDataCenter& c, const Value& json) -> std::shared_ptr<NSManagedObject> { return c.newActivityWithJsonObject(json); },
    [](TRDataCenter& c, const Value& records) { return c.lookUpActivities(records); } };
const Kind kMessages { "Message", "messageType", "userId",
    [](TRDataCenter& c, const Value& json) -> std::shared_ptr<NSManagedObject> { return c.newMessageWithJsonObject(json); },
    [](TRDataCenter& c, const Value& records) { return c.lookUpMessages(records); } };

} // namespace

class ReplyLookups : public DataModelFixture {
public: // the cases' steps use the helpers
    struct Case {
        const char* name;
        const Kind& kind;
        // Made before the reply arrives, in the main centre.
        std::function<void(ReplyLookups&, TRDataCenter&)> before;
        std::vector<Value> ids; // a record per entry: a text is its "_id", anything else the record itself
        // Done after the record of that index was stored, with the object it gave.
        std::function<void(TRDataCenter&, size_t, const std::shared_ptr<NSManagedObject>&)> between;
        size_t objects; // how many the context holds after the reply
    };

    // Objects with the identifier, stamped, inserted in the context (not saved).
    static void insert(TRDataCenter& store, const Kind& kind, const std::string& identifier, const std::string& stamp)
    {
        auto object = store.managedObjectContext()->insertNewObjectForEntityForName(kind.entity);
        object->setValue("identifier", identifier);
        object->setValue(kind.stampKey, stamp);
    }
    // Objects inserted and saved to the file.
    static std::function<void(ReplyLookups&, TRDataCenter&)> stored(
        const Kind& kind, std::vector<std::pair<std::string, std::string>> rows)
    {
        return [&kind, rows](ReplyLookups&, TRDataCenter& store) {
            for (auto& [identifier, stamp] : rows)
                insert(store, kind, identifier, stamp);
            EXPECT_TRUE(store.saveContext());
            TRDataCenter::waitForWriter();
        };
    }
    // Rows written to the file by a connection of its own.
    void commitElsewhere(const Kind& kind, const std::vector<std::pair<std::string, std::string>>& rows)
    {
        auto other = fileContext();
        other->performBlockAndWait([&] {
            for (auto& [identifier, stamp] : rows) {
                auto object = other->insertNewObjectForEntityForName(kind.entity);
                object->setValue("identifier", identifier);
                object->setValue(kind.stampKey, stamp);
            }
            EXPECT_TRUE(other->save().ok());
        });
    }

    // The reply stored on a fresh user's store, batched or not: every object of the entity
    // (identifier, stamp, marker, sorted) and the duplicate lines logged.
    std::vector<std::string> run(const Case& c, bool batched)
    {
        TRDataCenter::waitForWriter();
        TRUtility::updateLoggedinUserID(std::string(c.name) + (batched ? "-batched" : "-single"), "n", "p", "c");
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        pumpMainQueue();
        size_t linesBefore = (LKLog::flushLog(), _logger->lines().size());

        Value reply = Value::makeArray();
        for (size_t i = 0; i < c.ids.size(); ++i)
            reply.append(c.ids[i].isString()
                    ? Value::makeDictionary({ { "_id", c.ids[i] }, { c.kind.recordKey, "record-" + std::to_string(i) } })
                    : c.ids[i]);
        std::vector<std::string> outcome;
        if (c.before)
            c.before(*this, *center);
        auto store = [&](TRDataCenter& center) {
            auto records = [&] {
                for (size_t i = 0; i < reply.array()->size(); ++i) {
                    auto object = c.kind.upsert(center, (*reply.array())[i]);
                    if (c.between)
                        c.between(center, i, object);
                }
            };
            if (batched) {
                auto lookups = c.kind.batch(center, reply);
                records();
            } else {
                records();
            }
            auto request = NSFetchRequest::make(c.kind.entity);
            auto all = center.managedObjectContext()->executeFetchRequest(*request).valueOr({});
            EXPECT_EQ(all.size(), c.objects) << c.name << (batched ? " batched" : " single");
            for (auto& o : all)
                outcome.push_back(o->valueForKey("identifier").stringValue() + "|" + o->valueForKey(c.kind.stampKey).stringValue()
                    + "|" + o->valueForKey(c.kind.recordKey).stringValue());
            std::sort(outcome.begin(), outcome.end());
        };
        if (&c.kind == &kMessages) {
            // As the message centre stores: a store object of its own off the main thread.
            std::thread([&] {
                auto background = TRDataCenter::make();
                background->managedObjectContext()->performBlockAndWait([&] { store(*background); });
            }).join();
        } else {
            store(*center);
        }
        LKLog::flushLog();
        auto lines = _logger->lines();
        for (size_t i = linesBefore; i < lines.size(); ++i)
            if (lines[i].find("for identifier") != std::string::npos)
                outcome.push_back("logged: " + lines[i]);
        return outcome;
    }
};

TEST_F(ReplyLookups, BatchedLookupsEndAsSingleOnes)
{
    const std::vector<Case> cases {
        { "found-and-new", kActivities, stored(kActivities, { { "a1", "old" }, { "a2", "old" } }), { "a1", "n1", "a2" }, {}, 3 },
        // The second copy updates what the first inserted.
        { "new-twice", kActivities, {}, { "n1", "n2", "n1" }, {}, 2 },
        // Each lookup of a twice-stored identifier logs, and the first row is the one updated.
        { "stored-twice", kActivities, stored(kActivities, { { "d", "first" }, { "d", "second" }, { "x", "old" } }),
            { "d", "x", "d" }, {}, 3 },
        { "pending-insert", kActivities, [](ReplyLookups&, TRDataCenter& s) { insert(s, kActivities, "p", "pending"); },
            { "p" }, {}, 1 },
        { "pending-twice", kActivities,
            [](ReplyLookups&, TRDataCenter& s) {
                insert(s, kActivities, "p", "one");
                insert(s, kActivities, "p", "two");
            },
            { "p", "p" }, {}, 2 },
        { "pending-delete", kActivities,
            [](ReplyLookups& t, TRDataCenter& s) {
                stored(kActivities, { { "g", "gone" }, { "k", "kept" } })(t, s);
                s.managedObjectContext()->deleteObject(s.activityWithIdentifier("g"));
            },
            { "g", "k" }, {}, 2 },
        // Saved towards the file, the writer not yet done.
        { "in-the-writer", kActivities,
            [](ReplyLookups&, TRDataCenter& s) {
                insert(s, kActivities, "w", "handed");
                EXPECT_TRUE(s.saveContext());
            },
            { "w", "w" }, {}, 1 },
        { "another-connection", kActivities,
            [](ReplyLookups& t, TRDataCenter& s) {
                stored(kActivities, { { "c", "mine" } })(t, s);
                t.commitElsewhere(kActivities, { { "c", "theirs" }, { "e", "theirs" } });
            },
            { "c", "e" }, {}, 3 },
        // Changed between two records of the reply: the second copy must not get the first's answer.
        { "deleted-meanwhile", kActivities, stored(kActivities, { { "a", "old" } }), { "a", "a" },
            [](TRDataCenter& s, size_t i, const std::shared_ptr<NSManagedObject>& o) {
                if (i == 0)
                    s.managedObjectContext()->deleteObject(o);
            },
            1 },
        { "renamed-meanwhile", kActivities, stored(kActivities, { { "a", "old" } }), { "a", "a" },
            [](TRDataCenter&, size_t i, const std::shared_ptr<NSManagedObject>& o) {
                if (i == 0)
                    o->setValue("identifier", "renamed");
            },
            2 },
        // The second key, records that are no activity, and one whose only key is not text.
        { "odd-records", kActivities, stored(kActivities, { { "k2", "old" } }),
            { Value::makeDictionary({ { "_id", "" }, { "activityId", "k2" }, { "location", "by-activityId" } }), Value(5),
                Value::makeDictionary({ { "_id", 7 } }), "k2" },
            {}, 1 },
        { "messages", kMessages,
            [](ReplyLookups& t, TRDataCenter& s) {
                stored(kMessages, { { "m1", "first" }, { "m1", "second" }, { "m2", "old" } })(t, s);
                insert(s, kMessages, "m3", "pending"); // pending above the message centre's store
            },
            { "m1", "m2", "m3", "m4", "m4", "m1" }, {}, 5 },
    };
    for (auto& c : cases) {
        auto single = run(c, false);
        EXPECT_EQ(run(c, true), single) << c.name;
    }
}
