/*
 * Fills the development store with member records and lists them in the directory of user u001.
 * Both entry points load the current directory, add an entry for each member they store, and write
 * the whole directory back once at the end, so earlier entries under other ids are kept. A group,
 * identity, sex or portrait that a member lacks is left out of the user record instead of being
 * stored as a blank.
 */
#include "Tools/DevServer/SeedContacts.h"

#include "Platform/Foundation/Value.h"
#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/Seed.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Member {
    const char* name;
    const char* group; // "" for none
    const char* identity; // "" for none
    int sex; // -1 for missing
    bool special;
    bool portrait;
    const char* company;
};

// One surname for each initial the directory's own members lack, then the names that file under
// "#", the Latin names, and the search's cases.
const Member kMembers[] = {
    { "安琪", "文化组", "会员", 1, false, true, "安琪文化传媒" },
    { "白雪", "文化组", "理事", 1, true, true, "白雪服饰" },
    { "丁磊", "", "", 0, false, false, "丁氏物流" },
    { "鄂尔多", "文化组", "常务副会长", 0, false, true, "鄂尔多能源" },
    { "范冰", "", "会员", -1, false, false, "范氏茶业" },
    { "贾明", "金融组", "副会长", 0, true, true, "贾氏投资" },
    { "康健", "", "", 0, false, true, "康健医疗" },
    { "牛犇", "制造组", "会员", 0, false, false, "牛氏机械" },
    { "欧阳娜", "", "理事", 1, false, true, "欧阳设计" },
    { "潘石", "科技组", "会员", 0, false, true, "潘氏地产" },
    { "钱多多", "", "", -1, false, false, "钱庄咨询" },
    { "任我行", "", "会员", 0, false, true, "任行旅游" },
    { "唐宁", "文化组", "", 1, false, true, "唐宁书店" },
    { "张三", "科技组", "秘书长", 0, false, true, "张三软件" },
    { "王张", "", "会员", 1, false, true, "王张贸易" },
    { "谢东", "", "会员", 0, false, true, "ZS Trading Co." },
    { "Alice Wang", "", "会员", 1, false, true, "Alice Studio" },
    { "Bob Lee", "金融组", "", 0, false, false, "Lee Capital" },
    { "oscar", "", "", -1, false, false, "Oscar Lab" },
    { "3M代表", "制造组", "", 0, false, false, "3M中国" },
    { "58同城代表", "", "", 1, false, false, "58同城" },
    { "k歌之王", "", "", 0, false, false, "K歌坊" },
    { "", "", "", -1, false, false, "" },
};

Value record(const std::string& id, const Member& member, int n)
{
    // Everything not in the table is derived from n, so a row gets the same values on each run.
    // Row 1 has phone 13800001001. Birthdays are in milliseconds, 37 days apart, counted from 365
    // days before the epoch: rows 1 to 9 come out negative and row 10 is the first positive one, 5
    // days after it. The int64_t casts keep the product from overflowing int.
    Value user = Value::makeDictionary({ { "_id", id }, { "associationId", "a001" }, { "name", member.name },
        { "phone", "1380000" + std::to_string(1000 + n) }, { "enterpriseName", member.company }, { "job", n % 2 ? "总经理" : "创始人" },
        { "profession", n % 3 ? "咨询" : "设计" }, { "birthday", int64_t(-31536000000) + int64_t(n) * 86400000 * 37 },
        { "constellation", "天秤座" }, { "interests", Value::makeArray({ "观鸟", "围棋" }) }, { "enterpriseIndustry", "文创" },
        { "mail", id + "@example.cn" }, { "changliao", "cl" + id }, { "weibo", "@" + id } });
    if (*member.group)
        user.set("group", member.group);
    if (*member.identity)
        user.set("identity", member.identity);
    // 0 is a real value here, so only the negative marker leaves the key out.
    if (member.sex >= 0)
        user.set("sex", member.sex);
    return user;
}

// The width is a minimum, padded with zeros: ("c", 4, 3) gives "c004", while a number with more
// digits than the width is written in full and makes a longer id.
std::string numbered(const char* prefix, int n, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%0*d", prefix, width, n);
    return text;
}

} // namespace

void seedContacts(DevStore& store)
{
    Value directory = store.get("directory", "u001").value_or(Value::makeDictionary());
    int n = 0;
    for (const auto& member : kMembers) {
        ++n;
        // The id comes from the row's position, as do the phone, birthday and picture seed.
        // Inserting a row in the middle of the table renumbers those after it; append to keep
        // existing ids stable.
        std::string id = numbered("c", n, 3);
        Value user = record(id, member, n);
        if (member.portrait)
            user.set("userFace", addPicture(store, "avatar-" + id + ".png", 96, 96, uint32_t(500 + n)));
        store.put("user", id, user);
        // The entry always carries the special mark, which the user record does not have. The
        // group is held in both places, so a change to one needs the other.
        Value entry = Value::makeDictionary({ { "special", member.special } });
        if (*member.group)
            entry.set("group", member.group);
        directory.set(id, entry);
    }
    // The first sign-in's member: no birthday, no hobbies, no industry.
    Value newcomer = Value::makeDictionary({ { "_id", kNewcomerID }, { "associationId", "a001" }, { "name", kNewcomerName },
        { "phone", kNewcomerPhone }, { "sex", 0 }, { "enterpriseName", "新创科技" }, { "job", "创始人" } });
    // This id is fixed outside the table's numbering, so the table must stay below 99 rows or its
    // 99th member would share "c099".
    store.put("user", kNewcomerID, newcomer);
    directory.set(kNewcomerID, Value::makeDictionary({ { "special", false } }));
    store.put("directory", "u001", directory);
}

void seedGeneratedMembers(DevStore& store, int count)
{
    static const char* const kSurnames[] = { "艾", "包", "曹", "邓", "鄂", "冯", "郭", "韩", "金", "孔", "雷", "孟", "聂", "欧", "彭", "秦",
        "饶", "宋", "田", "万", "夏", "叶", "曾" };
    Value directory = store.get("directory", "u001").value_or(Value::makeDictionary());
    // Ids restart at g0001 on each call, so a second call addresses the same members again instead
    // of adding new ones. A count of zero adds none.
    for (int n = 1; n <= count; ++n) {
        std::string id = numbered("g", n, 4);
        // Surnames repeat in a cycle starting from the second: n = 1 gives "包会员1", and "艾" first
        // appears at n = 23. The number keeps the names distinct.
        std::string name = std::string(kSurnames[n % std::size(kSurnames)]) + "会员" + std::to_string(n);
        Value user = Value::makeDictionary({ { "_id", id }, { "associationId", "a001" }, { "name", name },
            { "phone", "1370000" + numbered("", n, 4) }, { "sex", n % 2 }, { "enterpriseName", name + "实业" } });
        store.put("user", id, user);
        directory.set(id, Value::makeDictionary({ { "special", false } }));
    }
    store.put("directory", "u001", directory);
}
