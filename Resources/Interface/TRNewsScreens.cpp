// The nibs of the news screens, laid out for a 320-point screen: the news row
// ("TRInfoTableViewCell", 90 points, and its variant with a picture), the title pager
// ("TRInfoHeaderView"), the cover strip cell ("TRInfoHeaderCell"), the list's and the detail's
// plain views (their tables are made in code) and the detail cell ("TRInfoDetailCell").
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UISegmentedControl.h"
#include "Platform/UIKit/UIWebView.h"
#include "ViewController/News/TRInfoDetailCell.h"
#include "ViewController/News/TRInfoHeaderCell.h"
#include "ViewController/News/TRInfoHeaderView.h"
#include "ViewController/News/TRInfoTableViewCell.h"

namespace {
// Builds the view trees of the news screens in code and registers them with UINib under their nib
// names. Each registered factory makes new views on every run, adds them to a cell's content view
// or to the pager, hands them to the owner through its setters and returns the top-level objects.
// The frames below are fixed points in the parent's coordinates, and the order of the addSubview
// calls decides what lies in front. The factories share no views, only these constants and the
// small helpers, so registration has to come before a nib is asked for by name.
constexpr CGRect kRowFrame { 0, 0, 300, 90 };
// The title ends at x 226 (10 + 216), which leaves 6 points before the first tag at 232. The tags
// end at 260 and 292, inside the 300-point row.
constexpr CGRect kRowTitleFrame { 10, 8, 216, 38 };
constexpr CGRect kRowDetailFrame { 10, 46, 280, 18 };
constexpr CGRect kRowDateFrame { 10, 68, 100, 16 };
// Icons and counts share a centre line: 70 + 12 / 2 and 68 + 16 / 2 both give y 76. Move an icon
// and its label together.
constexpr CGRect kRowPraiseIconFrame { 180, 70, 12, 12 };
constexpr CGRect kRowPraiseFrame { 196, 68, 36, 16 };
constexpr CGRect kRowCommentIconFrame { 236, 70, 12, 12 };
constexpr CGRect kRowCommentFrame { 252, 68, 40, 16 };
constexpr CGRect kRowTagFirstFrame { 232, 10, 28, 18 };
constexpr CGRect kRowTagSecondFrame { 264, 10, 28, 18 };
// The picture starts at x 226, exactly where the title's frame ends.
constexpr CGRect kRowImageFrame { 226, 8, 64, 48 };

constexpr CGRect kDetailFrame { 0, 0, 320, 80 };
constexpr CGRect kDetailTitleFrame { 15, 6, 290, 48 };
constexpr CGRect kDetailDateFrame { 15, 56, 120, 16 };
constexpr CGRect kDetailThumbupIconFrame { 200, 58, 12, 12 };
constexpr CGRect kDetailThumbupFrame { 216, 56, 30, 16 };
constexpr CGRect kDetailCommentIconFrame { 250, 58, 12, 12 };
constexpr CGRect kDetailCommentFrame { 266, 56, 40, 16 };
// The height starts at 0 and is set later through the height constraint. The top at 76 leaves 4
// points below the date, which ends at 56 + 16 = 72.
constexpr CGRect kDetailWebFrame { 10, 76, 300, 0 };

constexpr CGRect kPagerFrame { 0, 0, 300, 160 };
// The band covers y 124 to 158 of the 160-point pager, and the page control, 130 to 150, lies
// within it.
constexpr CGRect kPagerMaskFrame { 0, 124, 300, 34 };
constexpr CGRect kPagerControlFrame { 220, 130, 76, 20 };

std::shared_ptr<UILabel> label(CGRect frame, double size)
{
    auto label = UILabel::make(frame);
    // A clear background lets whatever lies behind the text show through, such as the cover
    // picture in the header cell.
    label->setBackgroundColor(UIColor::clearColor());
    label->setFont(UIFont::systemFontOfSize(size));
    return label;
}

std::shared_ptr<UIButton> tagButton(CGRect frame)
{
    auto button = UIButton::make(frame);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(11));
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    return button;
}

// The row's outlets, shared by both row cells.
void buildRow(TRInfoTableViewCell& cell)
{
    cell.setFrame(kRowFrame);
    cell.contentView()->setFrame(kRowFrame);
    auto content = cell.contentView();
    auto title = label(kRowTitleFrame, 15);
    // Replaces the regular font that label() has just set.
    title->setFont(UIFont::boldSystemFontOfSize(15));
    auto detail = label(kRowDetailFrame, 12);
    auto date = label(kRowDateFrame, 11);
    auto praise = label(kRowPraiseFrame, 11);
    auto comment = label(kRowCommentFrame, 11);
    auto praiseIcon = UIImageView::make(kRowPraiseIconFrame);
    auto commentIcon = UIImageView::make(kRowCommentIconFrame);
    auto first = tagButton(kRowTagFirstFrame);
    auto second = tagButton(kRowTagSecondFrame);
    // The element type is spelled out because labels, image views and buttons have different
    // pointer types, from which no common list type could be deduced.
    for (auto& view : std::initializer_list<std::shared_ptr<UIView>> { title, detail, date, praiseIcon, praise, commentIcon, comment, first, second })
        content->addSubview(view);
    cell.setTitleLabel(title);
    cell.setDetailLabel(detail);
    cell.setDateLabel(date);
    cell.setPraiseLabel(praise);
    cell.setCommentLabel(comment);
    cell.setPraiseImageView(praiseIcon);
    cell.setCommentImageView(commentIcon);
    cell.setTagButtonFirst(first);
    cell.setTagButtonSecond(second);
}

std::shared_ptr<UIView> plainScreenView()
{
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    // Both flexible flags make the view follow its superview's size, so the screen bounds are only
    // a starting size.
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->setBackgroundColor(UIColor::blackColor());
    return view;
}
}

void registerTRNewsScreens()
{
    UINib::registerNib("TRInfoTableViewCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRInfoTableViewCell::make();
        buildRow(*cell);
        return { cell };
    });
    UINib::registerNib("TRInfoTableViewHasImageCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRInfoTableViewHasImageCell::make();
        buildRow(*cell);
        auto picture = TRRIImageView::make(kRowImageFrame);
        // Aspect fill covers the whole 64 x 48 frame and lets the rest overflow, so clipping is
        // needed. A square picture is scaled to 64 x 64 and loses 8 points at the top and at the
        // bottom.
        picture->setContentMode(UIViewContentModeScaleAspectFill);
        picture->setClipsToBounds(true);
        cell->contentView()->addSubview(picture);
        cell->setInfoImageView(picture);
        return { cell };
    });
    UINib::registerNib("TRInfoHeaderView", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto pager = TRInfoHeaderView::make(kPagerFrame);
        pager->setClipsToBounds(true);
        auto scroll = UIScrollView::make(kPagerFrame);
        pager->addSubview(scroll);
        auto mask = UIView::make(kPagerMaskFrame);
        mask->setBackgroundColor(UIColor::colorWithRed(0, 0, 0, 0.45));
        // With interaction off, touches on the band and on the page control fall through to the
        // scroll view behind them, so a swipe started there still turns the page.
        mask->setUserInteractionEnabled(false);
        pager->addSubview(mask);
        auto control = UIPageControl::make(kPagerControlFrame);
        control->setUserInteractionEnabled(false);
        pager->addSubview(control);
        pager->setScrollView(scroll);
        pager->setMaskView(mask);
        pager->setPageControl(control);
        return { pager };
    });
    UINib::registerNib("TRInfoHeaderCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRInfoHeaderCell::make();
        CGRect frame { 0, 0, 300, 150 };
        cell->setFrame(frame);
        cell->contentView()->setFrame(frame);
        auto scroll = UIScrollView::make(frame);
        cell->contentView()->addSubview(scroll);
        auto title = label(CGRect { 10, 124, 200, 21 }, 15);
        title->setTextColor(UIColor::whiteColor());
        // Added after the scroll view so that the title stays in front of the covers.
        cell->contentView()->addSubview(title);
        auto control = UIPageControl::make(CGRect { 220, 126, 76, 20 });
        cell->contentView()->addSubview(control);
        cell->setScrollView(scroll);
        cell->setPageControl(control);
        cell->setHeaderTitleLabel(title);
        return { cell };
    });
    UINib::registerNib("TRInfoDetailCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRInfoDetailCell::make();
        cell->setFrame(kDetailFrame);
        cell->contentView()->setFrame(kDetailFrame);
        auto content = cell->contentView();
        auto title = label(kDetailTitleFrame, 20);
        auto date = label(kDetailDateFrame, 12);
        auto thumbupIcon = UIImageView::make(kDetailThumbupIconFrame);
        auto thumbup = label(kDetailThumbupFrame, 12);
        auto commentIcon = UIImageView::make(kDetailCommentIconFrame);
        auto comment = label(kDetailCommentFrame, 12);
        auto web = UIWebView::make(kDetailWebFrame);
        for (auto& view : std::initializer_list<std::shared_ptr<UIView>> { title, date, thumbupIcon, thumbup, commentIcon, comment, web })
            content->addSubview(view);
        // The body's height constraint sizes the web view (and, through the delegate, the row).
        std::weak_ptr<UIWebView> weakWeb = web;
        auto height = NSLayoutConstraint::make(0);
        // The handler belongs to the constraint, so a strong capture of the constraint would form
        // a cycle and neither would be freed. The web view is held weakly too, so the handler
        // doesn't prolong its life.
        height->setOnChange([weakWeb, weakHeight = std::weak_ptr<NSLayoutConstraint>(height)] {
            auto view = weakWeb.lock();
            auto constraint = weakHeight.lock();
            if (!view || !constraint)
                return;
            // Only the height changes; origin and width stay. A constant of 500 turns the frame
            // into 10, 76, 300, 500, with its bottom edge at 576.
            CGRect frame = view->frame();
            frame.size.height = constraint->constant();
            view->setFrame(frame);
        });
        // Only the address serves as the key, and static storage keeps it the same for every cell.
        static const char kHeightKey = 0;
        cell->setAssociatedObject(&kHeightKey, height);
        cell->setTitleLabel(title);
        cell->setDateLabel(date);
        cell->setThumupImageView(thumbupIcon);
        cell->setThumbupLabel(thumbup);
        cell->setCommentImageView(commentIcon);
        cell->setCommentLabel(comment);
        cell->setWebView(web);
        cell->setWebViewHeightConstraint(height);
        // The cell comes first and the constraint follows as a second top-level object, since it
        // is not a view and has no place in the view tree.
        return { cell, height };
    });
    // Both controllers use the same plain view layout, but each load makes its own view.
    for (const char* name : { "TRInformationListViewController", "TRInformationDetailViewController" })
        UINib::registerNib(name, [](const std::shared_ptr<Object>&) -> UINibObjects { return { plainScreenView() }; });
}
