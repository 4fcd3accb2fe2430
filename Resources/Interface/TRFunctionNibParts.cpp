/*
 * Makes the views, tables, labels and constraints that the nib builders assemble into screens and
 * rows. screenView supplies a root sized to the main screen, and screenTable measures that root's
 * bounds before adding its table to it, so the root needs its size first. Results go back as
 * shared pointers, and nothing is remembered here between calls.
 */
#include "Resources/Interface/TRFunctionNibParts.h"

#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIScreen.h"

namespace TRFunctionNibParts {

std::shared_ptr<UIColor> rgb(int r, int g, int b)
{
    // The divisor is 255.0 to keep the fraction: 136 becomes about 0.533, where integer division
    // would give 0.
    return UIColor::colorWithRed(r / 255.0, g / 255.0, b / 255.0, 1);
}

std::shared_ptr<UILabel> label(CGRect frame, double size, std::shared_ptr<UIColor> color)
{
    auto label = UILabel::make(frame);
    label->setBackgroundColor(UIColor::clearColor());
    label->setFont(UIFont::systemFontOfSize(size));
    label->setTextColor(std::move(color));
    return label;
}

std::shared_ptr<UITextView> readOnlyTextView(CGRect frame, std::shared_ptr<UIFont> font)
{
    auto text = UITextView::make(frame);
    text->setEditable(false);
    text->setScrollEnabled(false);
    text->setBackgroundColor(UIColor::clearColor());
    text->setFont(std::move(font));
    return text;
}

std::shared_ptr<UIView> screenView()
{
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    view->setAutoresizingMask(kFlexibleSize);
    view->setBackgroundColor(UIColor::blackColor());
    return view;
}

std::shared_ptr<UITableView> screenTable(const std::shared_ptr<UIView>& view, CGFloat bottom)
{
    CGRect bounds = view->bounds();
    // The 64 is both the top offset and a cut from the height, so the table ends at the foot: in a
    // view 568 high with bottom 0 it runs from 64 to 568.
    auto table = UITableView::make(CGRectMake(0, 64, bounds.size.width, bounds.size.height - 64 - bottom));
    table->setAutoresizingMask(kFlexibleSize);
    view->addSubview(table);
    return table;
}

std::shared_ptr<UIView> cellContent(UITableViewCell& cell, CGFloat height)
{
    CGRect frame = CGRectMake(0, 0, 320, height);
    cell.setFrame(frame);
    auto content = cell.contentView();
    content->setFrame(frame);
    return content;
}

std::shared_ptr<NSLayoutConstraint> keptConstraint(const std::shared_ptr<UIView>& holder, const void* key, double constant)
{
    auto constraint = NSLayoutConstraint::make(constant);
    // The key is an address, so two constraints on one holder need two distinct keys.
    holder->setAssociatedObject(key, constraint);
    return constraint;
}

}
