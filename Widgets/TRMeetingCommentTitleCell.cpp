/*
 * Forwards the title row's two button presses to a weakly held delegate, and gives the load-more
 * row a clear background without selection highlight when it wakes from its nib.
 */
#include "Widgets/TRMeetingCommentTitleCell.h"

#include "Platform/Graphics/UIColor.h"

std::shared_ptr<TRMeetingCommentTitleCell> TRMeetingCommentTitleCell::make(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRMeetingCommentTitleCell>(new TRMeetingCommentTitleCell());
    cell->initWithStyle(style, reuseIdentifier);
    return cell;
}

void TRMeetingCommentTitleCell::onClickComment(UIButton*)
{
    // Locking keeps the delegate alive for the length of the call; if it is already gone, the
    // press is dropped.
    if (auto delegate = _delegate.lock())
        delegate->commentCellDidTriggerComment(this);
}

void TRMeetingCommentTitleCell::onClickFocus(UIButton*)
{
    // The star and count are not changed here; that is left to the delegate, which receives the
    // cell.
    if (auto delegate = _delegate.lock())
        delegate->commentCellDidTriggerFocus(this);
}

std::shared_ptr<TRLoadMoreCell> TRLoadMoreCell::make(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRLoadMoreCell>(new TRLoadMoreCell());
    cell->initWithStyle(style, reuseIdentifier);
    return cell;
}

void TRLoadMoreCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupBackground();
}

void TRLoadMoreCell::setupBackground()
{
    setBackgroundColor(UIColor::clearColor());
    setSelectionStyle(UITableViewCellSelectionStyleNone);
}
