/*
 * Feeds JSON-shaped records to the data center's upsert methods and checks which fields are taken,
 * kept, cleared or refused. An upsert finds its object by the record's text id in the managed
 * object context, or inserts one, so many tests store the same id twice, a full record first and a
 * partial one after it. Lookups and fetched-results controllers then read from that context,
 * pending changes included, while counts on the file context show what a save really wrote. Tests
 * that must read rows back from disk first wait for the writer, then reset the working folder and
 * pump the main queue. The number table needs no store and runs without the fixture.
 */
#include "DataModelFixture.h"

#include "DataModel/MessageContents.h"
#include "DataModel/TRRecordMapping.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"

#include <cmath>
#include <limits>

class StoreOperations : public DataModelFixture { };

// MARK: Users and comments

TEST_F(StoreOperations, UserUpsertTakesIdThenUserIdAndCopiesOnlyTheRightKinds)
{
    // The empty "_id" does not count as an id, so the lookup goes on to "userId" and the user
    // becomes "u1".
    auto user = center->newUserWithJsonObject(dict({ { "_id", "" }, { "userId", "u1" }, { "name", "张三" },
        { "birthday", 1999 }, { "enterpriseFoundDate", -1500 }, { "interests", "reading" }, { "degree", 2 },
        { "special", true } }));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->identifier(), Value("u1"));
    // Record dates are milliseconds and stored dates are seconds since 1970: 1999 becomes 1.999,
    // and -1500 becomes -1.5, just before 1970.
    EXPECT_EQ(user->birthday(), Value(Date::fromTimeIntervalSince1970(1.999)));
    EXPECT_EQ(user->enterpriseFoundDate(), Value(Date::fromTimeIntervalSince1970(-1.5)));
    // The interests came as plain text. Only an array is taken, so the attribute stays null
    // instead of holding "reading".
    EXPECT_TRUE(user->interestTags().isNull());
    // The number 2 is stored as the degree, and the accessor turns it into its display text.
    EXPECT_EQ(user->degreeString(), std::optional<std::string>("本科"));
    EXPECT_EQ(user->isSpecial(), Value(true));

    auto again = center->newUserWithJsonObject(
        dict({ { "_id", "u1" }, { "name", nullptr }, { "interests", Value::makeArray({ "跑步" }) } }));
    EXPECT_EQ(again, user); // found while still unsaved: no duplicate in one batch
    // A null name leaves the stored one alone, so a sparse record cannot wipe it.
    EXPECT_EQ(user->name(), Value("张三"));
    EXPECT_EQ(user->interestTagsArray(), Value::makeArray({ "跑步" }));
    // Neither record mentions contacts, and the upsert leaves the attribute null rather than
    // false.
    EXPECT_TRUE(user->inContact().isNull());

    // Three ways to have no usable id: both keys empty, an id that is a number, and a record that
    // is not a dictionary.
    EXPECT_FALSE(center->newUserWithJsonObject(dict({ { "_id", "" }, { "userId", "" } })));
    EXPECT_FALSE(center->newUserWithJsonObject(dict({ { "_id", 7 } })));
    EXPECT_FALSE(center->newUserWithJsonObject(Value::makeArray({})));
    EXPECT_TRUE(center->saveContext());
    // One row in the file shows that the second record updated the first user and that the refused
    // records left no empty user behind.
    EXPECT_EQ(count(fileContext(), "User"), 1u);
}

TEST_F(StoreOperations, DuplicateIdentifiersAreLoggedAndTheFirstIsUsed)
{
    // The rows are inserted straight into the context because the upsert would find the first
    // "dup" and update it, never making a second.
    auto context = center->managedObjectContext();
    for (int i = 0; i < 2; ++i)
        context->insertNewObjectForEntityForName("User")->setValue("identifier", "dup");
    // Two matches are not a failure: the lookup still returns a user and only logs how many it
    // found.
    EXPECT_TRUE(center->userWithIdentifier("dup"));
    EXPECT_TRUE(logged("There 2 user for identifier: dup"));
    EXPECT_FALSE(center->userWithIdentifier("none"));
}

TEST_F(StoreOperations, AllFriendsAreTheContactsByIdentifier)
{
    // With no contacts the result is present but empty, which callers can tell apart from no
    // result at all. The assertion also guards the dereference on the next line.
    ASSERT_TRUE(center->allFriends());
    EXPECT_TRUE(center->allFriends()->empty());
    // The ids go in as b, a, c so that finding "a" first proves sorting by identifier and not
    // insertion order.
    for (auto id : { "b", "a", "c" }) {
        auto user = center->newUserWithJsonObject(dict({ { "_id", id } }));
        // The contact mark is set on the object, not through the record. Only "c" gets false,
        // which leaves two friends, and none of them has been saved yet.
        user->setInContact(std::string(id) != "c");
    }
    auto friends = center->allFriends();
    ASSERT_EQ(friends->size(), 2u);
    EXPECT_EQ((*friends)[0]->identifier(), Value("a"));
}

TEST_F(StoreOperations, CommentUpsertKeepsStickinessAndReplacesItsAuthorCard)
{
    // The record's numeric 1 for "isDeleted" is read back as true further down. It says nothing of
    // stickiness, so a new comment starts as not sticky.
    auto comment = center->newCommentWithJsonObject(
        dict({ { "_id", "c1" }, { "isDeleted", 1 }, { "topicId", "n1" }, { "topicType", "news" },
            { "commentUserInfo", dict({ { "name", "甲" }, { "userId", "u1" } }) } }));
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->isSticky(), Value(false));
    auto firstCard = comment->commentUserInfo();
    ASSERT_TRUE(firstCard);
    // Stickiness is set on the object here, and the next record does not carry it, so the upsert
    // must not reset it to its starting value.
    comment->setIsSticky(true);
    EXPECT_TRUE(center->saveContext());

    // The null "isDeleted" keeps the earlier true, while a card in the record replaces the old
    // card as a whole.
    center->newCommentWithJsonObject(dict(
        { { "_id", "c1" }, { "isDeleted", nullptr }, { "commentUserInfo", dict({ { "name", "乙" } }) } }));
    EXPECT_EQ(comment->isSticky(), Value(true));
    EXPECT_EQ(comment->isCommentDeleted(), Value(true));
    EXPECT_EQ(comment->commentUserInfo()->name(), Value("乙"));
    center->newCommentWithJsonObject(dict({ { "_id", "c1" } }));
    EXPECT_EQ(comment->commentUserInfo()->name(), Value("乙")); // no card in the record: kept
    EXPECT_TRUE(center->saveContext());
    // The replaced card went with the update instead of piling up.
    EXPECT_EQ(count(fileContext(), "CommentUserInfo"), 1u);
}

TEST_F(StoreOperations, RecordsWithoutATextIdAreRefused)
{
    // A numeric id is refused, not converted to the text "12".
    EXPECT_FALSE(center->newCommentWithJsonObject(dict({ { "_id", 12 } })));
    EXPECT_FALSE(center->newHelpWithJsonObject(dict({ { "title", "t" } })));
    EXPECT_FALSE(center->newVoteWithJsonObject(dict({ { "_id", "" } })));
    EXPECT_FALSE(center->newMessageWithJsonObject(dict({ { "messageType", "COMMENT" } })));
    // The fallback key follows the same rule: "activityId" is tried after the empty "_id", but 5
    // is not text.
    EXPECT_FALSE(center->newActivityWithJsonObject(dict({ { "_id", "" }, { "activityId", 5 } })));
    EXPECT_TRUE(logged("Message record without a usable _id"));
    // The id is checked before anything is inserted. Otherwise the refused records would leave
    // empty objects waiting for the next save.
    EXPECT_FALSE(center->managedObjectContext()->hasChanges());
}

TEST_F(StoreOperations, CommentControllersFilterByTopicAndStickiness)
{
    // All four comments share the topic id "t", but c3 belongs to "news". Only the topic type can
    // keep it out of the lists below.
    for (int i = 0; i < 4; ++i) {
        auto c = center->newCommentWithJsonObject(dict({ { "_id", "c" + std::to_string(i) },
            { "topicId", "t" }, { "topicType", i < 3 ? "activity" : "news" }, { "addTime", 1000 * i } }));
        c->setIsSticky(i == 0);
    }
    // Type 1 selects the "activity" comments, and a null limit means no limit, so c0, c1 and c2
    // come back. The newest is first: c2 has addTime 2000.
    auto all = center->allCommentsControllerWithTopicID("t", 1, Value());
    ASSERT_TRUE(all->performFetch().ok());
    ASSERT_EQ(all->fetchedObjects().size(), 3u);
    EXPECT_EQ(all->fetchedObjects()[0]->valueForKey("identifier"), Value("c2"));
    // The limit of 10 is above the number of matches, so it is the sticky filter alone that
    // narrows the three comments to c0.
    auto sticky = center->allCommentsControllerWithTopicIDTopicTypeLimitSticky("t", 1, Value(10), true);
    ASSERT_TRUE(sticky->performFetch().ok());
    EXPECT_EQ(sticky->fetchedObjects().size(), 1u);
}

// MARK: Activities

// A record stored again as the file holds it changes nothing, so the save has nothing to write;
// one field given otherwise changes that one object only. Each kind of field is in the records:
// texts, numbers, dates, archives, JSON lists, an activity's schedule.
TEST_F(StoreOperations, ARecordGivenAgainUnchangedLeavesNothingToSave)
{
    using Store = std::function<bool(TRDataCenter&, const Value&)>;
    // Each case stores its record, stores it again unchanged, and then stores it with changedKey
    // set to changedValue. That one field must be all that differs, because the test expects
    // exactly one updated object.
    struct Case {
        const char* what;
        Store store;
        Value record;
        const char* changedKey;
        Value changedValue;
    };
    // The second entry has no content and the third is not a dictionary. A repeated record must
    // still match what was stored, although "junk" never became a detail.
    Value schedule = Value::makeArray(
        { dict({ { "title", "上午" }, { "content", "报到" } }), dict({ { "title", "下午" } }), "junk" });
    Value activity = dict({ { "_id", "a1" }, { "title", "年会" }, { "fee", 100 }, { "maxMembers", nullptr },
        { "beginDate", 1400000000123LL }, { "followMembers", Value::makeArray({ "u1", "u2" }) },
        { "joinMembers", dict({ { "u1", "all" } }) }, { "officialAlbum", Value::makeArray({ "p.png" }) },
        { "details", schedule } });
    Store storeActivity = [](TRDataCenter& store, const Value& record) {
        return store.newActivityWithJsonObject(record) != nullptr;
    };
    // The length and titles stay the same and only the second entry gains a content, so a single
    // detail object has reason to change.
    Value otherSchedule
        = Value::makeArray({ schedule[0], dict({ { "title", "下午" }, { "content", "晚宴" } }), "junk" });
    const Case cases[] = {
        { "an activity", storeActivity, activity, "location", "会议室" },
        { "an activity's schedule", storeActivity, activity, "details", otherSchedule },
        { "an activity's fee cleared", storeActivity, activity, "fee", Value::null() },
        { "a member",
            [](TRDataCenter& store, const Value& record) {
                return store.newUserWithJsonObject(record) != nullptr;
            },
            dict({ { "_id", "u1" }, { "name", "张三" }, { "score", 3 }, { "birthday", 300000000000LL },
                { "interests", Value::makeArray({ "golf" }) } }),
            "score", 4 },
        { "a message",
            [](TRDataCenter& store, const Value& record) {
                return store.newMessageWithJsonObject(record) != nullptr;
            },
            dict({ { "_id", "m1" }, { "messageType", "COMMENT" }, { "read", 1 },
                { "addTime", 1400000000000LL }, { "content", dict({ { "msg", "通知" }, { "count", 2 } }) } }),
            "read", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The activity cases share the id "a1", so this store and save also bring the file back to
        // the base record. The fee case, for example, starts after the previous case has changed
        // the schedule.
        ASSERT_TRUE(c.store(*center, c.record));
        ASSERT_TRUE(center->saveContext());
        // From the file, as after a restart.
        TRDataCenter::waitForWriter();
        // The order matters: the writer has finished with the file before the stack is dropped,
        // and pumping the main queue afterwards lets the rebuild queued there run. The context is
        // asked for again below because the earlier one belongs to the dropped stack.
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        pumpMainQueue();
        center = TRDataCenter::mainCenter();
        auto context = center->managedObjectContext();

        ASSERT_TRUE(c.store(*center, c.record));
        // Setting an attribute to an equal value would be enough to mark the object as changed, so
        // the upsert has to compare with the row read from the file before it writes.
        EXPECT_FALSE(context->hasChanges());

        Value changed = c.record;
        changed.set(c.changedKey, c.changedValue);
        ASSERT_TRUE(c.store(*center, changed));
        // For the changed schedule this means the existing detail is edited in place. Rebuilding
        // the details would show up as inserted and deleted objects in the two checks that follow.
        EXPECT_EQ(context->updatedObjects().size(), 1u);
        EXPECT_TRUE(context->insertedObjects().empty());
        EXPECT_TRUE(context->deletedObjects().empty());
        // Saving leaves the context clean, so the counts of the next case start from zero.
        ASSERT_TRUE(center->saveContext());
    }
}

TEST_F(StoreOperations, ActivityUpsertRules)
{
    auto activity = center->newActivityWithJsonObject(dict({ { "_id", "" }, { "activityId", "a1" },
        { "title", "年会" }, { "fee", 100 }, { "maxMembers", 20 }, { "beginDate", 1400000000000LL },
        { "followMembers", Value::makeArray({ "u1", "u2" }) },
        { "details",
            Value::makeArray(
                { dict({ { "title", "1" } }), dict({ { "title", "2" } }), dict({ { "title", "3" } }) }) } }));
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->identifier(), Value("a1"));
    // The member list is kept as compact JSON text in one attribute, not as an array.
    EXPECT_EQ(activity->followMembers(), Value("[\"u1\",\"u2\"]"));
    EXPECT_EQ(activity->details().size(), 3u);
    EXPECT_TRUE(center->saveContext());

    // No "fee": cleared; no title: kept; a text fee or a null date: left alone.
    center->newActivityWithJsonObject(
        dict({ { "_id", "a1" }, { "maxMembers", "many" }, { "beginDate", nullptr },
            { "details",
                Value::makeArray({ dict({ { "title", "B" }, { "content", 3 } }), "junk",
                    dict({ { "title", "C" } }) }) } }));
    EXPECT_TRUE(activity->fee().isNull());
    EXPECT_EQ(activity->maxMembers(), Value(20));
    EXPECT_EQ(activity->title(), Value("年会"));
    // The null "beginDate" left the date alone: 1400000000000 ms is 1400000000 s.
    EXPECT_EQ(activity->beginDate(), Value(Date::fromTimeIntervalSince1970(1400000000)));
    auto details = activity->details();
    // Three entries came in, but "junk" is skipped, leaving B and C in the order of the record.
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0]->title(), Value("B"));
    // The content 3 is a number where text belongs, so the detail is kept without a content.
    EXPECT_TRUE(details[0]->content().isNull());
    EXPECT_EQ(details[1]->title(), Value("C"));
    // The activity itself is passed among the details on purpose. It is not a detail, so it adds
    // nothing to the list of titles.
    EXPECT_EQ(Activity::jsonStringForDetails({ details[0], details[1], activity }), "[\"B\",\"C\"]");
    EXPECT_TRUE(center->saveContext());
    EXPECT_EQ(count(fileContext(), "ActivityDetail"), 2u); // the three old ones are gone

    center->newActivityWithJsonObject(dict({ { "_id", "a1" }, { "fee", 5 } }));
    EXPECT_EQ(activity->details().size(), 2u); // no "details": untouched
    EXPECT_EQ(
        activity->beginDate(), Value(Date::fromTimeIntervalSince1970(1400000000))); // no "beginDate": no 1970
    // For these numbers an explicit null clears the attribute, unlike the text "many" or the null
    // date earlier, which changed nothing.
    center->newActivityWithJsonObject(
        dict({ { "_id", "a1" }, { "fee", nullptr }, { "maxMembers", nullptr } }));
    EXPECT_TRUE(activity->fee().isNull());
    EXPECT_TRUE(activity->maxMembers().isNull());
    EXPECT_TRUE(center->saveContext()); // nothing of the wrong kind reached the columns
}

// A number the attribute cannot hold is refused as a value of the wrong kind is: the field is left
// as it was, the record's other fields are taken, the refusal is logged and the save goes through.
// The replies are JSON text, so each number reaches the store as the reader gives it.
TEST_F(StoreOperations, NumbersNoAttributeCanHoldAreRefusedLikeTheWrongKind)
{
    auto parse = [](const char* text) { return NSJSONSerialization::JSONObjectWithString(text, 0).value(); };
    auto activity = center->newActivityWithJsonObject(
        parse(R"({"_id":"a1","title":"年会","fee":100,"maxMembers":20,"beginDate":1400000000000})"));
    auto user
        = center->newUserWithJsonObject(parse(R"({"_id":"u1","name":"张三","score":3,"birthday":1999})"));
    ASSERT_TRUE(activity && user);
    ASSERT_TRUE(center->saveContext());
    // The refused numbers go beyond what the attributes hold: 18446744073709551616 is 2^64,
    // 9223372036854775808 is one above the largest signed 64-bit integer, and -8640000000000001 ms
    // is one millisecond further from 1970 than the edge value accepted at the end. Activity
    // replies repeat 100 or 20 for a number that is not under test, because a record without "fee"
    // would clear it.
    struct Case {
        const char* reply;
        std::vector<const char*> refused; // attributes named in the log, left as they were
    } cases[] = {
        { R"({"_id":"a1","title":"新年会","fee":1.5e308,"maxMembers":20})", { "fee" } },
        { R"({"_id":"a1","title":"新年会","fee":18446744073709551616,"maxMembers":-1e300})",
            { "fee", "maxMembers" } },
        { R"({"_id":"a1","title":"新年会","fee":9223372036854775808,"maxMembers":20})", { "fee" } },
        { R"({"_id":"a1","title":"新年会","fee":100,"maxMembers":20,"beginDate":9223372036854775808})",
            { "beginDate" } },
        { R"({"_id":"a1","title":"新年会","fee":100,"maxMembers":20,"beginDate":-8640000000000001})",
            { "beginDate" } },
        { R"({"_id":"u1","name":"李四","score":1e19,"birthday":1e300})", { "score", "birthday" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto record = parse(c.reply);
        bool isActivity = record["_id"] == Value("a1");
        ASSERT_TRUE(isActivity ? !!center->newActivityWithJsonObject(record)
                               : !!center->newUserWithJsonObject(record));
        // Both objects are checked in every case. A reply for one must leave the other alone, and
        // refused numbers must leave the values stored at the start.
        EXPECT_EQ(activity->fee(), Value(100));
        EXPECT_EQ(activity->maxMembers(), Value(20));
        EXPECT_EQ(activity->beginDate(), Value(Date::fromTimeIntervalSince1970(1400000000)));
        EXPECT_EQ(user->score(), Value(3));
        EXPECT_EQ(user->birthday(), Value(Date::fromTimeIntervalSince1970(1.999)));
        // The title or name shows that the rest of the record is still taken when a number in it
        // is refused.
        EXPECT_EQ(isActivity ? activity->title() : user->name(), Value(isActivity ? "新年会" : "李四"));
        LKLog::flushLog();
        // The colon after the attribute ends the match, so the entry for "fee" cannot be satisfied
        // by a longer attribute name.
        for (const char* attribute : c.refused)
            EXPECT_TRUE(logged(std::string(isActivity ? "Activity." : "User.") + attribute + ":"))
                << attribute;
        EXPECT_TRUE(center->saveContext());
    }
    // The edges themselves are held.
    center->newActivityWithJsonObject(parse(
        R"({"_id":"a1","fee":9223372036854775807,"maxMembers":-9223372036854775808,"beginDate":8640000000000000})"));
    // The value must pass through as an integer. A double cannot hold 9223372036854775807 and
    // would round it to 9223372036854775808, which is out of range.
    EXPECT_EQ(activity->fee(), Value(INT64_MAX));
    EXPECT_EQ(activity->maxMembers(), Value(INT64_MIN));
    // The edge for dates is given in milliseconds, so 8640000000000000 becomes 8640000000000
    // seconds.
    EXPECT_EQ(activity->beginDate(), Value(Date::fromTimeIntervalSince1970(8640000000000.0)));
    EXPECT_TRUE(center->saveContext());
}

// What each kind of numeric attribute holds: whole numbers of its width (a real cut toward zero
// first), any finite real, any number as a boolean.
TEST(StoredNumbers, EachAttributeTypeHoldsItsRangeAndNoMore)
{
    using T = NSAttributeType;
    // An empty "stored" means the number is refused. For whole-number types the fraction is cut
    // before the range is checked, so 32767.9 fits as 32767 and -32768.9 as -32768, while 32768.0
    // does not fit. At 64 bits the double -2^63 fits and 2^63 does not.
    struct Case {
        T type;
        Value number;
        std::optional<Value> stored;
    } cases[] = {
        { T::Integer16, 32767, Value(32767) },
        { T::Integer16, 32768, std::nullopt },
        { T::Integer16, -32768, Value(-32768) },
        { T::Integer16, -32769, std::nullopt },
        { T::Integer16, 32767.9, Value(32767) },
        { T::Integer16, -32768.9, Value(-32768) },
        { T::Integer16, 32768.0, std::nullopt },
        { T::Integer32, 2147483647, Value(2147483647) },
        { T::Integer32, 2147483648LL, std::nullopt },
        { T::Integer32, -2147483648LL, Value(-2147483648LL) },
        { T::Integer32, -2147483649.0, std::nullopt },
        { T::Integer64, INT64_MAX, Value(INT64_MAX) },
        { T::Integer64, INT64_MIN, Value(INT64_MIN) },
        { T::Integer64, 9223372036854775808.0, std::nullopt },
        { T::Integer64, -9223372036854775808.0, Value(INT64_MIN) },
        { T::Integer64, Value::unsignedInteger(UINT64_MAX), std::nullopt },
        { T::Integer64, 1.5e308, std::nullopt },
        { T::Integer64, -1.5e308, std::nullopt },
        { T::Integer64, std::nan(""), std::nullopt },
        { T::Integer64, 1.5, Value(1) },
        { T::Integer64, true, Value(1) },
        { T::Double, 1.5e308, Value(1.5e308) },
        { T::Double, Value::unsignedInteger(UINT64_MAX), Value(18446744073709551615.0) },
        { T::Double, std::numeric_limits<double>::infinity(), std::nullopt },
        { T::Double, std::nan(""), std::nullopt },
        { T::Boolean, 1e308, Value(true) },
        { T::Boolean, 0, Value(false) },
    };
    for (const Case& c : cases) {
        auto stored = TRStoredNumber(c.type, c.number);
        EXPECT_EQ(stored, c.stored) << int(c.type) << " " << c.number.description();
    }
}

TEST_F(StoreOperations, ActivityControllers)
{
    // The odd ones, a1 and a3, are OFFICIAL; a0 to a2 are history; only a4 is the member's own.
    // The begin dates rise with the number, so the newest comes first as a4.
    for (int i = 0; i < 5; ++i) {
        auto a = center->newActivityWithJsonObject(dict({ { "_id", "a" + std::to_string(i) },
            { "tag", i % 2 ? "OFFICIAL" : "PRIVATE" }, { "beginDate", 1000LL * i } }));
        a->setIsHistory(i < 3);
        a->setIsMine(i == 4);
    }
    // The helper performs the fetch itself and keeps the controller's order, so the comparisons
    // below check sorting as well as membership.
    auto ids = [](const std::shared_ptr<NSFetchedResultsController>& c) {
        EXPECT_TRUE(c->performFetch().ok());
        std::vector<std::string> result;
        for (auto& o : c->fetchedObjects())
            result.push_back(o->valueForKey("identifier").stringValue());
        return result;
    };
    // Ongoing means not marked as history, which leaves a4 and a3. With the OFFICIAL tag in the
    // history list only a1 remains, because a3 is still ongoing.
    EXPECT_EQ(ids(center->allongoningActivitysController()), (std::vector<std::string> { "a4", "a3" }));
    EXPECT_EQ(ids(center->allHistoryActivitysControllerWithTag("OFFICIAL", Value(10))),
        (std::vector<std::string> { "a1" }));
    // An empty tag lists every activity, ongoing ones too (kept as the screens expect it).
    EXPECT_EQ(ids(center->allHistoryActivitysControllerWithTag("", Value("3"))).size(), 5u);
    // A limit counts only when it is a number: the text "3" above let five through, while 2 cuts
    // the list to the two newest.
    EXPECT_EQ(ids(center->allHistoryActivitysControllerWithTag("", Value(2))),
        (std::vector<std::string> { "a4", "a3" }));
    EXPECT_EQ(ids(center->allMyActivitysControllerWithLimit(Value())), (std::vector<std::string> { "a4" }));
}

// MARK: Help posts, discussions, votes

TEST_F(StoreOperations, HelpPostsDiscussionsAndPinnedComments)
{
    auto discussion = center->newHelpWithJsonObject(dict({ { "_id", "h1" }, { "title", "讨论" } }));
    // A discussion is a help object with this mark set. The record does not carry it, so the
    // update below has to leave it as it is.
    discussion->setIsDiscuss(true);
    auto updated = center->newHelpWithJsonObject(dict({ { "_id", "h1" },
        { "topCommentList",
            Value::makeArray(
                { dict({ { "_id", "c1" }, { "topicType", "help" } }), 42, dict({ { "_id", "c2" } }) }) } }));
    EXPECT_EQ(updated, discussion);
    EXPECT_EQ(discussion->isDiscuss(), Value(true));
    auto pinned = discussion->topCommentList();
    // The entry 42 is not a record and is skipped, so two of the three entries are pinned.
    ASSERT_EQ(pinned.size(), 2u);
    // The record of c1 says "help", but a comment pinned to a discussion gets the topic type of
    // its owner.
    EXPECT_EQ(pinned[0]->topicType(), Value("discussion"));
    // c2's record never mentions stickiness. Being in the pinned list is what sets it.
    EXPECT_EQ(pinned[1]->isSticky(), Value(true));

    center->newHelpWithJsonObject(dict({ { "_id", "h1" }, { "title", "x" } }));
    EXPECT_EQ(discussion->topCommentList().size(), 2u); // no list in the record: untouched
    // An empty list is different from an absent one: it unpins the comments and takes away their
    // stickiness, but does not delete them.
    center->newHelpWithJsonObject(dict({ { "_id", "h1" }, { "topCommentList", Value::makeArray() } }));
    EXPECT_TRUE(discussion->topCommentList().empty());
    EXPECT_EQ(pinned[0]->isSticky(), Value(false));
    EXPECT_TRUE(center->saveContext());
    EXPECT_EQ(count(fileContext(), "Comment"), 2u); // unpinned comments stay

    // The two delete methods respect the discussion mark, so deleting a help post with this id
    // leaves the discussion in place.
    center->deleteHelpWithIdentifier("h1");
    EXPECT_TRUE(center->discussionWithIdentifier("h1"));
    center->deleteDiscussionWithIdentifier("h1");
    EXPECT_FALSE(center->discussionWithIdentifier("h1"));

    // A help post's pinned comments keep the topic their record gives.
    auto post = center->newHelpWithJsonObject(dict({ { "_id", "h2" },
        { "topCommentList", Value::makeArray({ dict({ { "_id", "c3" }, { "topicType", "help" } }) }) } }));
    ASSERT_EQ(post->topCommentList().size(), 1u);
    EXPECT_EQ(post->topCommentList()[0]->topicType(), Value("help"));
    EXPECT_EQ(post->topCommentList()[0]->isSticky(), Value(true));
}

TEST_F(StoreOperations, HelpListShowsApprovedPostsAndTheMembersOwn)
{
    // The list depends on who is logged in, so the member's id must be set before the controller
    // is made.
    TRUtility::updateLoggedinUserID("me", "n", "p", "c");
    struct Post {
        const char* id;
        Value status;
        const char* author;
    };
    // Status 2 is what lets another author's post through: p1 is listed, while p2 with status 1
    // and p6 without a status are not. The posts p3, p4 and p5 are listed for their author "me",
    // whatever their status.
    for (auto& p : std::initializer_list<Post> { { "p1", 2, "other" }, { "p2", 1, "other" },
             { "p3", 1, "me" }, { "p4", Value(), "me" }, { "p5", 3, "me" }, { "p6", Value(), "other" } })
        center->newHelpWithJsonObject(
            dict({ { "_id", p.id }, { "type", 0 }, { "status", p.status }, { "userId", p.author } }));
    auto listed = [&] {
        auto list = center->allHelpsControllerWithType(0, Value());
        EXPECT_TRUE(list->performFetch().ok());
        std::set<std::string> ids;
        for (auto& o : list->fetchedObjects())
            ids.insert(o->valueForKey("identifier").stringValue());
        return ids;
    };
    // The member's own post without a status is theirs to see, pending (in memory) and stored (in SQL).
    const std::set<std::string> expected { "p1", "p3", "p4", "p5" };
    // Nothing has been saved yet, so this run filters the pending objects in memory.
    EXPECT_EQ(listed(), expected);
    EXPECT_TRUE(center->saveContext());
    TRDataCenter::waitForWriter();
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    pumpMainQueue();
    // After the reset the rows come from the file. A comparison with NULL is not true in SQL, so
    // p4 has to be matched by its author without its missing status ruling it out.
    EXPECT_EQ(listed(), expected);
}

TEST_F(StoreOperations, VotesAndTheirArchivedOptions)
{
    auto vote = center->newVoteWithJsonObject(dict({ { "_id", "v1" },
        { "options", dict({ { "0", "甲" }, { "1", "乙" } }) }, { "optionVotes", Value::makeArray({ 1 }) },
        { "deadLine", (Date::now().timeIntervalSince1970 + 60) * 1000 } }));
    ASSERT_TRUE(vote);
    // The options dictionary is archived into the attribute and unpacked by the accessor. The
    // votes came as an array, which is the wrong kind, so they stay null.
    EXPECT_EQ(vote->optionsInfo()["1"], Value("乙"));
    EXPECT_TRUE(vote->optionVotesInfo().isNull());
    // The deadline was sent in milliseconds, 60 seconds ahead of now. The setter below takes a
    // date directly and needs no conversion.
    EXPECT_FALSE(vote->isEnd());
    vote->setDeadLine(Date::now().dateByAddingTimeInterval(-60));
    EXPECT_TRUE(vote->isEnd());
    // A vote without a deadline counts as ended, not as open for ever.
    vote->setDeadLine(nullptr);
    EXPECT_TRUE(vote->isEnd());
    center->newVoteWithJsonObject(dict({ { "_id", "v2" } }));
    auto all = center->allVotesControllerWithLimit(Value());
    ASSERT_TRUE(all->performFetch().ok());
    EXPECT_EQ(all->fetchedObjects().size(), 2u);
}

// MARK: News and messages

TEST_F(StoreOperations, NewsUpsertAndTheNewestOfAType)
{
    auto news = center->newInformationWithJsonObject(dict({ { "_id", "n1" }, { "commentCount", 3 },
        { "type", "news" }, { "interestTags", Value::makeArray({ "投资" }) } }));
    center->newInformationWithJsonObject(dict({ { "_id", "n1" }, { "commentCount", "4" } }));
    // The text "4" is not converted, so the count stays 3. The tags are missing from the second
    // record and are kept.
    EXPECT_EQ(news->commentCount(), Value(3));
    EXPECT_EQ(news->interestTagsArray(), Value::makeArray({ "投资" }));
    auto other = center->newInformationWithJsonObject(
        dict({ { "_id", "n2" }, { "interestTag", Value::makeArray({ "旧" }) } }));
    // The tags are also accepted under the singular key "interestTag".
    EXPECT_EQ(other->interestTagsArray(), Value::makeArray({ "旧" }));
    EXPECT_FALSE(center->newInformationWithJsonObject(dict({ { "_id", "" } })));

    for (int i = 0; i < 15; ++i)
        center->newInformationWithJsonObject(
            dict({ { "_id", "h" + std::to_string(i) }, { "type", "history" }, { "addTime", 1000LL * i } }));
    EXPECT_TRUE(center->saveContext());
    // Type 3 selects the "history" records. Fifteen of them exist, so the limit of 10 really cuts,
    // and h14 with the latest addTime leads.
    auto history = center->allInformationsControllerWithType(3, Value(10));
    ASSERT_TRUE(history->performFetch().ok());
    ASSERT_EQ(history->fetchedObjects().size(), 10u);
    EXPECT_EQ(history->fetchedObjects()[0]->valueForKey("identifier"), Value("h14"));
}

TEST_F(StoreOperations, MessagesUnreadByTypeAndTheirContents)
{
    // Apart from "msg", the fields have the wrong kind on purpose: text for the type, null for the
    // time, and text where the user's dictionary belongs.
    auto content = dict({ { "msg", "评论了你" }, { "commentType", "x" }, { "commentTime", nullptr },
        { "commentUser", "nobody" } });
    auto m1 = center->newMessageWithJsonObject(
        dict({ { "_id", "m1" }, { "messageType", "COMMENT" }, { "content", content } }));
    center->newMessageWithJsonObject(
        dict({ { "_id", "m2" }, { "messageType", "COMMENT" }, { "read", true } }));
    center->newMessageWithJsonObject(dict({ { "_id", "m3" }, { "messageType", "INVITE" } }));
    center->newMessageWithJsonObject(dict({ { "_id", "m1" }, { "content", Value::makeArray({ 1 }) } }));
    EXPECT_EQ(m1->contentInfo()["msg"], Value("评论了你")); // an array does not replace it
    auto unread = center->messagesWithMessageType("COMMENT");
    ASSERT_TRUE(unread);
    // The list leaves out m2, which is read, and m3, which is of another type.
    ASSERT_EQ(unread->size(), 1u); // a notice that never said "read" counts as unread
    EXPECT_EQ((*unread)[0], m1);
    // Read on the device, it stays read when the service sends it again without the mark.
    m1->setRead(true);
    center->newMessageWithJsonObject(dict({ { "_id", "m1" }, { "messageType", "COMMENT" } }));
    EXPECT_TRUE(center->messagesWithMessageType("COMMENT")->empty());
    m1->setRead(false);

    // The class of the content object follows from the message type, so the cast succeeds only for
    // a COMMENT message.
    auto body = std::dynamic_pointer_cast<CommentMessageContent>(m1->messageContent());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->msg, std::optional<std::string>("评论了你"));
    // Bad fields fall back one by one without spoiling the body: the text "x" gives type 0, the
    // null time stays empty, and the user text gives a user object without a name.
    EXPECT_EQ(body->commentType, 0);
    EXPECT_FALSE(body->commentTime);
    ASSERT_TRUE(body->commentUserInfo);
    EXPECT_FALSE(body->commentUserInfo->name);
    // A type with no content class gives no content object, even though the stored dictionary is
    // still there.
    m1->setMessageType("OTHER");
    EXPECT_FALSE(m1->messageContent());

    auto sections = center->allMessagesController();
    ASSERT_TRUE(sections->performFetch().ok());
    // The sections follow the message type. m1 is now OTHER, m2 is COMMENT and m3 is INVITE, which
    // makes three.
    EXPECT_EQ(sections->sections().size(), 3u);
}
