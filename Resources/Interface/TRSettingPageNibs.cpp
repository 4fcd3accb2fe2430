// The interface files of the pages the settings tab opens: the about page (a paper card whose
// label grows with its text), the feedback form, the organisation chart with its card and tile,
// and the association history with its row and entry page. Laid out for a 320-point-wide screen
// under the 64-point bar; views that follow the screen height say so with their autoresizing.
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIWebView.h"
#include "ViewController/Setting/TRAssociationCollectionViewCell.h"
#include "ViewController/Setting/TRAssociationTableViewCell.h"
#include "ViewController/Setting/TRAssociationViewController.h"
#include "ViewController/Setting/TRFeedbackViewController.h"
#include "ViewController/Setting/TRHistoryCell.h"
#include "ViewController/Setting/TRHistoryDetailViewController.h"
#include "ViewController/Setting/TRHistoryViewController.h"
#include "ViewController/Setting/TRSettingAboutViewController.h"
#include "Widgets/TXAttributedLabel.h"

#include <algorithm>

namespace {

constexpr unsigned kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
constexpr CGFloat kBarHeight = 64;

std::shared_ptr<UIView> screenView()
{
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    view->setAutoresizingMask(kFlexibleSize);
    view->setBackgroundColor(UIColor::blackColor());
    return view;
}

// The about page: a scroll view under the bar holding the card and the label; the height
// constraint sizes the label, the card around it (15 points of paper each side) and the scroll.
UINibObjects aboutPage(const std::shared_ptr<Object>& owner)
{
    constexpr CGFloat kCardTop = 10, kPadding = 15;
    auto view = screenView();
    CGRect bounds = view->bounds();
    auto scroll = UIScrollView::make(CGRectMake(0, kBarHeight, bounds.size.width, bounds.size.height - kBarHeight));
    scroll->setAutoresizingMask(kFlexibleSize);
    scroll->setBackgroundColor(UIColor::clearColor());
    view->addSubview(scroll);
    auto card = UIImageView::make(CGRectMake(10, kCardTop, 300, 2 * kPadding));
    auto label = TXAttributedLabel::make(CGRectMake(10 + kPadding, kCardTop + kPadding, 300 - 2 * kPadding, 0));
    label->setBackgroundColor(UIColor::clearColor());
    scroll->addSubview(card);
    scroll->addSubview(label);
    // The hook reads its own constant, so it learns of the constraint once made.
    auto self = std::make_shared<std::weak_ptr<NSLayoutConstraint>>();
    std::weak_ptr<UIImageView> weakCard = card;
    std::weak_ptr<TXAttributedLabel> weakLabel = label;
    std::weak_ptr<UIScrollView> weakScroll = scroll;
    auto height = NSLayoutConstraint::make(0, [self, weakCard, weakLabel, weakScroll] {
        auto constraint = self->lock();
        auto card = weakCard.lock();
        auto label = weakLabel.lock();
        auto scroll = weakScroll.lock();
        if (!constraint || !card || !label || !scroll)
            return;
        CGFloat textHeight = std::max<CGFloat>(constraint->constant(), 0);
        CGRect frame = label->frame();
        frame.size.height = textHeight;
        label->setFrame(frame);
        CGRect paper = card->frame();
        paper.size.height = textHeight + 2 * kPadding;
        card->setFrame(paper);
        scroll->setContentSize(CGSizeMake(scroll->bounds().size.width, paper.origin.y + paper.size.height + kCardTop));
    });
    *self = height;
    if (auto screen = std::dynamic_pointer_cast<TRSettingAboutViewController>(owner)) {
        screen->backgroundImageView = card;
        screen->contentLabel = label;
        screen->contentHeightConstraint = height;
    }
    return { view };
}

// The feedback form: the card with the text view on it, the send button below.
UINibObjects feedbackPage(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto card = UIImageView::make(CGRectMake(10, kBarHeight + 12, 300, 180));
    auto text = UITextView::make(CGRectMake(22, kBarHeight + 26, 276, 152));
    text->setBackgroundColor(UIColor::clearColor());
    text->setFont(UIFont::systemFontOfSize(15));
    text->setTextColor(UIColor::colorWithRed(49 / 255.0, 49 / 255.0, 49 / 255.0, 1));
    text->setReturnKeyType(UIReturnKeyDone);
    auto submit = UIButton::buttonWithType(UIButtonTypeCustom);
    submit->setFrame(CGRectMake(10, kBarHeight + 204, 300, 40));
    submit->setTitle("提交", UIControlStateNormal);
    // Dark brown, as every title on the gold "button_tabbar_done" the screen puts behind it.
    submit->setTitleColor(UIColor::colorWithRed(108 / 255.0, 67 / 255.0, 44 / 255.0, 1), UIControlStateNormal);
    submit->titleLabel()->setFont(UIFont::boldSystemFontOfSize(16));
    view->addSubview(card);
    view->addSubview(text);
    view->addSubview(submit);
    if (auto screen = std::dynamic_pointer_cast<TRFeedbackViewController>(owner)) {
        screen->cardImageView = card;
        screen->textView = text;
        screen->submitButton = submit;
        submit->addTarget(screen, &TRFeedbackViewController::onClickSubmit, UIControlEventTouchUpInside);
    }
    return { view };
}

std::shared_ptr<UIColor> brown() { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); }

std::shared_ptr<UITableView> listUnderTheBar(const std::shared_ptr<UIView>& view)
{
    CGRect bounds = view->bounds();
    auto table = UITableView::make(CGRectMake(0, kBarHeight, bounds.size.width, bounds.size.height - kBarHeight));
    table->setAutoresizingMask(kFlexibleSize);
    table->setBackgroundColor(UIColor::clearColor());
    view->addSubview(table);
    return table;
}

UINibObjects associationScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = listUnderTheBar(view);
    if (auto screen = std::dynamic_pointer_cast<TRAssociationViewController>(owner))
        screen->tableView = table;
    return { view };
}

// A title's card: the paper body and the grid over it, 300 points wide (four tiles with their
// insets and spacing); the height constraint sizes the grid.
UINibObjects associationCard(const std::shared_ptr<Object>&)
{
    constexpr CGFloat kHeight = 110;
    auto cell = TRAssociationTableViewCell::make();
    cell->setFrame(CGRectMake(0, 0, 320, kHeight));
    cell->contentView()->setFrame(CGRectMake(0, 0, 320, kHeight));
    auto background = UIImageView::make(CGRectMake(10, 0, 300, kHeight));
    background->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    auto grid = UICollectionView::make(CGRectMake(10, 0, 300, kHeight), UICollectionViewFlowLayout::make());
    grid->setScrollEnabled(false);
    cell->contentView()->addSubview(background);
    cell->contentView()->addSubview(grid);
    std::weak_ptr<UICollectionView> weakGrid = grid;
    auto self = std::make_shared<std::weak_ptr<NSLayoutConstraint>>();
    auto height = NSLayoutConstraint::make(kHeight, [self, weakGrid] {
        auto constraint = self->lock();
        auto view = weakGrid.lock();
        if (!constraint || !view)
            return;
        CGRect frame = view->frame();
        frame.size.height = constraint->constant();
        view->setFrame(frame);
    });
    *self = height;
    cell->backgroundImageView = background;
    cell->collectionView = grid;
    cell->collectionViewHeightConstraint = height;
    return { cell };
}

// A member's tile, 70 x 100: the portrait on a small card, the name and the position below.
UINibObjects associationTile(const std::shared_ptr<Object>&)
{
    auto tile = TRAssociationCollectionViewCell::make(CGRectMake(0, 0, 70, 100));
    auto card = UIImageView::make(CGRectMake(5, 4, 60, 60));
    auto portrait = TRRIImageView::make(CGRectMake(10, 9, 50, 50));
    portrait->setCustomThumbWidth(50);
    portrait->setCustomThumbHeight(50);
    auto name = UILabel::make(CGRectMake(0, 66, 70, 17));
    name->setFont(UIFont::boldSystemFontOfSize(13));
    name->setTextColor(brown());
    auto title = UILabel::make(CGRectMake(0, 83, 70, 15));
    title->setFont(UIFont::systemFontOfSize(11));
    title->setTextColor(UIColor::colorWithRed(140 / 255.0, 128 / 255.0, 118 / 255.0, 1));
    for (auto& label : { name, title }) {
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setBackgroundColor(UIColor::clearColor());
    }
    for (auto& view : std::vector<std::shared_ptr<UIView>> { card, portrait, name, title })
        tile->contentView()->addSubview(view);
    tile->avatarBackgroundImageView = card;
    tile->avatarImageView = portrait;
    tile->userNameLabel = name;
    tile->userTitleLabel = title;
    return { tile };
}

UINibObjects historyScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = listUnderTheBar(view);
    if (auto screen = std::dynamic_pointer_cast<TRHistoryViewController>(owner))
        screen->tableView = table;
    return { view };
}

// A history row, 320 x 60: the tinted band inset 10 points each side, the two-line title on it.
UINibObjects historyRow(const std::shared_ptr<Object>&)
{
    auto cell = TRHistoryCell::make();
    cell->setFrame(CGRectMake(0, 0, 320, 60));
    cell->contentView()->setFrame(CGRectMake(0, 0, 320, 60));
    auto background = UIImageView::make(CGRectMake(10, 0, 300, 60));
    auto title = UILabel::make(CGRectMake(22, 4, 276, 52));
    title->setFont(UIFont::systemFontOfSize(14));
    title->setBackgroundColor(UIColor::clearColor());
    // Truncating would cut every paragraph to one line; the row has room for two.
    title->setLineBreakMode(NSLineBreakByWordWrapping);
    cell->contentView()->addSubview(background);
    cell->contentView()->addSubview(title);
    cell->backgroundImageView = background;
    cell->historyTitleLabel = title;
    return { cell };
}

// An entry's page: a paper card under the bar with the web view on it.
UINibObjects historyEntry(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    CGRect bounds = view->bounds();
    auto card = UIImageView::make(CGRectMake(10, kBarHeight + 10, 300, bounds.size.height - kBarHeight - 20));
    auto web = UIWebView::make(CGRectMake(18, kBarHeight + 18, 284, bounds.size.height - kBarHeight - 36));
    for (auto& part : std::vector<std::shared_ptr<UIView>> { card, web }) {
        part->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
        view->addSubview(part);
    }
    if (auto screen = std::dynamic_pointer_cast<TRHistoryDetailViewController>(owner)) {
        screen->backgroundImageView = card;
        screen->webView = web;
    }
    return { view };
}

} // namespace

void registerTRSettingPageNibs()
{
    UINib::registerNib("TRSettingAboutViewController", aboutPage);
    UINib::registerNib("TRFeedbackViewController", feedbackPage);
    UINib::registerNib("TRAssociationViewController", associationScreen);
    UINib::registerNib("TRAssociationTableViewCell", associationCard);
    UINib::registerNib("TRAssociationCollectionViewCell", associationTile);
    UINib::registerNib("TRHistoryViewController", historyScreen);
    UINib::registerNib("TRHistoryCell", historyRow);
    UINib::registerNib("TRHistoryDetailViewController", historyEntry);
}
