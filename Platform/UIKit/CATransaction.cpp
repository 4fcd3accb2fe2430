#include "Platform/UIKit/CATransaction.h"

#include "Platform/UIKit/UIView.h"

#include <vector>

namespace {
struct Transaction {
    double duration { 0.25 };
    bool disableActions { false };
    std::function<void()> completion;
};

std::vector<Transaction>& stack()
{
    static std::vector<Transaction> transactions;
    return transactions;
}
}

void CATransaction::begin() { stack().emplace_back(); }

void CATransaction::commit()
{
    if (stack().empty())
        return;
    Transaction done = std::move(stack().back());
    stack().pop_back();
    if (done.completion)
        UIView::runAfterAnimation(done.disableActions ? 0 : done.duration, std::move(done.completion));
}

double CATransaction::animationDuration() { return stack().empty() ? 0.25 : stack().back().duration; }

void CATransaction::setAnimationDuration(double duration)
{
    if (!stack().empty())
        stack().back().duration = duration;
}

bool CATransaction::disableActions() { return !stack().empty() && stack().back().disableActions; }

void CATransaction::setDisableActions(bool disable)
{
    if (!stack().empty())
        stack().back().disableActions = disable;
}

void CATransaction::setCompletionBlock(std::function<void()> block)
{
    if (!stack().empty())
        stack().back().completion = std::move(block);
}
