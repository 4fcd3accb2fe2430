// RIRefreshTableHeaderView: the pull-down-to-refresh strip a list screen lays into its table
// above the first row. Dragged past 65 points and released, it tells its delegate to refresh
// and holds the table open by 60 points until the screen reports that loading has ended. It has
// no timer and no network code: the list screen forwards its scroll callbacks. The delegate is
// held weakly: once the screen is gone the header asks and tells nobody. Main thread only.
#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/UIKit/UIView.h"

#include <optional>

class CALayer;
class RIRefreshTableHeaderView;
class UIActivityIndicatorView;
class UIColor;
class UILabel;
class UIScrollView;

enum RIPullRefreshState {
    RIPullRefreshPulling = 0,
    RIPullRefreshNormal = 1,
    RIPullRefreshLoading = 2,
};

class RIRefreshTableHeaderDelegate {
public:
    virtual ~RIRefreshTableHeaderDelegate() = default;
    virtual void riRefreshTableHeaderDidTriggerRefresh(RIRefreshTableHeaderView* view) { (void)view; }
    // Whether a refresh is running; no answer counts as not loading.
    virtual std::optional<bool> riRefreshTableHeaderDataSourceIsLoading(RIRefreshTableHeaderView* view)
    {
        (void)view;
        return std::nullopt;
    }
    // The time for the last-update line; no answer leaves the line empty.
    virtual std::optional<Date> riRefreshTableHeaderDataSourceLastUpdated(RIRefreshTableHeaderView* view)
    {
        (void)view;
        return std::nullopt;
    }
};

class RIRefreshTableHeaderView final : public UIView {
public:
    static constexpr CGFloat kTriggerOffset = -65;
    static constexpr CGFloat kLoadingInset = 60;

    // The grey arrow and brown text, as every list screen has it.
    static std::shared_ptr<RIRefreshTableHeaderView> make(CGRect frame);
    static std::shared_ptr<RIRefreshTableHeaderView> make(CGRect frame, const std::string& arrowImageName, std::shared_ptr<UIColor> textColor);

    void setState(int state);
    int state() const { return _state; }
    void refreshLastUpdatedDate();
    void riRefreshScrollViewDidScroll(UIScrollView* scrollView);
    void riRefreshScrollViewDidEndDragging(UIScrollView* scrollView);
    void riRefreshScrollViewDataSourceDidFinishedLoading(UIScrollView* scrollView);

    std::shared_ptr<RIRefreshTableHeaderDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<RIRefreshTableHeaderDelegate> delegate) { _delegate = std::move(delegate); }

    // The parts, for tests.
    const std::shared_ptr<UILabel>& statusLabel() const { return _statusLabel; }
    const std::shared_ptr<UILabel>& lastUpdatedLabel() const { return _lastUpdatedLabel; }
    const std::shared_ptr<CALayer>& arrowImage() const { return _arrowImage; }
    const std::shared_ptr<UIActivityIndicatorView>& activityView() const { return _activityView; }

private:
    RIRefreshTableHeaderView() = default;
    void build(const std::string& arrowImageName, std::shared_ptr<UIColor> textColor);
    bool delegateIsLoading();

    std::weak_ptr<RIRefreshTableHeaderDelegate> _delegate;
    int _state { RIPullRefreshNormal };
    std::shared_ptr<UILabel> _lastUpdatedLabel;
    std::shared_ptr<UILabel> _statusLabel;
    std::shared_ptr<CALayer> _arrowImage;
    std::shared_ptr<UIActivityIndicatorView> _activityView;
};
