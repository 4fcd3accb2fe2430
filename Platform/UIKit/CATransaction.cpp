/*
 * Keeps the settings of open transactions on a stack that runs beside the stack of motion
 * contexts, where layer changes find out whether they move. Opening pushes onto both and
 * committing pops both, so a view animation opened inside a transaction must close before the
 * commit. Duration and curve wait in the top entry until the commit hands them to the recorded
 * motions, while disabling actions also acts at once on the open context.
 */
#include "Platform/UIKit/CATransaction.h"

#include "Platform/UIKit/CAMotion.h"
#include "Platform/UIKit/UIView.h"

#include <vector>

namespace {
struct Transaction {
    double duration { 0.25 };
    bool disableActions { false };
    std::function<void()> completion;
    CAMotionCurve curve { CAMotionCurve::Linear };
};

std::vector<Transaction>& stack()
{
    static std::vector<Transaction> transactions;
    return transactions;
}

// The motion context of the innermost transaction (each explicit transaction pushes one).
CAMotionContext* innermostContext()
{
    // A view animation may be innermost; null then keeps a transaction's setting from overwriting
    // that animation's flag.
    CAMotionContext* context = CAMotionContext::innermost();
    return context && context->kind == CAMotionContext::Transaction ? context : nullptr;
}
}

void CATransaction::begin()
{
    stack().emplace_back();
    CAMotionContext context;
    context.kind = CAMotionContext::Transaction;
    context.animates = UIView::areAnimationsEnabled();
    CAMotionContext::push(context);
}

void CATransaction::commit()
{
    if (stack().empty())
        return;
    // Moved out first, since popping destroys the entry whose timing and completion are still
    // needed below.
    Transaction done = std::move(stack().back());
    stack().pop_back();
    // Actions disabled late also reach motions already recorded: their shared timing gets duration
    // 0, so they end at the commit.
    CAMotionContext::pop(0, done.duration, done.curve, !done.disableActions && UIView::areAnimationsEnabled());
    if (done.completion)
        UIView::runAfterAnimation(done.disableActions ? 0 : done.duration, std::move(done.completion));
}

double CATransaction::animationDuration() { return stack().empty() ? 0.25 : stack().back().duration; }

void CATransaction::setAnimationDuration(double duration)
{
    if (!stack().empty())
        stack().back().duration = duration;
}

void CATransaction::setAnimationTimingFunction(const std::shared_ptr<CAMediaTimingFunction>& function)
{
    if (stack().empty())
        return;
    // A null function, like any name not matched below, gives the linear curve.
    std::string name = function ? function->name() : kCAMediaTimingFunctionLinear;
    CAMotionCurve::Kind kind = name == kCAMediaTimingFunctionEaseIn ? CAMotionCurve::EaseIn
        : name == kCAMediaTimingFunctionEaseOut                      ? CAMotionCurve::EaseOut
        : name == kCAMediaTimingFunctionEaseInEaseOut                ? CAMotionCurve::EaseInOut
                                                                     : CAMotionCurve::Linear;
    stack().back().curve = { kind };
}

bool CATransaction::disableActions() { return !stack().empty() && stack().back().disableActions; }

void CATransaction::setDisableActions(bool disable)
{
    if (stack().empty())
        return;
    stack().back().disableActions = disable;
    // Changes made from now on in this transaction move, or not.
    if (CAMotionContext* context = innermostContext())
        context->animates = !disable && UIView::areAnimationsEnabled();
}

void CATransaction::setCompletionBlock(std::function<void()> block)
{
    if (!stack().empty())
        stack().back().completion = std::move(block);
}
