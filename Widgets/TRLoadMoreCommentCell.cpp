/*
 * Gives the load-more row its look once the nib has connected its outlets.
 */
#include "Widgets/TRLoadMoreCommentCell.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Widgets/TRWidgetImages.h"

std::shared_ptr<TRLoadMoreCommentCell> TRLoadMoreCommentCell::make(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRLoadMoreCommentCell>(new TRLoadMoreCommentCell());
    cell->initWithStyle(style, reuseIdentifier);
    return cell;
}

void TRLoadMoreCommentCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

void TRLoadMoreCommentCell::setupCell()
{
    setBackgroundColor(UIColor::clearColor());
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    // Without the image view or the picture, the cell keeps just the clear background and no
    // highlight. The caps hold 12 points at the left and 8 at the top unstretched.
    if (auto background = backgroundImageView())
        if (auto image = TRWidgetImageNamed("round_bg_center.png"))
            background->setImage(image->stretchableImageWithLeftCapWidth(12, 8));
}
