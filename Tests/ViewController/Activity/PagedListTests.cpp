// The paging rules shared by the list screens: one table over the rows of the paging table; the
// news and help lists add their rows here.
#include "ViewController/Activity/TRPagedList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RowCase {
    const char* name;
    TRPagedListPaging paging;
    long stored;       // records the table shows (the fetch result)
    long replyCount;   // records the reply stored
    bool isRefresh;
    long expectPage;   // "page" sent
    long expectRows;   // rows after the reply, with the fetch giving min(limit or all, stored)
    bool expectLoadMoreRow;
    long expectLimit;
};

// After a reply the screen refetches with the new limit; here the store holds `stored` records
// before the reply plus the reply's new ones.
long fetchedAfter(long limit, long available) { return limit == 0 ? available : std::min(limit, available); }

TRPagedListPaging trend() { return TRPagedListPaging::trendFeed(); }

const std::vector<RowCase>& rowCases()
{
    static const std::vector<RowCase> cases {
        // Activity history and own lists: refresh page 1, load more fetched + 1, pages of 20.
        { "activity refresh full page", TRPagedListPaging::activityList(), 0, 20, true, 1, 21, true, 20 },
        { "activity refresh short page", TRPagedListPaging::activityList(), 0, 7, true, 1, 7, false, 7 },
        { "activity load more full page", TRPagedListPaging::activityList(), 20, 20, false, 21, 41, true, 40 },
        { "activity load more short page", TRPagedListPaging::activityList(), 20, 3, false, 21, 23, false, 23 },
        { "activity refresh stores none: limit 0 shows all", TRPagedListPaging::activityList(), 30, 0, true, 1, 30, false, 0 },
        { "activity refresh after pages shows only what it stored", TRPagedListPaging::activityList(), 40, 20, true, 1, 21, true, 20 },
        // Trend feed: refresh page 0, load more list count + 1.
        { "trend refresh full page", trend(), 0, 20, true, 0, 21, true, 20 },
        { "trend load more", trend(), 20, 5, false, 21, 25, false, 25 },
    };
    return cases;
}

class PagedListRows : public ::testing::TestWithParam<RowCase> { };

TEST_P(PagedListRows, PageSentRowsAndLoadMoreRow)
{
    const RowCase& c = GetParam();
    TRPagedListState state(c.paging);
    // Bring the state to `stored` shown records by earlier full pages.
    for (long shown = 0; shown < c.stored; shown += c.paging.pageSize) {
        auto first = shown == 0 ? state.beginRefresh() : *state.beginLoadMore(shown);
        ASSERT_TRUE(state.handleReply(first.ticket, c.paging.pageSize, shown));
    }
    long shown = fetchedAfter(state.limit(), c.stored);
    TRPagedListState::Request request = c.isRefresh ? state.beginRefresh() : *state.beginLoadMore(shown);
    EXPECT_EQ(request.pageIndex, c.expectPage);
    EXPECT_EQ(request.pageSize, 20);
    ASSERT_TRUE(state.handleReply(request.ticket, c.replyCount, shown));
    EXPECT_EQ(state.limit(), c.expectLimit);
    // A refresh upserts into what is stored; the old records stay in the store.
    long available = c.isRefresh ? std::max(c.stored, c.replyCount) : c.stored + c.replyCount;
    long fetched = fetchedAfter(state.limit(), available);
    EXPECT_EQ(state.numberOfRows(fetched), c.expectRows);
    EXPECT_EQ(state.isLoadMoreRow(fetched, fetched), c.expectLoadMoreRow);
}

INSTANTIATE_TEST_SUITE_P(PagingTable, PagedListRows, ::testing::ValuesIn(rowCases()),
    [](const ::testing::TestParamInfo<RowCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(PagedList, ListShorterThanAPageNeverShowsTheLoadMoreRow)
{
    TRPagedListState state;
    EXPECT_EQ(state.numberOfRows(19), 19);
    EXPECT_EQ(state.numberOfRows(20), 21);
    EXPECT_EQ(state.numberOfRows(0), 0);
}

TEST(PagedList, ARefusedElementIsNotCountedSoAFullArrayEndsTheList)
{
    TRPagedListState state;
    auto refresh = state.beginRefresh();
    // Twenty elements came, nineteen were stored.
    ASSERT_TRUE(state.handleReply(refresh.ticket, 19, 0));
    EXPECT_TRUE(state.noneLeft());
    EXPECT_EQ(state.numberOfRows(19), 19);
}

TEST(PagedList, AFailedRefreshKeepsRowsCountersAndEndsThePull)
{
    TRPagedListState state;
    auto first = state.beginRefresh();
    state.handleReply(first.ticket, 20, 0);
    auto more = *state.beginLoadMore(20);
    state.handleReply(more.ticket, 20, 20);
    ASSERT_EQ(state.limit(), 40);
    state.setReloading(true);
    auto refresh = state.beginRefresh();
    // Nothing is reset while the refresh is in flight ...
    EXPECT_EQ(state.limit(), 40);
    EXPECT_TRUE(state.handleFailure(refresh.ticket));
    // ... nor after it failed: a following load-more extends the forty rows.
    EXPECT_FALSE(state.reloading());
    EXPECT_EQ(state.limit(), 40);
    EXPECT_EQ(state.received(), 40);
    EXPECT_EQ(state.numberOfRows(40), 41);
    auto next = *state.beginLoadMore(40);
    EXPECT_EQ(next.pageIndex, 41);
}

TEST(PagedList, ASecondLoadMoreWhileOneIsPendingIsIgnored)
{
    TRPagedListState state;
    state.handleReply(state.beginRefresh().ticket, 20, 0);
    auto first = state.beginLoadMore(20);
    ASSERT_TRUE(first);
    EXPECT_FALSE(state.beginLoadMore(20));
    state.handleReply(first->ticket, 20, 20);
    EXPECT_EQ(state.received(), 40);
    EXPECT_TRUE(state.beginLoadMore(40));
}

TEST(PagedList, AFailedLoadMoreAllowsTheNext)
{
    TRPagedListState state;
    state.handleReply(state.beginRefresh().ticket, 20, 0);
    auto first = *state.beginLoadMore(20);
    EXPECT_TRUE(state.handleFailure(first.ticket));
    EXPECT_EQ(state.limit(), 20);
    EXPECT_TRUE(state.beginLoadMore(20));
}

TEST(PagedList, RepliesToRequestsSentBeforeTheLatestRefreshAreDropped)
{
    TRPagedListState state;
    state.handleReply(state.beginRefresh().ticket, 20, 0);
    auto more = *state.beginLoadMore(20);
    auto refresh = state.beginRefresh();
    // The older load-more answers after the refresh was sent: dropped, and it no longer blocks.
    EXPECT_FALSE(state.handleReply(more.ticket, 20, 20));
    EXPECT_FALSE(state.handleFailure(more.ticket));
    ASSERT_TRUE(state.handleReply(refresh.ticket, 5, 20));
    EXPECT_EQ(state.limit(), 5);
    EXPECT_TRUE(state.noneLeft());
    // An unknown ticket is dropped too.
    EXPECT_FALSE(state.handleReply(999, 20, 5));
}

TEST(PagedList, AFullPageBringsTheLoadMoreRowBack)
{
    TRPagedListState state(TRPagedListPaging::trendFeed());
    state.handleReply(state.beginRefresh().ticket, 3, 0);
    EXPECT_TRUE(state.noneLeft());
    state.handleReply(state.beginRefresh().ticket, 20, 3);
    EXPECT_FALSE(state.noneLeft());
    EXPECT_EQ(state.numberOfRows(20), 21);
}

} // namespace
