// The nib "TRSplashView": the splash the size of the screen with the launch picture and the mask
// above it, both filling it.
#include "Resources/Interface/InterfaceFiles.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Shell/App/TRSplashView.h"

void registerTRSplashView()
{
    UINib::registerNib("TRSplashView", [](const std::shared_ptr<Object>&) -> UINibObjects {
        CGRect bounds = UIScreen::mainScreen()->bounds();
        auto splash = TRSplashView::make(bounds);
        splash->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        auto loading = UIImageView::make(bounds);
        loading->setContentMode(UIViewContentModeScaleAspectFill);
        loading->setClipsToBounds(true);
        auto mask = UIImageView::make(bounds);
        mask->setContentMode(UIViewContentModeScaleToFill);
        for (auto& view : { loading, mask }) {
            view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            splash->addSubview(view);
        }
        splash->setLoadingImageView(loading);
        splash->setMaskImageView(mask);
        return { splash };
    });
}
