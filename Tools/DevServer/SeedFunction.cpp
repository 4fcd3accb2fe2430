// The help posts, discussions, votes and their threads the function tab's screens show, on top of
// the first dozen posts and five votes of the association's seed:
// - demand posts for two pages (24 the demo member u001 sees) and 8 supply posts of the three
//   kinds, some urgent; u001 owns a passed, an awaiting and a refused post, other members have
//   awaiting or refused posts u001 never sees; every post's followers match its count, and u001
//   follows one;
// - u001's post help013 has 12 comments, two pinned (one among the newest 10); another member's
//   post help001 has a pinned comment; 8 discussions of categories 1, 2, 3, 5 and 6, disc009 with
//   a pinned comment and a reply;
// - 13 votes, single and multiple choice: three ended (vote007 without a deadline), four without
//   a picture, vote012 with option pictures, vote013 without description, vote008 voted on by
//   u001, vote009 with no votes; vote002 has 11 comments.
#include "Tools/DevServer/Seed.h"

#include "Tools/DevServer/DevStore.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int64_t kDay = 86400000;
constexpr int64_t kHour = 3600000;

std::string numbered(const char* prefix, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, n);
    return text;
}

Value card(const Value& user)
{
    return Value::makeDictionary({ { "name", user["name"] }, { "userFace", user["userFace"] }, { "userId", user["_id"] },
        { "phone", user["phone"] } });
}

// `count` followers other than u001 (and u001 too when `demoFollows`).
Value followers(int count, int salt, bool demoFollows)
{
    Value ids = Value::makeArray();
    if (demoFollows && count > 0) {
        ids.append("u001");
        --count;
    }
    for (int i = 0; i < count; ++i)
        ids.append(numbered("u", 2 + (salt * 7 + i * 3) % 38));
    return ids;
}

const char* kDemandTitles[] = { "寻找物流合作伙伴", "求购办公家具", "找会议场地", "寻找财务顾问", "求推荐装修公司",
    "找年会演出团队", "寻找外贸人才", "求租仓库", "找摄影师", "寻找法律顾问", "求购二手车辆", "找培训讲师", "寻找投资人",
    "求租展厅", "找翻译人员", "寻找供应商", "求购茶叶礼盒", "找健身教练", "寻找设计公司", "求租会议室", "找司机一名" };
const char* kSupplyTitles[] = { "提供仓储服务", "出租办公场地", "提供法律咨询", "闲置设备转让", "提供翻译服务" };
const char* kDiscussionTitles[] = { "周末去哪里放松", "推荐一本好书", "创业初期的体会", "健康饮食心得" };
const char* kVoteTitles[] = { "年会节目投票", "秋游目的地", "会刊封面选择", "讲座主题征集", "午餐地点", "新年礼品选择",
    "公益项目评选", "活动时间调查" };
const char* kCommentTexts[] = { "我可以帮忙联系。", "请问预算多少？", "已私信您。", "我们公司有相关资源。", "关注中。",
    "价格可以商量吗？", "这个需求很实际。", "周末方便见面聊。", "推荐一位朋友给您。", "支持！", "可以提供报价单。",
    "已经解决了吗？" };

} // namespace

void seedFunction(DevStore& store, int64_t now)
{
    std::vector<Value> users;
    for (int n = 1; n <= 40; ++n)
        users.push_back(store.get("user", numbered("u", n)).value_or(Value()));
    auto user = [&](int n) -> const Value& { return users[size_t((n - 1) % 40)]; };

    // The first seeded posts: followers that match their counts, the listed categories.
    for (const auto& existing : store.list("help")) {
        Value help = existing;
        int count = int(help["attentionNum"].intValue());
        int salt = int(help["_id"].stringValue().back());
        help.set("focusUserIds", followers(count, salt, help["_id"].stringValue() == "help007"));
        if (help["_id"].stringValue() == "disc010")
            help.set("type", 6);
        store.put("help", help["_id"].stringValue(), help);
    }

    auto addHelp = [&](int n, bool discuss, int type, int typeDetail, int author, int status, const std::string& title, int64_t addTime,
                       bool urgent, int followerCount, bool demoFollows) {
        Value help;
        help.set("_id", numbered(discuss ? "disc" : "help", n));
        help.set("id", numbered("h", n));
        help.set("associationId", "a001");
        help.set("title", title);
        help.set("content", discuss ? "欢迎大家一起来聊聊，说说自己的看法和经验。" : "具体要求请看详情，有意者请留言或电话联系，谢谢。");
        help.set("type", type);
        help.set("typeDetail", typeDetail);
        help.set("isEmergency", urgent ? 1 : 0);
        help.set("isDiscuss", discuss);
        help.set("userId", user(author)["_id"]);
        help.set("userName", user(author)["name"]);
        help.set("userFace", user(author)["userFace"]);
        help.set("status", status);
        help.set("attentionNum", followerCount);
        help.set("commentCount", 0);
        help.set("addTime", addTime);
        help.set("tips", "");
        help.set("topCommentList", Value::makeArray());
        help.set("focusUserIds", followers(followerCount, n, demoFollows));
        store.put("help", help["_id"].stringValue(), help);
    };

    // Demand: 20 more that u001 sees (17 passed of others, u001's passed, awaiting and refused),
    // two of others' unpassed ones that u001 never sees.
    int n = 13;
    for (int i = 0; i < 20; ++i, ++n) {
        int author = i < 3 ? 1 : 3 + i;
        int status = i == 1 ? 1 : i == 2 ? 3 : 2;
        addHelp(n, false, 0, i % 3, author, status, kDemandTitles[i], now - (2 * i + 1) * kHour, i % 5 == 3, i % 4, false);
    }
    addHelp(n++, false, 0, 1, 9, 1, "找临时仓库", now - 30 * kHour, false, 0, false);
    addHelp(n++, false, 0, 2, 10, 3, "求购进口设备", now - 31 * kHour, true, 1, false);
    // Supply: 5 more, 8 in all.
    for (int i = 0; i < 5; ++i, ++n)
        addHelp(n, false, 1, i % 3, 12 + i, 2, kSupplyTitles[i], now - (3 * i + 2) * kHour, i == 1, i + 1, false);
    // Discussions: 4 more, 8 in all.
    const int categories[] = { 1, 2, 3, 5 };
    for (int i = 0; i < 4; ++i, ++n)
        addHelp(n, true, categories[i], 0, 20 + i, 2, kDiscussionTitles[i], now - (5 * i + 4) * kHour, false, i, false);

    int commentNumber = 0;
    auto addComment = [&](const std::string& topic, const char* type, int author, int answered, const std::string& text, int64_t at) {
        Value comment;
        comment.set("_id", numbered("fc", ++commentNumber));
        comment.set("topicId", topic);
        comment.set("topicType", type);
        comment.set("content", text);
        comment.set("addTime", at);
        comment.set("commentUserId", user(author)["_id"]);
        comment.set("commentUserInfo", card(user(author)));
        if (answered > 0) {
            comment.set("commentedUserId", user(answered)["_id"]);
            comment.set("commentedUserInfo", card(user(answered)));
        }
        comment.set("isDeleted", 0);
        store.put("comment", comment["_id"].stringValue(), comment);
        return comment;
    };
    auto pin = [&](const std::string& helpID, const std::vector<Value>& comments, int commentCount) {
        auto help = store.get("help", helpID);
        if (!help)
            return;
        Value pinned = Value::makeArray();
        for (auto& comment : comments)
            pinned.append(comment);
        help->set("topCommentList", pinned);
        help->set("commentCount", int64_t(commentCount));
        store.put("help", helpID, *help);
    };

    // u001's passed post: 12 comments, the 4th and the 11th newest pinned.
    std::vector<Value> own;
    for (int i = 0; i < 12; ++i)
        own.push_back(addComment("help013", "help", 5 + i, i % 4 == 2 ? 1 : 0, kCommentTexts[i], now - (i + 1) * 20 * 60000));
    pin("help013", { own[3], own[10] }, 12);
    pin("help001", { addComment("help001", "help", 1, 0, "我有相关资源，可以联系我。", now - 2 * kDay) }, 2);
    auto first = addComment("disc009", "discussion", 7, 0, "读书会每月一次，欢迎加入。", now - 5 * kHour);
    addComment("disc009", "discussion", 1, 7, "好的，下次算我一个。", now - 4 * kHour);
    pin("disc009", { first }, 3);

    // Votes 6 to 13.
    for (int i = 0; i < 8; ++i) {
        int number = 6 + i;
        Value vote;
        vote.set("_id", numbered("vote", number));
        vote.set("associationId", "a001");
        vote.set("title", kVoteTitles[i]);
        if (number != 13)
            vote.set("description", "请选出您的意见，结果将在群里公布。");
        vote.set("multiple", i % 2);
        vote.set("force", 0);
        vote.set("userId", user(2 + i)["_id"]);
        vote.set("addTime", now - (6 + i) * kDay);
        if (number == 6)
            vote.set("deadLine", now - 2 * kDay);
        else if (number != 7)
            vote.set("deadLine", now + (10 + i) * kDay);
        Value options = Value::makeDictionary({ { "0", "方案一" }, { "1", "方案二" }, { "2", "方案三" }, { "3", "都可以" } });
        vote.set("options", options);
        Value pictures = Value::makeDictionary();
        if (number == 12)
            for (int o = 0; o < 3; ++o)
                pictures.set(std::to_string(o), addPicture(store, "vote-option-" + std::to_string(o) + ".png", 108, 108, uint32_t(700 + o)));
        vote.set("optionPicsMap", pictures);
        // Votes 8 to 11 have no picture.
        if (number < 8 || number > 11)
            vote.set("picture", addPicture(store, "vote-" + numbered("", number) + ".png", 200, 120, uint32_t(400 + number)));
        else
            vote.set("picture", "");
        Value voters = Value::makeDictionary();
        Value tally = Value::makeDictionary({ { "0", 0 }, { "1", 0 }, { "2", 0 }, { "3", 0 } });
        int participants = 0;
        int64_t total = 0;
        if (number != 9) {
            // A few members each, spread over the options.
            for (int m = 0; m < 3 + i; ++m) {
                std::string option = std::to_string((m * 5 + i) % 4);
                tally.set(option, tally[option].intValue() + 1);
                voters.set(numbered("u", 10 + m), Value::makeArray({ int64_t((m * 5 + i) % 4) }));
                ++participants;
                ++total;
            }
            if (number == 8) {
                tally.set("1", tally["1"].intValue() + 1);
                voters.set("u001", Value::makeArray({ 1 }));
                ++participants;
                ++total;
            }
        }
        vote.set("optionVotes", tally);
        vote.set("voters", voters);
        vote.set("participants", participants);
        vote.set("totalVote", total);
        store.put("vote", vote["_id"].stringValue(), vote);
    }
    for (int i = 0; i < 11; ++i)
        addComment("vote002", "vote", 3 + i, i % 3 == 1 ? 2 : 0, kCommentTexts[i], now - (i + 1) * 45 * 60000);
}
