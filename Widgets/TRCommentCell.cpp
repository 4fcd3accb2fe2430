/*
 * Fills a comment cell from its Comment and forwards taps on the pin button to the delegate. After
 * the nib has connected the outlets, awakeFromNib does the one-time styling and puts the pin
 * button in its unpinned state. For each use, showLayout writes the texts and avatar and fits the
 * text view, and cellHeight then reads the fitted height. The outlets are weak, so each step
 * checks that its view exists.
 */
#include "Widgets/TRCommentCell.h"

#include "DataModel/Comment.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextView.h"
#include "Shell/NSDate+ReadableString.h"
#include "Widgets/TRRIImageView.h"
#include "Widgets/TRWidgetImages.h"

namespace {
// Turns a value that holds no string into an empty one, so callers need only test for emptiness.
std::string text(const Value& v) { return v.string() ? *v.string() : std::string(); }
}

std::shared_ptr<TRCommentCell> TRCommentCell::make(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRCommentCell>(new TRCommentCell());
    cell->initWithStyle(style, reuseIdentifier);
    return cell;
}

void TRCommentCell::awakeFromNib()
{
    // The base class runs first, and the sticky setters come last because they act on the button
    // styled above.
    UITableViewCell::awakeFromNib();
    setupBackground();
    setupPortrait();
    setEnableSticky(true);
    setIsSticky(false);
}

void TRCommentCell::setupBackground()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto background = backgroundImageView())
        if (auto image = TRWidgetImageNamed("round_bg_center.png"))
            background->setImage(image->stretchableImageWithLeftCapWidth(12, 8));
    if (auto portrait = portraitImageView())
        portrait->setBackgroundColor(UIColor::whiteColor());
    if (auto button = stickyButton()) {
        // Each call adds another face view to the button, so this setup is meant to run once per
        // cell. The face takes the button's size at this moment.
        auto face = UIImageView::make({ { 0, 0 }, button->frame().size });
        if (auto image = TRWidgetImageNamed("button_comment_top"))
            face->setImage(image->stretchableImageWithLeftCapWidth(4, 4));
        button->addSubview(face);
        // Keeps the stretched image behind the button's title instead of covering it.
        button->sendSubviewToBack(face.get());
        button->setBackgroundColor(UIColor::clearColor());
        button->layer()->setCornerRadius(0.5);
        button->setClipsToBounds(true);
        button->setUserInteractionEnabled(true);
    }
    if (auto name = userNameLabel())
        name->setFont(UIFont::boldSystemFontOfSize(12));
}

void TRCommentCell::setupPortrait()
{
    if (auto portrait = portraitImageView()) {
        // A radius of 11 gives a full circle on a 22-point square view; the clipping below is what
        // cuts the image to that shape.
        portrait->layer()->setCornerRadius(11);
        portrait->setClipsToBounds(true);
    }
}

void TRCommentCell::setCellBackgroundImage(const std::shared_ptr<UIImage>& image)
{
    if (auto background = backgroundImageView())
        background->setImage(image);
}

void TRCommentCell::showLayout()
{
    // Without a comment the cell keeps whatever it showed before.
    if (!_comment)
        return;
    auto author = _comment->commentUserInfo();
    if (auto portrait = portraitImageView()) {
        portrait->setPlaceholderImage(TRWidgetImageNamed("button_avatar_default"));
        // A missing author still assigns an empty URL, and an empty name further down, so a reused
        // cell does not keep the previous author's details.
        portrait->setImageURL(author ? text(author->userFace()) : std::string());
    }
    auto answered = _comment->commentedUserInfo();
    std::string answeredName = answered ? text(answered->name()) : std::string();
    std::string content = text(_comment->content());
    // The prefix needs both the replied-to ID and a name. With the name "Ann" and the content "hi"
    // the text becomes "回复Ann:hi"; if either is missing it is just "hi".
    std::string shown = !text(_comment->commentedUserID()).empty() && !answeredName.empty()
        ? stringWithFormat(kReplyFormat, answeredName, content)
        : content;
    if (auto view = contentTextView()) {
        view->setText(shown);
        CGRect frame = view->frame();
        CGSize fitted = view->sizeThatFits(frame.size);
        // The width stays and only the height is fitted. Setting the frame lets cellHeight see the
        // result immediately, while the constraint keeps that height through later Auto Layout
        // passes.
        view->setFrame({ frame.origin, { frame.size.width, fitted.height } });
        if (auto constraint = heightConstraint())
            constraint->setConstant(fitted.height);
    }
    if (auto name = userNameLabel())
        name->setText(author ? text(author->name()) : std::string());
    if (auto time = timeLabel()) {
        auto date = _comment->addTime().date();
        time->setText(date ? readableStringWithFormat(*date, kTimeFormat) : std::string());
    }
}

void TRCommentCell::setEnableSticky(bool enable)
{
    _enableSticky = enable;
    if (auto button = stickyButton())
        button->setHidden(!enable);
}

void TRCommentCell::setIsSticky(bool sticky)
{
    _isSticky = sticky;
    auto button = stickyButton();
    if (!button)
        return;
    // The button's target is passed as a shared pointer, so the cell must already be owned by one
    // when this runs with a button connected.
    auto self = std::static_pointer_cast<TRCommentCell>(sharedView());
    if (sticky) {
        button->setTitle(kCancelStickyTitle, UIControlStateNormal);
        // Both actions are removed before one is added. Removing the one about to be added as well
        // keeps repeated calls on reuse from registering it twice, which would report one tap
        // twice.
        button->removeTarget(this, &TRCommentCell::makeSticky, UIControlEventTouchUpInside);
        button->removeTarget(this, &TRCommentCell::cancelSticky, UIControlEventTouchUpInside);
        button->addTarget(self, &TRCommentCell::cancelSticky, UIControlEventTouchUpInside);
    } else {
        button->setTitle(kStickyTitle, UIControlStateNormal);
        button->removeTarget(this, &TRCommentCell::cancelSticky, UIControlEventTouchUpInside);
        button->removeTarget(this, &TRCommentCell::makeSticky, UIControlEventTouchUpInside);
        button->addTarget(self, &TRCommentCell::makeSticky, UIControlEventTouchUpInside);
    }
}

// Only reports the tap; the title and the wired action change when the screen calls setIsSticky.
void TRCommentCell::makeSticky(UIButton*)
{
    if (auto delegate = _delegate.lock())
        delegate->trCommentCellDidMakeSticky(this);
}

void TRCommentCell::cancelSticky(UIButton*)
{
    if (auto delegate = _delegate.lock())
        delegate->trCommentCellDidCancelSticky(this);
}

// Call after showLayout, since the text view's height is still the old one until then. A fitted
// height of 40 gives 65, and a missing text view gives 25.
CGFloat TRCommentCell::cellHeight() const
{
    auto view = contentTextView();
    return (view ? view->frame().size.height : 0) + 25;
}
