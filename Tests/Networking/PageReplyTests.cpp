// A page reply longer than the page asked for reaches its delegate cut at what was asked (the
// screens store a page on the main queue); a reply within the page, or one asked without a size,
// reaches it whole. Every request for a page that a screen stores, in one table (the news pages,
// the history and the match lists show every entry of their reply and are left whole).
#include "RecordingDelegate.h"

#include <gtest/gtest.h>

namespace {

struct PagedRequest {
    const char* operation;
    std::function<std::shared_ptr<TRURLJSONRequest>(int count)> make;
};

const std::vector<PagedRequest> kPagedRequests {
    { "trGetActivityListRequestDidReciveActivityList",
        [](int count) {
            auto request = TRGetActivityListRequest::make();
            request->setCount(count);
            return request;
        } },
    { "trGetSelfActivityListRequestDidReceiveJsonObject",
        [](int count) { return TRGetSelfActivityListRequest::make(1, count); } },
    { "trGetHelpInfoRequestDidReceiveHelpList",
        [](int count) {
            auto request = TRGetHelpInfoRequest::make();
            request->setCount(count);
            return request;
        } },
    { "trGetVoteInfoRequestDidReceiveVoteList",
        [](int count) {
            auto request = TRGetVoteInfoRequest::make();
            request->setCount(count);
            return request;
        } },
    { "trGetTrendListRequestDidReceiveJsonObject",
        [](int count) {
            auto request = TRGetTrendListRequest::make();
            request->setCount(count);
            return request;
        } },
    { "trGetCommentRequestDidReceiveJsonObject",
        [](int count) {
            auto request = TRGetCommentRequest::make();
            request->setCount(count);
            return request;
        } },
};

Value records(size_t count)
{
    ValueArray list;
    for (size_t n = 0; n < count; ++n)
        list.push_back(Value::makeDictionary({ { "_id", "r" + std::to_string(n) } }));
    return Value(std::move(list));
}

TEST(PageReply, ALongerReplyIsCutAtThePageAskedFor)
{
    struct Size {
        int asked; // 0: not set
        size_t given;
        size_t delivered;
    };
    const Size sizes[]
        = { { 20, 5000, 20 }, { 20, 21, 20 }, { 20, 20, 20 }, { 20, 3, 3 }, { 20, 0, 0 }, { 0, 50, 50 } };
    for (auto& paged : kPagedRequests) {
        for (auto& size : sizes) {
            SCOPED_TRACE(std::string(paged.operation) + " asked " + std::to_string(size.asked) + " given "
                + std::to_string(size.given));
            auto request = paged.make(size.asked);
            auto delegate = RecordingDelegate::make();
            request->setDelegate(delegate);
            Value reply = records(size.given);
            request->didReceiveJSONObject(reply);
            request->finishSession();
            auto events = delegate->events();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].operation, paged.operation);
            auto list = events[0].object.array();
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->size(), size.delivered);
            // The first records, in the reply's order.
            for (size_t n = 0; n < size.delivered; ++n)
                EXPECT_EQ((*list)[n], (*reply.array())[n]);
        }
    }
}

} // namespace
