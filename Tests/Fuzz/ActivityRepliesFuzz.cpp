// Arbitrary service replies through the activity screens' reply handling: the bytes go through
// the activity list request and the trend request as their transfers would hand them (envelope
// decoded, body checked), then through the past-activities list's store step (with the history,
// own or no mark) and the trend feed's trend building and rows. Then, for each stored activity:
// the album's two lists, the detail card's layout and the share page's URL and message. The first
// byte picks whether the rest is the whole reply or the value of every field of one activity and
// one trend, and the list's mark. Nothing may crash, throw or overflow; the card's height stays a
// finite number, the share URL carries no raw byte a URL may not hold. The activities the input
// leaves in the store's file, read by plain SQL, are those the reply model says, with the list's
// mark and their details in order; then they are dropped, so that each input starts from an empty
// store and the model from an empty table.
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRTrend.h"
#include "Networking/TRGetActivityListRequest.h"
#include "Networking/TRGetTrendListRequest.h"
#include "Networking/TRReplyEnvelope.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Shell/TRUtility.h"
#include "Tests/Fuzz/Support/FuzzSetUp.h"
#include "Tests/Support/ReplyStoreModel.h"
#include "ViewController/Activity/TRActivityDetailCell.h"
#include "ViewController/Activity/TRActivityListViewController.h"
#include "ViewController/Activity/TRAlbumTabBarController.h"
#include "ViewController/Activity/TRChangliaoShare.h"
#include "ViewController/Activity/TRTrendListCell.h"
#include "ViewController/Activity/TRTrendViewController.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMostShown = 40;

// What the screens' delegates would get from the two requests.
class Catcher final : public TRGetActivityListRequestDelegate, public TRGetTrendListRequestDelegate {
public:
    void trGetActivityListRequestDidReciveActivityList(TRGetActivityListRequest&, const Value& list) override
    {
        activities = list;
        gotActivities = true;
    }
    void trGetTrendListRequestDidReceiveJsonObject(TRGetTrendListRequest&, const Value& list) override
    {
        trends = list;
        gotTrends = true;
    }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override
    {
        return true;
    }

    Value activities;
    Value trends;
    bool gotActivities { false };
    bool gotTrends { false };
};

void showActivity(const std::shared_ptr<Activity>& activity)
{
    auto official = activity->officialAlbumArray();
    auto albums = activity->albumInfo();
    (void)TRAlbumTabBarController::allImageURLs(official, albums);
    (void)TRAlbumTabBarController::imageURLsOfUser(albums, TRUtility::loggedinUserID());

    auto card = fromNib<TRActivityDetailCell>("TRActivityDetailCell");
    card->setActivity(activity);
    card->showLayout();
    CGFloat height = card->cellHeight();
    if (!std::isfinite(height))
        std::abort();

    std::string id = activity->identifier().isString() ? activity->identifier().stringValue() : std::string();
    std::string url = TRChangliaoShare::pageURL("/app/share/activity", id);
    for (unsigned char c : url)
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '#')
            std::abort();
    auto title = activity->title().isString() ? std::optional<std::string>(activity->title().stringValue())
                                              : std::nullopt;
    (void)TRChangliaoShare::webpageRequest(title, url, TRChangliaoShare::kSceneTimeline);
}

// An activity's details as the store keeps them, in order: each one's title and content.
using Details = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// The activity list's part of the reply model, with the flag this list sets on what it stores.
ReplyStoreModel::Endpoint activityList(bool isHistory, bool isMine)
{
    for (auto& endpoint : ReplyStoreModel::endpoints())
        if (endpoint.entity == "Activity") {
            endpoint.marks = isHistory ? std::vector<std::string> { "isHistory" }
                : isMine               ? std::vector<std::string> { "isMine" }
                                       : std::vector<std::string> {};
            return endpoint;
        }
    std::abort();
}

// The record's details when it brings a list of them (which replaces the stored ones): a detail
// for each record in it, with its title and content when they are texts.
std::optional<Details> detailsOf(const Value& record)
{
    auto list = record["details"].array();
    if (!list)
        return std::nullopt;
    Details details;
    auto text = [](const Value& value) {
        return value.isString() ? std::optional(value.stringValue()) : std::nullopt;
    };
    for (auto& element : *list)
        if (element.isDictionary())
            details.emplace_back(text(element["title"]), text(element["content"]));
    return details;
}

std::optional<std::string> columnText(sqlite3_stmt* stmt, int i)
{
    if (sqlite3_column_type(stmt, i) != SQLITE_TEXT)
        return std::nullopt;
    auto bytes = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, i));
    return std::string(bytes ? bytes : "", size_t(sqlite3_column_bytes(stmt, i)));
}

// The first difference between the file's activity flags and details and what the model holds
// (flags the list does not set are set nowhere, the store having been empty), or "".
std::string flagAndDetailDifferences(const std::string& path, const std::vector<std::string>& unset,
    const std::map<std::string, Details>& model)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string out = "cannot read " + path + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    std::string out;
    auto query = [&](const std::string& sql, auto&& row) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            out = "cannot run " + sql + ": " + sqlite3_errmsg(db);
            return;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW)
            row(stmt);
        sqlite3_finalize(stmt);
    };
    for (auto& flag : unset)
        query("SELECT Zidentifier FROM Z_Activity WHERE Z" + flag + " = 1", [&](sqlite3_stmt* stmt) {
            if (out.empty())
                out = "Activity " + columnText(stmt, 0).value_or("") + ": " + flag + " is set";
        });
    std::map<std::string, Details> stored;
    query(
        "SELECT a.Zidentifier, d.Ztitle, d.Zcontent FROM Z_Activity_details j JOIN Z_Activity a ON a.Z_PK = "
        "j.Z_OWNER JOIN Z_ActivityDetail d ON d.Z_PK = j.Z_TARGET ORDER BY j.Z_OWNER, j.Z_ORD",
        [&](sqlite3_stmt* stmt) {
            stored[columnText(stmt, 0).value_or("")].emplace_back(columnText(stmt, 1), columnText(stmt, 2));
        });
    size_t details = 0;
    for (auto& [id, list] : model)
        details += list.size();
    for (auto& [id, list] : model)
        if (out.empty() && stored[id] != list)
            out = "Activity " + id + ": " + std::to_string(stored[id].size())
                + " details (or other ones) for " + std::to_string(list.size());
    for (auto& [id, list] : stored)
        if (out.empty() && !list.empty() && !model.count(id))
            out = "Activity " + id + ": details the replies never gave";
    query("SELECT count(*) FROM Z_ActivityDetail", [&](sqlite3_stmt* stmt) {
        if (out.empty() && size_t(sqlite3_column_int64(stmt, 0)) != details)
            out = std::to_string(sqlite3_column_int64(stmt, 0)) + " detail rows for "
                + std::to_string(details);
    });
    sqlite3_close(db);
    return out;
}

// What the input left in the file against the model: a difference ends the run, named.
void compareWithModel(const ReplyStoreModel::Endpoint& endpoint, const Value& activities)
{
    ReplyStoreModel::Table table;
    std::map<std::string, Details> details;
    if (activities.isArray())
        for (auto& record : *activities.array()) {
            ReplyStoreModel::apply(endpoint, table, record);
            std::optional<std::string> id;
            for (auto& key : endpoint.idKeys)
                if (auto text = record[key].string(); !id && text && !text->empty())
                    id = *text;
            if (auto list = detailsOf(record); id && list) {
                if (list->empty())
                    details.erase(*id);
                else
                    details[*id] = *list;
            }
        }
    std::vector<std::string> unset;
    for (const char* flag : { "isHistory", "isMine" })
        if (endpoint.marks.empty() || endpoint.marks.front() != flag)
            unset.push_back(flag);
    TRDataCenter::waitForWriter();
    std::string path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    std::string found = ReplyStoreModel::differences(path, endpoint, table);
    if (found.empty())
        found = flagAndDetailDifferences(path, unset, details);
    if (!found.empty()) {
        std::fprintf(stderr, "the store differs from the model: %s\n", found.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The store starts empty, as the model does.
    std::filesystem::remove_all(temporaryHome("activity-replies-fuzz"));
    setUpScreens("activity-replies-fuzz");
    // The file is there to read before the first input stores anything.
    (void)TRDataCenter::mainCenter()->managedObjectContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    try {
        uint8_t mode = bytes[0];
        std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
        Value activityBody, trendBody;
        if (mode & 1) {
            // Every field of a typical activity and trend takes the value.
            auto parsed = NSJSONSerialization::JSONObjectWithString(text, 0);
            if (!parsed.ok())
                return 0;
            Value activity = withEveryField(parsed.value(),
                { "title", "tag", "type", "url", "location", "beginDate", "actDate", "addTime", "description",
                    "feeDescription", "maxMembers", "details", "followMembers", "joinMembers", "album",
                    "officialAlbum" },
                Value::makeDictionary({ { "_id", "fuzz" } }));
            Value trend = withEveryField(parsed.value(),
                { "type", "activityId", "voteId", "helpId", "title", "time", "activityDate" });
            activityBody = Value::makeArray({ activity });
            trendBody = Value::makeArray({ trend });
        } else {
            // The whole reply, as the transfer brings it.
            auto envelope = TRReplyEnvelope::decode(Data::fromString(text));
            if (!envelope.succeeded())
                return 0;
            activityBody = trendBody = envelope.body;
        }

        auto catcher = std::make_shared<Catcher>();
        auto listRequest = TRGetActivityListRequest::make();
        listRequest->setIsHistory(mode & 2);
        listRequest->setIsPersonal(mode & 4);
        listRequest->setUserID(std::string("u001"));
        listRequest->setDelegate(catcher);
        listRequest->didReceiveJSONObject(activityBody);
        auto trendRequest = TRGetTrendListRequest::make();
        trendRequest->setTrendType((mode >> 3) % 3);
        trendRequest->setDelegate(catcher);
        trendRequest->didReceiveJSONObject(trendBody);

        // Never launched: let their sessions go, as the manager does once a request is done.
        listRequest->finishSession();
        trendRequest->finishSession();

        if (catcher->gotActivities)
            TRActivityListViewController::storeActivities(catcher->activities, listRequest->isHistory(),
                listRequest->isPersonal(), listRequest->userID());
        if (catcher->gotTrends) {
            auto trends = TRTrendViewController::trendsFromReply(catcher->trends);
            auto row = fromNib<TRTrendListCell>("TRTrendListCell");
            for (size_t i = 0; i < trends.size() && i < kMostShown; ++i) {
                row->setTrend(trends[i]);
                row->updateCellContent();
            }
        }

        compareWithModel(
            activityList(listRequest->isHistory(),
                listRequest->isPersonal() && listRequest->userID() == TRUtility::loggedinUserID()),
            catcher->gotActivities ? catcher->activities : Value());

        // Every stored activity (an empty tag puts no condition), then every activity gone again,
        // details with them, so that each input starts from an empty store.
        auto center = TRDataCenter::mainCenter();
        auto context = center->managedObjectContext();
        auto every = center->allHistoryActivitysControllerWithTag("", Value(int64_t(0)));
        if (every->performFetch()) {
            size_t shown = 0;
            for (auto& object : every->fetchedObjects())
                if (auto activity = std::dynamic_pointer_cast<Activity>(object);
                    activity && shown++ < kMostShown)
                    showActivity(activity);
        }
        for (auto& object : context->executeFetchRequest(*NSFetchRequest::make("Activity")).valueOr({}))
            context->deleteObject(object);
        center->saveContext();
        TRDataCenter::waitForWriter();
        context->reset();
    } catch (const std::exception&) {
        std::abort();
    }
    return 0;
}
