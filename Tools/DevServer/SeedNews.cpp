// The news part of the seeded association beyond the first pass of Seed.cpp: a 25th association
// news item and a 25th member release (so both lists end with a short page), bodies of several
// paragraphs with a heading, a list and a picture wider than the screen, one item with no body,
// one the demo member has already given a thumbs-up, a thread of 11 comments with a reply, the
// four cases of interest and industry marks on the first member releases for the demo member
// (interests "读书" and "茶道", industry "互联网"), and a cover whose caption is empty.
#include "Tools/DevServer/Seed.h"

#include "Tools/DevServer/DevStore.h"

#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr int64_t kDay = 86400000;

std::string newsID(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "news%03d", n);
    return text;
}

void update(DevStore& store, const std::string& id, const std::function<void(Value&)>& change)
{
    if (auto news = store.get("news", id)) {
        change(*news);
        store.put("news", id, *news);
    }
}

std::string richBody(DevStore& store, int n, const std::string& heading)
{
    std::string wide = addPicture(store, "news-wide-" + std::to_string(n) + ".png", 640, 320, uint32_t(900 + n));
    return "<h2>" + heading + "</h2>"
        + "<p>本次活动由协会秘书处主办，会员企业代表共一百余人出席。会上回顾了过去一年的工作，并讨论了新一年的计划。</p>"
        + "<ul><li>发布年度工作报告</li><li>表彰优秀会员企业</li><li>启动会员互助计划</li></ul>"
        + "<p><img src=\"" + wide + "\" width=\"640\"/></p>"
        + "<p>会后，与会嘉宾进行了自由交流。协会将持续为会员提供更多交流与合作的机会。</p>";
}

} // namespace

void seedNews(DevStore& store, int64_t now)
{
    // One more of each of the two long types, the oldest of its type: ids 121 (association) and
    // 123 (member release) follow the first pass's rotation of types.
    struct Extra {
        int n;
        const char* type;
        const char* title;
    } extras[] = { { 121, "association", "协会秘书处年度工作回顾" }, { 123, "news", "会员企业新品发布会" } };
    for (auto& extra : extras) {
        Value news;
        news.set("_id", newsID(extra.n));
        news.set("associationId", "a001");
        news.set("type", extra.type);
        news.set("title", std::string(extra.title) + "（" + std::to_string(extra.n) + "）");
        news.set("overview", "这是一条协会新闻的摘要。");
        news.set("content", "<p>" + std::string(extra.title) + "。</p>");
        news.set("addTime", now - extra.n * kDay);
        news.set("appreciateCount", 0);
        news.set("appreciateUserIds", Value::makeArray());
        news.set("commentCount", 0);
        news.set("images", Value::makeArray());
        news.set("imagesCount", 0);
        news.set("interestTags", Value::makeArray({ "摄影" }));
        news.set("professionTag", "医疗");
        store.put("news", newsID(extra.n), news);
    }

    // Bodies with a heading, a list and a picture of 640 pixels: association news 1, 6 and 21,
    // member releases 3 and 8.
    for (int n : { 1, 6, 21, 3, 8 })
        update(store, newsID(n), [&](Value& news) { news.set("content", richBody(store, n, news["title"].stringValue())); });
    // An item with no body at all.
    update(store, newsID(16), [](Value& news) { news.set("content", ""); });
    // An item the demo member has already given a thumbs-up.
    update(store, newsID(11), [](Value& news) {
        news.set("appreciateUserIds", Value::makeArray({ "u001", "u002" }));
        news.set("appreciateCount", 2);
    });

    // The newest member releases carry the four cases of marks for the demo member.
    struct Marks {
        int n;
        const char* interest;
        const char* industry;
    } marks[] = { { 3, "读书", "互联网" }, { 8, "茶道", "金融" }, { 13, "高尔夫", "互联网" }, { 18, "旅行", "教育" } };
    for (auto& mark : marks)
        update(store, newsID(mark.n), [&](Value& news) {
            news.set("interestTags", Value::makeArray({ mark.interest, "马拉松" }));
            news.set("professionTag", mark.industry);
        });

    // 11 comments on the second association item, the third answering the first one's author:
    // a first page of ten and a second of one.
    const char* texts[] = { "写得很好！", "期待下一期。", "同意楼上。", "请问有视频回放吗？", "感谢分享。", "学习了。", "很有启发。",
        "支持协会！", "下次一定参加。", "内容很充实。", "辛苦了！" };
    for (int k = 0; k < 11; ++k) {
        auto author = store.get("user", std::string("u0") + std::to_string(10 + k));
        if (!author)
            continue;
        auto info = [](const Value& user) {
            return Value::makeDictionary({ { "name", user["name"] }, { "userFace", user["userFace"] }, { "userId", user["_id"] }, { "phone", user["phone"] } });
        };
        Value comment;
        std::string id = "cn6-" + std::to_string(k + 1);
        comment.set("_id", id);
        comment.set("topicId", newsID(6));
        comment.set("topicType", "news");
        comment.set("content", texts[k]);
        comment.set("addTime", now - (k + 1) * 1800000);
        comment.set("commentUserId", (*author)["_id"]);
        comment.set("commentUserInfo", info(*author));
        if (k == 2)
            if (auto answered = store.get("user", "u010")) {
                comment.set("commentedUserId", (*answered)["_id"]);
                comment.set("commentedUserInfo", info(*answered));
            }
        comment.set("isDeleted", 0);
        store.put("comment", id, comment);
    }
    update(store, newsID(6), [](Value& news) { news.set("commentCount", 11); });

    // The second association cover reads "描述": its caption is empty.
    if (auto cover = store.get("cover", "cover006")) {
        cover->set("description", "");
        store.put("cover", "cover006", *cover);
    }
}
