// UIColor: the UI kit's colour object. Made by the class factories; immutable, so it may be
// shared between threads. isEqual compares colour space and components (grey white is not
// RGB white); identity comparison is pointer comparison of the shared_ptr.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGColor.h"

#include <memory>

class UIImage;

class UIColor final : public Object {
public:
    static std::shared_ptr<UIColor> colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    static std::shared_ptr<UIColor> colorWithWhite(CGFloat white, CGFloat alpha);
    static std::shared_ptr<UIColor> colorWithHue(CGFloat hue, CGFloat saturation, CGFloat brightness, CGFloat alpha);
    static std::shared_ptr<UIColor> colorWithCGColor(const ::CGColor& color);
    // Fills by repeating the image from the origin of user space.
    static std::shared_ptr<UIColor> colorWithPatternImage(const std::shared_ptr<UIImage>& image);

    // The named colours, with the platform's spaces: black, white, gray, lightGray, darkGray
    // and clear are grey colours; the others are RGB.
    static std::shared_ptr<UIColor> blackColor();
    static std::shared_ptr<UIColor> darkGrayColor();
    static std::shared_ptr<UIColor> lightGrayColor();
    static std::shared_ptr<UIColor> whiteColor();
    static std::shared_ptr<UIColor> grayColor();
    static std::shared_ptr<UIColor> redColor();
    static std::shared_ptr<UIColor> greenColor();
    static std::shared_ptr<UIColor> blueColor();
    static std::shared_ptr<UIColor> cyanColor();
    static std::shared_ptr<UIColor> yellowColor();
    static std::shared_ptr<UIColor> magentaColor();
    static std::shared_ptr<UIColor> orangeColor();
    static std::shared_ptr<UIColor> purpleColor();
    static std::shared_ptr<UIColor> brownColor();
    static std::shared_ptr<UIColor> clearColor();

    std::shared_ptr<UIColor> colorWithAlphaComponent(CGFloat alpha) const;

    // False for colours of another space (the platform's rule): grey colours answer getWhite,
    // RGB colours getRed and getHue.
    bool getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const;
    bool getWhite(CGFloat* white, CGFloat* alpha) const;
    bool getHue(CGFloat* hue, CGFloat* saturation, CGFloat* brightness, CGFloat* alpha) const;

    bool isEqual(const UIColor& other) const { return _color == other._color; }
    const ::CGColor& CGColor() const { return _color; }
    std::string description() const override;

    // Sets this colour as the fill or stroke colour of the current graphics context.
    void set() const;
    void setFill() const;
    void setStroke() const;

private:
    explicit UIColor(::CGColor color) : _color(std::move(color)) { }

    ::CGColor _color;
};

// HSB (hue, saturation, brightness in 0..1) to RGB and back.
void HSBToRGB(CGFloat h, CGFloat s, CGFloat v, CGFloat* r, CGFloat* g, CGFloat* b);
void RGBToHSB(CGFloat r, CGFloat g, CGFloat b, CGFloat* h, CGFloat* s, CGFloat* v);
