// TRInfoHeaderCell: a paging strip of cover pictures ("TRInfoHeaderCellIdentifier", 300 x 150 a
// page) with a page control and a caption label. The news page registers it; no row shows it.
// Main thread only.
#pragma once

#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UISegmentedControl.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <vector>

// Images go in through setHeaderImages and appear after updateCellContent. The cell shares
// ownership of its picture views, while the scroll view, page control and label are held weakly,
// so something else, such as the view tree, must keep them alive.
class TRInfoHeaderCell final : public UITableViewCell, public UIScrollViewDelegate {
public:
    static constexpr const char* kReuseIdentifier = "TRInfoHeaderCellIdentifier";
    // Both the size of a picture and the step between pictures. The page arithmetic divides by the
    // scroll view's own width, so the two agree when that view is 300 wide.
    static constexpr CGSize kPageSize { 300, 150 };
    static std::shared_ptr<TRInfoHeaderCell> make(const std::string& reuseIdentifier = kReuseIdentifier);

    void updateCellContent();
    // Must run before setupScrollView, which places the views made here.
    void setupData();
    void setupScrollView();
    void layoutSubviews() override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;

    const std::vector<std::shared_ptr<UIImage>>& headerImages() const { return _headerImages; }
    // Stores the images and nothing more; the strip and page count stay as they were until
    // updateCellContent runs.
    void setHeaderImages(std::vector<std::shared_ptr<UIImage>> images) { _headerImages = std::move(images); }
    const std::vector<std::shared_ptr<UIView>>& imageViews() const { return _imageViews; }
    // Set to 0 when setupScrollView lays out the strip, then to the page where a swipe comes to
    // rest.
    int pageIndex() const { return _pageIndex; }

    // Null until set, and again once the view is destroyed.
    std::shared_ptr<UIScrollView> scrollView() const { return _scrollView.lock(); }
    void setScrollView(const std::shared_ptr<UIScrollView>& v) { _scrollView = v; }
    std::shared_ptr<UIPageControl> pageControl() const { return _pageControl.lock(); }
    void setPageControl(const std::shared_ptr<UIPageControl>& v) { _pageControl = v; }
    std::shared_ptr<UILabel> headerTitleLabel() const { return _headerTitleLabel.lock(); }
    void setHeaderTitleLabel(const std::shared_ptr<UILabel>& v) { _headerTitleLabel = v; }

private:
    TRInfoHeaderCell() = default;

    std::vector<std::shared_ptr<UIImage>> _headerImages;
    std::vector<std::shared_ptr<UIView>> _imageViews;
    int _pageIndex { 0 };
    std::weak_ptr<UIScrollView> _scrollView;
    std::weak_ptr<UIPageControl> _pageControl;
    std::weak_ptr<UILabel> _headerTitleLabel;
};
