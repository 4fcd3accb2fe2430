// PBZoomingScrollView: one page of the browser. It zooms one photo, centres it when smaller than
// the page, shows a loading ring while the photo loads and the error image when loading fails,
// and turns taps into toggling the browser's controls (single) or zooming (double). Main thread
// only; download progress reaches it on the download's thread and is applied on the main queue
// after checking there that the photo is still the page's.
#pragma once

#include "Libraries/PhotoBrowser/PBPhoto.h"
#include "Libraries/PhotoBrowser/PBTapDetectingView.h"
#include "Platform/UIKit/UIScrollView.h"

#include <limits>

class PBPhotoBrowser;
class PBCircularProgressView;
class PBCaptionView;
class UIButton;

inline constexpr size_t PBNoPageIndex = std::numeric_limits<size_t>::max();

class PBZoomingScrollView final : public UIScrollView,
                                  public UIScrollViewDelegate,
                                  public PBTapDetectingImageViewDelegate,
                                  public PBTapDetectingViewDelegate {
public:
    static std::shared_ptr<PBZoomingScrollView> initWithPhotoBrowser(const std::shared_ptr<PBPhotoBrowser>& browser);
    ~PBZoomingScrollView() override;

    void prepareForReuse();
    void setPhoto(std::shared_ptr<PBPhotoProtocol> photo);
    const std::shared_ptr<PBPhotoProtocol>& photo() const { return _photo; }
    void displayImage();
    void displayImageFailure();
    void hideImageFailure();
    void setProgressFromNotification(const NSNotification& notification);
    void showLoadingIndicator();
    void hideLoadingIndicator();
    void setMaxMinZoomScalesForCurrentBounds();
    // Scrolling is on whenever the zoom is above the minimum, except at a filled start.
    void updateScrollEnabled();
    CGFloat initialZoomScaleWithMinScale() const;

    size_t index() const { return _index; }
    void setIndex(size_t index) { _index = index; }
    std::shared_ptr<PBCaptionView> captionView() const { return _captionView.lock(); }
    void setCaptionView(const std::shared_ptr<PBCaptionView>& view) { _captionView = view; }
    std::shared_ptr<UIButton> selectedButton() const { return _selectedButton.lock(); }
    void setSelectedButton(const std::shared_ptr<UIButton>& button) { _selectedButton = button; }

    const std::shared_ptr<PBTapDetectingImageView>& photoImageView() const { return _photoImageView; }
    const std::shared_ptr<PBCircularProgressView>& loadingIndicator() const { return _loadingIndicator; }
    const std::shared_ptr<UIImageView>& loadingError() const { return _loadingError; }

    void layoutSubviews() override;
    void handleSingleTap(CGPoint point);
    void handleDoubleTap(CGPoint point);

    // Its own scroll delegate.
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView* scrollView) override;
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;
    void scrollViewWillBeginZoomingWithView(UIScrollView* scrollView, UIView* view) override;
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate) override;
    void scrollViewDidZoom(UIScrollView* scrollView) override;

    void imageViewSingleTapDetected(UIImageView* view, UITouch* touch) override;
    void imageViewDoubleTapDetected(UIImageView* view, UITouch* touch) override;
    void viewSingleTapDetected(UIView* view, UITouch* touch) override;
    void viewDoubleTapDetected(UIView* view, UITouch* touch) override;

private:
    PBZoomingScrollView() = default;
    CGPoint backgroundPoint(UITouch* touch) const;

    std::weak_ptr<PBPhotoBrowser> _photoBrowser;
    std::shared_ptr<PBTapDetectingView> _tapView;
    std::shared_ptr<PBTapDetectingImageView> _photoImageView;
    std::shared_ptr<PBCircularProgressView> _loadingIndicator;
    std::shared_ptr<UIImageView> _loadingError;
    size_t _index { PBNoPageIndex };
    std::shared_ptr<PBPhotoProtocol> _photo;
    std::weak_ptr<PBCaptionView> _captionView;
    std::weak_ptr<UIButton> _selectedButton;
    std::shared_ptr<Object> _progressObserver;
};
