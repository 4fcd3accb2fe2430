// The seed of the matching, sponsor, service-guide and meeting screens: members outside the demo
// member's directory (so not yet in the app's store), sponsor lists with drawn logos, service
// guides, invitees and a longer comment thread on a meeting.
#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/Seed.h"

#include <functional>
#include <string>

namespace {

constexpr int64_t kHour = 3600 * 1000LL;

struct Outsider {
    const char* id;
    const char* name;
    const char* group;
    const char* industry;
};
// Guests from a sister association, so not in the demo member's directory: invitees and a
// meeting's sponsor.
const Outsider kOutsiders[] = {
    { "u901", "欧阳明", "科技组", "教育" },
    { "u902", "司马青", "制造组", "医疗" },
    { "u903", "上官婉", "科技组", "房地产" },
    { "u904", "诸葛亮", "制造组", "教育" },
    { "u905", "东方白", "科技组", "医疗" },
};

Value sponsorList(DevStore& store, std::initializer_list<std::pair<const char*, int>> companies)
{
    Value list = Value::makeDictionary();
    for (auto& [name, picture] : companies)
        list.set(name, picture < 0 ? std::string() : addPicture(store, "sponsor-logo-" + std::to_string(picture) + ".png", 64, 64, uint32_t(900 + picture)));
    return list;
}

void change(DevStore& store, const char* id, const std::function<void(Value&)>& edit)
{
    auto activity = store.get("activity", id);
    if (!activity)
        return;
    edit(*activity);
    store.put("activity", id, *activity);
}

} // namespace

void seedMatching(DevStore& store, int64_t now)
{
    int n = 0;
    for (auto& outsider : kOutsiders) {
        ++n;
        Value user = Value::makeDictionary({ { "_id", outsider.id }, { "associationId", "a002" }, { "name", outsider.name },
            { "phone", "1370000090" + std::to_string(n) }, { "group", outsider.group }, { "enterpriseIndustry", outsider.industry },
            { "enterpriseName", std::string(outsider.name) + "实业有限公司" }, { "constellation", "天蝎座" }, { "sex", 1 },
            { "job", "总经理" }, { "identity", "会员" },
            { "interests", Value::makeArray({ "马拉松" }) },
            { "userFace", addPicture(store, std::string("avatar-") + outsider.id + ".png", 96, 96, uint32_t(950 + n)) } });
        store.put("user", outsider.id, user);
    }

    // Sponsors: a past activity with three diamond and four ordinary sponsors, one of them without
    // a logo, and a past activity with neither list nor service guide.
    change(store, "act009", [&](Value& activity) {
        activity.set("diamondInfo", sponsorList(store, { { "华东实业有限公司", 1 }, { "远航科技股份有限公司", 2 }, { "金石投资集团", -1 } }));
        activity.set("sponsorInfo2",
            sponsorList(store, { { "明德律师事务所", 3 }, { "青松餐饮管理有限公司", 4 }, { "云帆物流有限公司", 5 }, { "瑞丰印务有限公司", 6 } }));
    });
    change(store, "act008", [&](Value& activity) {
        activity.set("diamondInfo", Value::makeDictionary());
        activity.set("sponsorInfo2", Value::makeDictionary());
        if (auto fields = activity.dictionary())
            fields->erase("serviceInfo");
    });

    // Service guides: all five cards, and one long text.
    change(store, "act002", [&](Value& activity) {
        activity.set("serviceInfo",
            Value::makeDictionary({ { "交通指引", "地铁二号线世纪大道站4号口出，步行约五分钟即到会场。" },
                { "住宿安排", "会场附近酒店提供协议价，报名时注明入住日期即可。" }, { "餐饮", "会后在二楼宴会厅提供自助晚宴。" },
                { "着装要求", "商务休闲，请勿穿着运动服。" }, { "注意事项", "请提前十五分钟签到，凭短信入场。" } }));
    });
    change(store, "act003", [&](Value& activity) {
        std::string route;
        for (const char* line : { "自驾：导航至会场地下停车场，入口在东侧辅路，停车凭会议胸牌免费。", "地铁：二号线世纪大道站4号口出，沿世纪大道向东步行约五分钟。",
                 "公交：乘坐81路、85路至世纪大道站下车。", "机场：浦东机场乘坐磁悬浮至龙阳路站，换乘二号线。", "出租车：告知司机世纪大道100号即可，下车后从北门进入。" })
            route += std::string(line) + "\n";
        activity.set("serviceInfo", Value::makeDictionary({ { "交通指引", route }, { "餐饮", "会后提供简餐。" } }));
    });

    // Meetings: three invitees (one outside the directory), and nine (four outside) with a sponsor
    // outside the directory and a thread of 25 comments.
    change(store, "act004", [&](Value& activity) { activity.set("invitees", Value::makeArray({ "u002", "u901", "u003" })); });
    change(store, "act005", [&](Value& activity) {
        activity.set("invitees", Value::makeArray({ "u004", "u005", "u006", "u007", "u008", "u901", "u902", "u903", "u904" }));
        activity.set("sponsorUserId", "u905");
    });
    const char* texts[] = { "这次会议的议程很充实。", "请问需要提前准备材料吗？", "期待与各位交流。", "会议室在几楼？", "已报名，准时到。" };
    for (int c = 1; c <= 25; ++c) {
        auto author = store.get("user", "u0" + std::to_string(10 + c));
        if (!author)
            continue;
        Value comment = Value::makeDictionary({ { "_id", "meet-c" + std::to_string(c) }, { "topicId", "act005" }, { "topicType", "activity" },
            { "content", std::string(texts[c % 5]) + "（" + std::to_string(c) + "）" }, { "addTime", now - c * kHour },
            { "commentUserId", (*author)["_id"] },
            { "commentUserInfo",
                Value::makeDictionary({ { "name", (*author)["name"] }, { "userFace", (*author)["userFace"] }, { "userId", (*author)["_id"] },
                    { "phone", (*author)["phone"] } }) },
            { "isDeleted", 0 } });
        store.put("comment", comment["_id"].stringValue(), comment);
    }
}
