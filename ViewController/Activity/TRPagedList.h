// TRPagedList: the paging rules every paged list screen shares (activity lists, trend feed, help,
// vote and news lists), kept apart from the views so that one table of cases covers them all.
//
// A screen describes itself with a TRPagedListPaging (its row of the paging table: page index on
// refresh and on load-more, page size, initial limit, whether a refresh resets the limit) and keeps
// one TRPagedListState. The state answers the "page" to send, the number of rows and where the
// load-more row is, and takes every reply and failure through a ticket handed out when the
// request was sent:
// - a refresh resets the limit and the received counter only when its reply is handled, so a
//   failed refresh leaves the table as it was;
// - a load-more asked while one of the same list is pending is ignored (no page counted twice);
// - a reply to a request sent before the latest refresh is dropped (it would mix old pages in),
//   and not stored either (its older records would overwrite newer ones).
// Main thread only: the screens hop to the main queue before touching it.
#pragma once

#include <cstdint>
#include <optional>

struct TRPagedListPaging {
    // What the load-more page index counts from.
    enum class LoadMoreBase {
        FetchedPlusOne, // the shown records + 1 (activity, help and vote lists, trend feed)
        Fetched,        // the shown records (news list)
        ReceivedPlusOne // the records received since the refresh + 1 (news page)
    };
    // What the limit becomes after a reply.
    enum class LimitRule {
        Received,         // the received counter (so a refresh shows only what it stored)
        FetchedPlusCount, // the shown records + the reply's count (news list, no received counter)
    };

    long refreshPageIndex { 1 };
    LoadMoreBase loadMoreBase { LoadMoreBase::FetchedPlusOne };
    long refreshPageSize { 20 };
    long loadMorePageSize { 20 };
    // The size of the end test and of the row rule.
    long pageSize { 20 };
    long initialLimit { 20 };
    LimitRule limitRule { LimitRule::Received };
    bool refreshResetsLimit { true };

    static TRPagedListPaging activityList() { return {}; }
    static TRPagedListPaging trendFeed()
    {
        TRPagedListPaging paging;
        paging.refreshPageIndex = 0;
        paging.initialLimit = 0;
        return paging;
    }
};

class TRPagedListState {
public:
    explicit TRPagedListState(TRPagedListPaging paging = {});

    const TRPagedListPaging& paging() const { return _paging; }

    // The fetch limit of the store query (0: no limit) and the records received since the
    // latest handled refresh.
    long limit() const { return _limit; }
    long received() const { return _received; }
    // The service had nothing more to give: no load-more row.
    bool noneLeft() const { return _noneLeft; }
    bool reloading() const { return _reloading; }
    void setReloading(bool value) { _reloading = value; }
    bool hasRequestData() const { return _hasRequestData; }
    void setHasRequestData(bool value) { _hasRequestData = value; }
    bool isLoadingMore() const { return _loadMoreTicket.has_value(); }
    bool isRefreshing() const { return _refreshTicket.has_value(); }

    // Rows of the single section for `fetched` shown records: the records, then at most one
    // load-more row (never for a list shorter than a page, nor when nothing is left).
    long numberOfRows(long fetched) const;
    bool isLoadMoreRow(long row, long fetched) const { return row == fetched && numberOfRows(fetched) > fetched; }

    struct Request {
        uint64_t ticket;
        long pageIndex;
        long pageSize;
        bool isRefresh;
    };
    // The first page. Always sent.
    Request beginRefresh();
    // The next page after `fetched` shown records; nullopt while a load-more is pending.
    std::optional<Request> beginLoadMore(long fetched);

    // A reply that stored `count` records (refused elements not counted), with `fetched` shown
    // records before it. Returns NO when the reply is stale and must be dropped unseen.
    bool handleReply(uint64_t ticket, long count, long fetched);
    // A failure: ends a pull, keeps the rows, the flag and the counters. NO when stale.
    bool handleFailure(uint64_t ticket);
    // NO for a request sent before the latest refresh (or never sent): its reply is dropped, and
    // must not be stored either, or its older records would overwrite newer ones.
    bool isCurrent(uint64_t ticket) const;

private:
    void forget(uint64_t ticket);

    TRPagedListPaging _paging;
    long _limit;
    long _received { 0 };
    bool _noneLeft { false };
    bool _reloading { false };
    bool _hasRequestData { false };
    uint64_t _nextTicket { 1 };
    // Requests sent before this ticket belong to an older refresh.
    uint64_t _refreshFloor { 0 };
    std::optional<uint64_t> _refreshTicket;
    std::optional<uint64_t> _loadMoreTicket;
};
