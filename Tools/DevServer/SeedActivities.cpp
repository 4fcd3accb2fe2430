// The activities family's additions to the seeded association: voters on the votes (so members
// have vote trends). Members other than the demo member vote, so the demo member's own votes stay
// open to cast.
#include "Tools/DevServer/Seed.h"
#include "Tools/DevServer/DevStore.h"

void seedActivities(DevStore& store, int64_t now)
{
    (void)now;
    for (auto vote : store.list("vote")) {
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
    std::string poster = addPicture(store, "poster-generated.png", 600, 400, 909);
    for (int n = 1; n <= spec.count; ++n) {
        Value activity;
        std::string id = spec.prefix + std::to_string(n);
        activity.set("_id", id);
        activity.set("associationId", "a001");
        activity.set("title", "生成活动" + std::to_string(n));
        activity.set("tag", spec.tag);
        activity.set("type", kinds[n % 4]);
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
        Value follow = Value::makeArray();
        Value join = Value::makeDictionary();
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
