// A plain model of the rows the store must hold after service replies go through the screens'
// own store steps (activity lists, contacts, news lists, messages, help posts, votes), and a comparison with
// the rows as plain SQL reads them from the store's file. The model: a record is stored under its first id
// that is a non-empty text; a field of the right kind replaces the stored one, anything else leaves
// it (a null clears the activity's fee and member limit); texts as given, numbers whole in integer
// columns (one past the 64-bit range leaves the column) and 0/1 in flags, service dates as
// milliseconds / 1000 (within 8.64e15 ms of 1970, else left), archived fields as their keyed
// archive, member lists as JSON text. Used by the reference test and the reply fuzz targets.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRManagedObject.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "ViewController/Activity/TRActivityListViewController.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "ViewController/Function/TRHelpViewController.h"
#include "ViewController/Function/TRVoteViewController.h"
#include "ViewController/News/TRInformationListViewController.h"
#include "ViewController/Setting/TRSettingMessageViewController.h"

#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ReplyStoreModel {

// How a field is kept. Integer and Flag are numbers (Flag a Boolean column); NumberOrClear is an
// integer that a null clears.
enum class Kind { Text, Integer, Flag, NumberOrClear, Date, ArchivedArray, ArchivedDictionary, JSONArray };

struct Field {
    std::string key;
    Kind kind;
    std::string column;
};

struct Endpoint {
    std::string name;
    std::string entity;
    std::vector<std::string> idKeys;
    std::vector<Field> fields;
    // Stores one reply body through the screen's own step, saved.
    std::function<void(const std::shared_ptr<TRDataCenter>&, const Value&)> store;
    // A record the step leaves out (the message list's notices).
    std::function<bool(const Value&)> skipped = [](const Value&) { return false; };
    // Flag columns the step sets on every record it stores.
    std::vector<std::string> marks = {};
    // Flag columns a new record starts false in.
    std::vector<std::string> falseByDefault = {};
    // The signed-in member's id: the contacts step stores that record without marking it.
    std::string unmarked = {};
};

// What a column must hold, as SQL reads it: text, an integer, a real, or (compared by meaning)
// an archive's graph or a JSON text's value.
struct Cell {
    enum class As { Text, Integer, Real, Archive, JSON } as;
    Value value;
};
using Row = std::map<std::string, Cell>;
using Table = std::map<std::string, Row>; // by id

inline std::vector<Endpoint> endpoints()
{
    using K = Kind;
    return {
        { "activity list", "Activity", { "_id", "activityId" },
            { { "arrangement", K::Text, "arrangement" }, { "associationId", K::Text, "associationID" },
                { "beginDate", K::Date, "beginDate" }, { "description", K::Text, "activityDescription" },
                { "actDate", K::Date, "actDate" }, { "addTime", K::Date, "addTime" },
                { "fee", K::NumberOrClear, "fee" }, { "maxMembers", K::NumberOrClear, "maxMembers" },
                { "followMembers", K::JSONArray, "followMembers" }, { "invitees", K::JSONArray, "invitees" },
                { "joinMembers", K::ArchivedDictionary, "joinMembers" }, { "location", K::Text, "location" },
                { "serviceInfo", K::ArchivedDictionary, "serviceInfo" },
                { "sponsorInfo2", K::ArchivedDictionary, "sponsorInfo2" },
                { "diamondInfo", K::ArchivedDictionary, "diamondInfo" },
                { "sponsorInfo", K::Text, "sponsorInfo" }, { "sponsorUserId", K::Text, "sponsorUserID" },
                { "tag", K::Text, "tag" }, { "title", K::Text, "title" }, { "type", K::Text, "type" },
                { "url", K::Text, "url" }, { "album", K::ArchivedDictionary, "album" },
                { "officialAlbum", K::ArchivedArray, "officialAlbum" },
                { "feeDescription", K::Text, "feeDescription" } },
            [](const std::shared_ptr<TRDataCenter>&, const Value& body) {
                TRActivityListViewController::storeActivities(body, true, false, std::nullopt);
            },
            [](const Value&) { return false; }, { "isHistory" } },
        { "contacts", "User", { "_id", "userId" },
            { { "associationId", K::Text, "associationID" }, { "birthday", K::Date, "birthday" },
                { "constellation", K::Text, "constellation" }, { "degree", K::Integer, "degree" },
                { "eduPlace", K::Integer, "eduPlace" },
                { "enterpriseDescription", K::Text, "enterpriseDescription" },
                { "enterpriseFoundDate", K::Date, "enterpriseFoundDate" },
                { "enterpriseIndustry", K::Text, "enterpriseIndustry" },
                { "enterpriseWebsite", K::Text, "enterpriseWebsite" },
                { "enterpriseName", K::Text, "enterpriseName" }, { "identity", K::Text, "identity" },
                { "interests", K::ArchivedArray, "interestTags" }, { "mail", K::Text, "mail" },
                { "name", K::Text, "name" }, { "phone", K::Text, "phone" },
                { "profession", K::Text, "profession" }, { "school", K::Text, "school" },
                { "score", K::Integer, "score" }, { "sex", K::Integer, "sex" },
                { "userFace", K::Text, "userFace" }, { "changliao", K::Text, "changliao" },
                { "weibo", K::Text, "weibo" }, { "special", K::Flag, "isSpecial" },
                { "group", K::Text, "group" }, { "job", K::Text, "job" } },
            [](const std::shared_ptr<TRDataCenter>& center, const Value& body) {
                TRContactsViewController::storeContacts(center, body, "signed-in member");
            },
            [](const Value&) { return false; }, { "inContact" } },
        { "news list", "Information", { "_id" },
            { { "addTime", K::Date, "addTime" }, { "appreciateCount", K::Integer, "appreciateCount" },
                { "appreciateUserIds", K::ArchivedArray, "appreciateUserIDs" },
                { "associationId", K::Text, "associationID" }, { "commentCount", K::Integer, "commentCount" },
                { "content", K::Text, "content" }, { "overview", K::Text, "overview" },
                { "title", K::Text, "title" }, { "type", K::Text, "type" },
                { "images", K::ArchivedArray, "images" }, { "imagesCount", K::Integer, "imagesCount" },
                { "professionTag", K::Text, "professionTag" } },
            [](const std::shared_ptr<TRDataCenter>& center, const Value& body) {
                TRInformationListViewController::storeNewsList(*center, body);
                center->saveContext();
            } },
        { "messages", "Message", { "_id" },
            { { "userId", K::Text, "userId" }, { "messageType", K::Text, "messageType" },
                { "content", K::ArchivedDictionary, "content" }, { "addTime", K::Date, "addTime" },
                { "read", K::Flag, "read" }, { "importance", K::Integer, "importance" },
                { "force", K::Integer, "force" } },
            [](const std::shared_ptr<TRDataCenter>& center, const Value& body) {
                TRSettingMessageViewController::storeMessageList(*center, body);
                center->saveContext();
            },
            [](const Value& record) { return record["messageType"] == Value("OTHER"); }, {}, { "read" } },
        { "help list", "Help", { "_id" },
            { { "addTime", K::Date, "addTime" }, { "associationId", K::Text, "associationId" },
                { "attentionNum", K::Integer, "attentionNum" },
                { "commentCount", K::Integer, "commentCount" }, { "content", K::Text, "content" },
                { "id", K::Text, "helpId" }, { "tips", K::Text, "tips" }, { "title", K::Text, "title" },
                { "type", K::Integer, "type" }, { "typeDetail", K::Integer, "typeDetail" },
                { "isEmergency", K::Flag, "isEmergency" }, { "userFace", K::Text, "userFace" },
                { "userId", K::Text, "userId" }, { "userName", K::Text, "userName" },
                { "status", K::Integer, "status" } },
            [](const std::shared_ptr<TRDataCenter>&, const Value& body) {
                TRHelpViewController::storeHelps(body, false);
            } },
        { "vote list", "Vote", { "_id" },
            { { "addTime", K::Date, "addTime" }, { "associationId", K::Text, "associationId" },
                { "deadLine", K::Date, "deadLine" }, { "description", K::Text, "voteDescription" },
                { "multiple", K::Flag, "multiple" }, { "participants", K::Integer, "participants" },
                { "title", K::Text, "title" }, { "userId", K::Text, "userId" },
                { "force", K::Integer, "force" }, { "optionPicsMap", K::ArchivedDictionary, "optionPicsMap" },
                { "options", K::ArchivedDictionary, "options" }, { "picture", K::Text, "picture" },
                { "optionVotes", K::ArchivedDictionary, "optionVotes" },
                { "totalVote", K::Integer, "totalVote" }, { "userVoted", K::Flag, "userVoted" } },
            [](const std::shared_ptr<TRDataCenter>&, const Value& body) {
                TRVoteViewController::storeVotes(body);
            } },
    };
}

// The value's integer as an integer column must hold it: reals cut toward zero; none for a number
// past the 64-bit range (or not a number at all), which leaves the column as it was.
inline std::optional<int64_t> wholeNumber(const Value& number)
{
    if (auto r = number.real()) {
        double whole = std::trunc(*r);
        if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
            return std::nullopt;
        return int64_t(whole);
    }
    if (auto b = number.boolean())
        return *b ? 1 : 0;
    if (number.isUnsignedInteger())
        return std::nullopt;
    return number.integer().value_or(0);
}

// A service date's milliseconds, within 8.64e15 either side of 1970; none beyond.
inline std::optional<int64_t> dateMilliseconds(const Value& number)
{
    auto ms = wholeNumber(number);
    if (!ms || *ms < -8640000000000000 || *ms > 8640000000000000)
        return std::nullopt;
    return ms;
}

// The id a record is stored under: its first id that is a non-empty text.
inline std::optional<std::string> recordID(const Endpoint& endpoint, const Value& record)
{
    if (!record.isDictionary() || endpoint.skipped(record))
        return std::nullopt;
    for (auto& key : endpoint.idKeys)
        if (auto text = record[key].string(); text && !text->empty())
            return *text;
    return std::nullopt;
}

// The model's step for one record.
inline void apply(const Endpoint& endpoint, Table& table, const Value& record)
{
    auto id = recordID(endpoint, record);
    if (!id)
        return;
    bool made = !table.count(*id);
    Row& row = table[*id];
    for (auto& column : endpoint.falseByDefault)
        if (made)
            row[column] = { Cell::As::Integer, Value(int64_t(0)) };
    row["identifier"] = { Cell::As::Text, Value(*id) };
    if (*id != endpoint.unmarked)
        for (auto& column : endpoint.marks)
            row[column] = { Cell::As::Integer, Value(int64_t(1)) };
    for (const auto& field : endpoint.fields) {
        const Value& value = record[field.key];
        switch (field.kind) {
        case Kind::Text:
            if (value.isString())
                row[field.column] = { Cell::As::Text, value };
            break;
        case Kind::Flag:
            if (value.isNumber())
                row[field.column] = { Cell::As::Integer,
                    Value(int64_t((value.real() && *value.real() != 0) || value.isUnsignedInteger()
                        || wholeNumber(value).value_or(0) != 0)) };
            break;
        case Kind::Integer:
            if (auto whole = value.isNumber() ? wholeNumber(value) : std::nullopt)
                row[field.column] = { Cell::As::Integer, Value(*whole) };
            break;
        case Kind::NumberOrClear:
            if (auto whole = value.isNumber() ? wholeNumber(value) : std::nullopt)
                row[field.column] = { Cell::As::Integer, Value(*whole) };
            else if (value.isNil())
                row.erase(field.column);
            break;
        case Kind::Date:
            if (auto ms = value.isNumber() && !value.isBoolean() ? dateMilliseconds(value) : std::nullopt)
                row[field.column] = { Cell::As::Real, Value(double(*ms) / 1000.0) };
            break;
        case Kind::ArchivedArray:
            if (value.isArray())
                row[field.column] = { Cell::As::Archive, value };
            break;
        case Kind::ArchivedDictionary:
            if (value.isDictionary())
                row[field.column] = { Cell::As::Archive, value };
            break;
        case Kind::JSONArray:
            if (value.isArray())
                row[field.column] = { Cell::As::JSON, value };
            break;
        }
    }
}

// Graphs compared as JSON text: kinds apart (text is not a number), and an integer the same
// whichever of the signed or unsigned forms it was read in.
inline bool sameGraph(const Value& a, const Value& b)
{
    if (a == b)
        return true;
    auto left = NSJSONSerialization::stringWithJSONObject(a, 0);
    auto right = NSJSONSerialization::stringWithJSONObject(b, 0);
    return left.ok() && right.ok() && left.value() == right.value();
}

inline std::string describe(const Value& value)
{
    return value.isMissing() ? "(missing)" : value.description();
}

// The first difference between the entity's rows as SQL reads them from the file and the model,
// or "" when they agree. Rows of the `foreign` ids, which other calls stored, are left out.
inline std::string differences(const std::string& path, const Endpoint& endpoint, const Table& table,
    const std::set<std::string>& foreign = {})
{
    std::string out;
    auto differ = [&](const std::string& id, const std::string& what) {
        if (out.empty())
            out = endpoint.entity + " " + id + ": " + what;
    };
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string sql = "SELECT * FROM \"Z_" + endpoint.entity + "\"";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        out = "cannot read " + path + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    std::set<std::string> seen;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::map<std::string, int> columns;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            columns[sqlite3_column_name(stmt, i)] = i;
        auto idText = reinterpret_cast<const char*>(sqlite3_column_text(stmt, columns["Zidentifier"]));
        std::string id = idText ? idText : "";
        if (!seen.insert(id).second)
            differ(id, "two rows for one id");
        auto found = table.find(id);
        if (found == table.end() && foreign.count(id))
            continue;
        if (found == table.end()) {
            differ(id, "a row the replies never asked for");
            continue;
        }
        for (const auto& field : endpoint.fields) {
            int i = columns["Z" + field.column];
            auto cell = found->second.find(field.column);
            int type = sqlite3_column_type(stmt, i);
            if (cell == found->second.end()) {
                if (type != SQLITE_NULL)
                    differ(id, field.column + " should be empty");
                continue;
            }
            const Cell& want = cell->second;
            std::string holds
                = type == SQLITE_NULL ? "nothing" : std::to_string(sqlite3_column_double(stmt, i));
            switch (want.as) {
            case Cell::As::Text: {
                auto bytes = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, i));
                std::string text(bytes ? bytes : "", size_t(sqlite3_column_bytes(stmt, i)));
                if (type != SQLITE_TEXT || text != want.value.stringValue())
                    differ(id,
                        field.column + " holds \"" + text + "\" for \"" + want.value.stringValue() + "\"");
                break;
            }
            case Cell::As::Integer:
                if (type != SQLITE_INTEGER || sqlite3_column_int64(stmt, i) != *want.value.integer())
                    differ(id, field.column + " holds " + holds + " for " + describe(want.value));
                break;
            case Cell::As::Real:
                if (type == SQLITE_NULL || sqlite3_column_double(stmt, i) != *want.value.real())
                    differ(id, field.column + " holds " + holds + " for " + describe(want.value));
                break;
            case Cell::As::Archive: {
                auto bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
                Value graph = type == SQLITE_BLOB
                    ? TRUnarchivedValue(Value(Data(bytes, size_t(sqlite3_column_bytes(stmt, i)))))
                    : Value::null();
                if (!sameGraph(graph, want.value))
                    differ(id, field.column + " holds " + describe(graph) + " for " + describe(want.value));
                break;
            }
            case Cell::As::JSON: {
                auto bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                auto parsed = NSJSONSerialization::JSONObjectWithString(bytes ? bytes : "", 0);
                if (type != SQLITE_TEXT || !parsed.ok() || !sameGraph(parsed.value(), want.value))
                    differ(id,
                        field.column + " holds " + (bytes ? bytes : "nothing") + " for "
                            + describe(want.value));
                break;
            }
            }
        }
        for (const auto& column : endpoint.marks)
            if ((sqlite3_column_int64(stmt, columns["Z" + column]) == 1) != (id != endpoint.unmarked))
                differ(id, column + (id != endpoint.unmarked ? " is not set" : " is set"));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    for (const auto& [id, row] : table)
        if (!seen.count(id))
            differ(id, "was not stored");
    return out;
}

// An activity's details in order, each one's title and content; by activity id.
using DetailList = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;
using DetailTable = std::map<std::string, DetailList>;

// The model's step for an activity's details: a list in the record replaces the stored ones, with
// a detail for each record in it (its title and content when they are texts); no list keeps them.
inline void applyDetails(const Endpoint& endpoint, DetailTable& table, const Value& record)
{
    auto id = recordID(endpoint, record);
    auto list = record["details"].array();
    if (!id || !list)
        return;
    auto text = [](const Value& value) {
        return value.isString() ? std::optional(value.stringValue()) : std::nullopt;
    };
    DetailList details;
    for (auto& element : *list)
        if (element.isDictionary())
            details.emplace_back(text(element["title"]), text(element["content"]));
    if (details.empty())
        table.erase(*id);
    else
        table[*id] = std::move(details);
}

// The first difference between the activities' details as SQL reads them from the file (through
// the list's link rows, in their order) and the model, or "" when they agree. A detail row no
// activity lists is a difference too.
inline std::string detailDifferences(const std::string& path, const DetailTable& table)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string out = "cannot read " + path + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    std::string out;
    auto query = [&](const char* sql, auto&& row) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            out = std::string("cannot run ") + sql + ": " + sqlite3_errmsg(db);
            return;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW)
            row(stmt);
        sqlite3_finalize(stmt);
    };
    auto text = [](sqlite3_stmt* stmt, int i) -> std::optional<std::string> {
        if (sqlite3_column_type(stmt, i) != SQLITE_TEXT)
            return std::nullopt;
        auto bytes = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, i));
        return std::string(bytes ? bytes : "", size_t(sqlite3_column_bytes(stmt, i)));
    };
    DetailTable stored;
    query(
        "SELECT a.Zidentifier, d.Ztitle, d.Zcontent FROM Z_Activity_details j JOIN Z_Activity a ON a.Z_PK = "
        "j.Z_OWNER JOIN Z_ActivityDetail d ON d.Z_PK = j.Z_TARGET ORDER BY j.Z_OWNER, j.Z_ORD",
        [&](sqlite3_stmt* stmt) {
            stored[text(stmt, 0).value_or("")].emplace_back(text(stmt, 1), text(stmt, 2));
        });
    auto describe = [](const DetailList& list) {
        std::string out = "[";
        for (auto& [title, content] : list)
            out += "(" + title.value_or("-") + ", " + content.value_or("-") + ")";
        return out + "]";
    };
    size_t rows = 0;
    for (auto& [id, list] : table) {
        rows += list.size();
        auto found = stored.find(id);
        DetailList held = found == stored.end() ? DetailList {} : found->second;
        if (out.empty() && held != list)
            out = "Activity " + id + ": details " + describe(held) + " for " + describe(list);
    }
    for (auto& [id, list] : stored)
        if (out.empty() && !table.count(id))
            out = "Activity " + id + ": details " + describe(list) + " the replies never gave";
    query("SELECT count(*) FROM Z_ActivityDetail", [&](sqlite3_stmt* stmt) {
        if (out.empty() && size_t(sqlite3_column_int64(stmt, 0)) != rows)
            out = std::to_string(sqlite3_column_int64(stmt, 0)) + " detail rows for " + std::to_string(rows);
    });
    sqlite3_close(db);
    return out;
}

} // namespace ReplyStoreModel
