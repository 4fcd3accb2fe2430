// UIButton: a control showing a title, an image and a background image chosen by state (falling
// back to the normal state's), laid out inside the content and title/image edge insets.
#pragma once

#include "Platform/UIKit/UIControl.h"

#include <map>

class UIColor;
class UIImage;
class UILabel;
class UIImageView;

// RoundedRect and System are both 1, so no comparison can tell them apart. The button's default
// colour and minimum height only distinguish Custom from the rest.
enum UIButtonType { UIButtonTypeCustom = 0, UIButtonTypeSystem = 1, UIButtonTypeRoundedRect = 1, UIButtonTypeDetailDisclosure = 2,
    UIButtonTypeInfoLight = 3, UIButtonTypeContactAdd = 5 };

// Keeps the content for each state in tables and shows the current choice through two subviews.
// The constructor is protected because a bare object has no label or image view yet; the factories
// run initWithFrame to add them.
class UIButton : public UIControl {
public:
    static std::shared_ptr<UIButton> make(CGRect frame = CGRectZero);
    static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

    UIButtonType buttonType() const { return _buttonType; }

    void setTitle(const std::string& title, unsigned state);
    void setTitleColor(std::shared_ptr<UIColor> color, unsigned state);
    void setTitleShadowColor(std::shared_ptr<UIColor> color, unsigned state);
    void setImage(std::shared_ptr<UIImage> image, unsigned state);
    void setBackgroundImage(std::shared_ptr<UIImage> image, unsigned state);
    std::string titleForState(unsigned state) const;
    std::shared_ptr<UIColor> titleColorForState(unsigned state) const;
    std::shared_ptr<UIColor> titleShadowColorForState(unsigned state) const;
    std::shared_ptr<UIImage> imageForState(unsigned state) const;
    std::shared_ptr<UIImage> backgroundImageForState(unsigned state) const;
    // The current values go through the same fallback as the display, so a highlighted button with
    // only a normal title reports the normal one.
    std::string currentTitle() const { return titleForState(state()); }
    std::shared_ptr<UIColor> currentTitleColor() const { return titleColorForState(state()); }
    std::shared_ptr<UIImage> currentImage() const { return imageForState(state()); }
    std::shared_ptr<UIImage> currentBackgroundImage() const { return backgroundImageForState(state()); }

    std::shared_ptr<UILabel> titleLabel();
    std::shared_ptr<UIImageView> imageView();
    UIEdgeInsets contentEdgeInsets() const { return _contentEdgeInsets; }
    // Changing insets asks for a new layout but leaves the button's own frame alone; a caller that
    // wants a fitted button must size it again.
    void setContentEdgeInsets(UIEdgeInsets insets) { _contentEdgeInsets = insets; setNeedsLayout(); }
    UIEdgeInsets titleEdgeInsets() const { return _titleEdgeInsets; }
    void setTitleEdgeInsets(UIEdgeInsets insets) { _titleEdgeInsets = insets; setNeedsLayout(); }
    UIEdgeInsets imageEdgeInsets() const { return _imageEdgeInsets; }
    void setImageEdgeInsets(UIEdgeInsets insets) { _imageEdgeInsets = insets; setNeedsLayout(); }
    bool adjustsImageWhenHighlighted() const { return _adjustsImageWhenHighlighted; }
    void setAdjustsImageWhenHighlighted(bool adjusts) { _adjustsImageWhenHighlighted = adjusts; }
    bool showsTouchWhenHighlighted() const { return _showsTouchWhenHighlighted; }
    void setShowsTouchWhenHighlighted(bool shows) { _showsTouchWhenHighlighted = shows; }

    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) const override;
    // The zero size is a placeholder, as sizeThatFits ignores its argument.
    CGSize intrinsicContentSize() const override { return sizeThatFits(CGSizeZero); }
    void drawRect(CGRect rect) override;
    // Non-custom buttons without a stored title colour take theirs from the tint, so the label has
    // to be coloured again.
    void tintColorDidChange() override { updateContent(); }

protected:
    UIButton() = default;
    void initWithFrame(CGRect frame) override;
    void stateDidChange() override;

private:
    // The body can stay in the .cpp because this is private and its callers are all there.
    template <typename V>
    static V lookup(const std::map<unsigned, V>& table, unsigned state);
    void updateContent();
    CGSize titleBoxSize() const; // the title's text with its insets

    // Has no setter: buttonWithType writes it before set-up, and it stays fixed from then on.
    UIButtonType _buttonType { UIButtonTypeCustom };
    // In this and the other tables the key is a combination of state bits. Fallbacks are worked
    // out on reading and not copied in, so a missing key means that nothing was set for that
    // state.
    std::map<unsigned, std::string> _titles;
    std::map<unsigned, std::shared_ptr<UIColor>> _titleColors;
    std::map<unsigned, std::shared_ptr<UIColor>> _shadowColors;
    std::map<unsigned, std::shared_ptr<UIImage>> _images;
    std::map<unsigned, std::shared_ptr<UIImage>> _backgroundImages;
    // Null until initWithFrame; updateContent and titleBoxSize check for that.
    std::shared_ptr<UILabel> _titleLabel;
    std::shared_ptr<UIImageView> _imageView;
    // Content insets shrink the area for image and title and add to the fitted size.
    UIEdgeInsets _contentEdgeInsets;
    UIEdgeInsets _titleEdgeInsets;
    // Unlike the other two, these do not count towards the fitted size.
    UIEdgeInsets _imageEdgeInsets;
    // Has an effect only while a background is drawn and no highlighted one has been set.
    bool _adjustsImageWhenHighlighted { true };
    bool _showsTouchWhenHighlighted { false };
};
