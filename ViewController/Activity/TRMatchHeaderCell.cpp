/*
 * Turns taps on two nib buttons into delegate calls. awakeFromNib styles both and makes this cell
 * their target; each tap handler locks the weak delegate and passes the cell along, so a tap after
 * the delegate is gone does nothing.
 */
#include "ViewController/Activity/TRMatchHeaderCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"

TARVO_REGISTER_CLASS(TRMatchHeaderCell, UITableViewCell);

// The constructor is protected, which rules out std::make_shared; the shared_ptr is built by hand
// inside the class.
std::shared_ptr<TRMatchHeaderCell> TRMatchHeaderCell::make()
{
    auto cell = std::shared_ptr<TRMatchHeaderCell>(new TRMatchHeaderCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRMatchHeaderCellIdentifier);
    return cell;
}

void TRMatchHeaderCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setBackgroundColor(UIColor::clearColor());
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto self = std::static_pointer_cast<TRMatchHeaderCell>(shared_from_this());
    auto background = UIImage::imageNamed("button_match");
    // The caps keep 12 points at the left and 23 at the top unstretched. A missing image gives
    // null, and the buttons still get their colour and action.
    auto stretched = background ? background->stretchableImageWithLeftCapWidth(12, 23) : nullptr;
    if (auto direct = directMatchButton.lock()) {
        direct->setBackgroundImage(stretched, UIControlStateNormal);
        direct->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        direct->addTarget(self, &TRMatchHeaderCell::directMatch, UIControlEventTouchUpInside);
    }
    if (auto group = groupMatchButton.lock()) {
        group->setBackgroundImage(stretched, UIControlStateNormal);
        group->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        group->addTarget(self, &TRMatchHeaderCell::groupMatch, UIControlEventTouchUpInside);
    }
}

void TRMatchHeaderCell::directMatch()
{
    if (auto listener = delegate.lock())
        listener->trMatchHeaderCellDirectMatch(*this);
}

void TRMatchHeaderCell::groupMatch()
{
    if (auto listener = delegate.lock())
        listener->trMatchHeaderCellGroupMatch(*this);
}
