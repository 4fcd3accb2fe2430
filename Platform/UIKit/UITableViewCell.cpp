/*
 * Builds table cells, lays out their parts and draws the selection fill and separator. Labels and
 * the image view are created the first time they are asked for and go into the content view, while
 * accessory and background views are added to the cell itself. Setters store state and request
 * layout, and layoutSubviews then works out the frames from the style and whichever parts exist.
 * Selected and highlighted states share one look, shown either by the selected background view or
 * by a grey fill in drawRect.
 */
#include "Platform/UIKit/UITableViewCell.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

std::shared_ptr<UITableViewCell> UITableViewCell::make(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<UITableViewCell>(new UITableViewCell());
    cell->initWithStyle(style, reuseIdentifier);
    return cell;
}

void UITableViewCell::initWithStyle(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    initWithFrame(CGRectMake(0, 0, 320, 44));
    _style = style;
    _reuseIdentifier = reuseIdentifier;
    // Goes to the base setter on purpose: the cell's own setter would mark the colour as chosen by
    // the client, and setTableBackgroundColor would then have no effect.
    UIView::setBackgroundColor(UIColor::whiteColor());
    _contentView = UIView::make(bounds());
    _contentView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(_contentView);
}

void UITableViewCell::setBackgroundColor(std::shared_ptr<UIColor> color)
{
    _hasOwnBackgroundColor = true;
    UIView::setBackgroundColor(std::move(color));
}

void UITableViewCell::setTableBackgroundColor(std::shared_ptr<UIColor> color)
{
    if (!_hasOwnBackgroundColor)
        UIView::setBackgroundColor(std::move(color));
}

// Asking for the label creates it, so code that merely wants to know whether one exists should
// test _textLabel, as layout does.
std::shared_ptr<UILabel> UITableViewCell::textLabel()
{
    if (!_textLabel) {
        _textLabel = UILabel::make();
        _textLabel->setFont(UIFont::systemFontOfSize(_style == UITableViewCellStyleSubtitle ? 16 : 17));
        _contentView->addSubview(_textLabel);
        setNeedsLayout();
    }
    return _textLabel;
}

std::shared_ptr<UILabel> UITableViewCell::detailTextLabel()
{
    // The default style has no detail label, so callers must be ready for null.
    if (_style == UITableViewCellStyleDefault)
        return nullptr;
    if (!_detailTextLabel) {
        _detailTextLabel = UILabel::make();
        _detailTextLabel->setFont(UIFont::systemFontOfSize(_style == UITableViewCellStyleSubtitle ? 12 : 17));
        _detailTextLabel->setTextColor(_style == UITableViewCellStyleValue1 ? UIColor::colorWithWhite(0.56, 1) : UIColor::blackColor());
        _contentView->addSubview(_detailTextLabel);
        setNeedsLayout();
    }
    return _detailTextLabel;
}

std::shared_ptr<UIImageView> UITableViewCell::imageView()
{
    if (!_imageView) {
        _imageView = UIImageView::make();
        _contentView->addSubview(_imageView);
        setNeedsLayout();
    }
    return _imageView;
}

void UITableViewCell::setAccessoryView(std::shared_ptr<UIView> view)
{
    if (_accessoryView)
        _accessoryView->removeFromSuperview();
    _accessoryView = std::move(view);
    if (_accessoryView)
        addSubview(_accessoryView);
    setNeedsLayout();
}

void UITableViewCell::setBackgroundView(std::shared_ptr<UIView> view)
{
    // The old view must leave the hierarchy before the pointer is replaced, or it would stay on
    // screen with nothing here referring to it. Passing null just removes it.
    if (_backgroundView)
        _backgroundView->removeFromSuperview();
    _backgroundView = std::move(view);
    if (_backgroundView)
        insertSubviewAtIndex(_backgroundView, 0);
    setNeedsLayout();
}

// The second argument is ignored, so the look changes at once whether or not animation was asked
// for.
void UITableViewCell::setSelected(bool selected, bool)
{
    _selected = selected;
    updateSelectionLook();
}

void UITableViewCell::setHighlighted(bool highlighted, bool)
{
    _highlighted = highlighted;
    updateSelectionLook();
}

void UITableViewCell::updateSelectionLook()
{
    // With selection style None the flags are still stored; just the look stays off.
    bool on = (_selected || _highlighted) && _selectionStyle != UITableViewCellSelectionStyleNone;
    if (_textLabel)
        _textLabel->setHighlighted(on);
    if (_detailTextLabel)
        _detailTextLabel->setHighlighted(on);
    if (_selectedBackgroundView) {
        // Index 1 puts it above the background view at 0 and still beneath the content. The
        // superview test avoids inserting it twice when a highlighted row becomes selected.
        if (on && !_selectedBackgroundView->superview())
            insertSubviewAtIndex(_selectedBackgroundView, _backgroundView ? 1 : 0);
        else if (!on)
            _selectedBackgroundView->removeFromSuperview();
    }
    setNeedsDisplay();
    setNeedsLayout();
}

void UITableViewCell::layoutSubviews()
{
    CGRect b = bounds();
    if (_backgroundView)
        _backgroundView->setFrame(b);
    if (_selectedBackgroundView)
        _selectedBackgroundView->setFrame(b);
    // The accessory sits at the right; the content view takes the rest.
    std::shared_ptr<UIView> accessory = _accessoryView;
    if (!accessory && _accessoryType != UITableViewCellAccessoryNone) {
        if (!_builtInAccessory) {
            auto label = UILabel::make(CGRectMake(0, 0, 12, 20));
            label->setTextColor(UIColor::colorWithWhite(0.78, 1));
            _builtInAccessory = label;
            addSubview(_builtInAccessory);
        }
        std::static_pointer_cast<UILabel>(_builtInAccessory)->setText(_accessoryType == UITableViewCellAccessoryCheckmark ? "✓" : "›");
        accessory = _builtInAccessory;
    }
    // Also hides the built-in label when the type is None, since accessory is then null and
    // differs from it.
    if (_builtInAccessory)
        _builtInAccessory->setHidden(accessory != _builtInAccessory);
    CGFloat contentWidth = b.size.width;
    if (accessory) {
        CGSize s = accessory->frame().size;
        accessory->setFrame(CGRectMake(b.size.width - 15 - s.width, (b.size.height - s.height) / 2, s.width, s.height));
        // In a 320 point wide cell, a 12 point accessory starts at 293 and the content view gets
        // 288, leaving a 5 point gap.
        contentWidth = b.size.width - 15 - s.width - 5;
    }
    // Leaves the bottom half point free so the content view does not cover the separator: a 44
    // point cell gets 43.5 of content.
    _contentView->setFrame(CGRectMake(0, 0, contentWidth, b.size.height - (_separatorShown ? 0.5 : 0)));
    CGRect content = _contentView->bounds();
    CGFloat x = 15;
    if (_imageView && _imageView->image()) {
        CGSize s = _imageView->image()->size();
        _imageView->setFrame(CGRectMake(x, (content.size.height - s.height) / 2, s.width, s.height));
        x += s.width + 15;
    }
    CGFloat right = content.size.width - 15;
    // Centres both lines as one block: line heights of 20 and 14 in 43.5 points start at 4.75.
    // With just one label, the code falls through to the full-height layout below.
    if (_style == UITableViewCellStyleSubtitle && _textLabel && _detailTextLabel) {
        CGFloat h1 = _textLabel->font()->lineHeight(), h2 = _detailTextLabel->font()->lineHeight();
        CGFloat top = (content.size.height - h1 - h2) / 2;
        _textLabel->setFrame(CGRectMake(x, top, right - x, h1));
        _detailTextLabel->setFrame(CGRectMake(x, top + h1, right - x, h2));
        return;
    }
    if (_style == UITableViewCellStyleValue1 && _detailTextLabel) {
        CGSize s = _detailTextLabel->sizeThatFits(CGSizeZero);
        // The value gets at most half the room. With x at 15 and right at 305 the cap is 145, and
        // a value that wide leaves the text label ending at 152.
        s.width = std::min(s.width, (right - x) / 2);
        _detailTextLabel->setFrame(CGRectMake(right - s.width, 0, s.width, content.size.height));
        right -= s.width + 8;
    }
    if (_textLabel)
        _textLabel->setFrame(CGRectMake(x, 0, std::max<CGFloat>(0, right - x), content.size.height));
}

void UITableViewCell::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    // A selected background view already shows the state, so the grey fill is used just when there
    // is none.
    if ((_selected || _highlighted) && _selectionStyle != UITableViewCellSelectionStyleNone && !_selectedBackgroundView) {
        context->setFillColorWithColor(CGColor::gray(0.85, 1));
        context->fillRect(bounds());
    }
    if (_separatorShown) {
        CGRect b = bounds();
        context->setFillColorWithColor(CGColor::gray(0.78, 1));
        context->fillRect(CGRectMake(_separatorInset.left, b.size.height - 0.5, b.size.width - _separatorInset.left - _separatorInset.right, 0.5));
    }
}
