// Arbitrary JSON from the service as a vote and as a help post, through the store and into every
// row that shows one: the vote list's cards, the vote card, the option and result rows of each
// option, the help list's row and the help detail's card. The first byte picks whether the text
// is used as it is or as the value of every field of a typical record. Nothing may crash, throw
// or overflow; a result row's bar stays on its card. The records are dropped afterwards.
#include "DataModel/TRDataCenter.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Tests/Fuzz/Support/FuzzSetUp.h"
#include "ViewController/Function/TRHelpCell.h"
#include "ViewController/Function/TRHelpDetailCell.h"
#include "ViewController/Function/TRVoteCells.h"
#include "ViewController/Function/TRVoteDetailCells.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace {

void showVote(const std::shared_ptr<Vote>& vote)
{
    auto pictured = fromNib<TRVoteHasImageCell>("TRVoteHasImageCell");
    pictured->vote = vote;
    pictured->updateCellContent();
    auto plain = fromNib<TRVoteNoImageCell>("TRVoteNoImageCell");
    plain->vote = vote;
    plain->updateCellContent();
    auto card = fromNib<TRVoteDetailCell>("TRVoteDetailCell");
    card->vote = vote;
    card->updateCellContent();
    (void)card->cellHeight();

    Value options = vote->optionsInfo();
    Value pictures = vote->optionPicsMapInfo();
    Value votes = vote->optionVotesInfo();
    long count = options.isDictionary() ? long(options.count()) : 0;
    auto option = fromNib<TRVoteOptionCell>("TRVoteOptionCell");
    auto result = fromNib<TRVoteOptionResultCell>("TRVoteOptionResultCell");
    auto clamp = [](int64_t v) { return int(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v))); };
    for (long i = 0; i < std::min(count, 50L); ++i) {
        std::string key = std::to_string(i);
        option->voteOptionTitle = options[key].stringValue();
        option->voteImageURLString = pictures[key].stringValue();
        option->isSelected = i % 2;
        option->updateCellContent();
        result->optionTitle = options[key].stringValue();
        result->totalNumber = clamp(vote->totalVote().intValue());
        result->voteNumber = clamp(votes[key].intValue());
        result->updateCellContent();
        CGFloat bar = result->optionScoreConstraint.lock()->constant();
        if (!(bar >= 0 && bar <= TRVoteOptionResultCell::kFullBar))
            std::abort();
        (void)result->cellHeight();
    }
}

void showHelp(const std::shared_ptr<Help>& help)
{
    auto row = fromNib<TRHelpCell>("TRHelpCell");
    row->help = help;
    row->updateCellContent();
    (void)row->cellSize();
    auto card = fromNib<TRHelpDetailCell>("TRHelpDetailCell");
    card->help = help;
    card->updateCellContent();
    (void)card->cellHeight();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUpScreens("vote-help-fuzz");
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
        if (bytes[0] & 1) {
            // Every field of a typical record takes the value.
            json = withEveryField(json,
                { "title", "description", "content", "deadLine", "addTime", "options", "optionVotes", "optionPicsMap", "totalVote",
                    "participants", "multiple", "picture", "userVoted", "status", "type", "typeDetail", "isEmergency", "attentionNum",
                    "commentCount", "userFace", "userName", "userId", "topCommentList" },
                Value::makeDictionary({ { "_id", "fuzz" } }));
        }
        auto center = TRDataCenter::mainCenter();
        auto context = center->managedObjectContext();
        if (auto vote = center->newVoteWithJsonObject(json))
            showVote(vote);
        if (auto help = center->newHelpWithJsonObject(json)) {
            help->setIsDiscuss(bytes[0] & 2);
            showHelp(help);
        }
        context->reset();
    } catch (const std::exception&) {
        std::abort();
    }
    return 0;
}
