// Arbitrary service replies through the activity screens' reply handling: the bytes go through
// the activity list request and the trend request as their transfers would hand them (envelope
// decoded, body checked), then through the past-activities list's store step (with the history,
// own or no mark) and the trend feed's trend building and rows. Then, for each stored activity:
// the album's two lists, the detail card's layout and the share page's URL and message. The first
// byte picks whether the rest is the whole reply or the value of every field of one activity and
// one trend, and the list's mark. Nothing may crash, throw or overflow; the card's height stays a
// finite number, the share URL carries no raw byte a URL may not hold. Records are dropped after.
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRTrend.h"
#include "Networking/TRGetActivityListRequest.h"
#include "Networking/TRGetTrendListRequest.h"
#include "Networking/TRReplyEnvelope.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Shell/TRUtility.h"
#include "Tests/Fuzz/Support/FuzzSetUp.h"
#include "ViewController/Activity/TRActivityDetailCell.h"
#include "ViewController/Activity/TRActivityListViewController.h"
#include "ViewController/Activity/TRAlbumTabBarController.h"
#include "ViewController/Activity/TRChangliaoShare.h"
#include "ViewController/Activity/TRTrendListCell.h"
#include "ViewController/Activity/TRTrendViewController.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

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
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override { return true; }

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
    auto title = activity->title().isString() ? std::optional<std::string>(activity->title().stringValue()) : std::nullopt;
    (void)TRChangliaoShare::webpageRequest(title, url, TRChangliaoShare::kSceneTimeline);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUpScreens("activity-replies-fuzz");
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
                { "title", "tag", "type", "url", "location", "beginDate", "actDate", "addTime", "description", "feeDescription",
                    "maxMembers", "details", "followMembers", "joinMembers", "album", "officialAlbum" },
                Value::makeDictionary({ { "_id", "fuzz" } }));
            Value trend = withEveryField(parsed.value(), { "type", "activityId", "voteId", "helpId", "title", "time", "activityDate" });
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
            TRActivityListViewController::storeActivities(catcher->activities, listRequest->isHistory(), listRequest->isPersonal(), listRequest->userID());
        if (catcher->gotTrends) {
            auto trends = TRTrendViewController::trendsFromReply(catcher->trends);
            auto row = fromNib<TRTrendListCell>("TRTrendListCell");
            for (size_t i = 0; i < trends.size() && i < kMostShown; ++i) {
                row->setTrend(trends[i]);
                row->updateCellContent();
            }
        }

        // Every stored activity (an empty tag puts no condition), then gone again, so that each
        // input starts from an empty store.
        auto center = TRDataCenter::mainCenter();
        auto context = center->managedObjectContext();
        auto every = center->allHistoryActivitysControllerWithTag("", Value(int64_t(0)));
        if (every->performFetch()) {
            size_t shown = 0;
            for (auto& object : every->fetchedObjects())
                if (auto activity = std::dynamic_pointer_cast<Activity>(object); activity && shown++ < kMostShown)
                    showActivity(activity);
            for (auto& object : every->fetchedObjects())
                context->deleteObject(object);
            (void)context->save();
        }
        context->reset();
    } catch (const std::exception&) {
        std::abort();
    }
    return 0;
}
