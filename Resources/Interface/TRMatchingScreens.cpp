// The interface files of the matching screens (the matching home's view, whose table is made in
// code, its header row and the match card shared with the group match, the direct match with its
// header card and detail line, the group match's view) and of an activity's sponsor and service
// guide screens with their card rows. Laid out for a 320-point screen.
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextView.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Activity/TRActivityRoutineCell.h"
#include "ViewController/Activity/TRActivityRoutineViewController.h"
#include "ViewController/Activity/TRActivityServiceInfoCells.h"
#include "ViewController/Activity/TRActivityTypeViewController.h"
#include "ViewController/Activity/TRMeetingCells.h"
#include "ViewController/Activity/TRMeetingViewController.h"
#include "ViewController/Activity/TRPostActivityCells.h"
#include "ViewController/Activity/TRPostActivityViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "Widgets/TRDatePicker.h"
#include "ViewController/Activity/TRActivityServiceInfoViewController.h"
#include "ViewController/Activity/TRActivitySponsorCells.h"
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"
#include "ViewController/Activity/TRDirectMatchCells.h"
#include "ViewController/Activity/TRDirectMatchViewController.h"
#include "ViewController/Activity/TRMatchCell.h"
#include "ViewController/Activity/TRMatchHeaderCell.h"
#include "ViewController/Activity/TRMatchViewController.h"

namespace {

constexpr unsigned kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
// Frames in the row builders below are written for this width, so changing it alone would not
// widen their cards.
constexpr CGFloat kRowWidth = 320;

// Match card: 62 high; the score badge centred (moved by its alignment constant), the portraits at
// their spaces either side of it, the names between.
constexpr CGFloat kCardHeight = 62;
// Centred in the 62-point card the badge spans x 132 to 188 and y 13 to 49.
constexpr CGSize kScoreBadgeSize { 56, 36 };
constexpr CGFloat kSmallAvatar = 34;
constexpr CGFloat kNameGap = 4;
// The gap between the badge and a portrait. With the badge at 132 to 188 it puts the first
// portrait at 132 - 72 - 34 = 26 and the second at 188 + 72 = 260, ending at 294.
constexpr CGFloat kCardSpace = 72;

// Direct match header card: 203 high.
constexpr CGFloat kDirectHeaderHeight = 203;
constexpr CGRect kHostAvatarFrame { 40, 36, 50, 50 };
// Mirrors the host about the middle of the row at 160: the host's portrait ends at 90, 70 points
// left of it, and this one starts 70 points right of it.
constexpr CGRect kGuestAvatarFrame { 230, 36, 50, 50 };
// A name is wider than its portrait but has the same centre: 15 + 50 = 65 and 40 + 25 = 65. Move
// the two frames together.
constexpr CGRect kHostNameFrame { 15, 92, 100, 20 };
constexpr CGRect kGuestNameFrame { 205, 92, 100, 20 };
constexpr CGRect kScoreImageFrame { 110, 26, 100, 70 };
// Lies within the score picture's frame, so the number is drawn over it.
constexpr CGRect kScoreLabelFrame { 110, 36, 100, 44 };
constexpr CGRect kPhoneButtonFrame { 100, 136, 120, 36 };
constexpr CGFloat kDirectLineHeight = 38;

std::shared_ptr<UIColor> brown() { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); }

// The colour is taken by value and moved on, so a temporary such as brown() is passed along
// without another copy of the pointer.
std::shared_ptr<UILabel> label(CGRect frame, CGFloat size, bool bold, std::shared_ptr<UIColor> colour)
{
    auto text = UILabel::make(frame);
    text->setFont(bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size));
    text->setTextColor(std::move(colour));
    text->setBackgroundColor(UIColor::clearColor());
    return text;
}

// A template, so that it takes the concrete cell classes without a cast. Call it before adding
// subviews: a view with a flexible mask would be stretched if the content view took its size
// later.
template <typename Cell>
void prepare(const std::shared_ptr<Cell>& cell, CGFloat height)
{
    cell->setFrame(CGRectMake(0, 0, kRowWidth, height));
    cell->contentView()->setFrame(CGRectMake(0, 0, kRowWidth, height));
}

// The root of the screen nibs below. Its size is read when the nib is built, and the flexible mask
// lets it follow its parent after that.
std::shared_ptr<UIView> screenView()
{
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    view->setAutoresizingMask(kFlexibleSize);
    view->setBackgroundColor(UIColor::blackColor());
    return view;
}

// A screen whose table lies under the bar.
std::shared_ptr<UITableView> screenTable(const std::shared_ptr<UIView>& view)
{
    CGRect bounds = view->bounds();
    auto table = UITableView::make(CGRectMake(0, 64, bounds.size.width, bounds.size.height - 64));
    table->setAutoresizingMask(kFlexibleSize);
    view->addSubview(table);
    return table;
}

// The card fills the row but for 10 points on each side. The two buttons leave here with titles
// but without actions; the cell receives them as outlets.
UINibObjects matchHeaderCell(const std::shared_ptr<Object>&)
{
    auto cell = TRMatchHeaderCell::make();
    prepare(cell, 168);
    auto content = cell->contentView();
    auto card = UIImageView::make(CGRectMake(10, 10, 300, 148));
    card->setImage(UIImage::imageNamed("bg_paper_card")->resizableImageWithCapInsets(UIEdgeInsetsMake(12, 12, 12, 12)));
    content->addSubview(card);
    auto heading = label(CGRectMake(26, 26, 268, 24), 17, true, brown());
    heading->setText("寻找志同道合的会员");
    content->addSubview(heading);
    auto hint = label(CGRectMake(26, 52, 268, 40), 13, false, brown());
    hint->setNumberOfLines(2);
    // Tail truncation would end the first line in "…"; the label holds two.
    hint->setLineBreakMode(NSLineBreakByWordWrapping);
    hint->setText("按圈子、行业与爱好为您匹配：选一位联系人定向匹配，或在全体会员中匹配。");
    content->addSubview(hint);
    auto direct = UIButton::buttonWithType(UIButtonTypeCustom);
    // The buttons are 126 wide, from 26 to 152 and from 168 to 294: a gap of 16 centred on the
    // row, with the outer edges in line with the heading's.
    direct->setFrame(CGRectMake(26, 104, 126, 40));
    direct->setTitle("定向匹配", UIControlStateNormal);
    auto group = UIButton::buttonWithType(UIButtonTypeCustom);
    group->setFrame(CGRectMake(168, 104, 126, 40));
    group->setTitle("全体匹配", UIControlStateNormal);
    content->addSubview(direct);
    content->addSubview(group);
    cell->directMatchButton = direct;
    cell->groupMatchButton = group;
    return { cell };
}

// The frames of the portraits, badge, score and names are computed from three constraint
// constants, not written out. The views are made, stored in the cell together with the
// constraints, then placed by one layout closure, which is also run when a constant changes.
UINibObjects matchCell(const std::shared_ptr<Object>&)
{
    auto cell = TRMatchCell::make();
    prepare(cell, kCardHeight);
    auto content = cell->contentView();
    auto background = UIImageView::make(CGRectMake(10, 0, 300, kCardHeight));
    content->addSubview(background);
    // Zero frames stand until layout() runs at the end of this builder.
    auto first = RIImageView::make(CGRectZero);
    auto second = RIImageView::make(CGRectZero);
    auto badge = UIImageView::make(CGRectZero);
    auto score = label(CGRectZero, 15, true, UIColor::whiteColor());
    score->setTextAlignment(NSTextAlignmentCenter);
    auto firstName = label(CGRectZero, 12, false, brown());
    auto secondName = label(CGRectZero, 12, false, brown());
    // Aligned right so that the name sits next to the second portrait, mirroring the first name,
    // which starts next to the first.
    secondName->setTextAlignment(NSTextAlignmentRight);
    // Added back to front: the score follows the badge because both get the same frame and the
    // number has to be in front.
    for (auto& view : std::vector<std::shared_ptr<UIView>> { first, second, badge, score, firstName, secondName })
        content->addSubview(view);

    // Outlets and constraints must be set before layout() runs, because it reaches them through
    // the cell. It locks the view outlets, so they are weak, and the content view is what keeps
    // those views alive.
    cell->backgroundImageView = background;
    cell->firstAvaterImageView = first;
    cell->secondAvaterImageView = second;
    cell->matchImageView = badge;
    cell->scoreLabel = score;
    cell->firstUsernameLabel = firstName;
    cell->secondUsernameLabel = secondName;
    cell->firstAvaterImageViewHorizonSpace = NSLayoutConstraint::make(kCardSpace);
    cell->secondAvatarImageViewHorizonSpace = NSLayoutConstraint::make(kCardSpace);
    // Zero leaves the badge in the middle of the row; a positive constant moves it right.
    cell->matchImageViewCenterAlignment = NSLayoutConstraint::make(0);
    // The cell holds the constraints and the constraints hold this closure, so a strong pointer
    // here would close a cycle and keep the cell alive.
    std::weak_ptr<TRMatchCell> weak = cell;
    auto layout = [weak] {
        auto shown = weak.lock();
        // A constraint may be held elsewhere and change after its cell is gone; there is nothing
        // to place then.
        if (!shown)
            return;
        // The portraits and names are measured from the badge, so they shift with it: a constant
        // of 10 gives centre 170, badge 142 to 198 and first portrait at 36 instead of 26.
        CGFloat centre = kRowWidth / 2 + shown->matchImageViewCenterAlignment->constant();
        CGRect badgeFrame { centre - kScoreBadgeSize.width / 2, (kCardHeight - kScoreBadgeSize.height) / 2, kScoreBadgeSize.width,
            kScoreBadgeSize.height };
        CGFloat avatarY = (kCardHeight - kSmallAvatar) / 2;
        CGRect firstFrame { badgeFrame.origin.x - shown->firstAvaterImageViewHorizonSpace->constant() - kSmallAvatar, avatarY, kSmallAvatar,
            kSmallAvatar };
        // The second space counts from the badge's right edge, the first from its left, so the two
        // constants can differ without moving the badge.
        CGRect secondFrame { badgeFrame.origin.x + badgeFrame.size.width + shown->secondAvatarImageViewHorizonSpace->constant(), avatarY,
            kSmallAvatar, kSmallAvatar };
        shown->matchImageView.lock()->setFrame(badgeFrame);
        shown->scoreLabel.lock()->setFrame(badgeFrame);
        shown->firstAvaterImageView.lock()->setFrame(firstFrame);
        shown->secondAvaterImageView.lock()->setFrame(secondFrame);
        // The first name fills what is left between portrait and badge: it starts at 26 + 34 + 4 =
        // 64 and ends 4 points before the badge at 128, so it is 64 wide.
        CGFloat firstNameX = firstFrame.origin.x + kSmallAvatar + kNameGap;
        // The width is held at 0 because a small space makes it negative: with a space of 5 the
        // portrait is at 93, the name would start at 131 and end at 128. The type is spelled out
        // because 0 is an int and max needs one type.
        shown->firstUsernameLabel.lock()->setFrame(
            CGRectMake(firstNameX, avatarY + 6, std::max<CGFloat>(0, badgeFrame.origin.x - kNameGap - firstNameX), 22));
        // The mirror case: from 188 + 4 = 192 to 260 - 4 = 256, again 64 wide, and held at 0 in
        // the same way.
        CGFloat secondNameX = badgeFrame.origin.x + badgeFrame.size.width + kNameGap;
        shown->secondUsernameLabel.lock()->setFrame(
            CGRectMake(secondNameX, avatarY + 6, std::max<CGFloat>(0, secondFrame.origin.x - kNameGap - secondNameX), 22));
    };
    // The three constraints share the same closure, which recomputes the whole card, so it does
    // not matter which constant changed or in what order.
    for (auto& constraint : { cell->firstAvaterImageViewHorizonSpace, cell->secondAvatarImageViewHorizonSpace, cell->matchImageViewCenterAlignment })
        constraint->setOnChange(layout);
    // No constant has changed yet, so the first placing has to be asked for; without it the zero
    // frames would remain.
    layout();
    return { cell };
}

// The owner receives the table as an outlet and nothing more: delegate and data source are not set
// here, unlike in routineScreen.
UINibObjects directMatchScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view);
    if (auto screen = std::dynamic_pointer_cast<TRDirectMatchViewController>(owner))
        screen->tableView = table;
    return { view };
}

UINibObjects groupMatchScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view);
    // An owner of another class makes the cast null and leaves the outlet unset; the view is
    // returned either way.
    if (auto screen = std::dynamic_pointer_cast<TRActivityMatchViewController>(owner))
        screen->tableView = table;
    return { view };
}

// Unlike the match card, this one has fixed frames, mirrored about the middle of the row. The
// portraits are plain pictures, and clear buttons laid over them take the taps.
UINibObjects directMatchHeaderCell(const std::shared_ptr<Object>&)
{
    auto cell = TRDirectMatchHeaderCell::make();
    prepare(cell, kDirectHeaderHeight);
    auto content = cell->contentView();
    // Taking 16 from the height and starting at 8 leaves 8 points above and below: the card runs
    // from 8 to 195 in a row of 203.
    auto background = UIImageView::make(CGRectMake(10, 8, 300, kDirectHeaderHeight - 16));
    auto scoreImage = UIImageView::make(kScoreImageFrame);
    auto score = label(kScoreLabelFrame, 30, true, UIColor::redColor());
    score->setTextAlignment(NSTextAlignmentCenter);
    auto host = RIImageView::make(kHostAvatarFrame);
    auto guest = RIImageView::make(kGuestAvatarFrame);
    auto hostName = label(kHostNameFrame, 14, false, brown());
    hostName->setTextAlignment(NSTextAlignmentCenter);
    auto guestName = label(kGuestNameFrame, 14, false, brown());
    guestName->setTextAlignment(NSTextAlignmentCenter);
    auto phone = UIButton::buttonWithType(UIButtonTypeCustom);
    phone->setFrame(kPhoneButtonFrame);
    // The picture is looked up once to test it and once to stretch it; if it is missing, the
    // button gets a null background. The caps of 12 and 23 keep the left and top parts
    // unstretched.
    phone->setBackgroundImage(UIImage::imageNamed("button_match") ? UIImage::imageNamed("button_match")->stretchableImageWithLeftCapWidth(12, 23)
                                                                  : nullptr,
        UIControlStateNormal);
    phone->setImage(UIImage::imageNamed("icon_phone"), UIControlStateNormal);
    // The leading space sets the title off from the phone icon, which the button draws before it.
    phone->setTitle(" 联系TA", UIControlStateNormal);
    phone->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    // The portraits' tap targets.
    auto hostTap = UIButton::buttonWithType(UIButtonTypeCustom);
    // Same frame as the portrait. The button has neither title nor picture, so the portrait stays
    // visible through it.
    hostTap->setFrame(kHostAvatarFrame);
    hostTap->addTarget(cell, &TRDirectMatchHeaderCell::onClickAPortrait, UIControlEventTouchUpInside);
    auto guestTap = UIButton::buttonWithType(UIButtonTypeCustom);
    guestTap->setFrame(kGuestAvatarFrame);
    guestTap->addTarget(cell, &TRDirectMatchHeaderCell::onClickBPortrait, UIControlEventTouchUpInside);
    // The order is back to front. The tap buttons come last so that they lie over the portraits
    // and are hit first.
    for (auto& view : std::vector<std::shared_ptr<UIView>> { background, scoreImage, score, host, guest, hostName, guestName, phone, hostTap, guestTap })
        content->addSubview(view);
    // The two tap buttons are not stored in the cell; the content view keeps them, and the actions
    // attached above are their one link to the cell.
    cell->backgroundImageView = background;
    cell->matchScoreImageView = scoreImage;
    cell->scoreLabel = score;
    cell->hostAvatarImageView = host;
    cell->guestAvatarImageView = guest;
    cell->hostUserNameLabel = hostName;
    cell->guestUserNameLabel = guestName;
    cell->takePhoneButton = phone;
    return { cell };
}

// The background is as high as the row, so that lines stacked under each other join without a gap.
// The text is inset 16 points from the background at both sides: 32 to 288 inside 16 to 304.
UINibObjects directMatchCell(const std::shared_ptr<Object>&)
{
    auto cell = TRDirectMatchCell::make();
    prepare(cell, kDirectLineHeight);
    auto content = cell->contentView();
    auto background = UIImageView::make(CGRectMake(16, 0, 288, kDirectLineHeight));
    auto line = label(CGRectMake(32, 0, 256, kDirectLineHeight), 14, false, brown());
    content->addSubview(background);
    content->addSubview(line);
    cell->backgroundImageView = background;
    cell->matchDesLabel = line;
    return { cell };
}

// Card rows: a 300-point paper slice inset 10 points on a 320-point row.
std::shared_ptr<UIImageView> cardSlice(const std::shared_ptr<UITableViewCell>& cell, CGFloat height)
{
    // As high as the row, with no margin above or below, so that slices of successive rows meet
    // and read as one card.
    auto slice = UIImageView::make(CGRectMake(10, 0, 300, height));
    // Height alone flexes: the slice follows a row that grows but stays 300 wide.
    slice->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    // Added at once, so callers make the slice before their labels and pictures; made later, it
    // would cover them.
    cell->contentView()->addSubview(slice);
    return slice;
}

// The owner gets just the table; the rows come from the three sponsor cell nibs below.
UINibObjects sponsorScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view);
    table->setBackgroundColor(UIColor::clearColor());
    // Separators would draw lines across the card that the slices of neighbouring rows form.
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    if (auto screen = std::dynamic_pointer_cast<TRActivitySponsorInfoViewController>(owner))
        screen->tableView = table;
    return { view };
}

UINibObjects serviceScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view);
    // The table is made clear so that what lies behind it shows around the 300-point cards.
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    if (auto screen = std::dynamic_pointer_cast<TRActivityServiceInfoViewController>(owner))
        screen->tableView = table;
    return { view };
}

// The label sits low, from 12 to 40 in a slice of 44, which leaves more room above the title than
// below it.
UINibObjects sponsorTitleCell(const std::shared_ptr<Object>&)
{
    auto cell = TRActivitySponsorTitleCell::make();
    prepare(cell, 44);
    cell->backgroundImageView = cardSlice(cell, 44);
    auto title = label(CGRectMake(26, 12, 200, 28), 16, true, brown());
    cell->contentView()->addSubview(title);
    cell->titleLabel = title;
    return { cell };
}

UINibObjects sponsorCell(const std::shared_ptr<Object>&)
{
    auto cell = TRActivitySponsorCell::make();
    prepare(cell, 34);
    cell->backgroundImageView = cardSlice(cell, 34);
    // A 26-point icon with 4 above and 4 below fills the 34-point row exactly; the name starts 10
    // points after it, at 66.
    auto icon = RIImageView::make(CGRectMake(30, 4, 26, 26));
    auto name = label(CGRectMake(66, 2, 224, 30), 14, false, brown());
    cell->contentView()->addSubview(icon);
    cell->contentView()->addSubview(name);
    cell->iconImageView = icon;
    cell->nameLabel = name;
    return { cell };
}

// A card of its own, not a slice: it has 5 points free above and below, 140 in a row of 150, and
// its background stretches with the row.
UINibObjects sponsorInfoCell(const std::shared_ptr<Object>&)
{
    auto cell = TRActivitySponsorInfoCell::make();
    prepare(cell, 150);
    auto background = UIImageView::make(CGRectMake(10, 5, 300, 140));
    background->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    auto heading = label(CGRectMake(26, 16, 200, 24), 16, true, brown());
    heading->setText("赞助说明");
    auto text = UITextView::make(CGRectMake(22, 48, 276, 31));
    text->setEditable(false);
    text->setBackgroundColor(UIColor::clearColor());
    for (auto& view : std::vector<std::shared_ptr<UIView>> { background, heading, text })
        cell->contentView()->addSubview(view);
    cell->bgImageView = background;
    cell->textView = text;
    // Starts at 31, the height of the text view's frame above. No change handler is attached here,
    // unlike for the constraints of matchCell.
    cell->heightConstraint = NSLayoutConstraint::make(31);
    return { cell };
}

UINibObjects serviceHeader(const std::shared_ptr<Object>&)
{
    auto cell = TRActivityServiceInfoSectionHeaderView::make();
    prepare(cell, 45);
    cell->backgroundImageView = cardSlice(cell, 45);
    auto title = label(CGRectMake(26, 10, 230, 30), 15, true, brown());
    auto arrow = UIImageView::make(CGRectMake(276, 20, 14, 10));
    auto tap = UIButton::buttonWithType(UIButtonTypeCustom);
    // Covers the whole width of the card and is added last, so a tap on the title or the arrow
    // also reaches onClickHeader. It has no title or picture and does not hide them.
    tap->setFrame(CGRectMake(10, 0, 300, 45));
    tap->addTarget(cell, &TRActivityServiceInfoSectionHeaderView::onClickHeader, UIControlEventTouchUpInside);
    for (auto& view : std::vector<std::shared_ptr<UIView>> { title, arrow, tap })
        cell->contentView()->addSubview(view);
    cell->sectionLabel = title;
    cell->arrowImageView = arrow;
    return { cell };
}

// The text runs from 4 to 40, which leaves 4 points below it in a row of 44. The one-point line at
// the top separates this row from the one above.
UINibObjects serviceContent(const std::shared_ptr<Object>&)
{
    auto cell = TRActivityServiceInfoTableViewCell::make();
    prepare(cell, 44);
    cell->backgroundImageView = cardSlice(cell, 44);
    auto line = UIImageView::make(CGRectMake(20, 0, 280, 1));
    auto text = UITextView::make(CGRectMake(22, 4, 276, 36));
    text->setEditable(false);
    // With scrolling off, a drag that starts on the text is left to the table.
    text->setScrollEnabled(false);
    text->setBackgroundColor(UIColor::clearColor());
    text->setFont(UIFont::systemFontOfSize(14));
    text->setTextColor(brown());
    cell->contentView()->addSubview(line);
    cell->contentView()->addSubview(text);
    cell->lineImageView = line;
    cell->contentTextView = text;
    return { cell };
}

UINibObjects serviceFooter(const std::shared_ptr<Object>&)
{
    auto cell = TRActivityServiceInfoSectionFooterView::make();
    prepare(cell, 25);
    // The row is just this slice, with no content on it.
    cell->backgroundImageView = cardSlice(cell, 25);
    return { cell };
}

// Schedule: a row at least 60 high, grown to its text.
constexpr CGFloat kRoutineMinimumHeight = 60;
// The height follows from the minimum row: 4 above, 52 of text and 4 below make 60. Change the
// numbers together.
constexpr CGRect kRoutineTextFrame { 76, 4, 180, 52 };

UINibObjects routineScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view);
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    if (auto screen = std::dynamic_pointer_cast<TRActivityRoutineViewController>(owner)) {
        screen->tableView = table;
        // The screen is made delegate and data source here, inside the nib, so an owner of another
        // class leaves the table with no rows. The casts go up to the two protocols and share
        // ownership with the screen pointer.
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(screen));
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(screen));
    }
    return { view };
}

// Two hooks give the row its height. The update function first sizes the text view to its text,
// then the fitting function reads that frame, so after a change of text the update has to run
// before the fitting size is asked for.
UINibObjects routineCell(const std::shared_ptr<Object>&)
{
    auto cell = TRActivityRoutineCell::make();
    prepare(cell, 72);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto content = cell->contentView();
    auto background = UIImageView::make(CGRectMake(0, 0, kRowWidth, 72));
    // Stretches both ways so that the background keeps filling the row when the text makes it
    // taller than the initial 72.
    background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    auto time = label(CGRectMake(16, 18, 56, 20), 14, true, brown());
    // A sample time, shown until the label's text is replaced.
    time->setText("09:30");
    auto text = UITextView::make(kRoutineTextFrame);
    text->setEditable(false);
    text->setScrollEnabled(false);
    text->setBackgroundColor(UIColor::clearColor());
    text->setFont(UIFont::systemFontOfSize(14));
    text->setTextColor(brown());
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(258, 14, 52, 30));
    button->setTitle("参加", UIControlStateNormal);
    // Title and colour both depend on the selected state, so switching that state is enough to
    // show that the user takes part.
    button->setTitle("已参加", UIControlStateSelected);
    button->setTitleColor(brown(), UIControlStateNormal);
    button->setTitleColor(UIColor::colorWithRed(0.80, 0.22, 0.20, 1), UIControlStateSelected);
    button->addTarget(cell, &TRActivityRoutineCell::onClickButton, UIControlEventTouchUpInside);
    for (auto& view : std::vector<std::shared_ptr<UIView>> { background, time, text, button })
        content->addSubview(view);
    cell->backgroundImageView = background;
    cell->timeLabel = time;
    cell->routineTextView = text;
    cell->participationButton = button;
    // The text view's height follows its text; the row is the text plus its margins.
    std::weak_ptr<UITextView> weakText = text;
    // The cell stores this function and the text view belongs to the cell, hence the weak pointer,
    // which avoids a cycle.
    cell->setUpdateConstraintsFunction([weakText](UIView&) {
        if (auto shown = weakText.lock()) {
            // The fit is asked for the fixed width of 180, so more text can only make the view
            // taller, not wider.
            CGSize fitted = shown->sizeThatFits(CGSizeMake(kRoutineTextFrame.size.width, 0));
            // Position and width are written back unchanged; the height does not go below 52. Text
            // that needs 40 stays at 52, text that needs 90 gets 90.
            shown->setFrame(CGRectMake(kRoutineTextFrame.origin.x, kRoutineTextFrame.origin.y, kRoutineTextFrame.size.width,
                std::max(kRoutineTextFrame.size.height, fitted.height)));
        }
    });
    // The size offered is ignored, since the row has a fixed width.
    content->setFittingSizeFunction([weakText](const UIView&, CGSize) {
        auto shown = weakText.lock();
        // Text 52 high ends at 56 and gives 60, the minimum; text 90 high gives 4 + 90 + 4 = 98.
        // If the text view is gone, bottom is 0 and the minimum applies.
        CGFloat bottom = shown ? shown->frame().origin.y + shown->frame().size.height + 4 : 0;
        return CGSizeMake(kRowWidth, std::max(kRoutineMinimumHeight, bottom));
    });
    return { cell };
}

// Posting: the type grid, the form with its submit button and the date picker's bar, and its cards.
UINibObjects typeGrid(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    CGRect bounds = view->bounds();
    // Measured from the root like the tables: it starts under the bar at 64 and ends at the foot.
    // The flow layout is left at its defaults here.
    auto grid = UICollectionView::make(CGRectMake(0, 64, bounds.size.width, bounds.size.height - 64), UICollectionViewFlowLayout::make());
    grid->setAutoresizingMask(kFlexibleSize);
    view->addSubview(grid);
    if (auto screen = std::dynamic_pointer_cast<TRActivityTypeViewController>(owner))
        screen->collectionView = grid;
    return { view };
}

// Serves the posting and the editing nib alike. Outlets and actions go through a cast to
// TRPostActivityViewController, so an editing screen gets them only if its class derives from that
// one.
UINibObjects postingForm(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    CGRect bounds = view->bounds();
    // Both the table's height and the button's place are derived from this number, so the table
    // ends where the button's strip begins.
    constexpr CGFloat kBottomBar = 50;
    auto table = UITableView::make(CGRectMake(0, 64, bounds.size.width, bounds.size.height - 64 - kBottomBar));
    table->setAutoresizingMask(kFlexibleSize);
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    view->addSubview(table);
    auto submit = UIButton::buttonWithType(UIButtonTypeCustom);
    // On a screen of 320 x 568 the button is at 10, 524 and measures 300 x 38: 6 points below the
    // table's end at 518 and 6 above the foot.
    submit->setFrame(CGRectMake(10, bounds.size.height - kBottomBar + 6, bounds.size.width - 20, kBottomBar - 12));
    // The flexible top margin holds the button at the foot while the table above it takes up any
    // change in height.
    submit->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleWidth);
    submit->setTitle("发布", UIControlStateNormal);
    // Dark brown, as every title on the gold "button_tabbar_done" the screen puts behind it.
    submit->setTitleColor(UIColor::colorWithRed(108 / 255.0, 67 / 255.0, 44 / 255.0, 1), UIControlStateNormal);
    view->addSubview(submit);
    auto picker = TRDatePicker::init();
    // Not added to the view: the bar and the picker are separate objects that the screen receives
    // as outlets.
    auto bar = UIView::make(CGRectMake(0, 0, bounds.size.width, 44));
    bar->setBackgroundColor(UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1));
    auto cancel = UIButton::buttonWithType(UIButtonTypeCustom);
    cancel->setFrame(CGRectMake(10, 7, 60, 30));
    cancel->setTitle("取消", UIControlStateNormal);
    cancel->setTitleColor(brown(), UIControlStateNormal);
    auto done = UIButton::buttonWithType(UIButtonTypeCustom);
    // 70 is the button's 60 plus 10 of margin, which mirrors the cancel button's 10 at the left.
    done->setFrame(CGRectMake(bounds.size.width - 70, 7, 60, 30));
    done->setTitle("完成", UIControlStateNormal);
    done->setTitleColor(brown(), UIControlStateNormal);
    bar->addSubview(cancel);
    bar->addSubview(done);
    if (auto screen = std::dynamic_pointer_cast<TRPostActivityViewController>(owner)) {
        screen->tableView = table;
        screen->submitButton = submit;
        screen->picker = picker;
        screen->pickerAccessoryView = bar;
        // Targets are set only here, so with an owner of another class the three buttons are shown
        // without any action.
        submit->addTarget(screen, &TRPostActivityViewController::submit, UIControlEventTouchUpInside);
        cancel->addTarget(screen, &TRPostActivityViewController::cancelDatePick, UIControlEventTouchUpInside);
        done->addTarget(screen, &TRPostActivityViewController::finishDatePick, UIControlEventTouchUpInside);
    }
    // The picker and its bar are top-level objects of the file, kept by it as the form's inputs.
    return { view, picker, bar };
}

// The description card: the text grows; place, date and category follow it down.
constexpr CGFloat kDescriptionMinimumText = 60;
constexpr CGFloat kDescriptionTextTop = 12;

// The views below the text are made with a y of 0; the place closure stacks them under it. It runs
// once at the end of this builder and again whenever constraints are updated, and the fitting
// function reads the result.
UINibObjects descriptionCell(const std::shared_ptr<Object>&)
{
    auto cell = TRPostActivityDescriptionCell::make();
    prepare(cell, 180);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto content = cell->contentView();
    auto background = UIImageView::make(CGRectMake(10, 4, 300, 172));
    background->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    auto detail = UITextView::make(CGRectMake(20, kDescriptionTextTop, 280, kDescriptionMinimumText));
    detail->setScrollEnabled(false);
    detail->setBackgroundColor(UIColor::clearColor());
    detail->setFont(UIFont::systemFontOfSize(15));
    detail->setTextColor(brown());
    // x, width and height of this frame are final; place() replaces just the 0 for y. The same
    // holds for the labels, fields and button below.
    auto firstRule = UIView::make(CGRectMake(20, 0, 280, 1));
    auto placeLabel = label(CGRectMake(24, 0, 40, 30), 14, true, brown());
    placeLabel->setText("地点");
    auto location = UITextView::make(CGRectMake(66, 0, 234, 32));
    location->setScrollEnabled(false);
    location->setBackgroundColor(UIColor::clearColor());
    location->setFont(UIFont::systemFontOfSize(14));
    location->setTextColor(brown());
    auto secondRule = UIView::make(CGRectMake(20, 0, 280, 1));
    auto timeLabel = label(CGRectMake(24, 0, 40, 30), 14, true, brown());
    timeLabel->setText("时间");
    auto date = UITextField::make(CGRectMake(66, 0, 150, 30));
    date->setFont(UIFont::systemFontOfSize(14));
    date->setTextColor(brown());
    date->setPlaceholder("选择时间");
    auto category = UIButton::buttonWithType(UIButtonTypeCustom);
    category->setFrame(CGRectMake(222, 0, 78, 30));
    category->setTitleColor(UIColor::colorWithRed(0.80, 0.22, 0.20, 1), UIControlStateNormal);
    category->titleLabel()->setFont(UIFont::systemFontOfSize(14));
    // Without the picture the button keeps its red title and has no background.
    if (auto pill = UIImage::imageNamed("bg_hobbies_tag"))
        category->setBackgroundImage(pill->resizableImageWithCapInsets(UIEdgeInsetsMake(9, 19, 9, 19)), UIControlStateNormal);
    category->addTarget(cell, &TRPostActivityDescriptionCell::chooseCategory, UIControlEventTouchUpInside);
    // The order is fixed by place(), which finds these views by their index in subviews: 2 the
    // first rule, 3 the place label, 4 the location, 5 the second rule, 6 the time label, 7 the
    // date, 8 the category. Insert a view between them and the wrong ones are moved; add new ones
    // at the end.
    for (auto& view : std::vector<std::shared_ptr<UIView>> { background, detail, firstRule, placeLabel, location, secondRule, timeLabel, date, category })
        content->addSubview(view);
    cell->backgroundImageView = background;
    cell->activityDetailTextView = detail;
    cell->activityLocationTextView = location;
    cell->activityDateTextField = date;
    cell->categoryButton = category;
    cell->dividerArray = { firstRule, secondRule };

    // The closures below are stored in the cell and its content view, so they hold it weakly to
    // avoid a cycle.
    std::weak_ptr<TRPostActivityDescriptionCell> weak = cell;
    auto place = [weak] {
        auto shown = weak.lock();
        if (!shown)
            return;
        auto text = shown->activityDetailTextView.lock();
        auto views = shown->contentView()->subviews();
        // The text view is at least 60 high, even when empty; longer text pushes everything below
        // it down by the difference.
        CGFloat textHeight = std::max(kDescriptionMinimumText, text->sizeThatFits(CGSizeMake(280, 0)).height);
        text->setFrame(CGRectMake(20, kDescriptionTextTop, 280, textHeight));
        // With the minimum text the stacking starts at 12 + 60 + 6 = 78.
        CGFloat y = kDescriptionTextTop + textHeight + 6;
        // Moves a view to the current y and returns its second argument, which is just the step to
        // the next line; the view keeps its own height. y is captured by reference, so each call
        // sees the value reached so far.
        auto at = [&](size_t index, CGFloat height) {
            CGRect frame = views[index]->frame();
            views[index]->setFrame(CGRectMake(frame.origin.x, y, frame.size.width, frame.size.height));
            return height;
        };
        // Traced from 78: the rule is placed at 78, then 1 for the rule and 4 of gap bring y to
        // 83.
        y += at(2, 1) + 4;
        // A step of 0 leaves y where it is, so the label shares its line with the view placed
        // next.
        at(3, 0);
        // The label and the location stand at 83; 32 and 4 bring the second rule to 119, and after
        // it the last line is at 124.
        y += at(4, 32) + 4;
        y += at(5, 1) + 4;
        at(6, 0);
        at(8, 0);
        // The date comes last on its line because it carries the step of 30 for the time label and
        // the category as well.
        y += at(7, 30);
    };
    cell->setUpdateConstraintsFunction([place](UIView&) { place(); });
    // The height is taken from the date's frame, so place() must have run since the last change of
    // text. The minimum text gives 124 + 30 + 16 = 170; text 100 high puts the date at 164 and
    // gives 210.
    content->setFittingSizeFunction([weak](const UIView&, CGSize) {
        auto shown = weak.lock();
        CGFloat bottom = shown ? shown->activityDateTextField.lock()->frame().origin.y + 30 : 0;
        return CGSizeMake(kRowWidth, bottom + 16);
    });
    // Gives the views their places before the first constraint update; without it they would lie
    // on top of each other at y 0.
    place();
    return { cell };
}

// The portrait is 28 points square at the tile's origin. The tile itself gets no frame here.
UINibObjects memberTile(const std::shared_ptr<Object>&)
{
    auto tile = TRPostActivityMemberCell::make();
    auto portrait = RIImageView::make(CGRectMake(0, 0, 28, 28));
    tile->contentView()->addSubview(portrait);
    tile->portraitImageView = portrait;
    return { tile };
}

// A card from 4 to 80 in a row of 84, with the title above a strip of member tiles. The strip is
// handed to the cell without delegate or data source.
UINibObjects inviteCell(const std::shared_ptr<Object>&)
{
    auto cell = TRPostActivityInviteTableViewCell::make();
    prepare(cell, 84);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto background = UIImageView::make(CGRectMake(10, 4, 300, 76));
    background->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    auto title = label(CGRectMake(24, 10, 200, 20), 14, true, brown());
    title->setText("邀请好友");
    // 34 points hold one line of the 28-point portraits that memberTile builds, with 6 to spare.
    auto members = UICollectionView::make(CGRectMake(24, 36, 272, 34), UICollectionViewFlowLayout::make());
    members->setBackgroundColor(UIColor::clearColor());
    for (auto& view : std::vector<std::shared_ptr<UIView>> { background, title, members })
        cell->contentView()->addSubview(view);
    cell->backgroundImageView = background;
    cell->memberCollectionView = members;
    return { cell };
}

// The buttons act on the cell, which also gets them as outlets so that it can change them later.
UINibObjects shareCell(const std::shared_ptr<Object>&)
{
    auto cell = TRPostActivityShareTableViewCell::make();
    prepare(cell, 45);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto background = UIImageView::make(CGRectMake(10, 0, 300, 45));
    background->setImage(UIImage::imageNamed("bg_paper_card")->resizableImageWithCapInsets(UIEdgeInsetsMake(12, 12, 12, 12)));
    auto title = label(CGRectMake(24, 10, 70, 25), 14, true, brown());
    title->setText("分享到");
    auto changliao = UIButton::buttonWithType(UIButtonTypeCustom);
    // The two share buttons are 80 wide with 10 between them, 110 to 190 and 200 to 280, inside a
    // card that ends at 310.
    changliao->setFrame(CGRectMake(110, 8, 80, 30));
    changliao->setTitle("畅聊", UIControlStateNormal);
    changliao->setTitleColor(brown(), UIControlStateNormal);
    changliao->addTarget(cell, &TRPostActivityShareTableViewCell::onClickChangliao, UIControlEventTouchUpInside);
    auto other = UIButton::buttonWithType(UIButtonTypeCustom);
    other->setFrame(CGRectMake(200, 8, 80, 30));
    other->setTitle("其他", UIControlStateNormal);
    other->setTitleColor(brown(), UIControlStateNormal);
    other->addTarget(cell, &TRPostActivityShareTableViewCell::onClickOther, UIControlEventTouchUpInside);
    for (auto& view : std::vector<std::shared_ptr<UIView>> { background, title, changliao, other })
        cell->contentView()->addSubview(view);
    cell->changliaoButton = changliao;
    cell->otherShareButton = other;
    return { cell };
}

// Meeting: the screen's table, the meeting card, the invitation card and the layout screen.
UINibObjects meetingScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view);
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    // The table is already in the view when it is handed over, so the outlet need not own it.
    if (auto screen = std::dynamic_pointer_cast<TRMeetingViewController>(owner))
        screen->tableView = table;
    return { view };
}

// Text views are used for the lines of the meeting card. Interaction is off, so taps on the text
// pass through to the row instead of being taken by it.
std::shared_ptr<UITextView> cardText(CGRect frame, CGFloat size, bool bold)
{
    auto text = UITextView::make(frame);
    text->setEditable(false);
    text->setScrollEnabled(false);
    text->setUserInteractionEnabled(false);
    text->setBackgroundColor(UIColor::clearColor());
    text->setFont(bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size));
    text->setTextColor(brown());
    return text;
}

// The frames are those of a title 30 high, and the update function gives the same ones for that
// height. When changing a number here, change its partner there: 78 is 48 + 30, 102 is 72 + 30 and
// 96 is 66 + 30.
UINibObjects meetingCard(const std::shared_ptr<Object>&)
{
    auto cell = TRMeetingDetailCell::make();
    prepare(cell, 141);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto content = cell->contentView();
    auto background = UIImageView::make(CGRectMake(10, 6, 300, 129));
    background->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    auto portrait = RIImageView::make(CGRectMake(22, 16, 28, 28));
    auto name = label(CGRectMake(58, 18, 150, 24), 14, true, brown());
    auto type = label(CGRectMake(210, 18, 84, 24), 12, false, UIColor::colorWithRed(0.80, 0.22, 0.20, 1));
    type->setTextAlignment(NSTextAlignmentRight);
    auto title = cardText(CGRectMake(18, 48, 284, 30), 16, true);
    auto time = cardText(CGRectMake(18, 78, 190, 26), 13, false);
    auto place = cardText(CGRectMake(18, 102, 190, 26), 13, false);
    // The buttons sit in a view of their own, 46 + 4 + 46 = 96 wide, so the pair can be moved or
    // hidden as one; the update function moves it below a longer title.
    auto edit = UIView::make(CGRectMake(206, 96, 96, 30));
    auto editButton = UIButton::buttonWithType(UIButtonTypeCustom);
    editButton->setFrame(CGRectMake(0, 0, 46, 30));
    editButton->setTitle("编辑", UIControlStateNormal);
    editButton->setTitleColor(brown(), UIControlStateNormal);
    editButton->addTarget(cell, &TRMeetingDetailCell::edit, UIControlEventTouchUpInside);
    auto deleteButton = UIButton::buttonWithType(UIButtonTypeCustom);
    deleteButton->setFrame(CGRectMake(50, 0, 46, 30));
    deleteButton->setTitle("删除", UIControlStateNormal);
    deleteButton->setTitleColor(brown(), UIControlStateNormal);
    deleteButton->addTarget(cell, &TRMeetingDetailCell::remove, UIControlEventTouchUpInside);
    edit->addSubview(editButton);
    edit->addSubview(deleteButton);
    for (auto& view : std::vector<std::shared_ptr<UIView>> { background, portrait, name, type, title, time, place, edit })
        content->addSubview(view);
    cell->backgroundImageView = background;
    cell->portraitImageView = portrait;
    cell->nameLabel = name;
    cell->typeLabel = type;
    cell->meetingNameTextView = title;
    cell->meetingTimeTextView = time;
    cell->meetingLocationTextView = place;
    cell->editView = edit;
    // The title grows with its text; time and place follow it down.
    std::weak_ptr<TRMeetingDetailCell> weak = cell;
    // Has to run after the title's text changes and before the row's height is asked for, because
    // the fitting function reads the frames set here.
    cell->setUpdateConstraintsFunction([weak](UIView&) {
        auto shown = weak.lock();
        if (!shown)
            return;
        auto heading = shown->meetingNameTextView.lock();
        // Measured at 284, the width the title is drawn with, and not less than 30. A title that
        // needs 50 puts the time at 98, the place at 122 and the buttons at 116.
        CGFloat height = std::max<CGFloat>(30, heading->sizeThatFits(CGSizeMake(284, 0)).height);
        heading->setFrame(CGRectMake(18, 48, 284, height));
        shown->meetingTimeTextView.lock()->setFrame(CGRectMake(18, 48 + height, 190, 26));
        // 24 points below the time, whose frame is 26 high, so the two frames overlap by 2.
        shown->meetingLocationTextView.lock()->setFrame(CGRectMake(18, 72 + height, 190, 26));
        shown->editView.lock()->setFrame(CGRectMake(206, 66 + height, 96, 30));
    });
    content->setFittingSizeFunction([weak](const UIView&, CGSize) {
        auto shown = weak.lock();
        // If the cell is gone, the zero rectangle stands in and the height comes out as the bare
        // margin of 13.
        CGRect place = shown ? shown->meetingLocationTextView.lock()->frame() : CGRectZero;
        // For a title of 30 this is 102 + 26 + 13 = 141, the height the card was prepared with;
        // for a title of 50 it is 161.
        return CGSizeMake(kRowWidth, place.origin.y + place.size.height + 13);
    });
    return { cell };
}

// Title, tiles and divider are laid out one below the other: 4 to 26, 28 to 62 and a line at 65,
// inside a row of 67.
UINibObjects meetingInviteCard(const std::shared_ptr<Object>&)
{
    auto cell = TRMeetingInviteCell::make();
    prepare(cell, 67);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    // Eight 28-pt portraits 12 pt apart take 308 pt: the card is wider than the others to hold them.
    auto background = UIImageView::make(CGRectMake(2, 0, 316, 67));
    background->setImage(TRScreenChrome::cardContentImage());
    background->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    auto title = label(CGRectMake(22, 4, 200, 22), 13, true, brown());
    title->setText("受邀嘉宾");
    // 308 is 8 x 28 for the portraits plus 7 x 12 for the gaps between them; starting at 6, the
    // strip is centred in the row.
    auto tiles = UICollectionView::make(CGRectMake(6, 28, 308, 34), UICollectionViewFlowLayout::make());
    tiles->setBackgroundColor(UIColor::clearColor());
    auto divider = UIImageView::make(CGRectMake(20, 65, 280, 1));
    divider->setBackgroundColor(TRScreenChrome::dottedRuleColor());
    for (auto& view : std::vector<std::shared_ptr<UIView>> { background, title, tiles, divider })
        cell->contentView()->addSubview(view);
    // The cell gets the tiles and the divider; background and title are finished here and kept
    // just by the content view.
    cell->collectionView = tiles;
    cell->dividerImageView = divider;
    return { cell };
}

UINibObjects meetingLayoutScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    CGRect bounds = view->bounds();
    auto scroll = UIScrollView::make(CGRectMake(0, 64, bounds.size.width, bounds.size.height - 64));
    scroll->setAutoresizingMask(kFlexibleSize);
    // The grid is a child of the scroll view, so its frame starts at 0 and not at 64. It has no
    // mask: 160 is a starting height that does not follow the screen.
    auto grid = UICollectionView::make(CGRectMake(0, 0, bounds.size.width, 160), UICollectionViewFlowLayout::make());
    scroll->addSubview(grid);
    view->addSubview(scroll);
    // Both are handed over, as the scroll view's content size is not set here.
    if (auto screen = std::dynamic_pointer_cast<TRMeetingEditViewController>(owner)) {
        screen->scrollView = scroll;
        screen->memberCollectionView = grid;
    }
    return { view };
}

} // namespace

// Ties the names to the builders above, so it has to run before any of these nibs is loaded. The
// strings must match the names used for loading exactly, since nothing checks them at compile
// time.
void registerTRMatchingScreens()
{
    // Screens other families make by class name: keep their code linked in.
    [[maybe_unused]] static const std::vector<void*> linked { reinterpret_cast<void*>(&TRMatchViewController::make),
        reinterpret_cast<void*>(&TRActivitySponsorInfoViewController::make), reinterpret_cast<void*>(&TRActivityServiceInfoViewController::make),
        reinterpret_cast<void*>(&TRActivityRoutineViewController::make) };
    UINib::registerNib("TRMatchViewController", [](const std::shared_ptr<Object>&) -> UINibObjects { return { screenView() }; });
    UINib::registerNib("TRMatchHeaderCell", matchHeaderCell);
    UINib::registerNib("TRMatchCell", matchCell);
    UINib::registerNib("TRDirectMatchViewController", directMatchScreen);
    UINib::registerNib("TRDirectMatchHeaderCell", directMatchHeaderCell);
    UINib::registerNib("TRDirectMatchCell", directMatchCell);
    UINib::registerNib("TRActivityMatchViewController", groupMatchScreen);
    UINib::registerNib("TRActivitySponsorInfoViewController", sponsorScreen);
    UINib::registerNib("TRActivitySponsorTitleCell", sponsorTitleCell);
    UINib::registerNib("TRActivitySponsorCell", sponsorCell);
    UINib::registerNib("TRActivitySponsorInfoCell", sponsorInfoCell);
    UINib::registerNib("TRActivityRoutineViewController", routineScreen);
    UINib::registerNib("TRActivityRoutineCell", routineCell);
    UINib::registerNib("TRActivityTypeViewController", typeGrid);
    UINib::registerNib("TRPostActivityViewController", postingForm);
    // The same builder as for posting, so a change to postingForm alters both screens.
    UINib::registerNib("TREditActivityViewController", postingForm);
    UINib::registerNib("TRPostActivityDescriptionCell", descriptionCell);
    UINib::registerNib("TRPostActivityInviteTableViewCell", inviteCell);
    UINib::registerNib("TRPostActivityShareTableViewCell", shareCell);
    UINib::registerNib("TRPostActivityMemberCell", memberTile);
    UINib::registerNib("TRMeetingViewController", meetingScreen);
    UINib::registerNib("TRMeetingDetailCell", meetingCard);
    UINib::registerNib("TRMeetingInviteCell", meetingInviteCard);
    UINib::registerNib("TRMeetingEditViewController", meetingLayoutScreen);
    UINib::registerNib("TRActivityServiceInfoViewController", serviceScreen);
    UINib::registerNib("TRActivityServiceInfoSectionHeaderView", serviceHeader);
    UINib::registerNib("TRActivityServiceInfoTableViewCell", serviceContent);
    UINib::registerNib("TRActivityServiceInfoSectionFooterView", serviceFooter);
}
