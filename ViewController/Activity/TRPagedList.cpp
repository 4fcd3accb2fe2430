/*
 * Numbers every request with a ticket and accepts or drops its reply or failure by that number. A
 * refresh raises the floor below which tickets are stale; a handled reply moves the limit, the
 * received counter and the end mark together. Callers begin a request first, then bring its ticket
 * back with the outcome.
 */
#include "ViewController/Activity/TRPagedList.h"

TRPagedListState::TRPagedListState(TRPagedListPaging paging)
    : _paging(paging)
    , _limit(paging.initialLimit)
{
}

long TRPagedListState::numberOfRows(long fetched) const
{
    // With a page size of 20, 19 records give 19 rows, while 20 give 21 until a short page sets
    // the end mark.
    if (fetched < _paging.pageSize || _noneLeft)
        return fetched;
    return fetched + 1;
}

TRPagedListState::Request TRPagedListState::beginRefresh()
{
    uint64_t ticket = _nextTicket++;
    // Everything sent before this refresh answers for a table the refresh replaces.
    _refreshFloor = ticket;
    _refreshTicket = ticket;
    // Forgetting the pending load-more lets a new one start at once; the old reply is already
    // below the floor.
    _loadMoreTicket.reset();
    return { ticket, _paging.refreshPageIndex, _paging.refreshPageSize, true };
}

std::optional<TRPagedListState::Request> TRPagedListState::beginLoadMore(long fetched)
{
    if (_loadMoreTicket)
        return std::nullopt;
    long pageIndex = fetched + 1;
    switch (_paging.loadMoreBase) {
    case TRPagedListPaging::LoadMoreBase::FetchedPlusOne:
        pageIndex = fetched + 1;
        break;
    case TRPagedListPaging::LoadMoreBase::Fetched:
        pageIndex = fetched;
        break;
    case TRPagedListPaging::LoadMoreBase::ReceivedPlusOne:
        pageIndex = _received + 1;
        break;
    }
    uint64_t ticket = _nextTicket++;
    _loadMoreTicket = ticket;
    return Request { ticket, pageIndex, _paging.loadMorePageSize, false };
}

bool TRPagedListState::isCurrent(uint64_t ticket) const
{
    return ticket >= _refreshFloor && ticket < _nextTicket;
}

void TRPagedListState::forget(uint64_t ticket)
{
    if (_refreshTicket == ticket)
        _refreshTicket.reset();
    if (_loadMoreTicket == ticket)
        _loadMoreTicket.reset();
}

bool TRPagedListState::handleReply(uint64_t ticket, long count, long fetched)
{
    if (!isCurrent(ticket))
        return false;
    // Read before forget() clears the ticket, or a refresh would pass for a load-more and keep the
    // old counters.
    bool isRefresh = _refreshTicket == ticket;
    forget(ticket);
    if (isRefresh && _paging.refreshResetsLimit) {
        _limit = _paging.initialLimit;
        _received = 0;
    }
    _noneLeft = count < _paging.pageSize;
    _reloading = false;
    // Under the received rule, a refresh and a load-more of 20 records each give a limit of 20,
    // then 40.
    switch (_paging.limitRule) {
    case TRPagedListPaging::LimitRule::Received:
        _received += count;
        _limit = _received;
        break;
    case TRPagedListPaging::LimitRule::FetchedPlusCount:
        _limit = (isRefresh && _paging.refreshResetsLimit ? 0 : fetched) + count;
        break;
    }
    return true;
}

bool TRPagedListState::handleFailure(uint64_t ticket)
{
    if (!isCurrent(ticket))
        return false;
    forget(ticket);
    _reloading = false;
    return true;
}
