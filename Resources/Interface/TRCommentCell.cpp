// The nibs of the comment section: "TRCommentCell" (a comment row on the paper card),
// "TRCommentHeaderView" (the card's top with the comment button and the thumb-up or follow star),
// "TRMeetingCommentTitleCell" (the meeting screen's title row) and "TRLoadMoreCell" (the
// end-of-list row), laid out for a 320-point screen.
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITextView.h"
#include "Widgets/TRCommentCell.h"
#include "Widgets/TRCommentHeaderView.h"
#include "Widgets/TRMeetingCommentTitleCell.h"
#include "Widgets/TRRIImageView.h"
#include "Widgets/TRWidgetImages.h"

namespace {
const auto kBrown = [] { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); };
const auto kGrey = [] { return UIColor::colorWithRed(170 / 255.0, 157 / 255.0, 148 / 255.0, 1); };

// The card's column, shared by the header, the rows and the screens' footer under them.
constexpr CGFloat kCardX = 16;
// With a start of 16 and a width of 288 the card ends at 304, leaving the same 16 points on both
// sides of a 320-point screen.
constexpr CGFloat kCardWidth = 288;

// Comment row.
constexpr CGRect kCommentCellFrame { { 0, 0 }, { 320, 70 } };
// The row's card has no gap above or below, so consecutive rows join into one sheet of paper.
constexpr CGRect kCommentBackgroundFrame { { kCardX, 0 }, { kCardWidth, 70 } };
constexpr CGRect kPortraitFrame { { kCardX + 12, 10 }, { 22, 22 } };
// The top line is packed tightly: the name runs from 58 to 160, the time from 160 to 246, and the
// sticky button from 248 to 298. Widening one of them means moving its neighbours.
constexpr CGRect kUserNameFrame { { kCardX + 42, 8 }, { 102, 16 } };
constexpr CGRect kTimeFrame { { 160, 8 }, { 86, 16 } };
constexpr CGRect kStickyFrame { { 248, 6 }, { 50, 20 } };
// 236 points of text beside the avatar, 10 points inside the card's right edge.
constexpr CGRect kContentFrame { { kCardX + 42, 24 }, { 236, 36 } };

// Section header.
constexpr CGRect kHeaderFrame { { 0, 0 }, { 320, 44 } };
// The card starts 8 points down and reaches the header's foot at 44, so it meets the first row
// without a seam. The meeting title row uses this frame too.
constexpr CGRect kHeaderBackgroundFrame { { kCardX, 8 }, { kCardWidth, 36 } };
constexpr CGRect kHeaderCommentButtonFrame { { kCardX + 10, 14 }, { 80, 26 } };
constexpr CGSize kStarSize { 20, 20 };
constexpr CGSize kFocusLabelSize { 80, 26 };
// Besides giving the starting distance, this constant lends its address as the key that ties the
// constraint to the header, so it must stay an object with an address and not become a macro.
constexpr double kFocusTrailingSpace = 50;

// Meeting title row.
constexpr CGRect kTitleCellFrame { { 0, 0 }, { 320, 44 } };
constexpr CGRect kTitleCommentFrame { { kCardX + 10, 10 }, { 80, 26 } };
// The star ends at 230, where the number begins, so the two buttons form one unbroken touch area.
constexpr CGRect kTitleStarFrame { { 204, 10 }, { 26, 26 } };
constexpr CGRect kTitleNumberFrame { { 230, 10 }, { 64, 26 } };

// Load-more row.
constexpr CGRect kLoadMoreCellFrame { { 0, 0 }, { 320, 44 } };
// Centered in the row: (320 - 120) / 2 = 100 and (44 - 30) / 2 = 7.
constexpr CGRect kLoadMoreImageFrame { { 100, 7 }, { 120, 30 } };

const char* const kCommentTitle = "评论";

// Shared by the section header and the meeting title row. No action is attached here, since each
// caller sends the tap to a different class.
std::shared_ptr<UIButton> commentButton(CGRect frame)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(frame);
    button->setImage(TRWidgetImageNamed("button_comment"), UIControlStateNormal);
    button->setTitle(kCommentTitle, UIControlStateNormal);
    button->setTitleColor(kBrown(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(13));
    return button;
}
}

void registerTRCommentCell()
{
    UINib::registerNib("TRCommentCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRCommentCell::make(UITableViewCellStyleDefault, "TRCommentCell");
        cell->setFrame(kCommentCellFrame);
        cell->contentView()->setFrame(kCommentCellFrame);
        auto content = cell->contentView();

        auto background = UIImageView::make(kCommentBackgroundFrame);
        // The card stretches in both directions, so it still fills the row when the row is made
        // taller than 70 points for a longer comment.
        background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        content->addSubview(background);
        auto portrait = TRRIImageView::make(kPortraitFrame);
        content->addSubview(portrait);
        auto name = UILabel::make(kUserNameFrame);
        name->setTextColor(kBrown());
        name->setBackgroundColor(UIColor::clearColor());
        content->addSubview(name);
        auto time = UILabel::make(kTimeFrame);
        time->setFont(UIFont::systemFontOfSize(11));
        time->setTextColor(kGrey());
        time->setTextAlignment(NSTextAlignmentRight);
        time->setBackgroundColor(UIColor::clearColor());
        content->addSubview(time);
        auto sticky = UIButton::buttonWithType(UIButtonTypeCustom);
        sticky->setFrame(kStickyFrame);
        sticky->titleLabel()->setFont(UIFont::systemFontOfSize(11));
        sticky->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        content->addSubview(sticky);
        auto text = UITextView::make(kContentFrame);
        text->setEditable(false);
        // With scrolling off, a drag that starts on the text moves the table and not the text
        // inside its row.
        text->setScrollEnabled(false);
        text->setFont(UIFont::systemFontOfSize(13));
        text->setTextColor(UIColor::darkGrayColor());
        text->setBackgroundColor(UIColor::clearColor());
        content->addSubview(text);
        // The constraint starts at the text's 36 points and has no change callback here, so
        // setting its constant moves nothing by itself in this builder.
        auto height = NSLayoutConstraint::make(kContentFrame.size.height);

        cell->setBackgroundImageView(background);
        cell->setPortraitImageView(portrait);
        cell->setUserNameLabel(name);
        cell->setTimeLabel(time);
        cell->setStickyButton(sticky);
        cell->setContentTextView(text);
        cell->setHeightConstraint(height);
        // The constraint lives with the row, as the file's constraints live with their views.
        cell->setAssociatedObject(&kContentFrame, height);
        return { cell };
    });
}

void registerTRCommentHeaderView()
{
    UINib::registerNib("TRCommentHeaderView", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto header = TRCommentHeaderView::make(kHeaderFrame);
        auto background = UIImageView::make(kHeaderBackgroundFrame);
        background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        header->addSubview(background);
        auto comment = commentButton(kHeaderCommentButtonFrame);
        // The tap goes to the header that was just built, not to the nib's owner, which this
        // builder ignores.
        comment->addTarget(header, &TRCommentHeaderView::comment, UIControlEventTouchUpInside);
        header->addSubview(comment);
        // Star and label start at the origin with their sizes alone; the placing step below gives
        // them their positions.
        auto star = UIImageView::make({ { 0, 0 }, kStarSize });
        header->addSubview(star);
        auto focus = UILabel::make({ { 0, 0 }, kFocusLabelSize });
        focus->setFont(UIFont::systemFontOfSize(13));
        focus->setBackgroundColor(UIColor::clearColor());
        header->addSubview(focus);
        // The label keeps its trailing space to the card's right edge; the star sits before it.
        std::weak_ptr<UILabel> weakFocus = focus;
        std::weak_ptr<UIImageView> weakStar = star;
        auto trailing = NSLayoutConstraint::make(kFocusTrailingSpace);
        // The callback is stored in the constraint, so it holds the constraint and both views
        // weakly; a strong capture of the constraint would be a cycle that is never freed.
        auto place = [weakFocus, weakStar, trailing = std::weak_ptr<NSLayoutConstraint>(trailing)] {
            auto label = weakFocus.lock();
            auto image = weakStar.lock();
            auto constraint = trailing.lock();
            if (!label || !image || !constraint)
                return;
            // Measured from the card's right edge, not the screen's: 304 - 50 = 254. The label
            // then spans 174 to 254 and the star 150 to 170, which leaves 4 points between them.
            // Raising the constant shifts both to the left.
            CGFloat right = CGRectGetMaxX(kHeaderBackgroundFrame) - constraint->constant();
            label->setFrame({ { right - kFocusLabelSize.width, 14 }, kFocusLabelSize });
            image->setFrame({ { right - kFocusLabelSize.width - kStarSize.width - 4, 17 }, kStarSize });
        };
        trailing->setOnChange(place);
        // Setting the callback doesn't move anything, so the first placement is made by hand.
        place();
        header->setAssociatedObject(&kFocusTrailingSpace, trailing);

        header->setBackgroundImageView(background);
        header->setStartImageView(star);
        header->setFocusLabel(focus);
        header->setLabelTrailingSpaceConstraint(trailing);
        return { header };
    });
}

void registerTRMeetingCommentTitleCell()
{
    UINib::registerNib("TRMeetingCommentTitleCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRMeetingCommentTitleCell::make(UITableViewCellStyleDefault, "TRMeetingCommentTitleCell");
        cell->setFrame(kTitleCellFrame);
        cell->contentView()->setFrame(kTitleCellFrame);
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        auto background = UIImageView::make(kHeaderBackgroundFrame);
        // A missing image leaves the background blank instead of being stretched through a null
        // pointer. The caps keep the left 12 and top 8 points unstretched, so the rounded corners
        // hold their shape at the card's width.
        if (auto image = TRWidgetImageNamed("round_bg_top"))
            background->setImage(image->stretchableImageWithLeftCapWidth(12, 8));
        cell->contentView()->addSubview(background);
        auto comment = commentButton(kTitleCommentFrame);
        comment->addTarget(cell, &TRMeetingCommentTitleCell::onClickComment, UIControlEventTouchUpInside);
        cell->contentView()->addSubview(comment);
        auto star = UIButton::buttonWithType(UIButtonTypeCustom);
        star->setFrame(kTitleStarFrame);
        star->setImage(TRWidgetImageNamed("button_star"), UIControlStateNormal);
        // The filled star belongs to the selected state, so switching the button's selected flag
        // is enough to change the picture.
        star->setImage(TRWidgetImageNamed("button_starred"), UIControlStateSelected);
        star->addTarget(cell, &TRMeetingCommentTitleCell::onClickFocus, UIControlEventTouchUpInside);
        cell->contentView()->addSubview(star);
        auto number = UIButton::buttonWithType(UIButtonTypeCustom);
        number->setFrame(kTitleNumberFrame);
        number->setTitleColor(UIColor::orangeColor(), UIControlStateNormal);
        number->titleLabel()->setFont(UIFont::systemFontOfSize(13));
        // Star and number call the same action, so a tap on either one counts as the same follow
        // request.
        number->addTarget(cell, &TRMeetingCommentTitleCell::onClickFocus, UIControlEventTouchUpInside);
        cell->contentView()->addSubview(number);
        cell->setBackgroundImageView(background);
        cell->setFocusStarButton(star);
        cell->setFocusNumberButton(number);
        return { cell };
    });
}

void registerTRLoadMoreCell()
{
    UINib::registerNib("TRLoadMoreCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        // The reuse identifier comes from the cell's class and not from a second literal, so code
        // that dequeues by that constant finds cells built here.
        auto cell = TRLoadMoreCell::make(UITableViewCellStyleDefault, TRLoadMoreCell::kReuseIdentifier);
        cell->setFrame(kLoadMoreCellFrame);
        cell->contentView()->setFrame(kLoadMoreCellFrame);
        auto picture = UIImageView::make(kLoadMoreImageFrame);
        picture->setImage(TRWidgetImageNamed("button_load_more"));
        cell->contentView()->addSubview(picture);
        cell->setLoadMoreImageView(picture);
        return { cell };
    });
}
