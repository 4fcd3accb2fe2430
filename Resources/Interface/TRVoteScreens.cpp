// The nibs of the vote screens, laid out for a 320-point screen: the list "TRVoteViewController"
// and its cards "TRVoteHasImageCell" (300 points) and "TRVoteNoImageCell" (120 points); the detail
// "TRVoteDetailViewController" (the table over a 50-point vote bar) with "TRVoteDetailCell",
// "TRVoteOptionCell" (70 points) and "TRVoteOptionResultCell"; the result screen
// "TRVoteResultViewController" with "TRVoteResultCell" (450 points).
#include "Resources/Interface/InterfaceFiles.h"
#include "Resources/Interface/TRFunctionNibParts.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextView.h"
#include "ViewController/Function/TRVoteCells.h"
#include "ViewController/Function/TRVoteDetailCells.h"
#include "ViewController/Function/TRVoteDetailViewController.h"
#include "ViewController/Function/TRVoteResultViewController.h"
#include "ViewController/Function/TRVoteViewController.h"

namespace {
using namespace TRFunctionNibParts;

// Builds what the two list cards have in common. The views go back through the reference
// parameters rather than into the cell, because the two classes name their outlets differently
// (voteTimeDescriptionLabel and voteTimeDesLabel). The title is placed from the top and the other
// parts from the bottom, so one layout serves both heights.
template <typename Cell>
void cardParts(Cell& cell, CGFloat height, std::shared_ptr<UIImageView>& background,
    std::shared_ptr<UILabel>& title, std::shared_ptr<UILabel>& time, std::shared_ptr<UIImageView>& button, std::shared_ptr<UILabel>& count)
{
    auto content = cellContent(cell, height);
    // The 5 points above and below make a gap of 10 between neighbouring cards; a 120-point row
    // gets a 110-point card.
    background = UIImageView::make(CGRectMake(10, 5, 300, height - 10));
    content->addSubview(background);
    title = label(CGRectMake(24, 14, 272, 44), 17, rgb(85, 85, 85));
    title->setNumberOfLines(2);
    content->addSubview(title);
    // Measured from the foot of the row: it starts at 78 in a 120-point row and at 258 in a
    // 300-point one, and ends 22 points above the foot in both.
    time = label(CGRectMake(24, height - 42, 170, 20), 13, rgb(136, 136, 136));
    content->addSubview(time);
    button = UIImageView::make(CGRectMake(206, height - 48, 92, 32));
    content->addSubview(button);
    // Lies over the right part of the button picture, which spans 206 to 298, and has to be added
    // after it to be seen. Both are centred 32 points above the foot of the row.
    count = label(CGRectMake(240, height - 44, 50, 24), 14, rgb(229, 136, 136));
    count->setTextAlignment(NSTextAlignmentRight);
    content->addSubview(count);
}

// Passes 0 where voteDetail passes the height of its bar, as no bar shares this screen with the
// table.
UINibObjects voteList(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view, 0);
    if (auto list = std::dynamic_pointer_cast<TRVoteViewController>(owner))
        list->setTableView(table);
    return { view };
}

// Takes the common parts of the card, then makes room for the picture between the title and the
// date.
UINibObjects hasImageCell(const std::shared_ptr<Object>&)
{
    auto cell = TRVoteHasImageCell::make();
    std::shared_ptr<UIImageView> background, button;
    std::shared_ptr<UILabel> title, time, count;
    cardParts(*cell, TRVoteHasImageCell::kHeight, background, title, time, button, count);
    // Has to follow cardParts, which sets a two-line title 44 points high. One line of 24 ends at
    // 38, clear of the picture that starts at 44.
    title->setFrame(CGRectMake(24, 14, 272, 24));
    title->setNumberOfLines(1);
    auto picture = TRRIImageView::make(CGRectMake(20, 44, 280, 190));
    // Filling the frame lets a photo of another shape reach beyond its 280 x 190 points, so
    // clipping is needed to keep it off the title and the date.
    picture->setContentMode(UIViewContentModeScaleAspectFill);
    picture->setClipsToBounds(true);
    cell->contentView()->addSubview(picture);
    cell->backgroundImageView = background;
    cell->voteTitleLabel = title;
    cell->voteTimeDescriptionLabel = time;
    cell->voteImageView = picture;
    cell->voteButtonImageView = button;
    cell->voteCountLabel = count;
    return { cell };
}

// Uses the common parts as they come: without a picture the two-line title ends at 58, well above
// the date at 78.
UINibObjects noImageCell(const std::shared_ptr<Object>&)
{
    auto cell = TRVoteNoImageCell::make();
    std::shared_ptr<UIImageView> background, button;
    std::shared_ptr<UILabel> title, time, count;
    cardParts(*cell, TRVoteNoImageCell::kHeight, background, title, time, button, count);
    cell->backgroundImageView = background;
    cell->voteTitleLabel = title;
    cell->voteTimeDesLabel = time;
    cell->voteButtonImageView = button;
    cell->voteCountLabel = count;
    return { cell };
}

// Builds the table and the vote bar below it, and ties the table's height to a constraint object.
// The constraint's change handler does the layout, so the screen can move the table's lower edge
// by changing one number.
UINibObjects voteDetail(const std::shared_ptr<Object>& owner)
{
    // It is the address that serves as the key, not the value; being static, it is the same for
    // every load and lasts as long as the program.
    static const char kBottomKey = 0;
    auto view = screenView();
    auto table = screenTable(view, TRVoteDetailViewController::kVoteBarHeight);
    CGRect bounds = view->bounds();
    // Spans 518 to 568 on a 568-point screen. The 50 here and kVoteBarHeight, which sizes the
    // table, have to be changed together.
    auto bar = UIView::make(CGRectMake(0, bounds.size.height - 50, bounds.size.width, 50));
    // The flexible top margin holds the bar at the foot of the view, and the flexible width keeps
    // it as wide as the view.
    bar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    bar->setBackgroundColor(rgb(60, 44, 34));
    view->addSubview(bar);
    auto barImage = UIImageView::make(bar->bounds());
    barImage->setImage(UIImage::imageNamed("toolbarbg"));
    bar->addSubview(barImage);
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(20, 5, 280, 40));
    button->setTitle("投票", UIControlStateNormal);
    // Dark brown, as every title on the gold "button_tabbar_done" the screen puts behind it.
    button->setTitleColor(UIColor::colorWithRed(108 / 255.0, 67 / 255.0, 44 / 255.0, 1), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(17));
    bar->addSubview(button);
    // The handler is stored in the constraint, so it must not own what it uses: a strong reference
    // to the constraint itself would be a cycle that keeps it alive for good. Hence the weak
    // pointers to all three.
    std::weak_ptr<UITableView> weakTable = table;
    std::weak_ptr<UIView> weakView = view;
    std::shared_ptr<NSLayoutConstraint> bottom;
    bottom = keptConstraint(view, &kBottomKey, TRVoteDetailViewController::kVoteBarHeight);
    std::weak_ptr<NSLayoutConstraint> weakBottom = bottom;
    bottom->setOnChange([weakTable, weakView, weakBottom] {
        auto t = weakTable.lock();
        auto v = weakView.lock();
        auto c = weakBottom.lock();
        // A change that comes after one of the three is gone has no layout left to do.
        if (!t || !v || !c)
            return;
        CGRect b = v->bounds();
        // The height is worked out from the view's present bounds, not from those at load time.
        // With 568 points a constant of 50 gives 454, and a constant of 0 gives 504, the table
        // then reaching the foot of the view.
        t->setFrame(CGRectMake(0, 64, b.size.width, b.size.height - 64 - c->constant()));
    });
    if (auto detail = std::dynamic_pointer_cast<TRVoteDetailViewController>(owner)) {
        detail->tableView = table;
        // The same button is also commitVoteButton below, so a title or state set through one
        // outlet shows through the other.
        detail->voteButton = button;
        detail->commitVoteBackgroundView = bar;
        detail->commitVoteImageView = barImage;
        detail->commitVoteButton = button;
        detail->tableViewBottomConstraint = bottom;
    }
    return { view };
}

// The 280 points are a starting height. The card stretches with the content view, while the labels
// and the picture stay where they are measured from the top.
UINibObjects detailCell(const std::shared_ptr<Object>&)
{
    static const char kDescriptionKey = 0;
    auto cell = TRVoteDetailCell::make();
    auto content = cellContent(*cell, 280);
    auto card = UIImageView::make(CGRectMake(10, 5, 300, 270));
    card->setAutoresizingMask(kFlexibleSize);
    // The 12-point edges are left unstretched, so the paper's corners keep their shape at any row
    // height. Without the picture the card stays empty and the texts still show.
    if (auto image = UIImage::imageNamed("bg_paper_card"))
        card->setImage(image->resizableImageWithCapInsets(UIEdgeInsets { 12, 12, 12, 12 }, UIImageResizingModeStretch));
    content->addSubview(card);
    auto title = label(CGRectMake(24, 14, 272, 44), 17, rgb(85, 85, 85));
    content->addSubview(title);
    auto time = label(CGRectMake(24, 60, 272, 18), 13, rgb(136, 136, 136));
    content->addSubview(time);
    // The description under the picture ends 9 points above the card's bottom edge: the row is
    // the description's height plus 260 and the card keeps 5 points below it.
    auto picture = TRRIImageView::make(CGRectMake(24, 82, 272, 140));
    picture->setContentMode(UIViewContentModeScaleAspectFill);
    picture->setClipsToBounds(true);
    // Image views ignore touches unless this is switched on, so a tap on the picture would
    // otherwise not reach it.
    picture->setUserInteractionEnabled(true);
    content->addSubview(picture);
    auto head = label(CGRectMake(24, 226, 272, 18), 14, rgb(120, 90, 72));
    head->setText("投票说明:");
    content->addSubview(head);
    // Starts at height 0, as does the height constraint below, since the height depends on the
    // text. For 40 points of text the row is 300 high, the label ends at 286 and the card at 295.
    auto description = label(CGRectMake(24, 246, 272, 0), 14, rgb(85, 85, 85));
    content->addSubview(description);
    cell->voteTitleLabel = title;
    cell->voteTimeDesLabel = time;
    cell->voteImageView = picture;
    cell->voteDescriptionLabel = description;
    cell->voteDescriptionHeadLabel = head;
    cell->descriptionLabelHeightConstraint = keptConstraint(cell, &kDescriptionKey, 0);
    return { cell };
}

UINibObjects optionCell(const std::shared_ptr<Object>&)
{
    // Two variables because two constraints are kept for one cell: their addresses differ, and
    // that tells the constraints apart.
    static const char kWidthKey = 0;
    static const char kHeightKey = 0;
    auto cell = TRVoteOptionCell::make();
    auto content = cellContent(*cell, TRVoteOptionCell::kHeight);
    // As high as the row, with no gap above or below, so that options following each other look
    // like one sheet.
    auto paper = UIView::make(CGRectMake(10, 0, 300, TRVoteOptionCell::kHeight));
    paper->setBackgroundColor(rgb(236, 232, 215));
    content->addSubview(paper);
    auto box = UIImageView::make(CGRectMake(20, 23, 24, 24));
    content->addSubview(box);
    // At the full 250 points the text reaches 302 and would run under the picture, which starts at
    // 254. Beside a picture at most 202 points are free, so the width has to be cut for such an
    // option.
    auto text = label(CGRectMake(52, 10, 250, 50), 15, rgb(85, 85, 85));
    content->addSubview(text);
    auto picture = TRRIImageView::make(CGRectMake(254, 8, 54, 54));
    picture->setContentMode(UIViewContentModeScaleAspectFill);
    picture->setClipsToBounds(true);
    content->addSubview(picture);
    auto line = UIImageView::make(CGRectMake(20, TRVoteOptionCell::kHeight - 1, 280, 1));
    content->addSubview(line);
    cell->checkBoxImageView = box;
    cell->voteOptionLabel = text;
    cell->optionImageView = picture;
    cell->lineImageView = line;
    // Both constants repeat the size in the label's frame, 250 x 50; change them together with it.
    cell->voteOptionLabelWidthConstraint = keptConstraint(cell, &kWidthKey, 250);
    cell->voteOptionLabelHeightConstraint = keptConstraint(cell, &kHeightKey, 50);
    return { cell };
}

// Builds one option's row of the result: the title with a bar and a score under it. The height of
// the title decides where the other two sit, through the handler on its height constraint.
UINibObjects resultCell(const std::shared_ptr<Object>&)
{
    static const char kScoreKey = 0;
    static const char kTitleKey = 0;
    auto cell = TRVoteOptionResultCell::make();
    auto content = cellContent(*cell, 60);
    auto paper = UIView::make(CGRectMake(10, 0, 300, 60));
    paper->setBackgroundColor(rgb(236, 232, 215));
    paper->setAutoresizingMask(kFlexibleSize);
    content->addSubview(paper);
    auto title = label(CGRectMake(20, 6, 280, 20), 15, rgb(85, 85, 85));
    content->addSubview(title);
    // The width of 0 and the top of 0 are starting values: the handler below sets the vertical
    // place and leaves the width as it finds it.
    auto bar = UIImageView::make(CGRectMake(20, 0, 0, 12));
    bar->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    content->addSubview(bar);
    auto score = label(CGRectMake(226, 0, 84, 20), 13, rgb(229, 136, 136));
    score->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    content->addSubview(score);
    // Weak for the same reason as in voteDetail: the constraint holds the handler, and the handler
    // must not hold the constraint.
    std::weak_ptr<UILabel> weakTitle = title;
    std::weak_ptr<UIImageView> weakBar = bar;
    std::weak_ptr<UILabel> weakScore = score;
    auto titleHeight = keptConstraint(cell, &kTitleKey, 20);
    std::weak_ptr<NSLayoutConstraint> weakHeight = titleHeight;
    // Bar and score sit under the title, whatever its height.
    titleHeight->setOnChange([weakTitle, weakBar, weakScore, weakHeight] {
        auto t = weakTitle.lock();
        auto b = weakBar.lock();
        auto s = weakScore.lock();
        auto c = weakHeight.lock();
        if (!t || !b || !s || !c)
            return;
        // The title starts at 6 and has 6 points of space under it. A height of 20 gives 32, a
        // height of 40 gives 52.
        CGFloat top = 6 + c->constant() + 6;
        CGRect bf = b->frame();
        // Only the vertical place and the height are set; the bar's left edge and width are
        // carried over, so a length it already has is not lost. With a top of 32 the bar spans 36
        // to 48 and the score 32 to 52, both centred on 42.
        b->setFrame(CGRectMake(bf.origin.x, top + 4, bf.size.width, 12));
        s->setFrame(CGRectMake(226, top, 84, 20));
    });
    cell->optionTitleLabel = title;
    cell->optionScoreImageView = bar;
    cell->optionScoreLabel = score;
    cell->optionScoreConstraint = keptConstraint(cell, &kScoreKey, 0);
    cell->optionTitleLabelHeightConstraint = titleHeight;
    return { cell };
}

UINibObjects resultScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view, 0);
    // Under the bar, from the top: the table is the view's only subview, so the automatic inset
    // alone starts its rows below the bar. The screen's black shows around the card and the rows.
    table->setFrame(view->bounds());
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    if (auto screen = std::dynamic_pointer_cast<TRVoteResultViewController>(owner))
        screen->tableView = table;
    return { view };
}

// The whole result on one card of fixed height. The parts are stacked from the top and nothing
// here moves when a text is longer, so a change to one frame means shifting those below it.
UINibObjects resultCard(const std::shared_ptr<Object>&)
{
    auto cell = TRVoteResultCell::make();
    cell->setBackgroundColor(UIColor::clearColor());
    // A tap leaves the card looking as it is, with no highlight behind the paper.
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto content = cellContent(*cell, 450);
    auto card = UIImageView::make(CGRectMake(10, 5, 300, 440));
    if (auto image = UIImage::imageNamed("bg_paper_card"))
        card->setImage(image->resizableImageWithCapInsets(UIEdgeInsets { 12, 12, 12, 12 }, UIImageResizingModeStretch));
    content->addSubview(card);
    auto title = label(CGRectMake(20, 10, 280, 24), 17, rgb(85, 85, 85));
    auto picture = TRRIImageView::make(CGRectMake(20, 40, 280, 160));
    // Centred with the time beside it: 208 + 8 and 206 + 10 both give 216.
    auto clock = TRRIImageView::make(CGRectMake(20, 208, 16, 16));
    auto time = label(CGRectMake(42, 206, 200, 20), 13, rgb(136, 136, 136));
    auto descriptionHead = label(CGRectMake(20, 232, 280, 20), 14, rgb(120, 90, 72));
    // A text view rather than a label, so that a description longer than 80 points can be scrolled
    // in place; with editing off, a tap brings up no keyboard.
    auto description = UITextView::make(CGRectMake(20, 254, 280, 80));
    description->setEditable(false);
    description->setBackgroundColor(UIColor::clearColor());
    auto options = label(CGRectMake(20, 340, 280, 20), 14, rgb(120, 90, 72));
    // Left empty here. It ends at 442, 3 points above the lower edge of the card.
    auto optionBox = UIView::make(CGRectMake(20, 362, 280, 80));
    for (auto& v : std::vector<std::shared_ptr<UIView>> { title, picture, clock, time, descriptionHead, description, options, optionBox })
        content->addSubview(v);
    cell->titleLabel = title;
    cell->voteImageView = picture;
    cell->timeImageView = clock;
    cell->timeLabel = time;
    // This outlet gets the heading; the description's own text belongs in the text view of the
    // next line.
    cell->descriptionLabel = descriptionHead;
    cell->descrtiptionTextView = description;
    cell->optionLabel = options;
    cell->optionContainerView = optionBox;
    return { cell };
}
}

// The builders are local to this source and are reached through these names alone. Two are easily
// mixed up: resultCell is the row of a single option, resultCard the large card of the result
// screen.
void registerTRVoteScreens()
{
    UINib::registerNib("TRVoteViewController", voteList);
    UINib::registerNib("TRVoteHasImageCell", hasImageCell);
    UINib::registerNib("TRVoteNoImageCell", noImageCell);
    UINib::registerNib("TRVoteDetailViewController", voteDetail);
    UINib::registerNib("TRVoteDetailCell", detailCell);
    UINib::registerNib("TRVoteOptionCell", optionCell);
    UINib::registerNib("TRVoteOptionResultCell", resultCell);
    UINib::registerNib("TRVoteResultViewController", resultScreen);
    UINib::registerNib("TRVoteResultCell", resultCard);
}
