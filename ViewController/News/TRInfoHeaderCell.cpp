/*
 * Fills a horizontally paging strip with one picture view for each image the cell holds and keeps
 * a page control in step with it. A refresh runs in a fixed order: the views are built from the
 * images first, then placed in the scroll view, which reports back to the cell as its delegate
 * when a swipe comes to rest. The scroll view and the page control are weak outlets, so both are
 * tested for null before use.
 */
#include "ViewController/News/TRInfoHeaderCell.h"

#include "Libraries/ImageCache/RIImageView.h"

#include <cmath>

std::shared_ptr<TRInfoHeaderCell> TRInfoHeaderCell::make(const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRInfoHeaderCell>(new TRInfoHeaderCell());
    cell->initWithStyle(UITableViewCellStyleDefault, reuseIdentifier);
    return cell;
}

void TRInfoHeaderCell::updateCellContent()
{
    setupData();
    setupScrollView();
}

void TRInfoHeaderCell::setupData()
{
    if (auto control = pageControl())
        control->setNumberOfPages(static_cast<long>(_headerImages.size()));
    // Drops the cell's own references; the old views stay in the scroll view until setupScrollView
    // takes them out.
    _imageViews.clear();
    for (auto& image : _headerImages) {
        auto view = RIImageView::make(CGRect { 0, 0, kPageSize.width, kPageSize.height });
        view->setImage(image);
        _imageViews.push_back(view);
    }
}

void TRInfoHeaderCell::setupScrollView()
{
    auto scroll = scrollView();
    if (!scroll)
        return;
    // A copy of the list, so removing a subview does not disturb the loop.
    auto subviews = scroll->subviews();
    for (auto& subview : subviews)
        if (std::dynamic_pointer_cast<RIImageView>(subview))
            subview->removeFromSuperview();
    scroll->setPagingEnabled(true);
    // Three images give 900 x 150, and the loop below puts the third at x = 600.
    scroll->setContentSize(CGSize { kPageSize.width * static_cast<CGFloat>(_imageViews.size()), kPageSize.height });
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setShowsVerticalScrollIndicator(false);
    scroll->setContentOffset(CGPoint { 0, 0 });
    scroll->setDelegate(std::dynamic_pointer_cast<TRInfoHeaderCell>(shared_from_this()));
    _pageIndex = 0;
    for (size_t i = 0; i < _imageViews.size(); ++i) {
        _imageViews[i]->setFrame(CGRect { kPageSize.width * static_cast<CGFloat>(i), 0, kPageSize.width, kPageSize.height });
        scroll->addSubview(_imageViews[i]);
    }
}

void TRInfoHeaderCell::layoutSubviews()
{
    if (auto scroll = scrollView())
        scroll->setContentInset(UIEdgeInsets { 0, 0, 0, 0 });
    UITableViewCell::layoutSubviews();
}

void TRInfoHeaderCell::scrollViewDidEndDecelerating(UIScrollView* scrollView)
{
    CGFloat width = scrollView->frame().size.width;
    if (width <= 0)
        return;
    // Rounds to the nearest page: at a width of 300, an offset of 140 gives floor(-10 / 300) + 1 =
    // 0 and 160 gives floor(10 / 300) + 1 = 1.
    int page = static_cast<int>(std::floor((scrollView->contentOffset().x - width / 2) / width)) + 1;
    _pageIndex = page;
    if (auto control = pageControl())
        control->setCurrentPage(page);
}
