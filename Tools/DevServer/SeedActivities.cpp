// The activities family's additions to the seeded association: voters on the votes (so members
// have vote trends); schedules of 0, 2 and 5 lines across the activities; rich albums (official
// photos and the uploads of three members, the demo member among them) on two past official
// activities and an empty one on another past activity; a 25-comment thread on a past activity.
// Members other than the demo member vote, so the demo member's own votes stay open to cast.
#include "Tools/DevServer/Seed.h"
#include "Tools/DevServer/DevStore.h"

#include <string>

namespace {

// An int64_t, so that 200 * 24 * kHour, 17280000000 ms, is worked out without overflow.
constexpr int64_t kHour = 3600000;

// Builds one schedule line with the same two keys that seedAssociation uses for its two-line
// schedules.
Value detail(const char* title, const char* content)
{
    return Value::makeDictionary({ { "title", title }, { "content", content } });
}

// A member as a comment carries it.
Value commentUser(const Value& user)
{
    // Must give the same four fields as the function of this name in Seed.cpp, which is local to
    // that file, so that comments from both places look alike to a reader.
    return Value::makeDictionary({ { "name", user["name"] }, { "userFace", user["userFace"] }, { "userId", user["_id"] },
        { "phone", user["phone"] } });
}

// Fetches each activity, replaces its schedule and stores it again under the same id; the change
// reaches the store only with that put. An id that is not there is passed over. Activities not
// named here keep the two lines from seedAssociation.
void setSchedules(DevStore& store)
{
    // The first poster and a later past activity have a full day; one of each kind has none.
    Value fullDay = Value::makeArray({ detail("08:30", "签到与早餐"), detail("上午场", "主题演讲"), detail("午间", "自助午餐与交流"),
        detail("下午场", "分组讨论"), detail("晚间", "答谢晚宴") });
    // act006 is still to come, 30 days ahead, and act013 began 260 days ago, so the full day
    // appears once on each side of now. act002 and act011 do the same for the empty schedule.
    for (const char* id : { "act006", "act013" })
        if (auto activity = store.get("activity", id)) {
            activity->set("details", fullDay);
            store.put("activity", id, *activity);
        }
    for (const char* id : { "act002", "act011" })
        if (auto activity = store.get("activity", id)) {
            activity->set("details", Value::makeArray());
            store.put("activity", id, *activity);
        }
}

// Replaces both albums of the listed activities completely, so the single pictures seedAssociation
// put there are no longer listed. members and each run in parallel: the second number is how many
// pictures the second member uploaded.
void setAlbums(DevStore& store)
{
    struct Album {
        const char* id;
        int official;
        const char* members[3];
        int each[3];
    };
    // The demo member (u001) uploaded to both; two or three other members too.
    const Album albums[] = { { "act009", 5, { "u001", "u004", "u011" }, { 2, 3, 1 } }, { "act012", 3, { "u006", "u001", nullptr }, { 4, 1, 0 } } };
    // Counts on through both activities, so each picture gets its own drawing seed: act009 uses
    // 800 to 810 (5 official and 6 uploads) and act012 uses 811 to 818.
    uint32_t seed = 800;
    for (const auto& album : albums) {
        auto activity = store.get("activity", album.id);
        if (!activity)
            continue;
        Value official = Value::makeArray();
        // Odd pictures are landscape, 640 x 480, and even ones portrait, 480 x 640.
        for (int k = 1; k <= album.official; ++k)
            official.append(addPicture(store, std::string("official-") + album.id + "-" + std::to_string(k) + ".png", k % 2 ? 640 : 480,
                k % 2 ? 480 : 640, seed++));
        Value uploads = Value::makeDictionary();
        // A null entry ends the list, as for act012 with its two uploaders. The test comes before
        // the body, where the pointer is joined into a file name and must not be null.
        for (int m = 0; m < 3 && album.members[m]; ++m) {
            Value mine = Value::makeArray();
            for (int k = 1; k <= album.each[m]; ++k)
                mine.append(addPicture(store, std::string("album-") + album.id + "-" + album.members[m] + "-" + std::to_string(k) + ".png", 480,
                    360, seed++));
            uploads.set(album.members[m], mine);
        }
        activity->set("officialAlbum", official);
        activity->set("album", uploads);
        store.put("activity", album.id, *activity);
    }
    // Empty containers rather than absent fields, so the album still has its usual shape, an array
    // and a dictionary.
    if (auto empty = store.get("activity", "act010")) {
        empty->set("officialAlbum", Value::makeArray());
        empty->set("album", Value::makeDictionary());
        store.put("activity", "act010", *empty);
    }
}

void addPastThread(DevStore& store, int64_t now)
{
    const char* texts[] = { "照片拍得真好，能发一份原图吗？", "这次活动收获很大，感谢组织者。", "下次什么时候再办？",
        "嘉宾的分享很有启发，尤其是关于数字化转型的部分。", "同意楼上。", "有没有会议纪要？我想转给团队看看，谢谢！",
        "现场人很多，气氛很好。", "期待下一期！" };
    for (int n = 1; n <= 25; ++n) {
        // Yields u010 to u029; n = 1 gives u011 and n = 20 gives u010. The literal "u0" works only
        // because the number always has two digits.
        auto author = store.get("user", "u0" + std::to_string(10 + n % 20));
        if (!author)
            continue;
        Value comment;
        // The prefix keeps these ids apart from the c001 series of seedAssociation. The number is
        // taken from n, so a skipped author leaves a gap and does not shift the others.
        std::string id = "c-act009-" + std::to_string(n);
        comment.set("_id", id);
        comment.set("topicId", "act009");
        comment.set("topicType", "activity");
        comment.set("content", texts[n % 8]);
        // Times rise by an hour per comment, so number 25 is the newest, the reverse of the
        // threads seedAssociation builds.
        comment.set("addTime", now - 200 * 24 * kHour + n * kHour);
        comment.set("commentUserId", (*author)["_id"]);
        comment.set("commentUserInfo", commentUser(*author));
        // Every fourth comment answers another member.
        if (n % 4 == 0)
            if (auto answered = store.get("user", "u0" + std::to_string(30 + n % 10))) {
                // Answered members come from u030 to u039, outside the authors' range, so nobody
                // replies to themselves; comment 4 answers u034.
                comment.set("commentedUserId", (*answered)["_id"]);
                comment.set("commentedUserInfo", commentUser(*answered));
            }
        comment.set("isDeleted", 0);
        store.put("comment", id, comment);
    }
}

} // namespace

void seedActivities(DevStore& store, int64_t now)
{
    setSchedules(store);
    setAlbums(store);
    addPastThread(store, now);
    // Works on the list fetched before the loop, so storing a vote inside it does not disturb the
    // iteration. Only votes already stored are reached, hence the call after the other seeders.
    for (auto vote : store.list("vote")) {
        // Keeps voters that are already recorded and starts an empty dictionary otherwise. Each
        // voter maps to an array of option numbers, as a vote may allow several; u002 picks option
        // 0 and u003 option 1.
        Value voters = vote["voters"].isDictionary() ? vote["voters"] : Value::makeDictionary();
        voters.set("u002", Value::makeArray({ Value(0) }));
        voters.set("u003", Value::makeArray({ Value(1) }));
        vote.set("voters", voters);
        store.put("vote", vote["_id"].stringValue(), vote);
    }
}

void addGeneratedActivities(DevStore& store, int64_t now, const GeneratedActivities& spec)
{
    const int64_t day = 24 * 3600 * 1000LL;
    const char* kinds[] = { "沙龙", "讲座", "饭局", "展览" };
    // One picture record serves all generated activities, however many are asked for.
    std::string poster = addPicture(store, "poster-generated.png", 600, 400, 909);
    for (int n = 1; n <= spec.count; ++n) {
        Value activity;
        // Number and prefix form the whole id, so two sets in one store need different prefixes.
        std::string id = spec.prefix + std::to_string(n);
        activity.set("_id", id);
        activity.set("associationId", "a001");
        activity.set("title", "生成活动" + std::to_string(n));
        activity.set("tag", spec.tag);
        activity.set("type", kinds[n % 4]);
        // Seeded activities reach 30 days ahead and 280 days back, so starting at 401 days leaves
        // these beyond them on either side.
        int64_t begin = spec.past ? now - (400 + n) * day : now + (400 + n) * day;
        activity.set("beginDate", begin);
        activity.set("actDate", begin);
        activity.set("addTime", begin - day);
        activity.set("location", "上海市静安区南京西路" + std::to_string(n) + "号");
        activity.set("description", "生成的活动，供翻页使用。");
        activity.set("feeDescription", "免费");
        activity.set("maxMembers", 50);
        activity.set("url", poster);
        activity.set("details", Value::makeArray({ Value::makeDictionary({ { "title", "上午场" }, { "content", "主题演讲" } }),
                                    Value::makeDictionary({ { "title", "下午场" }, { "content", "分组讨论" } }) }));
        // Created as empty containers because every fourth activity has no generated members and,
        // without spec.member, nothing would be added.
        Value follow = Value::makeArray();
        Value join = Value::makeDictionary();
        // Adds u100 up to at most u102, ids outside the forty seeded members. Activity 3 gets all
        // three and also spec.member if given; activity 4 gets none.
        for (int m = 0; m < n % 4; ++m)
            join.set("u10" + std::to_string(m), "all");
        if (!spec.member.empty()) {
            follow.append(spec.member);
            if (n % 3 == 0)
                join.set(spec.member, "all");
        }
        activity.set("followMembers", follow);
        activity.set("joinMembers", join);
        store.put("activity", id, activity);
    }
}
