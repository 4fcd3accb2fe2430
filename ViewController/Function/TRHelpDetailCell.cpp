/*
 * Lays out a post as a card whose height follows its text. The owner sets `help`, calls
 * updateCellContent and only then asks cellHeight, because the height is read from the frames
 * which that update leaves behind. Taps on edit and delete are passed on to the delegate, and the
 * cell itself changes nothing in the post.
 */
#include "ViewController/Function/TRHelpDetailCell.h"

#include "DataModel/Help.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/NSAttributedString.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Shell/TRUtility.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "Widgets/TRZoomView.h"

#include <limits>

TARVO_REGISTER_CLASS(TRHelpDetailCell, UITableViewCell);

std::shared_ptr<TRHelpDetailCell> TRHelpDetailCell::make()
{
    auto cell = std::shared_ptr<TRHelpDetailCell>(new TRHelpDetailCell());
    cell->initWithStyle(UITableViewCellStyleDefault, kReuseIdentifier);
    return cell;
}

void TRHelpDetailCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setBackgroundColor(UIColor::clearColor());
    setupCell();
}

void TRHelpDetailCell::setupCell()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto avatar = avaterImageView.lock()) {
        avatar->setPlaceholderImage(UIImage::imageNamed("button_avatar_default"));
        avatar->layer()->setCornerRadius(20);
        avatar->setClipsToBounds(true);
    }
    if (auto kind = helpTypeLabel.lock())
        kind->setTextColor(TRFunctionLook::rgb(229, 136, 136));
}

void TRHelpDetailCell::updateCellContent()
{
    // Without a post the card keeps its former content, edit panel and height.
    if (!help)
        return;
    // Compared as text, so an id stored as a number still matches the member's id string. The
    // result decides whether the edit panel is seen.
    isEditable = TRFunctionLook::text(help->userId()) == TRUtility::loggedinUserID();
    if (auto panel = editPanel.lock())
        panel->setHidden(!isEditable);
    if (auto avatar = avaterImageView.lock())
        avatar->setImageURL(TRFunctionLook::text(help->userFace()));
    if (auto kind = helpTypeLabel.lock())
        kind->setText(TRFunctionLook::helpTypeText(*help));
    if (auto user = userContainerView.lock())
        user->setBackgroundColor(TRFunctionLook::lightPaperColor());
    if (auto container = helpTitleContainerView.lock())
        container->setBackgroundColor(TRFunctionLook::paperColor());
    if (auto container = helpDesContainerView.lock())
        container->setBackgroundColor(TRFunctionLook::paperColor());
    if (auto name = userNameLabel.lock())
        name->setText(TRFunctionLook::text(help->userName()));
    if (auto title = helpTitleLabel.lock()) {
        title->setText(TRFunctionLook::helpTitleText(*help));
        CGRect frame = title->frame();
        // Measured at the present width with open height, so a long title takes as many lines as
        // it needs.
        frame.size.height = title->sizeThatFits(CGSize { frame.size.width, std::numeric_limits<CGFloat>::max() }).height;
        title->setFrame(frame);
    }
    if (auto description = helpDesTextView.lock()) {
        NSAttributedString text(stringWithFormat(kDescriptionFormat, TRFunctionLook::text(help->content())));
        if (auto font = description->font())
            text.addAttribute(kCTFontAttributeName, std::static_pointer_cast<Object>(font), CFRange { 0, text.length() });
        // Covers the whole text first; the grey for the label must come after it, or this colour
        // would replace it.
        text.addAttribute(NSForegroundColorAttributeName, std::static_pointer_cast<Object>(TRFunctionLook::rgb(85, 85, 85)), CFRange { 0, text.length() });
        // The first five characters are the label "详细信息:", four characters and the colon. They
        // come from kDescriptionFormat, so the range exists even when the content is empty; a
        // change to the label's length must be made here as well.
        text.addAttribute(NSForegroundColorAttributeName, std::static_pointer_cast<Object>(UIColor::grayColor()), CFRange { 0, 5 });
        description->setAttributedText(text);
        CGRect frame = description->frame();
        CGFloat height = description->sizeThatFits(CGSize { frame.size.width, std::numeric_limits<CGFloat>::max() }).height;
        // Both the constraint and the frame get the height: the first for the layout pass below,
        // the second for the container's size, worked out from the same numbers.
        if (auto constraint = helpDesTextViewHeight.lock())
            constraint->setConstant(height);
        frame.size.height = height;
        description->setFrame(frame);
        if (auto container = helpDesContainerView.lock()) {
            CGRect box = container->frame();
            // The box ends 5 points below the description: with the text at y 8 and 60 high it
            // becomes 73.
            box.size.height = frame.origin.y + height + 5;
            container->setFrame(box);
        }
    }
    // Layout is forced now rather than at the next pass, so cellHeight finds settled frames when
    // the table asks right after an update.
    setNeedsLayout();
    layoutIfNeeded();
}

CGFloat TRHelpDetailCell::cellHeight() const
{
    auto container = helpDesContainerView.lock();
    auto description = helpDesTextView.lock();
    if (!container || !description)
        return 0;
    // Adds up positions from the card's top: a container at y 100, text at y 8 inside it and 60
    // high give 173. The last 5 is the same margin that updateCellContent leaves below the text.
    return container->frame().origin.y + description->frame().origin.y + description->frame().size.height + 5;
}

void TRHelpDetailCell::onClickEdit()
{
    // The delegate is held weakly, so a tap after it has gone does nothing.
    if (auto delegate = _delegate.lock())
        delegate->trHelpDetailCellDidTriggerEdit(this);
}

void TRHelpDetailCell::onClickDelete()
{
    if (auto delegate = _delegate.lock())
        delegate->trHelpDetailCellDidTriggerDelete(this);
}

void TRHelpDetailCell::onClickPortrait()
{
    if (auto avatar = avaterImageView.lock())
        TRZoomView::showImageView(avatar);
}
