/*
 * Two touch-sensitive views, one plain and one for images, turn the tap count of a finished touch
 * into a single, double or triple tap call on a weakly held delegate. Each then passes the same
 * touches up the responder chain, whether or not a delegate took the tap.
 */
#include "Libraries/PhotoBrowser/PBTapDetectingView.h"

std::shared_ptr<PBTapDetectingView> PBTapDetectingView::make(CGRect frame)
{
    auto view = std::shared_ptr<PBTapDetectingView>(new PBTapDetectingView());
    view->initWithFrame(frame);
    return view;
}

void PBTapDetectingView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    setUserInteractionEnabled(true);
}

void PBTapDetectingView::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    // Only the front touch is counted. A double tap normally ends two touches, with counts 1 and
    // 2, so the delegate gets the single tap call before the double one.
    if (!touches.empty()) {
        auto touch = touches.front();
        // The locked pointer keeps the delegate alive through the call.
        auto delegate = _tapDelegate.lock();
        if (delegate) {
            switch (touch->tapCount()) {
            case 1: delegate->viewSingleTapDetected(this, touch.get()); break;
            case 2: delegate->viewDoubleTapDetected(this, touch.get()); break;
            case 3: delegate->viewTripleTapDetected(this, touch.get()); break;
            default: break;
            }
        }
    }
    if (auto next = nextResponder())
        next->touchesEnded(touches, event);
}

std::shared_ptr<PBTapDetectingImageView> PBTapDetectingImageView::make(CGRect frame)
{
    auto view = std::shared_ptr<PBTapDetectingImageView>(new PBTapDetectingImageView());
    view->initWithFrame(frame);
    return view;
}

void PBTapDetectingImageView::initWithFrame(CGRect frame)
{
    UIImageView::initWithFrame(frame);
    // UIKit image views ignore touches by default, so without this touchesEnded would not be
    // reached.
    setUserInteractionEnabled(true);
}

void PBTapDetectingImageView::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    if (!touches.empty()) {
        auto touch = touches.front();
        auto delegate = _tapDelegate.lock();
        if (delegate) {
            switch (touch->tapCount()) {
            case 1: delegate->imageViewSingleTapDetected(this, touch.get()); break;
            case 2: delegate->imageViewDoubleTapDetected(this, touch.get()); break;
            case 3: delegate->imageViewTripleTapDetected(this, touch.get()); break;
            // A fourth quick tap reports nothing but is still forwarded below.
            default: break;
            }
        }
    }
    if (auto next = nextResponder())
        next->touchesEnded(touches, event);
}
