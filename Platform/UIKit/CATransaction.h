// CATransaction: groups layer changes. Headless, like every animation here: the changes inside a
// transaction take effect at once; the completion block runs when the transaction's duration
// (0.25 s unless set) has passed on the virtual clock, or on the next main-queue turn when the
// duration is zero or actions are disabled. Transactions nest; a nested one runs its own
// completion. Main thread only.
#pragma once

#include <functional>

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
    static void setCompletionBlock(std::function<void()> block);

    CATransaction() = delete;
};
