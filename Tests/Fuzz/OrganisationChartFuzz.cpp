// Two service bodies, the order of the titles and the chart, into the organisation chart's
// section builder. The input is split at its first NUL byte (the order before it, the chart
// after it); text that is no JSON stands for a missing body. Nothing may crash; the cards are
// distinct titles of the chart, never the ordinary members, at most as many as the chart has
// titles, and each card is as high as its rows of four tiles.
#include "Platform/Foundation/NSJSONSerialization.h"
#include "ViewController/Setting/TRAssociationTableViewCell.h"
#include "ViewController/Setting/TRAssociationViewController.h"

#include <cstdlib>
#include <set>
#include <string_view>

namespace {

Value body(std::string_view text)
{
    auto parsed = NSJSONSerialization::JSONObjectWithString(text, 0);
    return parsed.ok() ? parsed.value() : Value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    size_t split = input.find('\0');
    Value order = body(input.substr(0, split));
    Value chart = split == std::string_view::npos ? Value() : body(input.substr(split + 1));

    auto titles = TRAssociationViewController::titleOrderFromReply(order);
    for (auto& title : titles)
        if (title == "会员")
            std::abort();
    auto sections = TRAssociationViewController::sectionTitles(titles, chart);
    size_t chartTitles = chart.dictionary() ? chart.dictionary()->size() : 0;
    if (sections.size() > chartTitles)
        std::abort();
    std::set<std::string> seen;
    for (auto& title : sections) {
        if (title == "会员" || !seen.insert(title).second || !chart.dictionary() || chart.dictionary()->find(title) == chart.dictionary()->end())
            std::abort();
        long count = long(TRAssociationViewController::membersOfTitle(chart, title).size());
        long rows = count == 0 ? 1 : (count + 3) / 4;
        if (TRAssociationTableViewCell::heightForMemberCount(count) != 110 + 104 * (rows - 1))
            std::abort();
    }
    // Every chart title but the ordinary members has its card.
    if (chart.dictionary())
        for (auto& [title, list] : *chart.dictionary())
            if (title != "会员" && !seen.count(title))
                std::abort();
    return 0;
}
