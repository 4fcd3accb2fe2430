/*
 * Fills the two image views once the nib has woken the splash. They are held weakly, so each is
 * locked and tested first, and a missing one is skipped.
 */
#include "Shell/App/TRSplashView.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIImageView.h"

TARVO_REGISTER_CLASS(TRSplashView, UIView);

std::shared_ptr<TRSplashView> TRSplashView::make(CGRect frame)
{
    auto view = std::shared_ptr<TRSplashView>(new TRSplashView());
    view->initWithFrame(frame);
    return view;
}

void TRSplashView::awakeFromNib()
{
    UIView::awakeFromNib();
    if (auto loading = loadingImageView())
        loading->setImage(UIImage::imageNamed("启动图"));
    if (auto mask = maskImageView()) {
        auto image = UIImage::imageNamed("mask_loading.png");
        // Without the mask picture there is nothing to stretch, so the view's image is cleared.
        mask->setImage(image ? image->stretchableImageWithLeftCapWidth(50, 50) : nullptr);
    }
}
