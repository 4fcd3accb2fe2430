// UIDisplayUpdates: how the kit tells a host that shows it on a real display when a new frame is
// due. The headless walk draws on demand and never asks; a window host takes the mark before each
// frame and keeps drawing at the refresh rate while a motion source answers true. The mark and the
// wake may come from any thread; motion sources are asked on the main thread only.
#pragma once

#include <functional>

// Something on screen changed: the host presents a new frame at its next refresh.
void UIDisplaySetNeedsFrame();
// Taken by the host before it draws: whether a frame was asked for (clears the mark).
bool UIDisplayTakeNeedsFrame();
// Continuous motion: while any source answers true for `now` (seconds, the run loop's clock),
// frames keep coming at the refresh rate.
void UIDisplayAddMotionSource(std::function<bool(double now)> source);
bool UIDisplayHasMotion(double now);
// Set by the host: wakes its event wait when a frame is asked for from any thread.
void UIDisplaySetWakeHandler(std::function<void()> wake);

// For tests: forgets every motion source, the wake handler and the mark.
void UIDisplayResetForTesting();
