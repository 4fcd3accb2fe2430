// CATransaction: groups layer changes. The changes inside a transaction take effect at once in the
// model; changes of free-standing layers (not a view's) made while actions are enabled also move
// on screen over the transaction's duration (0.25 s unless set, linear unless a timing function is
// set), from the commit on. The completion block runs when the duration has passed on the UI
// clock, or on the next main-queue turn when the duration is zero or actions are disabled.
// Transactions nest; a nested one runs its own completion. Main thread only.
#pragma once

#include "Platform/UIKit/CAAnimation.h"

#include <functional>
#include <memory>

class CATransaction {
public:
    static void begin();
    // Ends the innermost transaction; without a begin it does nothing.
    static void commit();
    // Nothing is pending headless: the changes were applied when they were made.
    static void flush() { }

    // Settings of the innermost transaction (outside one they read back the defaults and are lost).
    static double animationDuration();
    static void setAnimationDuration(double duration);
    static bool disableActions();
    static void setDisableActions(bool disable);
    static void setAnimationTimingFunction(const std::shared_ptr<CAMediaTimingFunction>& function);
    static void setCompletionBlock(std::function<void()> block);

    CATransaction() = delete;
};
