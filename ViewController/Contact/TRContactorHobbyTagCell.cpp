/*
 * Shows one hobby as a label over a stretchable tag image and reports the size that tag needs. The
 * text goes in through setHobby, which fits the label; cellSize then reads the fitted width, so
 * setHobby must come first.
 */
#include "ViewController/Contact/TRContactorHobbyTagCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UINib.h"

TARVO_REGISTER_CLASS(TRContactorHobbyTagCell, UICollectionViewCell);

std::shared_ptr<TRContactorHobbyTagCell> TRContactorHobbyTagCell::make()
{
    auto cell = std::shared_ptr<TRContactorHobbyTagCell>(new TRContactorHobbyTagCell());
    cell->initWithFrame(CGRectMake(0, 0, 40, 20));
    return cell;
}

std::shared_ptr<TRContactorHobbyTagCell> TRContactorHobbyTagCell::init()
{
    if (auto cell = UINib::firstObject<TRContactorHobbyTagCell>(UINib::loadNibNamed("TRContactorHobbyTagCell", nullptr)))
        return cell;
    return make();
}

void TRContactorHobbyTagCell::setHobby(const std::string& hobby)
{
    _hobby = hobby;
    if (auto image = tagImageView.lock()) {
        auto picture = UIImage::imageNamed("bg_hobbies_tag");
        // The 19-point side caps keep their shape, so only the strip between them stretches with
        // longer text.
        image->setImage(picture ? picture->resizableImageWithCapInsets(UIEdgeInsetsMake(10, 19, 10, 19)) : nullptr);
    }
    if (auto label = tagLabel.lock()) {
        label->setText(hobby);
        label->sizeToFit();
    }
    setNeedsLayout();
}

CGSize TRContactorHobbyTagCell::cellSize() const
{
    // A fitted label 30 points wide gives 43 by 20; with no label the width is 13.
    auto label = tagLabel.lock();
    CGFloat width = label ? label->frame().size.width : 0;
    return CGSizeMake(width + 13, 20);
}
