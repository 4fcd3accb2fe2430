#include "Widgets/TRTopCommentCell.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINib.h"
#include "Widgets/TRCommentCell.h"
#include "Widgets/TRWidgetImages.h"

std::shared_ptr<TRTopCommentCell> TRTopCommentCell::make(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRTopCommentCell>(new TRTopCommentCell());
    cell->initWithStyle(style, reuseIdentifier);
    return cell;
}

void TRTopCommentCell::initWithStyle(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    UITableViewCell::initWithStyle(style, reuseIdentifier);
    setupCell();
}

void TRTopCommentCell::setupCell()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    _cellBackgroundView = UIImageView::make({ { 16, 5 }, { 288, 65 } });
    _cellBackgroundView->setBackgroundColor(UIColor::clearColor());
    if (auto image = TRWidgetImageNamed("bg_paper_card"))
        _cellBackgroundView->setImage(image->resizableImageWithCapInsets({ 12, 12, 12, 12 }, UIImageResizingModeStretch));
    addSubview(_cellBackgroundView);
    _commentCell = UINib::lastObject<TRCommentCell>(UINib::loadNibNamed("TRCommentCell", sharedView()));
    if (_commentCell)
        _commentCell->setComment(_comment);
}
