// UIRefreshControl: the pull-to-refresh control's state (refreshing or not) and its title;
// beginRefreshing and endRefreshing change it from code. Main thread only.
#pragma once

#include "Platform/UIKit/UIControl.h"

class UIRefreshControl final : public UIControl {
public:
    static std::shared_ptr<UIRefreshControl> make();

    void beginRefreshing() { _refreshing = true; }
    void endRefreshing() { _refreshing = false; }
    bool isRefreshing() const { return _refreshing; }

private:
    UIRefreshControl() = default;
    bool _refreshing { false };
};
