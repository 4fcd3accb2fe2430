/*
 * Fills an activity row from its model and stacks the variable-height parts by setting their
 * frames. Waking from the nib prepares fonts, images and the tap; after that the owner sets the
 * activity, calls showLayout and only then asks for cellHeight, which reads the frame that
 * showLayout left behind. Each outlet is checked before use, so a nib without one of them still
 * works. The service, sponsor and match buttons are passed to a weakly held delegate.
 */
#include "ViewController/Activity/TRActivityDetailCell.h"

#include "DataModel/ActivityDetail.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Shell/NSDate+ReadableString.h"
#include "Widgets/TRZoomView.h"

TARVO_REGISTER_CLASS(TRActivityDetailCell, UITableViewCell);

namespace {
// A value that is not a string, nil or a number for instance, becomes empty text, so its label is
// cleared and no number is formatted here.
std::string text(const Value& value)
{
    return value.isString() ? value.stringValue() : std::string();
}
}

std::shared_ptr<TRActivityDetailCell> TRActivityDetailCell::make(const std::string& reuseIdentifier)
{
    // The constructor is protected, so std::make_shared cannot be used. The cell gets its shared
    // owner before it is initialised.
    auto cell = std::shared_ptr<TRActivityDetailCell>(new TRActivityDetailCell());
    cell->initWithStyle(UITableViewCellStyleDefault, reuseIdentifier);
    return cell;
}

void TRActivityDetailCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupLabel();
    setupImageView();
}

void TRActivityDetailCell::setupLabel()
{
    if (auto title = titleLabel())
        title->setFont(UIFont::systemFontOfSize(18));
}

void TRActivityDetailCell::setupImageView()
{
    // The 12-point border of the card keeps its size on every side and only the middle stretches.
    if (auto card = albumCardImageView())
        if (auto image = UIImage::imageNamed("bg_paper_card"))
            card->setImage(image->resizableImageWithCapInsets(UIEdgeInsets { 12, 12, 12, 12 }, UIImageResizingModeStretch));
    if (auto picture = activityImageView()) {
        // An image view ignores touches by default; without this the tap recognizer would never
        // fire.
        picture->setUserInteractionEnabled(true);
        picture->setBackgroundColor(UIColor::grayColor());
        auto self = std::static_pointer_cast<TRActivityDetailCell>(shared_from_this());
        picture->addGestureRecognizer(makeGestureRecognizer<UITapGestureRecognizer>(self, &TRActivityDetailCell::showAlbum));
    }
}

// Each detail adds a newline, its title, a tab and its content, and the very first newline is cut
// off at the end: A/B and C/D give "A\tB\nC\tD". No details give an empty string. The pointers
// must not be null.
std::string TRActivityDetailCell::scheduleText(const std::vector<std::shared_ptr<ActivityDetail>>& details)
{
    std::string schedule;
    for (auto& detail : details)
        schedule += "\n" + text(detail->title()) + "\t" + text(detail->content());
    // The first line has no newline before it.
    return schedule.empty() ? schedule : schedule.substr(1);
}

void TRActivityDetailCell::showLayout()
{
    // Without an activity the cell keeps its present texts and frames, and cellHeight its present
    // result.
    if (!_activity)
        return;
    if (auto picture = activityImageView()) {
        picture->setPlaceholderImage(nullptr);
        picture->setImageURL(text(_activity->url()));
        // Aspect fill scales the picture until it covers the view, so one dimension can run past
        // the edges; clipping cuts that part off.
        picture->setContentMode(UIViewContentModeScaleAspectFill);
        picture->setClipsToBounds(true);
    }
    if (auto title = titleLabel())
        title->setText(text(_activity->title()));
    if (auto time = descriptionTimeLabel()) {
        // A missing begin date clears the label, so a reused cell does not show the time of
        // another activity.
        auto date = _activity->beginDate().date();
        time->setText(date ? readableStringWithFormat(*date, "M月d日 EEE H:m") : std::string());
    }
    std::string location = text(_activity->location());
    auto style = NSParagraphStyle::make();
    // The height measured at the end of this method uses the same spacing of 6. Change both
    // together, or the label's height no longer fits its lines.
    style->setLineSpacing(6);
    if (!location.empty())
        if (auto label = descriptionLocationLabel())
            label->setAttributedText(NSAttributedString(location, { { NSParagraphStyleAttributeName, std::shared_ptr<Object>(style) } }));
    if (auto kind = descriptionTagLabel())
        kind->setText(text(_activity->type()));
    if (auto fee = introFeeLabel())
        fee->setText(text(_activity->feeDescription()));
    // A limit of 30 reads "30人"; a nil limit leaves the label empty instead of showing a unit
    // without a number.
    if (auto limit = introLimitLabel())
        limit->setText(_activity->maxMembers().isNil() ? std::string() : stringWithFormat("%@人", _activity->maxMembers()));

    // The steps below must run from top to bottom, as each frame is computed from the one before.
    // A description at y 200 with height 80 puts the divider at 285 and the arrange label at 290;
    // if that label is 20 high, the schedule starts at 310.
    auto description = activityDescriptionTextView();
    auto divider = dividerImageView();
    auto arrange = arrangeLabel();
    auto schedule = activityScheduleTextView();
    if (description) {
        description->setText(text(_activity->activityDescription()));
        CGRect frame = description->frame();
        // The width is fixed and 100000 stands for unlimited height, so the result is the height
        // the whole text needs at this width.
        frame.size.height = description->sizeThatFits(CGSize { frame.size.width, 100000 }).height;
        description->setFrame(frame);
    }
    if (divider && description) {
        CGRect frame = divider->frame();
        frame.origin.y = description->frame().origin.y + description->frame().size.height + 5;
        divider->setFrame(frame);
    }
    if (arrange && divider) {
        CGRect frame = arrange->frame();
        frame.origin.y = divider->frame().origin.y + 5;
        arrange->setFrame(frame);
    }
    if (schedule) {
        schedule->setText(scheduleText(_activity->details()));
        CGRect frame = schedule->frame();
        frame.size.height = schedule->sizeThatFits(CGSize { frame.size.width, 100000 }).height;
        // Without the arrange label the schedule keeps its own y and only its height changes.
        if (arrange)
            frame.origin.y = arrange->frame().origin.y + arrange->frame().size.height;
        schedule->setFrame(frame);
    }
    if (!location.empty())
        if (auto height = labelHeightConstraint()) {
            auto wrap = NSParagraphStyle::make();
            wrap->setLineBreakMode(NSLineBreakByWordWrapping);
            wrap->setAlignment(NSTextAlignmentLeft);
            wrap->setLineSpacing(6);
            // The font is named here because the string given to the label carries only a
            // paragraph style. The result fits as long as the label itself uses 12-point system
            // text and is 154 wide.
            NSAttributedString measured(location, { { NSFontAttributeName, std::shared_ptr<Object>(UIFont::systemFontOfSize(12)) },
                                                      { NSParagraphStyleAttributeName, std::shared_ptr<Object>(wrap) } });
            height->setConstant(boundingRectWithSize(measured, CGSize { 154, 47 }, NSStringDrawingUsesLineFragmentOrigin).size.height);
        }
}

// The bottom edge of the schedule, the lowest part that is laid out: y 310 and height 100 give
// 410. It is valid only after showLayout, and 0 without a schedule view.
CGFloat TRActivityDetailCell::cellHeight() const
{
    auto schedule = activityScheduleTextView();
    return schedule ? schedule->frame().origin.y + schedule->frame().size.height : 0;
}

void TRActivityDetailCell::showServiceInfo()
{
    // The delegate is locked for the length of the call. If it is gone the button does nothing, as
    // in the two actions below.
    if (auto d = delegate())
        d->detailCellDidTriggerShowServiceInfo(this);
}

void TRActivityDetailCell::showSponsorInfo()
{
    if (auto d = delegate())
        d->detailCellDidTriggerShowSponsorInfo(this);
}

void TRActivityDetailCell::triggerMatch()
{
    if (auto d = delegate())
        d->detailCellDidTriggerMatch(this);
}

void TRActivityDetailCell::onClickPortrait()
{
    if (auto picture = activityImageView())
        TRZoomView::showImageView(picture);
}

std::shared_ptr<TRActivityDetailTitleCell> TRActivityDetailTitleCell::make(const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRActivityDetailTitleCell>(new TRActivityDetailTitleCell());
    cell->initWithStyle(UITableViewCellStyleDefault, reuseIdentifier);
    return cell;
}
