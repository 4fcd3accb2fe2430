/*
 * Checks how stored entities and plain models read the loosely typed values a reply or a saved
 * field may hold. Most tests make an entity through the fixture's center from a small dictionary,
 * change or read it through its accessors, and compare the result with an expected value. Values
 * of the wrong kind are fed in on purpose, to fix which accessors then answer null, empty, a
 * default or no value. Two tests compare archives and JSON texts prepared ahead for a batch of
 * records with those made one at a time. The last one checks the conversion of milliseconds to
 * dates at the limits of its range.
 */
#include "DataModelFixture.h"

#include "DataModel/MessageContents.h"
#include "DataModel/NewsCoverLocal.h"
#include "DataModel/TRJSONValues.h"
#include "DataModel/TRTrend.h"
#include "Platform/Foundation/NSDateFormatter.h"

#include <cmath>

class Entities : public DataModelFixture {
protected:
    // Only the identifier is given, so list, album and tag fields start unset and a test sees just
    // what it sets itself.
    std::shared_ptr<Activity> activity()
    {
        return center->newActivityWithJsonObject(dict({ { "_id", "a" } }));
    }
};

TEST_F(Entities, FollowMembersKeepTheirOrderAndSurviveBadText)
{
    auto a = activity();
    a->setFollowMembers("[\"u2\",\"u1\"]");
    // "u1" is already listed, so this adds nothing and does not move it; "u0" is new and goes to
    // the end.
    a->addFollowMemberWithUserID("u1");
    a->addFollowMemberWithUserID("u0");
    EXPECT_EQ(a->followMembersArray(), Value::makeArray({ "u2", "u1", "u0" }));
    // Removing an identifier that is not listed must leave the stored text as it was, which the
    // next line checks on the raw JSON text rather than on the parsed list.
    a->removeFollowMemberWithUserID("u9");
    EXPECT_EQ(a->followMembers(), Value("[\"u2\",\"u1\",\"u0\"]"));
    EXPECT_TRUE(a->followMembersContainsUserID("u1"));

    a->setFollowMembers("not json"); // text that is no JSON list reads as an empty list
    EXPECT_EQ(a->followMembersArray(), Value::makeArray());
    // "n" occurs in the text "not json", so a search in the raw text would find it; membership has
    // to be decided on the parsed list.
    EXPECT_FALSE(a->followMembersContainsUserID("n"));
    a->addFollowMemberWithUserID("u5");
    EXPECT_EQ(a->followMembersArray(), Value::makeArray({ "u5" }));
    // This is valid JSON, but a string and not a list, so it too reads as an empty list.
    a->setInvitees("\"one\"");
    EXPECT_EQ(a->inviteesArray(), Value::makeArray());
}

TEST_F(Entities, JoinMembersStartFromNothingAndIgnoreOtherKinds)
{
    auto a = activity();
    // No member was ever set here: adding the first one has to create the dictionary, in which
    // each identifier maps to "all".
    a->addJoinMemberWithUserID("u1");
    EXPECT_TRUE(a->joinMembersContainsUserID("u1"));
    EXPECT_EQ(a->joinMembersInfo(), dict({ { "u1", "all" } }));
    a->removeJoinMemberWithUserID("u1");
    EXPECT_FALSE(a->joinMembersContainsUserID("u1"));

    // A readable archive of the wrong kind: an array that names "u1" does not count as having it
    // as a member. The next add starts a fresh dictionary instead of failing, so only "u2" is in
    // it afterwards.
    a->setJoinMembers(TRArchivedData(Value::makeArray({ "u1" })));
    EXPECT_FALSE(a->joinMembersContainsUserID("u1"));
    a->addJoinMemberWithUserID("u2");
    EXPECT_EQ(a->joinMembersInfo(), dict({ { "u2", "all" } }));

    // Bytes that cannot be unarchived give null, not an empty dictionary, and the membership
    // question must still answer no.
    a->setJoinMembers(Data::fromString("garbage, not an archive"));
    EXPECT_TRUE(a->joinMembersInfo().isNull());
    EXPECT_FALSE(a->joinMembersContainsUserID("u2"));
}

TEST_F(Entities, AlbumAndArchivedAccessors)
{
    auto a = activity();
    a->addImageURL("http://x/1.png", "u1");
    EXPECT_EQ(a->albumInfo(), dict({ { "u1", Value::makeArray({ "http://x/1.png" }) } }));
    // A second picture of the same user joins that user's array; it neither replaces the first nor
    // makes another entry.
    a->addImageURL("http://x/2.png", "u1");
    EXPECT_EQ(a->albumInfo()["u1"].count(), 2u);
    // An archived dictionary, though empty, is no array, so the array accessor answers null. The
    // archived text in the user's tags below is treated likewise, until the array setter replaces
    // it.
    a->setOfficialAlbum(TRArchivedData(dict({})));
    EXPECT_TRUE(a->officialAlbumArray().isNull());
    auto user = center->newUserWithJsonObject(dict({ { "_id", "u" } }));
    user->setInterestTags(TRArchivedData(Value("text")));
    EXPECT_TRUE(user->interestTagsArray().isNull());
    user->setInterestTagsArray(Value::makeArray({ "a" }));
    EXPECT_EQ(user->interestTagsArray(), Value::makeArray({ "a" }));
}

// Made side by side, each field gets its own result in its own place, and only as the kind it was
// prepared for, whether asked in the records' order (behind the queue's blocks) or against it (the
// asking thread making what no block took yet, or waiting for the one a block is making); a value
// that cannot be archived or written gives null there; shared parts are only read; a batch dropped
// before anything was asked (its work maybe still running) leaves nothing behind.
TEST(PreparedArchives, EachFieldGetsItsOwnResultInItsPlace)
{
    Value shared = Value::makeDictionary({ { "name", "李娜" }, { "face", "" } });
    auto reply = [&](size_t count) {
        Value records = Value::makeArray();
        for (size_t n = 0; n < count; ++n) {
            Value part = Value::makeDictionary(
                { { "n", int64_t(n) }, { "msg", "第" + std::to_string(n) + "条" }, { "user", shared } });
            // The byte 0xFF never occurs in UTF-8, which makes this string impossible to archive
            // or write. The literal is split because "b" would otherwise be read as a further
            // digit of the hex escape.
            Value bad = Value::makeDictionary({ { "bad",
                std::string("a\xff"
                            "b") } });
            // The three fields fail at different periods, so a result put in a neighbour's place
            // shows. Record 4 has only a bad "d" (4 % 9 is 4), while record 17 has a bad "a" (17 %
            // 7 is 3) and an unwritable "t" (17 % 5 is 2) but a good "d".
            records.append(Value::makeDictionary(
                { { "d", n % 9 == 4 ? bad : part }, { "a", Value::makeArray({ n % 7 == 3 ? bad : part }) },
                    { "t", Value::makeArray({ n % 5 == 2 ? Value(Data::fromString("data")) : part }) } }));
        }
        return records;
    };
    for (auto [count, reversed] : { std::pair { size_t(0), false }, { size_t(1), false },
             { size_t(64), false }, { size_t(64), true } }) {
        Value records = reply(count);
        const auto& list = *static_cast<const Value&>(records).array();
        // The expected results are made before the batch exists, so they come from the plain path
        // and not from prepared work.
        std::vector<Value> archivedD, archivedA, archivedT, textA, textT;
        for (auto& record : list) {
            archivedD.push_back(TRArchivedData(record["d"]));
            archivedA.push_back(TRArchivedData(record["a"]));
            archivedT.push_back(TRArchivedData(record["t"]));
            textA.push_back(TRJSONArrayText(record["a"]));
            textT.push_back(TRJSONArrayText(record["t"]));
        }
        // Declared after the records it was made from, so it is destroyed before them at the end
        // of each turn of the loop.
        TRPreparedArchives prepared(records,
            { { "d", TRField::ArchivedDictionary }, { "a", TRField::ArchivedArray },
                { "t", TRField::JSONArray } });
        for (size_t k = 0; k < count; ++k) {
            // With 64 records, the reversed run asks for record 63 first and record 0 last.
            size_t n = reversed ? count - 1 - k : k;
            EXPECT_EQ(TRArchivedData(list[n]["d"]), archivedD[n]) << n;
            // Comparing with the expected value alone would pass if both paths were wrong in the
            // same way; this pins down which records must give null.
            EXPECT_EQ(archivedD[n].isNull(), n % 9 == 4) << n;
            EXPECT_EQ(TRArchivedData(list[n]["a"]), archivedA[n]) << n;
            EXPECT_EQ(archivedA[n].isNull(), n % 7 == 3) << n;
            EXPECT_EQ(TRJSONArrayText(list[n]["t"]), textT[n]) << n;
            EXPECT_EQ(textT[n].isNull(), n % 5 == 2) << n;
            // Asked as another kind than prepared, a field is made as asked.
            EXPECT_EQ(TRArchivedData(list[n]["t"]), archivedT[n]) << n;
            EXPECT_EQ(TRJSONArrayText(list[n]["a"]), textA[n]) << n;
        }
    }
    // The records are a temporary that ends with the declaration, and the batch ends with the
    // loop's turn without being asked anything. Repeating it varies how far the work has come by
    // then.
    for (int round = 0; round < 20; ++round)
        TRPreparedArchives dropped(
            reply(64), { { "d", TRField::ArchivedDictionary }, { "t", TRField::JSONArray } });
}

TEST_F(Entities, ActivityFieldsMadeBeforehandAreEachRecordsOwn)
{
    struct Prepared {
        const char* key;
        TRField kind;
    };
    // The loop that fills the records counts to 8, which must stay equal to the number of entries
    // here.
    const Prepared fields[]
        = { { "joinMembers", TRField::ArchivedDictionary }, { "serviceInfo", TRField::ArchivedDictionary },
              { "sponsorInfo2", TRField::ArchivedDictionary }, { "diamondInfo", TRField::ArchivedDictionary },
              { "album", TRField::ArchivedDictionary }, { "officialAlbum", TRField::ArchivedArray },
              { "followMembers", TRField::JSONArray }, { "invitees", TRField::JSONArray } };
    // Each record's fields differ from every other's, so a result set on the wrong record shows.
    auto reply = [&](const std::string& prefix) {
        Value records = Value::makeArray();
        for (int n = 0; n < 24; ++n) {
            Value record = dict({ { "_id", prefix + std::to_string(n) } });
            for (int f = 0; f < 8; ++f) {
                bool dictionary = fields[f].kind == TRField::ArchivedDictionary;
                // Since f stays below 10, n * 10 + f is different for each record and field:
                // record 2, field 3 gives 23.
                Value part = dict({ { "n", n * 10 + f }, { "who", "成员" + std::to_string(n) } });
                Value unmade = fields[f].kind == TRField::JSONArray
                    ? Value::makeArray({ Value(Data::fromString("x")) })
                    : dictionary ? dict({ { "bad",
                          std::string("a\xff"
                                      "b") } })
                                 : Value::makeArray({ std::string("a\xff"
                                                                  "b") });
                // Over 24 records each field meets all five cases, and within one record
                // neighbouring fields meet different ones. Record 3, field 4 gives 7 % 5 = 2, a
                // value that cannot be made.
                switch ((n + f) % 5) {
                case 0: // the kind each field takes
                    record.set(fields[f].key, dictionary ? part : Value::makeArray({ part }));
                    break;
                case 1: // the other kind: left as it was
                    record.set(fields[f].key, dictionary ? Value::makeArray({ part }) : part);
                    break;
                case 2: // cannot be archived (null) or written (left as it was)
                    record.set(fields[f].key, unmade);
                    break;
                case 3:
                    record.set(fields[f].key, Value::null());
                    break;
                default: // missing
                    break;
                }
            }
            records.append(record);
        }
        return records;
    };
    // The prefixes keep the identifiers apart, so the second set is stored as new activities and
    // does not update the first.
    Value plain = reply("plain-"), prepared = reply("prepared-");
    for (auto& record : *plain.array())
        ASSERT_TRUE(center->newActivityWithJsonObject(record));
    {
        // The returned object has to live while the activities are made from these same records;
        // the inner block ends it right after.
        auto made = TRDataCenter::archiveActivityFields(prepared);
        for (auto& record : *prepared.array())
            ASSERT_TRUE(center->newActivityWithJsonObject(record));
    }
    for (int n = 0; n < 24; ++n) {
        auto one = center->activityWithIdentifier("plain-" + std::to_string(n));
        auto other = center->activityWithIdentifier("prepared-" + std::to_string(n));
        ASSERT_TRUE(one && other);
        for (auto& field : fields)
            EXPECT_EQ(one->valueForKey(field.key), other->valueForKey(field.key)) << n << " " << field.key;
    }
    // Dropped, it answers nothing more: a field asked now is made anew.
    const Value& first = (*prepared.array())[0];
    // In record 0, "joinMembers" is case 0 and holds a dictionary, while "followMembers" is field
    // 6, case 1, and holds the other kind. So the two checks cover a usable field and an unusable
    // one.
    EXPECT_EQ(TRArchivedData(first["joinMembers"]), TRArchivedData(Value(first["joinMembers"])));
    EXPECT_EQ(TRJSONArrayText(first["followMembers"]), TRJSONArrayText(Value(first["followMembers"])));
}

TEST_F(Entities, TypeAndTagTexts)
{
    // A number without a text gives an empty string from the functions that return a plain string,
    // and no value from those that return an optional.
    EXPECT_EQ(Comment::topicStringForTopicType(4), "discussion");
    EXPECT_EQ(Comment::topicStringForTopicType(5), "");
    EXPECT_EQ(Activity::tagStringForType(2), std::optional<std::string>("RECOMMEND"));
    EXPECT_EQ(Activity::tagStringForType(0), std::nullopt);
    EXPECT_EQ(Information::typeStringForInfoType(3), "history");
    EXPECT_EQ(Help::typeStringWithType(1, 2), std::optional<std::string>("供场地"));
    EXPECT_EQ(Help::typeStringWithType(2, 0), std::nullopt);
    EXPECT_EQ(Help::discussTypeStringWithType(6), "新闻");
    EXPECT_EQ(Help::discussTypeStringWithType(1), "生活");
    auto a = activity();
    a->setTag("PRIVATE");
    EXPECT_EQ(a->tagForDisplay(), std::optional<std::string>("窜局"));
    // A tag without a display text gives no value; the raw tag is not shown in its place.
    a->setTag("OTHER");
    EXPECT_EQ(a->tagForDisplay(), std::nullopt);
    auto help = center->newHelpWithJsonObject(dict({ { "_id", "h" }, { "type", 0 } }));
    EXPECT_EQ(help->typeString(), std::nullopt);
    // The text depends on type and detail together and is worked out when asked, so setting the
    // detail alone is enough to change it.
    help->setTypeDetail(1);
    EXPECT_EQ(help->typeString(), std::optional<std::string>("找物"));
    auto user = center->newUserWithJsonObject(dict({ { "_id", "u" }, { "eduPlace", 1 }, { "degree", 9 } }));
    EXPECT_EQ(user->eduPlaceString(), std::optional<std::string>("海外"));
    EXPECT_EQ(user->degreeString(), std::nullopt);
    auto news = center->newInformationWithJsonObject(
        dict({ { "_id", "n" }, { "appreciateUserIds", Value::makeArray({ "u1" }) } }));
    EXPECT_TRUE(news->hasUserAppreciated("u1"));
    EXPECT_FALSE(news->hasUserAppreciated("u2"));
}

TEST(PlainModels, RecordsOfTheWrongKindGiveEmptyFields)
{
    // The score comes as text and is not parsed, so it stays 0, and "infos" that is no list counts
    // as missing.
    auto match
        = MatchLocal::initWithJsonObject(dict({ { "name1", "甲" }, { "score", "90" }, { "infos", "x" } }));
    EXPECT_EQ(match->name1, std::optional<std::string>("甲"));
    EXPECT_EQ(match->score, 0);
    EXPECT_TRUE(match->infos.isMissing());
    // Even a value that is no dictionary gives an object, since the result is dereferenced here
    // without a check.
    EXPECT_FALSE(MatchLocal::initWithJsonObject(Value("x"))->name1);

    auto cover = NewsCoverLocal::initWithJsonObject(dict({ { "url", 5 }, { "newsId", "n1" } }));
    EXPECT_EQ(cover->url, "");
    EXPECT_EQ(cover->placeholder, "");
    EXPECT_EQ(cover->coverDescription, "描述");
    EXPECT_EQ(cover->newsID, std::optional<std::string>("n1"));

    // Both identifiers are present. An activity alone with "SPONSER" has no text, as the cases
    // below show, so the text found here comes from the help. The time is in milliseconds: 1999
    // becomes 1.999 seconds.
    auto trend = TRTrend::initWithTrendInfo(
        dict({ { "activityId", "a" }, { "helpId", "h" }, { "type", "SPONSER" }, { "time", 1999 } }));
    EXPECT_EQ(trend->type, 2u);
    EXPECT_TRUE(trend->activityID && trend->helpID);
    EXPECT_EQ(trend->actionString(), "提供了");
    EXPECT_EQ(trend->date, std::optional<Date>(Date::fromTimeIntervalSince1970(1.999)));
    struct Case {
        const char* idKey;
        const char* action;
        const char* text;
    };
    // The text depends on the pair of identifier and action: "JOIN" has one for an activity but
    // none for a help.
    for (auto c : std::initializer_list<Case> { { "activityId", "JOIN", "参加了" },
             { "voteId", "FOLLOW", "关注了" }, { "helpId", "JOIN", "" }, { "activityId", "SPONSER", "" } })
        EXPECT_EQ(
            TRTrend::initWithTrendInfo(dict({ { c.idKey, "x" }, { "type", c.action } }))->actionString(),
            c.text);

    // Nested objects are made even when their part is absent or of the wrong kind, with empty
    // fields, so callers can reach through them; the missing time stays without a value.
    auto comment = CommentMessageContent::initWithJsonObject(dict({ { "msg", "m" } }));
    ASSERT_TRUE(comment->commentUserInfo);
    EXPECT_FALSE(comment->commentUserInfo->userID);
    EXPECT_FALSE(comment->commentTime);
    auto matched = MatchMessageContent::initWithJsonObject(dict({ { "display", "x" } }));
    ASSERT_TRUE(matched->display);
    EXPECT_FALSE(matched->display->name1);
}

// Milliseconds are divided as reals: a time before 1970 keeps its fraction instead of moving up to
// the next whole second (1969-12-31 23:59:59.999 in Beijing is not 1970-01-01 00:00:00 there).
// Beyond 8.64e15 ms either side a number names no time and gives no date, as another kind does.
TEST(ServiceDates, MillisecondsConvertExactlyAndNoDateBeyondTheRange)
{
    struct Case {
        Value milliseconds;
        std::optional<double> seconds;
    };
    // 1999.9 loses its part of a millisecond and gives 1.999. The limits themselves still give
    // dates, and one millisecond beyond them does not. 9223372036854775808.0 is 2^63, one more
    // than a signed 64-bit integer holds, so the range has to be checked before any such cast.
    // UINT64_MAX taken as signed would be -1, a valid time, and NaN fails every comparison, so a
    // test for "too big or too small" alone would let it through. Text and booleans are not
    // converted to numbers.
    for (auto& c :
        std::initializer_list<Case> { { 1999, 1.999 }, { -1999, -1.999 }, { -1, -0.001 },
            { -28800001, -28800.001 }, { 1999.9, 1.999 }, { 8640000000000000LL, 8640000000000.0 },
            { -8640000000000000.5, -8640000000000.0 }, { 8640000000000001LL, std::nullopt },
            { -8640000000000001LL, std::nullopt }, { 1e300, std::nullopt },
            { 9223372036854775808.0, std::nullopt }, { -1e300, std::nullopt }, { std::nan(""), std::nullopt },
            { INT64_MAX, std::nullopt }, { Value::unsignedInteger(UINT64_MAX), std::nullopt },
            { "1999", std::nullopt }, { true, std::nullopt }, { Value(), std::nullopt } }) {
        auto date = TRDateFromMilliseconds(c.milliseconds);
        // Stops here on a mismatch, so the expected seconds are read below only when they exist.
        ASSERT_EQ(date.has_value(), c.seconds.has_value()) << c.milliseconds.description();
        if (date) {
            // Exact equality holds because a whole number of milliseconds divided by 1000.0 rounds
            // to the same double as the decimal literal.
            EXPECT_EQ(date->timeIntervalSince1970, *c.seconds) << c.milliseconds.description();
        }
    }
    // The same time read back as the Beijing clock shows it.
    auto formatter = NSDateFormatter::make();
    // A fixed locale and time zone keep the expected text independent of the machine's settings.
    formatter->setLocale("en_US_POSIX");
    formatter->setTimeZone(NSTimeZone::timeZoneWithName("Asia/Shanghai"));
    formatter->setDateFormat("yyyy-MM-dd HH:mm:ss.SSS");
    // Beijing is 8 hours, or 28800000 ms, ahead of UTC, so this is one millisecond before midnight
    // there. Rounded up to the whole second it would read 1970-01-01 00:00:00.000.
    auto date = TRDateFromMilliseconds(Value(-28800001));
    ASSERT_TRUE(date);
    EXPECT_EQ(formatter->stringFromDate(*date), "1969-12-31 23:59:59.999");
}
