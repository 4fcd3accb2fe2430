/*
 * Fills a DevStore with linked sample records and turns stored picture records into PNG bytes on
 * request. seedAssociation writes the members first and keeps them in a vector, because help
 * posts, votes, comments, messages and the organisation copy names, faces or phones from it. It
 * then hands the same store and time to the topic seeders, so those start from records that are
 * already there. Values here come from arithmetic on a running number, not from a random source,
 * and cross references rely on that numbering. A picture enters the store as a size and a drawing
 * seed through addPicture, and seedPicture reads them back by name.
 */
#include "Tools/DevServer/Seed.h"

#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/SeedContacts.h"
#include "Tools/DevServer/SeedPicture.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Kept as int64_t so that day offsets are multiplied in 64 bits: the oldest activity lies 280 days
// back, 24192000000 ms, which a 32-bit int cannot hold.
constexpr int64_t kDay = 86400000;
// memberName takes its indexes modulo 20, so this table and kGiven must keep at least twenty
// entries each. Every surname is one character, which the company name below depends on.
const char* kSurnames[] = { "张", "王", "李", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗" };
const char* kGiven[] = { "伟", "芳", "娜", "敏", "静", "强", "磊", "军", "洋", "勇", "艳", "杰", "涛", "明", "超", "秀英", "建华", "晓东", "志强", "海燕" };
const char* kGroups[] = { "理事会", "金融组", "科技组", "制造组" };
// The order matters: the first four entries go to members 1 to 4, one each, and the last one to
// everybody else.
const char* kIdentities[] = { "会长", "副会长", "秘书长", "理事", "会员" };
const char* kIndustries[] = { "金融", "互联网", "制造业", "房地产", "教育", "医疗" };
const char* kConstellations[] = { "白羊座", "金牛座", "双子座", "巨蟹座", "狮子座", "处女座", "天秤座", "天蝎座", "射手座", "摩羯座", "水瓶座", "双鱼座" };
const char* kHobbies[] = { "高尔夫", "读书", "旅行", "摄影", "茶道", "马拉松", "书法", "红酒" };
// The activity's kind and the service guide's card titles are shown as they stand.
const char* kActivityTypes[] = { "会议", "沙龙", "联谊", "考察", "公益" };
// Must stay at 38 or more, since the long comment threads index the member vector up to 37.
constexpr int kMembers = 40;
// More than a first page of every news type, so that the lists' paging shows.
constexpr int kNewsPerType = 24;

// Pads the number to at least three digits, so id("u", 7) gives "u007" and an empty prefix gives
// the bare "007". Literal ids such as "u001", "act001" and "c001" elsewhere rely on this width.
// snprintf cuts the text at 31 characters, so prefixes have to be short.
std::string id(const char* prefix, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, n);
    return text;
}

// Passes straight on to addPicture; the returned address is what goes into a document, never the
// picture's bytes.
std::string picture(DevStore& store, const std::string& name, unsigned width, unsigned height, uint32_t seed)
{
    return addPicture(store, name, width, height, seed);
}

// Gives the same name for the same number, so other records can rebuild it without looking up the
// member. 7 and 20 share no factor, so twenty numbers in a row get twenty different surnames; n
// and n + 20 share the surname, and n / 20 moves the given name on by one. Member 2 is 胡磊 (indexes
// 14 and 6) and member 22 is 胡军 (14 and 7), so the forty names are all different.
std::string memberName(int n)
{
    if (n == 1)
        return "张伟";
    return std::string(kSurnames[(n * 7) % 20]) + kGiven[(n * 3 + n / 20) % 20];
}

// The service's sex code: 0 male, 1 female (what the cards and the directory draw). It follows the
// given name, so a portrait's sign matches the name beside it.
int memberSex(int n)
{
    static const std::string kFemaleGiven[] = { "芳", "娜", "敏", "静", "艳", "秀英", "海燕" };
    // Member 1 has a fixed name outside the formula. Without this return, index 3 would be looked
    // up, 敏, and 张伟 would come out as female.
    if (n == 1)
        return 0;
    // The index has to be the same expression as in memberName, or the sex would follow a
    // different given name from the one shown.
    const std::string given = kGiven[(n * 3 + n / 20) % 20];
    return std::find(std::begin(kFemaleGiven), std::end(kFemaleGiven), given) != std::end(kFemaleGiven) ? 1 : 0;
}

// Serves as a dictionary key in the activities' sponsor lists, so it has to differ between the
// members of one list; it does because the member names differ.
std::string sponsorName(int member)
{
    return memberName(member) + "集团";
}

// Picks the four fields a comment carries about a member and renames "_id" to "userId". They are
// stored inside the comment, so a reader needs no second lookup.
Value commentUser(const Value& user)
{
    return Value::makeDictionary({ { "name", user["name"] }, { "userFace", user["userFace"] }, { "userId", user["_id"] },
        { "phone", user["phone"] } });
}

} // namespace

void seedAssociation(DevStore& store, int64_t now)
{
    // Position k holds member k + 1: users[0] is u001 and users[5] is u006. Code below mixes these
    // positions with literal ids, so the two have to be kept one apart.
    std::vector<Value> users;
    for (int n = 1; n <= kMembers; ++n) {
        Value user;
        user.set("_id", id("u", n));
        user.set("associationId", "a001");
        user.set("name", memberName(n));
        // Eight digits plus the three from id make an eleven-digit number that differs for each
        // member: member 7 gets 13800000007.
        user.set("phone", "13800000" + id("", n));
        user.set("sex", memberSex(n));
        // Each member is born 211 days after the one before, so the forty birthdays spread over 39
        // * 211 = 8229 days.
        user.set("birthday", int64_t(-315619200000) + int64_t(n) * 211 * kDay);
        user.set("constellation", kConstellations[n % 12]);
        user.set("degree", n % 6);
        user.set("eduPlace", n % 2);
        user.set("school", n % 2 ? "清华大学" : "复旦大学");
        // substr counts bytes, and a Chinese character takes three in UTF-8, so this takes exactly
        // the surname: 张伟 gives 张氏实业有限公司. A surname of two characters would be cut in half.
        user.set("enterpriseName", memberName(n).substr(0, 3) + "氏实业有限公司");
        user.set("enterpriseDescription", "专注于" + std::string(kIndustries[n % 6]) + "领域的民营企业。");
        user.set("enterpriseFoundDate", int64_t(946684800000) + int64_t(n) * 97 * kDay);
        user.set("enterpriseIndustry", kIndustries[n % 6]);
        user.set("enterpriseWebsite", "http://www.example" + std::to_string(n) + ".cn");
        user.set("group", kGroups[n % 4]);
        user.set("identity", kIdentities[n <= 4 ? n - 1 : 4]);
        user.set("job", n % 2 ? "董事长" : "总经理");
        user.set("mail", id("member", n) + "@example.cn");
        // One step further in the table than enterpriseIndustry, so a member's profession always
        // differs from the company's industry.
        user.set("profession", kIndustries[(n + 1) % 6]);
        // Runs from 61 for member 1 to 99 for member 39; member 40 wraps round to 60.
        user.set("score", 60 + n % 40);
        user.set("userFace", picture(store, "avatar-" + id("u", n) + ".png", 96, 96, uint32_t(n)));
        // The two positions are three apart modulo 8, so nobody gets the same hobby twice.
        user.set("interests", Value::makeArray({ kHobbies[n % 8], kHobbies[(n + 3) % 8] }));
        user.set("changliao", "cl" + id("", n));
        user.set("weibo", "@" + memberName(n));
        store.put("user", user["_id"].stringValue(), user);
        // Appended in number order and after the last field is set, which is what keeps position
        // and id in step and gives later copies a complete member.
        users.push_back(user);
    }
    // The demo member's directory: everyone else, a few followed specially.
    Value directory;
    // Starts at 2 because the owner is not listed in their own directory. Members 9, 18, 27 and 36
    // are the special ones, and the group repeats the formula used for the member's own "group",
    // so both must change together.
    for (int n = 2; n <= kMembers; ++n)
        directory.set(id("u", n), Value::makeDictionary({ { "special", n % 9 == 0 }, { "group", kGroups[n % 4] } }));
    // The document's id is the member whose directory it is; its keys are the ids of the contacts.
    store.put("directory", "u001", directory);
    seedContacts(store);

    const char* titles[] = { "新春联谊会", "企业家高尔夫邀请赛", "金融沙龙：资本与实业", "走进智能工厂", "读书会：商业的本质",
        "公益助学行", "秋季马拉松", "茶文化品鉴会", "年度理事会议", "创新创业论坛", "红酒品鉴之夜", "青年企业家交流会",
        "书法雅集", "海外考察说明会" };
    const char* tags[] = { "OFFICIAL", "RECOMMEND", "PRIVATE" };
    // The bound equals the number of titles, which are read with n - 1; a higher bound needs more
    // titles.
    for (int n = 1; n <= 14; ++n) {
        bool ongoing = n <= 6;
        // Activities 1 to 6 begin 5 to 30 days from now, and 7 to 14 began 140 to 280 days ago.
        // The 30 days taken off for addTime put activity 6 exactly at now; a seventh ongoing one
        // would seem to have been added in the future.
        int64_t begin = ongoing ? now + n * 5 * kDay : now - n * 20 * kDay;
        Value activity;
        activity.set("_id", id("act", n));
        activity.set("associationId", "a001");
        activity.set("title", titles[n - 1]);
        // n % 3 starts with RECOMMEND for activity 1, then PRIVATE, then OFFICIAL. The multiples
        // of three are therefore the official ones, and by the same test further down also the
        // free ones.
        activity.set("tag", tags[n % 3]);
        activity.set("type", kActivityTypes[n % 5]);
        activity.set("beginDate", begin);
        activity.set("actDate", begin);
        activity.set("addTime", begin - 30 * kDay);
        activity.set("location", n % 2 ? "上海市浦东新区世纪大道100号" : "北京市朝阳区建国路88号");
        activity.set("description", std::string(titles[n - 1]) + "，欢迎各位会员踊跃参加。");
        activity.set("arrangement", "14:00 签到\n14:30 开场致辞\n16:00 自由交流");
        activity.set("fee", n % 3 == 0 ? 0 : 200 * n);
        activity.set("feeDescription", n % 3 == 0 ? "免费" : "含茶歇与资料费");
        activity.set("maxMembers", 30 + n);
        activity.set("details", Value::makeArray({ Value::makeDictionary({ { "title", "上午场" }, { "content", "主题演讲" } }),
                                    Value::makeDictionary({ { "title", "下午场" }, { "content", "分组讨论" } }) }));
        // Both start as nil and take the shape of an array or a dictionary with their first entry.
        // Followers are those with (m + n) % 5 == 0, which is eight of the forty for every
        // activity. For activity 1 the members 1, 8, 15, 22, 29 and 36 join.
        Value follow, join;
        for (int m = 1; m <= kMembers; ++m) {
            if ((m + n) % 5 == 0)
                follow.append(id("u", m));
            if ((m * n) % 7 == 1)
                join.set(id("u", m), "all");
        }
        activity.set("followMembers", follow.isNil() ? Value::makeArray() : follow);
        // Nobody joins activities 7 and 14, because m * n is then a multiple of 7 and the
        // remainder is never 1. The empty dictionary keeps the field from being stored as nil.
        activity.set("joinMembers", join.isNil() ? Value::makeDictionary() : join);
        activity.set("invitees", Value::makeArray());
        // The user id and the name on the next line come from the same 1 + n % 4, so they point to
        // one member among the first four.
        activity.set("sponsorUserId", id("u", 1 + n % 4));
        activity.set("sponsorInfo", memberName(1 + n % 4) + "赞助");
        // Sponsor lists map a sponsor's name to the address of its logo.
        auto sponsor = [&](int member) {
            // Picture name and drawing seed depend on the member alone, so a sponsor has the same
            // logo in each activity it supports. The member number is also what sponsorName turns
            // into the key.
            return std::pair<const std::string, Value> { sponsorName(member),
                picture(store, "logo-" + id("u", member) + ".png", 64, 64, uint32_t(500 + member)) };
        };
        activity.set("diamondInfo", Value::makeDictionary({ sponsor(2 + n % 7) }));
        // The ranges 10 to 18 and 20 to 30 do not meet, so the two keys are always different and
        // neither entry can displace the other. The diamond sponsor comes from 2 to 8, outside
        // both.
        activity.set("sponsorInfo2", Value::makeDictionary({ sponsor(10 + n % 9), sponsor(20 + n % 11) }));
        activity.set("serviceInfo", Value::makeDictionary({ { "酒店", "会场附近酒店协议价" }, { "交通", "地铁二号线" },
                                        { "餐饮", "会后自助晚宴" } }));
        // The poster picture.
        activity.set("url", picture(store, "poster-" + id("act", n) + ".png", 600, 400, uint32_t(600 + n)));
        // Maps an uploader's id to an array of picture addresses; the official photos are a plain
        // array in a field of their own.
        Value album;
        album.set("u002", Value::makeArray({ picture(store, "album-" + id("act", n) + "-1.png", 320, 240, uint32_t(100 + n)) }));
        activity.set("album", album);
        activity.set("officialAlbum", Value::makeArray({ picture(store, "official-" + id("act", n) + ".png", 320, 240, uint32_t(200 + n)) }));
        if (n == 1) {
            // The album the walk opens: twelve official photos of mixed shapes (the phone's page
            // shape, square, tiny, panoramic...) and three uploads by the demo member.
            const unsigned shapes[12][2] = { { 1024, 768 }, { 768, 1024 }, { 640, 960 }, { 600, 600 }, { 80, 60 }, { 1600, 400 },
                { 640, 480 }, { 480, 640 }, { 800, 450 }, { 450, 800 }, { 1200, 900 }, { 320, 568 } };
            Value official = Value::makeArray();
            for (int k = 0; k < 12; ++k)
                official.append(picture(store, "official-" + id("act", n) + "-" + std::to_string(k + 1) + ".png", shapes[k][0],
                    shapes[k][1], uint32_t(700 + k)));
            activity.set("officialAlbum", official);
            Value mine = Value::makeArray();
            for (int k = 0; k < 3; ++k)
                mine.append(picture(store, "album-" + id("act", n) + "-u001-" + std::to_string(k + 1) + ".png", 480, 360, uint32_t(720 + k)));
            album.set("u001", mine);
            // Sets the field a second time now that u001 has been added, so that the stored
            // activity carries the uploads of u001 next to the one of u002.
            activity.set("album", album);
        }
        // Has to follow the special case for activity 1, since the changes made to the document
        // before this call are the ones that get stored.
        store.put("activity", activity["_id"].stringValue(), activity);
    }

    const char* newsTypes[] = { "association", "enterprise", "news", "history", "benefit" };
    const char* newsTitles[] = { "协会召开第三届会员大会", "会员企业荣获行业大奖", "会员新品发布", "协会成立十周年", "爱心捐赠仪式圆满举行" };
    for (int n = 1; n <= 5 * kNewsPerType; ++n) {
        // The types take turns, so each gets kNewsPerType of the 120 items: 1, 6, 11 and so on are
        // "association".
        int type = (n - 1) % 5;
        Value news;
        news.set("_id", id("news", n));
        news.set("associationId", "a001");
        news.set("type", newsTypes[type]);
        news.set("title", std::string(newsTitles[type]) + "（" + std::to_string(n) + "）");
        news.set("overview", "这是一条协会新闻的摘要。");
        // The body only names the picture. The call that fills "images" below records it, so the
        // file name has to be the same in both places, news-001.png for the first item.
        news.set("content", "<p>" + std::string(newsTitles[type]) + "。</p><p><img src=\"" + kBasePlaceholder
                + "/app/files/news-" + id("", n) + ".png\"/></p>");
        news.set("addTime", now - n * kDay);
        news.set("time", now - n * 30 * kDay);
        news.set("appreciateCount", n % 4);
        news.set("appreciateUserIds", Value::makeArray());
        news.set("commentCount", 0);
        // The list rows read each picture's "url".
        news.set("images", Value::makeArray({ Value::makeDictionary(
                               { { "url", picture(store, "news-" + id("", n) + ".png", 320, 200, uint32_t(300 + n)) } }) }));
        news.set("imagesCount", 1);
        news.set("interestTags", Value::makeArray({ kHobbies[n % 8] }));
        news.set("professionTag", kIndustries[n % 6]);
        store.put("news", news["_id"].stringValue(), news);
        // Type 3 is "history" and gets no cover, which leaves 12 covers from the first 15 items.
        // They keep the number of their news item, so cover004, cover009 and cover014 do not
        // exist.
        if (n <= 15 && type != 3) {
            Value cover = Value::makeDictionary({ { "placeholder", "" }, { "url", news["images"][0]["url"] },
                { "description", news["title"] }, { "newsId", news["_id"] }, { "type", newsTypes[type] } });
            store.put("cover", id("cover", n), cover);
        }
    }

    // The first eight are help posts and the last four discussions. Numbering runs on across both,
    // so the first discussion is disc009, the id a comment below refers to.
    for (int n = 1; n <= 12; ++n) {
        bool discuss = n > 8;
        // Item n belongs to member n + 1, because positions start at zero: help001 is by u002.
        const Value& author = users[size_t(n % kMembers)];
        Value help;
        help.set("_id", id(discuss ? "disc" : "help", n));
        help.set("id", id("h", n));
        help.set("associationId", "a001");
        help.set("title", discuss ? "大家来讨论：" + std::to_string(n) : (n % 2 ? "寻找供应商：" : "提供服务：") + std::to_string(n));
        help.set("content", "详细说明请联系发布者。");
        // Help posts use types 0 and 1, discussions 2 to 5. The title tests the same parity, so
        // type 1 goes with 寻找供应商 and type 0 with 提供服务.
        help.set("type", discuss ? 2 + n % 4 : n % 2);
        help.set("typeDetail", n % 3);
        help.set("isEmergency", n % 4 == 0 ? 1 : 0);
        help.set("isDiscuss", discuss);
        help.set("userId", author["_id"]);
        help.set("userName", author["name"]);
        help.set("userFace", author["userFace"]);
        help.set("status", n == 3 ? 1 : 2);
        help.set("attentionNum", n % 5);
        help.set("commentCount", 0);
        help.set("addTime", now - n * kDay);
        help.set("tips", "");
        help.set("topCommentList", Value::makeArray());
        help.set("focusUserIds", Value::makeArray());
        store.put("help", help["_id"].stringValue(), help);
    }

    for (int n = 1; n <= 5; ++n) {
        Value vote;
        vote.set("_id", id("vote", n));
        vote.set("associationId", "a001");
        vote.set("title", "第" + std::to_string(n) + "期投票：下次活动去哪里？");
        vote.set("description", "请选择您最想参加的活动地点。");
        vote.set("multiple", n % 2);
        vote.set("force", 0);
        vote.set("userId", users[size_t(n)]["_id"]);
        vote.set("addTime", now - n * kDay);
        // The others close n weeks from now, so vote 2 has 14 days left and vote 5 has 35.
        vote.set("deadLine", n == 1 ? now - 7 * kDay : now + n * 7 * kDay); // the first one is closed
        vote.set("options", Value::makeDictionary({ { "0", "杭州" }, { "1", "苏州" }, { "2", "三亚" } }));
        // The counts add up to n + 3, the figure written to participants and totalVote; for vote 2
        // that is 2 + 2 + 1 = 5. Change all three together.
        vote.set("optionVotes", Value::makeDictionary({ { "0", n }, { "1", 2 }, { "2", 1 } }));
        vote.set("optionPicsMap", Value::makeDictionary());
        vote.set("picture", picture(store, "vote-" + id("", n) + ".png", 200, 120, uint32_t(400 + n)));
        vote.set("participants", n + 3);
        vote.set("totalVote", n + 3);
        vote.set("voters", Value::makeDictionary());
        store.put("vote", vote["_id"].stringValue(), vote);
    }

    // Shared by all calls of addComment, so the order of the calls decides ids and times. The
    // first call must remain first: a message below refers to its comment as c001 and repeats its
    // author, text and time.
    int commentNumber = 0;
    // author and answered are positions in users, not member numbers, so 2 means u003. A negative
    // answered marks a comment that replies to nobody and leaves both "commented" fields out.
    auto addComment = [&](const std::string& topicId, const char* topicType, int author, int answered, const char* text) {
        Value comment;
        comment.set("_id", id("c", ++commentNumber));
        comment.set("topicId", topicId);
        comment.set("topicType", topicType);
        comment.set("content", text);
        // Each further comment is an hour older than the one before. The product is an int, which
        // has room for 596 comments; the calls here make 54.
        comment.set("addTime", now - commentNumber * 3600000);
        comment.set("commentUserId", users[size_t(author)]["_id"]);
        comment.set("commentUserInfo", commentUser(users[size_t(author)]));
        if (answered >= 0) {
            comment.set("commentedUserId", users[size_t(answered)]["_id"]);
            comment.set("commentedUserInfo", commentUser(users[size_t(answered)]));
        }
        comment.set("isDeleted", 0);
        store.put("comment", comment["_id"].stringValue(), comment);
    };
    addComment("news001", "news", 2, -1, "祝贺协会！");
    // Position 2 as the answered member is the author of the comment just added, so this one reads
    // as a reply to it.
    addComment("news001", "news", 3, 2, "同贺同贺。");
    addComment("act001", "activity", 4, -1, "期待参加。");
    addComment("help001", "help", 5, -1, "我们公司可以提供。");
    addComment("disc009", "discussion", 6, -1, "我推荐读书会。");
    addComment("vote001", "vote", 7, -1, "三亚不错。");
    // Longer threads on the first news item and the first activity: more than two pages of ten,
    // a third of them replies, some several lines long with a web address and a mobile number.
    const char* threadTexts[] = {
        "恭喜！这次的 salon 办得很成功，期待下一期。",
        "请问活动的 PPT 可以分享吗？我没来得及记下第三部分的 case study，谢谢。",
        "我们公司也在做类似的 digital transformation 项目，欢迎大家来交流，资料放在 www.example9.cn/share 上了，有问题可以打我电话 13800000009，周末也在。",
        "赞同楼上的观点。",
        "下次能不能安排在周五晚上？工作日白天实在走不开。",
        "这篇报道写得很好，把 Q&A 环节的要点都整理出来了，尤其是关于 supply chain 的那几条建议，对我们做外贸的企业很有启发，已经转发给团队。",
        "同意，报名链接在哪里？",
        "期待！",
        "会后整理的 notes 我放在 www.example12.cn 了，里面有嘉宾推荐的几本书和 podcast，感兴趣的朋友可以看看，也欢迎补充。联系方式 13800000012。",
        "感谢组织者的辛苦付出。",
        "第一次参加，收获很多，认识了好几位同行。",
        "有没有人一起拼车过去？我从浦东出发，可以带两个人。",
    };
    for (const char* topic : { "news001", "act001" }) {
        // Converted to std::string because == on two const char* would compare addresses, not
        // text.
        const char* type = std::string(topic) == "news001" ? "news" : "activity";
        for (int n = 0; n < 24; ++n) {
            // Positions 8 to 37, that is u009 to u038. 7 and 30 share no factor, so the 24
            // comments of a thread have 24 different authors.
            int author = 8 + (n * 7) % 30;
            // Every third comment answers another member.
            int answered = n % 3 == 1 ? 8 + (n * 11 + 5) % 30 : -1;
            addComment(topic, type, author, answered, threadTexts[size_t(n) % std::size(threadTexts)]);
        }
    }

    // The contents are built on the spot from users, so names, faces and phones match the stored
    // members. The ids beside them are literals and have to follow the position plus one rule, as
    // with users[5] and "u006".
    struct MessageSeed {
        const char* type;
        Value content;
        bool read;
    } messages[] = {
        { "COMMENT", Value::makeDictionary({ { "msg", users[2]["name"].stringValue() + " 评论了您的新闻" }, { "commentType", 0 }, { "topicId", "news001" },
                         { "topicType", "news" }, { "commentId", "c001" }, { "commentContent", "祝贺协会！" },
                         { "commentTime", now - 3600000 }, { "commentUser", commentUser(users[2]) } }),
            false },
        { "INVITE", Value::makeDictionary({ { "msg", users[1]["name"].stringValue() + " 邀请您参加 新春联谊会" }, { "activityId", "act001" } }), false },
        { "MATCHING", Value::makeDictionary({ { "msg", "您有一个新的匹配" },
                          { "display", Value::makeDictionary({ { "name1", users[0]["name"] }, { "name2", users[5]["name"] },
                                           { "score", 88 }, { "userId1", "u001" }, { "userId2", "u006" },
                                           { "userFace1", users[0]["userFace"] }, { "userFace2", users[5]["userFace"] },
                                           { "phone1", users[0]["phone"] }, { "phone2", users[5]["phone"] },
                                           { "infos", Value::makeArray({ "同为金融行业" }) } }) } }),
            false },
        { "FRIEND", Value::makeDictionary({ { "msg", users[4]["name"].stringValue() + " 关注了您" }, { "topicType", "user" }, { "topicId", "u005" } }), true },
        // Specially followed contacts' news: a help post and an activity.
        { "FRIEND", Value::makeDictionary({ { "msg", users[4]["name"].stringValue() + " 发布了新的供需：" + "寻找供应商：1" },
                        { "topicType", "help" }, { "topicId", "help001" } }),
            false },
        { "FRIEND", Value::makeDictionary({ { "msg", users[1]["name"].stringValue() + " 报名了活动：新春联谊会" },
                        { "topicType", "activity" }, { "topicId", "act001" } }),
            false },
        { "OTHER", Value::makeDictionary({ { "msg", "协会通知：本周五下午召开理事会。" } }), false },
    };
    int messageNumber = 0;
    for (auto& m : messages) {
        Value message;
        // Numbers follow the array's order and each message is ten minutes older than the one
        // before: m001 is 10 minutes old and m007 is 70.
        message.set("_id", id("m", ++messageNumber));
        message.set("userId", "u001");
        message.set("messageType", m.type);
        message.set("content", m.content);
        message.set("addTime", now - messageNumber * 600000);
        message.set("read", m.read);
        message.set("importance", 0);
        message.set("force", 0);
        store.put("message", message["_id"].stringValue(), message);
    }

    Value organization;
    organization.set("会长", Value::makeArray({ Value::makeDictionary({ { "userFace", users[0]["userFace"] }, { "name", users[0]["name"] }, { "identity", "会长" } }) }));
    organization.set("副会长", Value::makeArray({ Value::makeDictionary({ { "userFace", users[1]["userFace"] }, { "name", users[1]["name"] }, { "identity", "副会长" } }) }));
    organization.set("秘书长", Value::makeArray({ Value::makeDictionary({ { "userFace", users[2]["userFace"] }, { "name", users[2]["name"] }, { "identity", "秘书长" } }) }));
    Value trustees;
    // Positions 3 to 7 are u004 to u008, following on from the three office holders above.
    for (int n = 3; n < 8; ++n)
        trustees.append(Value::makeDictionary({ { "userFace", users[size_t(n)]["userFace"] }, { "name", users[size_t(n)]["name"] }, { "identity", "理事" } }));
    organization.set("理事", trustees);
    store.put("association", "organization", organization);
    // Gives each post its place by index. The names must be the same as the keys of the
    // organization document, as they are the only link between the two.
    store.put("association", "organizationOrder", Value::makeDictionary({ { "list", Value::makeArray({ Value::makeDictionary({ { "name", "会长" }, { "index", 0 } }), Value::makeDictionary({ { "name", "副会长" }, { "index", 1 } }),
            Value::makeDictionary({ { "name", "秘书长" }, { "index", 2 } }), Value::makeDictionary({ { "name", "理事" }, { "index", 3 } }) }) } }));
    store.put("association", "a001",
        Value::makeDictionary({ { "_id", "a001" }, { "name", "青年企业家协会" }, { "memberCount", kMembers } }));
    store.put("association", "aboutTarvo",
        Value::makeDictionary({ { "text",
            "青年企业家协会成立于2005年，是由青年企业家自愿组成的非营利性社会团体。\n"
            "协会定期举办 salon、讲座、参访与公益活动，促进会员之间的交流与合作。\n"
            "官方网站：www.tarvo.cn  联系邮箱：office@tarvo.cn  秘书处电话：021-62751234，手机 13812345678。" } }));
    store.put("association", "aboutSystem", Value::makeDictionary({ { "text", "本应用为协会会员提供活动、资讯、互助与交流服务。" } }));
    // These run last because they build on records stored above; seedActivities, for one, fetches
    // activities and members by id and passes over those it does not find.
    seedNews(store, now);
    seedMatching(store, now);
    seedFunction(store, now);
    seedSettingsPages(store, now);
    seedActivities(store, now);
}

// Pictures are drawn when first asked for (seedPicture), which keeps start-up quick.
std::string addPicture(DevStore& store, const std::string& name, unsigned width, unsigned height, uint32_t seed)
{
    // The name is both the record's id and the end of the address, so a requested file name leads
    // directly back to its size and seed.
    store.put("picture", name, Value::makeDictionary({ { "width", width }, { "height", height }, { "seed", seed } }));
    return std::string(kBasePlaceholder) + "/app/files/" + name;
}

std::optional<std::string> seedPicture(const DevStore& store, const std::string& name)
{
    auto spec = store.get("picture", name);
    if (!spec)
        return std::nullopt;
    // Size and seed come from the record each time, and the bytes are returned without being
    // stored.
    return makeSeedPNG(unsigned((*spec)["width"].intValue()), unsigned((*spec)["height"].intValue()), uint32_t((*spec)["seed"].intValue()));
}
