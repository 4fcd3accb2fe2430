// Arbitrary JSON from the service through the matching and activity-information screens. The
// first byte picks the road:
// - bit 0 clear: the body of the three match replies (top matches, one member's match, the group
//   match) through their requests' reply handling, the records built from the list, and every
//   card laid out: the plain and ranked match cards, the direct match's header and its info rows;
// - bit 0 set: an activity record (the text as it is, or with bit 1 as the value of every field
//   of a typical record) stored, then its sponsor lists in the sponsor screen's rows, its service
//   information in the service guide's cards (each unfolded), its invitees in the invitation card
//   and its texts in the meeting card.
// Nothing may crash, throw or overflow; the row counts follow the entries that are text. Image
// loads start only on the main run loop, which this program never runs, so nothing is fetched.
#include "DataModel/TRDataCenter.h"
#include "Networking/TRGetMatchListRequest.h"
#include "Networking/TRGetTopMatchListRequest.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/UIKit/UITableView.h"
#include "Tests/Fuzz/Support/FuzzSetUp.h"
#include "ViewController/Activity/TRActivityServiceInfoViewController.h"
#include "ViewController/Activity/TRActivitySponsorCells.h"
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"
#include "ViewController/Activity/TRDirectMatchCells.h"
#include "ViewController/Activity/TRMatchCell.h"
#include "ViewController/Activity/TRMatchViewController.h"
#include "ViewController/Activity/TRMeetingCells.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

constexpr long kMostRows = 200;

// Catches what the match requests hand on: the list, or a failure.
class Listener final : public TRGetMatchListRequestDelegate, public TRGetTopMatchListRequestDelegate {
public:
    Value list;
    int replies { 0 };
    void trGetMatchListRequestDidReceiveMatchList(TRGetMatchListRequest&, const Value& matchList) override
    {
        list = matchList;
        ++replies;
    }
    void trGetTopMatchListRequestDidReceiveMatchList(TRGetTopMatchListRequest&, const Value& matchList) override
    {
        list = matchList;
        ++replies;
    }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override { return true; }
};

void showMatches(const Value& list)
{
    auto records = TRMatchRecords(list);
    long count = long(records.size());
    for (long i = 0; i < std::min(count, kMostRows); ++i) {
        auto& record = records[size_t(i)];
        for (unsigned long type : { 0ul, 1ul }) {
            auto card = fromNib<TRMatchCell>("TRMatchCell");
            card->backgroundImage = TRMatchCardImage(i, count);
            card->match = record;
            card->cellType = type;
            card->matchIndex = i;
            card->updateCellContent();
            card->layoutIfNeeded();
        }
        auto header = fromNib<TRDirectMatchHeaderCell>("TRDirectMatchHeaderCell");
        header->match = record;
        header->updateCellContent();
        header->layoutIfNeeded();
        (void)TRTelephoneURL(record->phone2.value_or(""));
        if (record->infos.isArray())
            for (auto& line : *record->infos.array()) {
                auto row = fromNib<TRDirectMatchCell>("TRDirectMatchCell");
                row->matchInfoDesription = line.isString() ? line.stringValue() : "";
                row->updateCellContent();
            }
    }
}

void matchReplies(const Value& body)
{
    auto listener = std::make_shared<Listener>();
    auto top = TRGetTopMatchListRequest::make(5);
    top->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(listener));
    top->didReceiveJSONObject(body);
    top->finishSession(); // a request never sent lets its session go only so
    if (listener->replies)
        showMatches(listener->list);
    for (bool candidates : { false, true }) {
        listener->replies = 0;
        auto group = TRGetMatchListRequest::make();
        group->setShouldUseCandidate(candidates);
        group->setCount(5);
        group->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(listener));
        group->didReceiveJSONObject(body);
        group->finishSession();
        if (listener->replies) {
            if (!listener->list.isArray() && !listener->list.isNil())
                std::abort();
            showMatches(listener->list);
        }
    }
}

long textEntries(const Value& map)
{
    long count = 0;
    if (map.isDictionary())
        for (auto& [key, value] : *map.dictionary())
            count += value.isString();
    return count;
}

void everyRow(UITableView* table, UITableViewDataSource& source, UITableViewDelegate& delegate)
{
    long sections = source.numberOfSectionsInTableView(table);
    for (long s = 0; s < std::min(sections, kMostRows); ++s) {
        long rows = source.tableViewNumberOfRowsInSection(table, s);
        for (long r = 0; r < std::min(rows, kMostRows); ++r) {
            auto height = delegate.tableViewHeightForRowAtIndexPath(table, NSIndexPath { s, r });
            if (height && !(std::isfinite(*height) && *height >= 0))
                std::abort();
            if (!source.tableViewCellForRowAtIndexPath(table, NSIndexPath { s, r }))
                std::abort();
        }
    }
}

void showActivity(const std::shared_ptr<Activity>& activity)
{
    auto sponsors = TRActivitySponsorInfoViewController::make();
    sponsors->activity = activity;
    (void)sponsors->view();
    auto sponsorTable = sponsors->tableView.lock();
    if (sponsorTable) {
        if (sponsors->tableViewNumberOfRowsInSection(sponsorTable.get(), 0) != textEntries(activity->diamondInfoDict()) + 2
            || sponsors->tableViewNumberOfRowsInSection(sponsorTable.get(), 1) != textEntries(activity->sponsorInfo2Dict()) + 2)
            std::abort();
        everyRow(sponsorTable.get(), *sponsors, *sponsors);
    }

    auto guide = TRActivityServiceInfoViewController::make();
    guide->activity = activity;
    (void)guide->view();
    if (auto table = guide->tableView.lock()) {
        long cards = guide->numberOfSectionsInTableView(table.get());
        if (cards != textEntries(activity->serviceInfoDict()))
            std::abort();
        for (long s = 0; s < std::min(cards, kMostRows); ++s)
            guide->TRActivityServiceInfoSectionHeaderViewDidClickAtSection(int(s));
        everyRow(table.get(), *guide, *guide);
    }

    auto text = fromNib<TRActivitySponsorInfoCell>("TRActivitySponsorInfoCell");
    text->activity = activity;
    text->showLayout();
    (void)text->cellHeight();

    auto invitation = fromNib<TRMeetingInviteCell>("TRMeetingInviteCell");
    invitation->inviteesArray = TRInviteeIDs(activity->inviteesArray());
    invitation->showLayout();
    CGFloat expected = 67 + 34 * CGFloat(invitation->inviteesArray.size() / 8);
    if (invitation->frame().size.height != expected)
        std::abort();

    auto card = fromNib<TRMeetingDetailCell>("TRMeetingDetailCell");
    card->setIsEditable(true);
    card->activity = activity;
    card->showLayout();
    card->layoutIfNeeded();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUpScreens("match-replies-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    try {
        std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
        auto parsed = NSJSONSerialization::JSONObjectWithString(text, 0);
        if (!parsed.ok())
            return 0;
        Value json = parsed.value();
        if (!(bytes[0] & 1)) {
            matchReplies(json);
            return 0;
        }
        if (bytes[0] & 2) {
            json = withEveryField(json,
                { "title", "location", "tag", "beginDate", "sponsorInfo", "sponsorUserId", "diamondInfo", "sponsorInfo2", "serviceInfo",
                    "invitees", "joinMembers" },
                Value::makeDictionary({ { "_id", "fuzz-activity" } }));
        }
        auto center = TRDataCenter::mainCenter();
        if (auto activity = center->newActivityWithJsonObject(json))
            showActivity(activity);
        center->managedObjectContext()->reset();
    } catch (const std::exception&) {
        std::abort();
    }
    return 0;
}
