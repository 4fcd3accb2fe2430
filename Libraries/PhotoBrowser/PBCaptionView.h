// PBCaptionView: the translucent bar with a photo's caption that the browser lays over the bottom
// of a page. It ignores touches. Main thread only.
#pragma once

#include "Libraries/PhotoBrowser/PBPhoto.h"
#include "Platform/UIKit/UIToolbar.h"

class UILabel;

class PBCaptionView : public UIToolbar {
public:
    static std::shared_ptr<PBCaptionView> initWithPhoto(std::shared_ptr<PBPhotoProtocol> photo);
    // (width, the caption's height for width - 20, + 20).
    CGSize sizeThatFits(CGSize size) const override;
    const std::shared_ptr<UILabel>& label() const { return _label; }
    const std::shared_ptr<PBPhotoProtocol>& photo() const { return _photo; }

protected:
    PBCaptionView() = default;
    virtual void setupCaption();

private:
    std::shared_ptr<PBPhotoProtocol> _photo;
    std::shared_ptr<UILabel> _label;
};
