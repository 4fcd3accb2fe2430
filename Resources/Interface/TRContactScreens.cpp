// The contacts tab's cells and section header, laid out for a 320-point row of 57 points.
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "ViewController/Contact/TRContactGroupViewController.h"
#include "ViewController/Contact/TRContactsViewController.h"

namespace {

// Builds the contact and group rows, the section header, the toolbar cell and the group screen in
// code, and registers each builder with UINib under a string name. The table rows share one path:
// prepare sizes the cell, the views are made and added from back to front, the outlets are filled,
// and the cell is returned as the top-level object. Only the group screen uses its owner, to pass
// it the table. registerTRContactScreens is the entry point and also runs the registration of the
// profile and sample screens.
std::shared_ptr<UIColor> brown() { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); }

std::shared_ptr<UILabel> label(CGRect frame, CGFloat size, const std::shared_ptr<UIColor>& color)
{
    auto text = UILabel::make(frame);
    text->setFont(UIFont::systemFontOfSize(size));
    text->setTextColor(color);
    text->setBackgroundColor(UIColor::clearColor());
    return text;
}

// Sizes the content view explicitly as well, since the subviews are placed in its coordinates.
void prepare(UITableViewCell& cell)
{
    cell.setFrame(CGRectMake(0, 0, 320, 57));
    cell.contentView()->setFrame(CGRectMake(0, 0, 320, 57));
    cell.setBackgroundColor(UIColor::clearColor());
}

// Everything but the check box sits inside one info view, so the row can slide sideways as a unit
// while the box stays put.
UINibObjects contactCell(const std::shared_ptr<Object>&)
{
    auto cell = TRContactsTableViewCell::make();
    prepare(*cell);
    auto content = cell->contentView();
    // The box spans 14 to 34 and so lies under the card, which starts at 12. The info view has to
    // move right before the box can be seen clear of it.
    auto check = UIImageView::make(CGRectMake(14, 19, 20, 20));
    check->setImage(UIImage::imageNamed("button_checkbox"));
    check->setHidden(true);
    auto info = UIView::make(CGRectMake(0, 0, 300, 57));
    // The leading inset moves the row's content right of the check box.
    std::weak_ptr<UIView> weakInfo = info;
    // The callback needs the constraint that make has yet to return, so it captures a shared slot
    // that is filled just afterwards. The slot and the view are held weakly: a strong pointer in
    // the slot would let the constraint own itself through its callback and never be freed. Until
    // the slot is filled, the callback does nothing.
    auto holder = std::make_shared<std::weak_ptr<NSLayoutConstraint>>();
    // A constant of 10 is the resting position, matching the info view's initial x of 0. Setting
    // 40 gives x = 30, which puts the card at 42, clear of the check box that ends at 34.
    cell->leadingConstraint = NSLayoutConstraint::make(10, [weakInfo, holder] {
        auto moved = weakInfo.lock();
        auto constraint = holder->lock();
        if (moved && constraint)
            moved->setFrame(CGRectMake(constraint->constant() - 10, 0, 300, 57));
    });
    *holder = cell->leadingConstraint;
    // The portrait is inset 3 points on each side of the card: 12 + 3 = 15, 6 + 3 = 9 and 45 - 6 =
    // 39. Change the two frames together.
    auto card = UIImageView::make(CGRectMake(12, 6, 45, 45));
    auto portrait = TRRIImageView::make(CGRectMake(15, 9, 39, 39));
    auto name = label(CGRectMake(68, 2, 150, 30), 16, brown());
    auto gender = UIImageView::make(CGRectMake(222, 12, 12, 12));
    // Unlike the check box this starts visible, so code that fills the row must hide it where it
    // doesn't apply.
    auto favourite = UIImageView::make(CGRectMake(240, 11, 14, 14));
    favourite->setImage(UIImage::imageNamed("icon_favourite"));
    auto title = label(CGRectMake(68, 31, 200, 18), 12, UIColor::grayColor());
    // Takes the last point of the 57-point row and ends at 300, the info view's right edge.
    auto rule = UIView::make(CGRectMake(12, 56, 288, 1));
    rule->setBackgroundColor(UIColor::colorWithRed(0.85, 0.8, 0.72, 1));
    // The element type is spelled out because the pointers are of different classes and a bare
    // braced list would not compile. The order is the drawing order: with the portrait before the
    // card, the card's image would cover it.
    for (auto& view : std::vector<std::shared_ptr<UIView>> { card, portrait, name, gender, favourite, title, rule })
        info->addSubview(view);
    content->addSubview(check);
    content->addSubview(info);
    cell->infoView = info;
    cell->checkImageView = check;
    cell->nameLabel = name;
    cell->titleLabel = title;
    cell->portraitCardImageView = card;
    cell->portraitImageView = portrait;
    cell->genderImageView = gender;
    cell->favouriteImageView = favourite;
    return { cell };
}

// Uses the contact row's card and portrait frames but adds the views straight to the content view,
// as this row has nothing to slide.
UINibObjects groupCell(const std::shared_ptr<Object>&)
{
    auto cell = TRContactGroupCell::make();
    prepare(*cell);
    auto content = cell->contentView();
    auto card = UIImageView::make(CGRectMake(12, 6, 45, 45));
    auto portrait = UIImageView::make(CGRectMake(15, 9, 39, 39));
    auto text = label(CGRectMake(68, 13, 200, 30), 16, brown());
    auto rule = UIView::make(CGRectMake(12, 56, 288, 1));
    rule->setBackgroundColor(UIColor::colorWithRed(0.85, 0.8, 0.72, 1));
    for (auto& view : std::vector<std::shared_ptr<UIView>> { card, portrait, text, rule })
        content->addSubview(view);
    cell->portraitCardImageView = card;
    cell->portraitImageView = portrait;
    cell->label = text;
    return { cell };
}

// No frame is set here. The label ends at y = 20, so a lower header would not hold it, and its x
// of 12 lines up with the cards in the rows.
UINibObjects sectionHeader(const std::shared_ptr<Object>&)
{
    auto header = TRContactSectionHeaderView::make();
    header->setBackgroundColor(UIColor::colorWithRed(0.93, 0.89, 0.82, 0.9));
    auto text = label(CGRectMake(12, 2, 200, 18), 12, brown());
    header->addSubview(text);
    header->label = text;
    return { header };
}

// Skips prepare, whose 320 by 57 size is for table rows. The portrait again sits 3 points inside
// its card: 3 + 32 + 3 = 38.
UINibObjects toolbarCell(const std::shared_ptr<Object>&)
{
    auto cell = TRContactsToolbarCell::make();
    auto card = UIImageView::make(CGRectMake(0, 0, 38, 38));
    auto portrait = RIImageView::make(CGRectMake(3, 3, 32, 32));
    cell->contentView()->addSubview(card);
    cell->contentView()->addSubview(portrait);
    cell->portraitCardImageView = card;
    cell->portraitImageView = portrait;
    return { cell };
}

UINibObjects groupScreen(const std::shared_ptr<Object>& owner)
{
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->setBackgroundColor(UIColor::blackColor());
    CGRect bounds = view->bounds();
    // The top 64 points stay free and come off the height, so the table ends at the bottom edge:
    // 416 points on a 480-point screen. The mask on the next line stretches the table with the
    // root view and keeps that top gap.
    auto table = UITableView::make(CGRectMake(0, 64, bounds.size.width, bounds.size.height - 64));
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->addSubview(table);
    // With a null owner or one of another class, the table is still in the returned view but no
    // outlet points to it.
    if (auto screen = std::dynamic_pointer_cast<TRContactGroupViewController>(owner))
        screen->tableView = table;
    return { view };
}

// Repeats groupCell's layout for a different cell class, with a label 20 points wider that ends at
// 288. The two are separate, so a layout change in one has to be made in the other too.
UINibObjects groupTableCell(const std::shared_ptr<Object>&)
{
    auto cell = TRContactGroupTableViewCell::make();
    prepare(*cell);
    auto content = cell->contentView();
    auto card = UIImageView::make(CGRectMake(12, 6, 45, 45));
    auto portrait = UIImageView::make(CGRectMake(15, 9, 39, 39));
    auto text = label(CGRectMake(68, 13, 220, 30), 16, brown());
    auto rule = UIView::make(CGRectMake(12, 56, 288, 1));
    rule->setBackgroundColor(UIColor::colorWithRed(0.85, 0.8, 0.72, 1));
    for (auto& view : std::vector<std::shared_ptr<UIView>> { card, portrait, text, rule })
        content->addSubview(view);
    cell->portraitCardImageView = card;
    cell->portraitImageView = portrait;
    cell->label = text;
    return { cell };
}

} // namespace

// These must stay outside the unnamed namespace: declared inside it, they would name different
// functions local to this file, and the link would fail.
void registerTRContactProfileScreens();
void registerTRContactSampleScreens();

// The strings are the lookup keys and need not match the class: contactCell makes a
// TRContactsTableViewCell but is registered as TRContactCell. Renaming a class therefore doesn't
// call for a new key, while changing a key breaks whoever loads by it.
void registerTRContactScreens()
{
    registerTRContactProfileScreens();
    registerTRContactSampleScreens();
    UINib::registerNib("TRContactCell", contactCell);
    UINib::registerNib("TRContactGroupCell", groupCell);
    UINib::registerNib("TRContactSectionHeaderView", sectionHeader);
    UINib::registerNib("TRContactsToolbarCell", toolbarCell);
    UINib::registerNib("TRContactGroupViewController", groupScreen);
    UINib::registerNib("TRContactGroupTableViewCell", groupTableCell);
}
