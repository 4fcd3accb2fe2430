// The nib "TRLoadMoreCommentCell": a 320 x 44 cell whose rounded background card, inset like the
// comment rows above it, carries the invitation to load the next page.
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Widgets/TRLoadMoreCommentCell.h"

namespace {
constexpr CGRect kCellFrame { 0, 0, 320, 44 };
// Inset 10 points at each side and as high as the cell, so the card leaves no gap above or below
// it in the row.
constexpr CGRect kBackgroundFrame { 10, 0, 300, 44 };
const char* const kLoadMoreText = "加载更多评论";
}

void registerTRLoadMoreCommentCell()
{
    UINib::registerNib("TRLoadMoreCommentCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        // The reuse identifier is given at creation because UIKit fixes it then; a table finds a
        // cell to reuse by this same string.
        auto cell = TRLoadMoreCommentCell::make(UITableViewCellStyleDefault, TRLoadMoreCommentCell::kReuseIdentifier);
        cell->setFrame(kCellFrame);
        // Sized before the background is added, since a flexible subview would be stretched if its
        // parent took its size afterwards.
        cell->contentView()->setFrame(kCellFrame);
        auto background = UIImageView::make(kBackgroundFrame);
        background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        cell->contentView()->addSubview(background);
        cell->setBackgroundImageView(background);
        // Shares the card's frame, so centred text is centred on the card, and is added after it
        // to lie in front.
        auto label = UILabel::make(kBackgroundFrame);
        label->setText(kLoadMoreText);
        label->setFont(UIFont::systemFontOfSize(14));
        label->setTextColor(UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1));
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setBackgroundColor(UIColor::clearColor());
        cell->contentView()->addSubview(label);
        return { cell };
    });
}
