// A check run on any thread but the main one before it waits for the main queue (a sync onto
// it): a layer that knows such a wait can deadlock installs one and throws from it, before
// anything is queued. One check for the process; installing another replaces it.
#pragma once

#include <functional>

void DispatchSetMainWaitCheck(std::function<void()> check);
