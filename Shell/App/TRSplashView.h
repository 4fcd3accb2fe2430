// TRSplashView: the launch picture with a darkening mask, laid over the first screen while the app
// starts. Comes from the nib "TRSplashView", which connects the two image views. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

#include <memory>

class UIImageView;

class TRSplashView final : public UIView {
public:
    static std::shared_ptr<TRSplashView> make(CGRect frame = CGRectZero);

    // Outlets, set by the nib.
    std::shared_ptr<UIImageView> loadingImageView() const { return _loadingImageView.lock(); }
    void setLoadingImageView(const std::shared_ptr<UIImageView>& view) { _loadingImageView = view; }
    std::shared_ptr<UIImageView> maskImageView() const { return _maskImageView.lock(); }
    void setMaskImageView(const std::shared_ptr<UIImageView>& view) { _maskImageView = view; }

    // The launch picture "启动图" and the mask "mask_loading.png" stretched with caps of 50.
    void awakeFromNib() override;

private:
    TRSplashView() = default;

    std::weak_ptr<UIImageView> _loadingImageView;
    std::weak_ptr<UIImageView> _maskImageView;
};
