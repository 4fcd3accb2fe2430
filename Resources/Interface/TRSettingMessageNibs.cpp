// The message centre's interface files: its screen (the table under the bar, on the screen's
// paper), the three section rows (headers and footer) and the four message cells, each a 300-point
// paper-card slice inset 10 points on a 320-point row; and plain screen views of the detail
// screens it opens until their families bring their own.
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITableView.h"
#include "ViewController/Setting/TRSettingMessageCells.h"
#include "ViewController/Setting/TRSettingMessageViewController.h"

namespace {

constexpr unsigned kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
std::shared_ptr<UIColor> brown() { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); }
std::shared_ptr<UIColor> grey() { return UIColor::colorWithRed(140 / 255.0, 128 / 255.0, 118 / 255.0, 1); }

// Makes a label with a clear background, so the paper slice beneath shows through. Alignment and
// line count are left to the caller, who also has to add the label to a view.
std::shared_ptr<UILabel> label(CGRect frame, CGFloat size, bool bold, std::shared_ptr<UIColor> colour)
{
    auto text = UILabel::make(frame);
    text->setFont(bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size));
    text->setTextColor(std::move(colour));
    text->setBackgroundColor(UIColor::clearColor());
    return text;
}

// Sets the cell and its content view to the same 320-point width, so the fixed coordinates used by
// the builders below hold without waiting for a layout pass.
template <typename Cell>
void prepare(const std::shared_ptr<Cell>& cell, CGFloat height)
{
    cell->setFrame(CGRectMake(0, 0, 320, height));
    cell->contentView()->setFrame(CGRectMake(0, 0, 320, height));
    cell->setBackgroundColor(UIColor::clearColor());
}

// Adds an image view with no image yet and returns it for the caller to store. Later subviews draw
// over earlier ones, so this has to run before the other content is added. The parameter type
// means that the headers and the footer must be table cells too.
std::shared_ptr<UIImageView> slice(const std::shared_ptr<UITableViewCell>& cell, CGFloat height)
{
    auto background = UIImageView::make(CGRectMake(10, 0, 300, height));
    cell->contentView()->addSubview(background);
    return background;
}

// Shared by both headers: title, unread count, arrow, rule and the tap over the whole row.
template <typename Header>
void headerViews(const std::shared_ptr<Header>& header)
{
    prepare(header, 45);
    auto content = header->contentView();
    header->backgroundImageView = slice(header, 45);
    auto tap = UIButton::buttonWithType(UIButtonTypeCustom);
    tap->setFrame(CGRectMake(10, 0, 300, 45));
    // The handler is a member of the comment header, so the target is cast to that type. Any
    // Header used with this template must therefore be that class or derive from it.
    tap->addTarget(std::static_pointer_cast<TRSettingMessageCommentHeaderView>(header), &TRSettingMessageCommentHeaderView::onClickHeader,
        UIControlEventTouchUpInside);
    // The button goes in straight after the slice, so the title, count, arrow and rule draw above
    // it. The count and arrow have interaction turned off to let touches on them through to this
    // button.
    content->addSubview(tap);
    auto title = label(CGRectMake(26, 8, 160, 30), 15, true, brown());
    auto count = UIButton::buttonWithType(UIButtonTypeCustom);
    count->setFrame(CGRectMake(226, 12, 28, 20));
    count->setBackgroundColor(UIColor::colorWithRed(0.86, 0.2, 0.16, 1));
    // Half of the 20-point height, which gives the 28-point-wide badge fully round ends.
    count->layer()->setCornerRadius(10);
    count->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    count->titleLabel()->setFont(UIFont::boldSystemFontOfSize(12));
    count->setUserInteractionEnabled(false);
    // The badge starts hidden, so a header with no count set shows no empty red pill.
    count->setHidden(true);
    auto arrow = UIImageView::make(CGRectMake(270, 17, 14, 10));
    arrow->setUserInteractionEnabled(false);
    // Takes up the last point of the 45-point row, from 44 to 45, and runs from 20 to 300, which
    // is 10 points in from both edges of the slice.
    auto line = UIView::make(CGRectMake(20, 44, 280, 1));
    // The views have different classes, so the element type is spelled out as UIView; a bare
    // braced list could not deduce one.
    for (auto& view : std::vector<std::shared_ptr<UIView>> { title, count, arrow, line })
        content->addSubview(view);
    // Stores the views in the header's fields, through which code outside this builder can fill
    // them.
    header->titleLabel = title;
    header->countButton = count;
    header->arrowImageView = arrow;
    header->lineView = line;
}

// The portrait, name, text and time of a comment or match cell.
template <typename Cell>
void personCell(const std::shared_ptr<Cell>& cell)
{
    prepare(cell, 55);
    auto content = cell->contentView();
    cell->backgroundImageView = slice(cell, 55);
    auto portrait = RIImageView::make(CGRectMake(22, 8, 40, 40));
    // The name ends at 72 + 160 = 232, leaving 6 points before the date at 238.
    auto name = label(CGRectMake(72, 6, 160, 18), 14, true, brown());
    auto text = label(CGRectMake(72, 27, 222, 22), 13, false, grey());
    auto date = label(CGRectMake(238, 6, 56, 18), 12, false, grey());
    // The date box ends at 238 + 56 = 294, as does the text at 72 + 222. Right alignment lets both
    // share that edge however short the date is.
    date->setTextAlignment(NSTextAlignmentRight);
    for (auto& view : std::vector<std::shared_ptr<UIView>> { portrait, name, text, date })
        content->addSubview(view);
    cell->portraitImageView = portrait;
    cell->userNameLabel = name;
    cell->commentLabel = text;
    cell->dateLabel = date;
}

// The text and time of an invitation or followed-member cell; returns the text label.
template <typename Cell>
std::shared_ptr<UILabel> noticeCell(const std::shared_ptr<Cell>& cell)
{
    prepare(cell, 55);
    auto content = cell->contentView();
    cell->backgroundImageView = slice(cell, 55);
    // Ends at 26 + 206 = 232, clear of the date at 238. The height of 44 leaves room for the two
    // lines allowed below.
    auto text = label(CGRectMake(26, 6, 206, 44), 14, false, brown());
    text->setNumberOfLines(2);
    auto date = label(CGRectMake(238, 6, 56, 18), 12, false, grey());
    date->setTextAlignment(NSTextAlignmentRight);
    content->addSubview(text);
    content->addSubview(date);
    cell->dateLabel = date;
    // The two cell types keep this label in differently named fields, so the template cannot store
    // it and leaves that to the caller.
    return text;
}

UINibObjects messageScreen(const std::shared_ptr<Object>& owner)
{
    CGRect bounds = UIScreen::mainScreen()->bounds();
    auto view = UIView::make(bounds);
    view->setAutoresizingMask(kFlexibleSize);
    // Starts 64 points down and gives up the same amount of height: on a 480-point-high screen the
    // table is 416 high and ends at the bottom edge.
    auto table = UITableView::make(CGRectMake(0, 64, bounds.size.width, bounds.size.height - 64));
    table->setAutoresizingMask(kFlexibleSize);
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    view->addSubview(table);
    // If the owner is null or of another class the cast gives null; the view is still returned,
    // but no table is handed over.
    if (auto screen = std::dynamic_pointer_cast<TRSettingMessageViewController>(owner))
        screen->tableView = table;
    return { view };
}

} // namespace

void registerTRSettingMessageNibs()
{
    // The screen's builder uses its owner to hand over the table. The row builders below ignore
    // theirs, because they create the row themselves and set its fields directly. All of them make
    // new objects on each call, so rows share no views.
    UINib::registerNib("TRSettingMessageViewController", messageScreen);
    UINib::registerNib("TRSettingMessageCommentHeaderView", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto header = TRSettingMessageCommentHeaderView::make();
        headerViews(header);
        return { header };
    });
    UINib::registerNib("TRSettingMessageOtherHeaderView", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto header = TRSettingMessageOtherHeaderView::make();
        headerViews(header);
        // The dot covers 246 to 254 across and 18 to 26 down, inside the right end of the count
        // badge (226 to 254, 12 to 32) and level with its middle. It is added after headerViews(),
        // so it would draw over the badge if both were shown.
        auto tip = UIImageView::make(CGRectMake(246, 18, 8, 8));
        tip->setImage(UIImage::imageNamed("icon_reminder_dot"));
        // Hidden at first, like the count badge.
        tip->setHidden(true);
        header->contentView()->addSubview(tip);
        header->tipImageView = tip;
        return { header };
    });
    UINib::registerNib("TRSettingMessageFooterView", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto footer = TRSettingMessageFooterView::make();
        prepare(footer, 25);
        // The slice is the footer's only content, so its height must match the 25 given to
        // prepare().
        footer->backgroundImageView = slice(footer, 25);
        return { footer };
    });
    UINib::registerNib("TRSettingMessageCommentCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRSettingMessageCommentCell::make();
        // Comment and match cells need the same field names, since personCell() assigns to them
        // directly.
        personCell(cell);
        return { cell };
    });
    UINib::registerNib("TRSettingMessageMatchCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRSettingMessageMatchCell::make();
        personCell(cell);
        return { cell };
    });
    UINib::registerNib("TRSettingMessageInviteCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRSettingMessageInviteCell::make();
        // Completes the wiring: noticeCell() has already stored the background and date, and the
        // text label goes in here.
        cell->inviteLabel = noticeCell(cell);
        return { cell };
    });
    UINib::registerNib("TRSettingMessageFavouriteCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRSettingMessageFavouriteCell::make();
        // Same layout as the invitation cell, so a change in noticeCell() moves both; they differ
        // in the field that keeps the text label.
        cell->friendLabel = noticeCell(cell);
        return { cell };
    });
}
