// What the settings pages and the message centre show: the demo member's messages along every
// road of the message centre, the association's history, its organisation chart and order, and
// its introduction. Runs after the rest of the association is seeded, so it reads the members,
// activities, news, help posts and votes already stored.
#include "Tools/DevServer/Seed.h"

#include "Tools/DevServer/DevStore.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int64_t kDay = 86400000;

std::string id(const char* prefix, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, n);
    return text;
}

Value user(DevStore& store, int n) { return store.get("user", id("u", n)).value_or(Value::makeDictionary()); }

Value commentUser(const Value& member)
{
    return Value::makeDictionary({ { "name", member["name"] }, { "userFace", member["userFace"] }, { "userId", member["_id"] } });
}

Value commentOn(DevStore& store, int author, const char* topicType, const std::string& topicId, const std::string& what, int64_t when)
{
    Value commenter = user(store, author);
    return Value::makeDictionary({ { "msg", commenter["name"].stringValue() + " 评论了您的" + what }, { "commentType", 0 },
        { "topicId", topicId }, { "topicType", topicType }, { "commentContent", "说得好，赞同。" }, { "commentTime", when },
        { "commentUser", commentUser(commenter) } });
}

Value matchDisplay(DevStore& store, int other, int score)
{
    Value me = user(store, 1), them = user(store, other);
    return Value::makeDictionary({ { "name1", me["name"] }, { "name2", them["name"] }, { "score", score }, { "userId1", me["_id"] },
        { "userId2", them["_id"] }, { "userFace1", me["userFace"] }, { "userFace2", them["userFace"] }, { "phone1", me["phone"] },
        { "phone2", them["phone"] }, { "infos", Value::makeArray({ "同为" + them["enterpriseIndustry"].stringValue() + "行业" }) } });
}

void seedMessages(DevStore& store, int64_t now)
{
    struct MessageSeed {
        const char* type;
        Value content;
        bool read;
    } messages[] = {
        // Comments on a news item of a type the news tab does not list (charity), an activity, a help post,
        // the closed vote and a discussion (which opens nothing); one already read.
        { "COMMENT", commentOn(store, 4, "news", "news005", "公益新闻", now - 2 * 3600000), false },
        { "COMMENT", commentOn(store, 5, "activity", "act002", "活动", now - 3 * 3600000), false },
        { "COMMENT", commentOn(store, 6, "help", "help002", "供需", now - 4 * 3600000), false },
        { "COMMENT", commentOn(store, 7, "vote", "vote001", "投票", now - 5 * 3600000), false },
        { "COMMENT", commentOn(store, 8, "discussion", "disc009", "讨论", now - 6 * 3600000), false },
        { "COMMENT", commentOn(store, 9, "news", "news001", "新闻", now - 30 * 3600000), true },
        // An invitation to a past activity, beside the seeded one to an ongoing activity.
        { "INVITE", Value::makeDictionary({ { "msg", user(store, 3)["name"].stringValue() + " 邀请您回顾 茶文化品鉴会" }, { "activityId", "act008" } }),
            false },
        { "MATCHING", Value::makeDictionary({ { "msg", "您与" + user(store, 12)["name"].stringValue() + "匹配成功" }, { "display", matchDisplay(store, 12, 76) } }),
            false },
        { "OTHER", Value::makeDictionary({ { "msg", "协会通知：年度会费缴纳截止日为本月底。" } }), false },
        { "OTHER", Value::makeDictionary({ { "msg", "系统通知：新版本已发布，欢迎更新。" } }), false },
        // A kind of message this app does not know: stored, shown nowhere.
        { "BROADCAST", Value::makeDictionary({ { "msg", "全体会员广播" } }), false },
    };
    int number = 100;
    for (auto& m : messages) {
        Value message;
        message.set("_id", id("m", ++number));
        message.set("userId", "u001");
        message.set("messageType", m.type);
        message.set("content", m.content);
        message.set("addTime", now - (number - 100) * 900000);
        message.set("read", m.read);
        message.set("importance", 0);
        message.set("force", 0);
        store.put("message", message["_id"].stringValue(), message);
    }
}

// The history: dated entries, newest first by "time", each with a wide picture.
void seedHistory(DevStore& store, int64_t now)
{
    const char* events[] = { "协会第三届理事会换届选举", "协会荣获“五星级社会组织”称号", "首届会员企业产品博览会举办", "协会公益助学基金成立",
        "协会与高校共建实践基地", "协会会员突破四百家", "协会秘书处迁入新址", "举办青年企业家高峰论坛", "协会网站与会员应用上线",
        "组织会员赴海外考察", "协会第二届理事会换届", "协会成立五周年庆典", "首次会员大会召开", "协会正式注册成立" };
    int n = 0;
    for (auto& news : store.list("news")) {
        if (news["type"].stringValue() != "history")
            continue;
        const char* event = events[size_t(n) % std::size(events)];
        std::string picture = addPicture(store, "history-" + id("", n + 1) + ".png", 1200, 360, uint32_t(900 + n));
        news.set("title", std::string(event) + (n < int(std::size(events)) ? "" : "（续）"));
        news.set("time", now - int64_t(n) * 75 * kDay);
        news.set("content", "<p>" + std::string(event) + "。全体会员共同见证了这一时刻。</p><p><img src=\"" + picture + "\"/></p>"
                + "<p>协会将继续秉承服务会员的宗旨，推动会员之间的交流与合作。</p>");
        store.put("news", news["_id"].stringValue(), news);
        ++n;
    }
}

Value officer(DevStore& store, int n, const char* identity)
{
    Value member = user(store, n);
    return Value::makeDictionary({ { "userFace", member["userFace"] }, { "name", member["name"] }, { "identity", identity } });
}

// Six titles and the ordinary members, in the chart and in the order; one title of nine members,
// one of five; one "index" sent as text.
void seedOrganisation(DevStore& store)
{
    struct Title {
        const char* name;
        Value index;
        int first, count;
    } titles[] = { { "会长", 0, 1, 1 }, { "副会长", 1, 2, 3 }, { "秘书长", "2", 5, 1 }, { "理事", 3, 6, 9 }, { "监事", 4, 15, 2 },
        { "顾问", 5, 17, 5 }, { "会员", 6, 22, 6 } };
    Value chart = Value::makeDictionary(), order = Value::makeArray();
    for (auto& title : titles) {
        Value members = Value::makeArray();
        for (int k = 0; k < title.count; ++k)
            members.append(officer(store, title.first + k, title.name));
        chart.set(title.name, members);
        order.append(Value::makeDictionary({ { "name", title.name }, { "index", title.index } }));
    }
    store.put("association", "organization", chart);
    store.put("association", "organizationOrder", Value::makeDictionary({ { "list", order } }));
}

} // namespace

void seedSettingsPages(DevStore& store, int64_t now)
{
    seedMessages(store, now);
    seedHistory(store, now);
    seedOrganisation(store);
    store.put("association", "aboutTarvo",
        Value::makeDictionary({ { "text",
            "泰沃商会成立于2005年，是由青年企业家自愿组成的非营利性社会团体，现有会员企业四百余家，涵盖金融、科技、制造、教育等行业。\n\n"
            "商会定期举办 salon、讲座、参访与公益活动，促进会员之间的交流与合作。官方网站：www.tarvo.example.org  联系邮箱：office@tarvo.example.org  "
            "秘书处电话：021-62751234，手机 13812345678。" } }));
}
