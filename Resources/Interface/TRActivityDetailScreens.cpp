// The nibs of the activity detail: "TRActivityDetailViewController" (the table above the two
// toolbars: follow / sign-up / invite with their counts for an ongoing activity, camera and gallery
// for a past one), "TRActivityDetailCell" (the detail card) and "TRActivityDetailTitleCell" (a
// title row with a comment button), laid out for a 320-point screen.
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextView.h"
#include "ViewController/Activity/TRActivityDetailCell.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"

namespace {
// The colours are lambdas, so no UIColor is made during static initialisation; each use calls them
// and gets the result of a new request. The divisor has to stay a floating-point 255.0, since 120
// / 255 in integers would be 0.
const auto kBrown = [] { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); };
const auto kGrey = [] { return UIColor::colorWithRed(120 / 255.0, 120 / 255.0, 120 / 255.0, 1); };
// Used for the table's bottom edge as well as the bars' top and height, so the three stay in step.
constexpr CGFloat kToolbarHeight = 44;

// Leaves the text unset: fixed titles are set by the caller, the rest when the screen or cell is
// filled. Inside the body the local variable hides the function's own name.
std::shared_ptr<UILabel> label(CGRect frame, double size, std::shared_ptr<UIColor> color, NSTextAlignment alignment = NSTextAlignmentLeft)
{
    auto label = UILabel::make(frame);
    label->setBackgroundColor(UIColor::clearColor());
    label->setFont(UIFont::systemFontOfSize(size));
    label->setTextColor(std::move(color));
    label->setTextAlignment(alignment);
    return label;
}

// Makes a button with no action; the builder or the controller adds one. Without the image the
// button only loses its background. The caps of 53 and 19 points are kept unstretched, so one
// picture serves widths from 72 to 130.
std::shared_ptr<UIButton> paperButton(CGRect frame, const std::string& title)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(frame);
    if (auto image = UIImage::imageNamed("button_paper"))
        button->setBackgroundImage(image->stretchableImageWithLeftCapWidth(53, 19), UIControlStateNormal);
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(kBrown(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(14));
    return button;
}

// Set up as plain display text. With scrolling off, text taller than the frame cannot be reached
// by dragging, so whoever fills the view must also give it enough height.
std::shared_ptr<UITextView> textView(CGRect frame)
{
    auto text = UITextView::make(frame);
    text->setBackgroundColor(UIColor::clearColor());
    text->setEditable(false);
    text->setScrollEnabled(false);
    text->setFont(UIFont::systemFontOfSize(13));
    text->setTextColor(kGrey());
    return text;
}
}

void registerTRActivityDetailScreens()
{
    UINib::registerNib("TRActivityDetailViewController", [](const std::shared_ptr<Object>& owner) -> UINibObjects {
        CGRect screen = UIScreen::mainScreen()->bounds();
        auto view = UIView::make(screen);
        // On a 320 by 480 screen the table is 480 - 64 - 44 = 372 high and spans 64 to 436,
        // exactly where the toolbars begin.
        auto table = UITableView::make(CGRect { 0, 64, screen.size.width, screen.size.height - 64 - kToolbarHeight }, UITableViewStyleGrouped);
        table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
        view->addSubview(table);
        CGRect barFrame { 0, screen.size.height - kToolbarHeight, screen.size.width, kToolbarHeight };
        // Both toolbars come from here with the same frame, so they lie on top of each other. The
        // builder hides neither; the history bar is added last and covers the ongoing one until
        // one of them is hidden.
        auto makeBar = [&] {
            auto bar = UIImageView::make(barFrame);
            // Image views ignore touches by default, and that would also cut off the buttons
            // placed inside the bar.
            bar->setUserInteractionEnabled(true);
            if (auto image = UIImage::imageNamed("toolbarbg"))
                bar->setImage(image);
            bar->setBackgroundColor(UIColor::colorWithRed(248 / 255.0, 246 / 255.0, 238 / 255.0, 1));
            return bar;
        };
        // Ongoing: follow and sign-up with their counts, invite.
        auto ongoing = makeBar();
        // These two have empty titles because a label covering the whole button carries the text.
        // The label takes no touches by default, so taps still reach the button.
        auto focus = paperButton(CGRect { 8, 6, 108, 32 }, "");
        auto participate = paperButton(CGRect { 124, 6, 108, 32 }, "");
        // The row fills 320 points with 8-point margins and gaps: 8 to 116, 124 to 232, 240 to
        // 312.
        auto invite = paperButton(CGRect { 240, 6, 72, 32 }, "邀请");
        auto focusLabel = label(CGRect { 0, 0, 108, 32 }, 14, kBrown(), NSTextAlignmentCenter);
        auto participateLabel = label(CGRect { 0, 0, 108, 32 }, 14, kBrown(), NSTextAlignmentCenter);
        focus->addSubview(focusLabel);
        participate->addSubview(participateLabel);
        ongoing->addSubview(focus);
        ongoing->addSubview(participate);
        ongoing->addSubview(invite);
        view->addSubview(ongoing);
        // Past: the camera and the gallery.
        auto history = makeBar();
        auto camera = paperButton(CGRect { 20, 6, 130, 32 }, "上传照片");
        auto gallery = paperButton(CGRect { 170, 6, 130, 32 }, "活动相册");
        history->addSubview(camera);
        history->addSubview(gallery);
        view->addSubview(history);
        // Hands the controller its parts; button actions are not attached in this builder. Any
        // other owner gets the view alone.
        if (auto detail = std::dynamic_pointer_cast<TRActivityDetailViewController>(owner)) {
            detail->setTableView(table);
            detail->setOngoingToolbar(ongoing);
            detail->setFocusButton(focus);
            detail->setParticipateButton(participate);
            detail->setInviteButton(invite);
            detail->setLabelFocus(focusLabel);
            detail->setLabelParticipate(participateLabel);
            detail->setHistoryActivityToolbar(history);
            detail->setAddCameraButton(camera);
            detail->setShowGalleryButton(gallery);
        }
        return { view };
    });

    // The title row the detail can make: a title and the comment button.
    UINib::registerNib("TRActivityDetailTitleCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        constexpr CGRect frame { 0, 0, 320, 44 };
        auto cell = TRActivityDetailTitleCell::make();
        cell->setFrame(frame);
        cell->contentView()->setFrame(frame);
        cell->setBackgroundColor(UIColor::clearColor());
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        auto title = label(CGRect { 20, 9, 160, 26 }, 15, kBrown());
        title->setText("活动评论");
        cell->contentView()->addSubview(title);
        auto comment = paperButton(CGRect { 220, 8, 80, 28 }, "评论");
        // The cell itself is the target, so a tap goes to the row that holds the button, through a
        // handler of TRMeetingCommentTitleCell.
        comment->addTarget(cell, &TRMeetingCommentTitleCell::onClickComment, UIControlEventTouchUpInside);
        cell->contentView()->addSubview(comment);
        return { cell };
    });

    // The card: the picture on a paper card, the title, time, place and kind, fee and member limit,
    // the three buttons, the description and, under a rule, the schedule.
    UINib::registerNib("TRActivityDetailCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        // The starting height. The frames below are absolute, and apart from the card's height
        // nothing here moves when the row grows, so longer text needs the lower views to be placed
        // again by code.
        constexpr CGRect frame { 0, 0, 320, 480 };
        auto cell = TRActivityDetailCell::make();
        cell->setFrame(frame);
        cell->contentView()->setFrame(frame);
        cell->setBackgroundColor(UIColor::clearColor());
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        auto content = cell->contentView();
        // Added first so that it lies behind everything else. It reaches the cell's bottom edge (8
        // + 472 = 480) and its flexible height keeps it there: in a row 600 points high the card
        // becomes 592.
        auto card = UIImageView::make(CGRect { 10, 8, 300, 472 });
        card->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
        content->addSubview(card);
        auto picture = RIImageView::make(CGRect { 20, 18, 280, 160 });
        content->addSubview(picture);
        auto title = label(CGRect { 20, 184, 280, 26 }, 18, kBrown());
        content->addSubview(title);
        auto time = label(CGRect { 20, 212, 280, 18 }, 12, kGrey());
        content->addSubview(time);
        auto location = label(CGRect { 20, 232, 154, 18 }, 12, kGrey());
        // Zero means no line limit, so a long place name wraps within the 154 points. The label's
        // height is driven by the constraint made further down.
        location->setNumberOfLines(0);
        content->addSubview(location);
        auto kind = label(CGRect { 190, 232, 110, 18 }, 12, kGrey(), NSTextAlignmentRight);
        content->addSubview(kind);
        // Deadline and fee start at the same point, so only one of them can show text while these
        // frames stand. The fee ends at 190, ten points before the limit.
        auto deadline = label(CGRect { 20, 284, 86, 18 }, 12, kGrey());
        auto fee = label(CGRect { 20, 284, 170, 18 }, 12, kGrey());
        auto limit = label(CGRect { 200, 284, 100, 18 }, 12, kGrey(), NSTextAlignmentRight);
        content->addSubview(deadline);
        content->addSubview(fee);
        content->addSubview(limit);
        // Three 86-point buttons with 11-point gaps fill the card's inner width, from 20 to 300.
        auto service = paperButton(CGRect { 20, 308, 86, 30 }, "服务指南");
        auto sponsor = paperButton(CGRect { 117, 308, 86, 30 }, "赞助商");
        auto match = paperButton(CGRect { 214, 308, 86, 30 }, "活动配对");
        content->addSubview(service);
        content->addSubview(sponsor);
        content->addSubview(match);
        // Four points wider than the labels on each side, because a text view insets its text;
        // this brings the text closer to the labels' left edge at 20.
        auto description = textView(CGRect { 16, 346, 288, 40 });
        content->addSubview(description);
        auto divider = UIImageView::make(CGRect { 20, 390, 280, 1 });
        divider->setBackgroundColor(UIColor::colorWithRed(0.8, 0.76, 0.68, 1));
        content->addSubview(divider);
        auto arrange = label(CGRect { 20, 395, 280, 22 }, 14, kBrown());
        arrange->setText("活动安排");
        content->addSubview(arrange);
        auto schedule = textView(CGRect { 16, 417, 288, 40 });
        content->addSubview(schedule);
        // Starts at 18, the height the location label was made with, so both agree before the
        // first change.
        auto placeHeight = NSLayoutConstraint::make(18);
        std::weak_ptr<UILabel> weakLocation = location;
        // The constraint keeps this closure, so a strong capture of the constraint would be a
        // cycle that never frees it. The label is held weakly too, and the closure does nothing
        // once either is gone.
        placeHeight->setOnChange([weakLocation, c = std::weak_ptr<NSLayoutConstraint>(placeHeight)] {
            auto l = weakLocation.lock();
            auto h = c.lock();
            if (!l || !h)
                return;
            // Only the height changes; origin and width stay. A constant of 36 gives a label from
            // 232 to 268. Up to 52 fits before it meets the fee row at 284, as this step moves no
            // other view.
            CGRect f = l->frame();
            f.size.height = h->constant();
            l->setFrame(f);
        });
        cell->setAlbumCardImageView(card);
        cell->setActivityImageView(picture);
        cell->setTitleLabel(title);
        cell->setDescriptionTimeLabel(time);
        cell->setDescriptionLocationLabel(location);
        cell->setDescriptionTagLabel(kind);
        cell->setIntroDeadlineLabel(deadline);
        cell->setIntroFeeLabel(fee);
        cell->setIntroLimitLabel(limit);
        cell->setServiceInfoButton(service);
        cell->setSponsorInfoButton(sponsor);
        cell->setMatchButton(match);
        cell->setActivityDescriptionTextView(description);
        cell->setDividerImageView(divider);
        cell->setArrangeLabel(arrange);
        cell->setActivityScheduleTextView(schedule);
        // Gives the cell the means to resize the location label: setting the constant is meant to
        // run the closure above.
        cell->setLabelHeightConstraint(placeHeight);
        service->addTarget(cell, &TRActivityDetailCell::showServiceInfo, UIControlEventTouchUpInside);
        sponsor->addTarget(cell, &TRActivityDetailCell::showSponsorInfo, UIControlEventTouchUpInside);
        match->addTarget(cell, &TRActivityDetailCell::triggerMatch, UIControlEventTouchUpInside);
        // The constraint is not part of the view tree, so it is returned as a top-level object of
        // its own, after the cell.
        return { cell, placeHeight };
    });
}
