/*
 * Picks a button's title, colours and images for its current control state and lays the image and
 * title out side by side. The setters store a value per state and call updateContent, which
 * resolves the tables through lookup and hands the results to the label and image view; a state
 * change takes the same path. The background image has no subview, so drawRect looks it up and
 * paints it across the bounds. Layout and sizeThatFits both measure the title with titleBoxSize,
 * which keeps the fitted size and the laid out frames in agreement.
 */
#include "Platform/UIKit/UIButton.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

#include <cmath>

std::shared_ptr<UIButton> UIButton::make(CGRect frame)
{
    auto button = std::shared_ptr<UIButton>(new UIButton());
    button->initWithFrame(frame);
    return button;
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type)
{
    // The type is stored before initWithFrame, because set-up ends in updateContent and the
    // default title colour depends on the type.
    auto button = std::shared_ptr<UIButton>(new UIButton());
    button->_buttonType = type;
    button->initWithFrame(CGRectZero);
    return button;
}

void UIButton::initWithFrame(CGRect frame)
{
    UIControl::initWithFrame(frame);
    // Without a background image drawRect paints nothing, so what lies behind the button has to
    // show through.
    setOpaque(false);
    _imageView = UIImageView::make();
    _titleLabel = UILabel::make();
    _titleLabel->setFont(UIFont::systemFontOfSize(_buttonType == UIButtonTypeCustom ? 15 : 15));
    _titleLabel->setTextAlignment(NSTextAlignmentCenter);
    _titleLabel->setLineBreakMode(NSLineBreakByTruncatingMiddle);
    // The image view goes in first, so the title lies on top where edge insets make the two
    // overlap.
    addSubview(_imageView);
    addSubview(_titleLabel);
    updateContent();
}

// Tries the exact combination of state bits first. With entries for normal and selected only,
// highlighted plus selected gives the selected entry, while highlighted alone gives the normal
// one. An entry that exists wins even when it holds a null pointer or an empty string, so storing
// null for a state stops the fallback for that state.
template <typename V>
V UIButton::lookup(const std::map<unsigned, V>& table, unsigned state)
{
    if (auto it = table.find(state); it != table.end())
        return it->second;
    // Highlighted while selected falls back to selected, then to normal.
    if (state & UIControlStateSelected)
        if (auto it = table.find(UIControlStateSelected); it != table.end())
            return it->second;
    if (auto it = table.find(UIControlStateNormal); it != table.end())
        return it->second;
    // With no matching entry the result is an empty string or a null pointer, so callers test for
    // it.
    return V {};
}

// The refresh runs whichever state was set, since a new normal title also shows in the states that
// fall back to it.
void UIButton::setTitle(const std::string& title, unsigned state)
{
    _titles[state] = title;
    updateContent();
}

void UIButton::setTitleColor(std::shared_ptr<UIColor> color, unsigned state)
{
    _titleColors[state] = std::move(color);
    updateContent();
}

void UIButton::setTitleShadowColor(std::shared_ptr<UIColor> color, unsigned state)
{
    _shadowColors[state] = std::move(color);
    updateContent();
}

void UIButton::setImage(std::shared_ptr<UIImage> image, unsigned state)
{
    _images[state] = std::move(image);
    updateContent();
}

// The image itself is not passed on by updateContent; its setNeedsDisplay call is what brings
// drawRect back to paint the new one.
void UIButton::setBackgroundImage(std::shared_ptr<UIImage> image, unsigned state)
{
    _backgroundImages[state] = std::move(image);
    updateContent();
}

std::string UIButton::titleForState(unsigned state) const { return lookup(_titles, state); }

// A stored colour wins, and a null one counts as not stored. Among the defaults, disabled is
// tested before highlighted, so a state with both bits gets the grey and not the faded tint.
std::shared_ptr<UIColor> UIButton::titleColorForState(unsigned state) const
{
    if (auto color = lookup(_titleColors, state))
        return color;
    if (_buttonType == UIButtonTypeCustom)
        return UIColor::whiteColor();
    if (state & UIControlStateDisabled)
        return UIColor::colorWithWhite(0.56, 1);
    auto tint = tintColor();
    return state & UIControlStateHighlighted ? tint->colorWithAlphaComponent(0.2) : tint;
}

std::shared_ptr<UIColor> UIButton::titleShadowColorForState(unsigned state) const { return lookup(_shadowColors, state); }
std::shared_ptr<UIImage> UIButton::imageForState(unsigned state) const { return lookup(_images, state); }
std::shared_ptr<UIImage> UIButton::backgroundImageForState(unsigned state) const { return lookup(_backgroundImages, state); }

std::shared_ptr<UILabel> UIButton::titleLabel() { return _titleLabel; }
std::shared_ptr<UIImageView> UIButton::imageView() { return _imageView; }

void UIButton::stateDidChange()
{
    updateContent();
    UIControl::stateDidChange();
}

void UIButton::updateContent()
{
    // There is no label until initWithFrame has made one, and a call before that has nothing to
    // update.
    if (!_titleLabel)
        return;
    unsigned s = state();
    _titleLabel->setText(titleForState(s));
    _titleLabel->setTextColor(titleColorForState(s));
    _titleLabel->setShadowColor(titleShadowColorForState(s));
    _imageView->setImage(imageForState(s));
    // A new title or image can change the sizes used in layout, and the background is only
    // repainted by a redraw.
    setNeedsLayout();
    setNeedsDisplay();
}

// Treats image and title as one block with the image on the left. In a content box 100 wide
// starting at 0, a 20 wide image and a 50 wide title box total 70, so centring puts the image at
// 15 and the title at 35.
void UIButton::layoutSubviews()
{
    CGRect content = UIEdgeInsetsInsetRect(bounds(), _contentEdgeInsets);
    auto image = _imageView->image();
    CGSize imageSize = image ? image->size() : CGSizeZero;
    // The title's box holds its text and its insets, so that a fitted button shows the whole title.
    CGSize titleSize = titleBoxSize();
    // The image keeps its width and the title gives way: 100 of content and a 30 wide image leave
    // the title at most 70. An image wider than the content leaves 0, not a negative width.
    titleSize.width = std::min(titleSize.width, std::max<CGFloat>(0, content.size.width - imageSize.width));
    CGFloat total = imageSize.width + titleSize.width;
    CGFloat x = content.origin.x + (content.size.width - total) / 2;
    switch (contentHorizontalAlignment()) {
    case UIControlContentHorizontalAlignmentLeft:
    case UIControlContentHorizontalAlignmentFill:
        x = content.origin.x;
        break;
    case UIControlContentHorizontalAlignmentRight:
        x = CGRectGetMaxX(content) - total;
        break;
    default:
        break;
    }
    // Image and title are placed separately because their heights differ. Rounding keeps the
    // centred offset whole: a 21 high box in 44 of content starts 12 down, not 11.5.
    auto verticalPosition = [&](CGFloat height) {
        switch (contentVerticalAlignment()) {
        case UIControlContentVerticalAlignmentTop:
            return content.origin.y;
        case UIControlContentVerticalAlignmentBottom:
            return CGRectGetMaxY(content) - height;
        default:
            return content.origin.y + std::round((content.size.height - height) / 2);
        }
    };
    CGRect imageFrame = CGRectMake(x, verticalPosition(imageSize.height), imageSize.width, imageSize.height);
    CGRect titleFrame = CGRectMake(x + imageSize.width, verticalPosition(titleSize.height), titleSize.width, titleSize.height);
    // Insets are applied to the finished frames. The title's were added by titleBoxSize, so taking
    // them off here gives the text back its measured size; the image's were not, so they shift or
    // shrink the image alone.
    _imageView->setFrame(UIEdgeInsetsInsetRect(imageFrame, _imageEdgeInsets));
    _titleLabel->setFrame(UIEdgeInsetsInsetRect(titleFrame, _titleEdgeInsets));
    _imageView->setHidden(!image);
    _titleLabel->setHidden(_titleLabel->text().empty());
}

// An empty title takes no room at all, not even that of its insets, so a button with just an image
// fits the image.
CGSize UIButton::titleBoxSize() const
{
    if (!_titleLabel || _titleLabel->text().empty())
        return CGSizeZero;
    CGSize text = _titleLabel->sizeThatFits(CGSizeZero);
    return { text.width + _titleEdgeInsets.left + _titleEdgeInsets.right, text.height + _titleEdgeInsets.top + _titleEdgeInsets.bottom };
}

// Widths add up while heights take the larger, and the offered size is ignored. A 20 by 20 image,
// a 50 by 18 title box and content insets of 10 at the sides and 5 above and below give 90 by 30.
CGSize UIButton::sizeThatFits(CGSize) const
{
    auto image = imageForState(state());
    auto background = backgroundImageForState(state());
    CGSize imageSize = image ? image->size() : CGSizeZero;
    CGSize titleSize = titleBoxSize();
    CGSize size { imageSize.width + titleSize.width + _contentEdgeInsets.left + _contentEdgeInsets.right,
        std::max(imageSize.height, titleSize.height) + _contentEdgeInsets.top + _contentEdgeInsets.bottom };
    // The background stretches to the bounds, so it sets a minimum size and adds nothing to the
    // content.
    if (background) {
        size.width = std::max(size.width, background->size().width);
        size.height = std::max(size.height, background->size().height);
    }
    if (_buttonType != UIButtonTypeCustom)
        size.height = std::max<CGFloat>(size.height, 30);
    return size;
}

void UIButton::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    auto background = backgroundImageForState(state());
    if (!background || !context)
        return;
    background->drawInRect(*context, bounds());
    // A custom button without a highlighted background darkens the normal one while pressed.
    if (isHighlighted() && _adjustsImageWhenHighlighted && !_backgroundImages.count(UIControlStateHighlighted)) {
        // Saving and restoring the state keeps the translucent fill colour from affecting later
        // drawing in the same context.
        context->saveGState();
        context->setFillColorWithColor(CGColor::gray(0, 0.3));
        context->fillRect(bounds());
        context->restoreGState();
    }
}
