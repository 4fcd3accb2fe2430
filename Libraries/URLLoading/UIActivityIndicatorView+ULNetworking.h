// Activity indicators and refresh controls that follow an operation: animating (refreshing)
// while it runs, stopped when it finishes or pauses. Binding a new operation drops the earlier
// bindings; binding a finished one only drops them. Main thread only.
#pragma once

#include <memory>

class UIActivityIndicatorView;
class UIRefreshControl;
class ULURLConnectionOperation;

void setAnimatingWithStateOfOperation(const std::shared_ptr<UIActivityIndicatorView>& view, const std::shared_ptr<ULURLConnectionOperation>& operation);
void setRefreshingWithStateOfOperation(const std::shared_ptr<UIRefreshControl>& control, const std::shared_ptr<ULURLConnectionOperation>& operation);
