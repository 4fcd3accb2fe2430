/*
 * Builds the caption bar for one photo and computes the height it needs. The factory sets the
 * frame and photo first, styles the bar for the system version, then calls setupCaption(), which
 * reads both to lay out and fill the label. sizeThatFits() measures that label, so setupCaption()
 * must have run before it.
 */
#include "Libraries/PhotoBrowser/PBCaptionView.h"

#include "Libraries/PhotoBrowser/PBPhotoBrowserVersion.h"
#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UILabel.h"

#include <cmath>

std::shared_ptr<PBCaptionView> PBCaptionView::initWithPhoto(std::shared_ptr<PBPhotoProtocol> photo)
{
    auto view = std::shared_ptr<PBCaptionView>(new PBCaptionView());
    view->initWithFrame(CGRectMake(0, 0, 320, 44));
    view->setUserInteractionEnabled(false);
    view->_photo = std::move(photo);
    // Below version 7 the translucency comes from a 1 by 1 image of 60% black; from 7 on a bar
    // style gives it.
    if (PBSystemVersionBelow(7)) {
        UIGraphicsBeginImageContextWithOptions({ 1, 1 }, false, 0);
        if (auto context = UIGraphicsGetCurrentContext()) {
            context->setRGBFillColor(0, 0, 0, 0.6);
            context->fillRect(CGRectMake(0, 0, 1, 1));
        }
        view->setBackgroundImage(UIGraphicsGetImageFromCurrentImageContext());
        UIGraphicsEndImageContext();
    } else {
        view->setBarStyle(UIBarStyleBlackTranslucent);
        view->setTintColor(nullptr);
        view->setBarTintColor(nullptr);
        view->setBackgroundImage(nullptr);
    }
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin
        | UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    view->setupCaption();
    return view;
}

void PBCaptionView::setupCaption()
{
    CGRect area = bounds();
    // At the initial 320 by 44 the label is 300 wide, 10 in from each side; the flexible width and
    // height keep those margins as the bar resizes.
    _label = UILabel::make(CGRectIntegral(CGRectMake(10, 0, area.size.width - 20, area.size.height)));
    _label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    _label->setOpaque(false);
    _label->setBackgroundColor(UIColor::clearColor());
    _label->setTextAlignment(NSTextAlignmentCenter);
    _label->setLineBreakMode(NSLineBreakByWordWrapping);
    _label->setNumberOfLines(0);
    _label->setTextColor(UIColor::whiteColor());
    if (PBSystemVersionBelow(7)) {
        _label->setShadowColor(UIColor::blackColor());
        _label->setShadowOffset({ 1, 1 });
    }
    _label->setFont(UIFont::systemFontOfSize(17));
    if (_photo) {
        auto caption = _photo->caption();
        // A single space stands in for a missing caption, so there is still text to measure.
        _label->setText(caption ? *caption : " ");
    }
    addSubview(_label);
}

CGSize PBCaptionView::sizeThatFits(CGSize size) const
{
    CGFloat maxHeight = 9999;
    // Zero lines means no limit, hence the large default; a positive count caps the height at that
    // many lines.
    if (_label->numberOfLines() > 0)
        maxHeight = _label->font()->leading() * CGFloat(_label->numberOfLines());
    CGSize text = sizeWithFont(_label->text(), _label->font(), CGSizeMake(size.width - 20, maxHeight), _label->lineBreakMode());
    return { size.width, std::ceil(text.height) + 20 };
}
