// HDRadialProgressTheme: the look of a radial progress view (colours, ring thickness, dividers,
// label font and shadow). Every name gives the standard look. "thickness" is observable.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"

#include <memory>
#include <string>

class UIColor;
class UIFont;

class HDRadialProgressTheme final : public Object {
public:
    static std::shared_ptr<HDRadialProgressTheme> themeWithName(const std::string& name);
    static std::shared_ptr<HDRadialProgressTheme> standardTheme() { return themeWithName("standard"); }

    std::shared_ptr<UIColor> completedColor;
    std::shared_ptr<UIColor> incompletedColor;
    std::shared_ptr<UIColor> centerColor;
    std::shared_ptr<UIColor> sliceDividerColor;
    bool sliceDividerHidden { false };
    unsigned sliceDividerThickness { 2 };
    std::shared_ptr<UIColor> labelColor;
    bool dropLabelShadow { true };
    std::shared_ptr<UIColor> labelShadowColor;
    CGSize labelShadowOffset { 1, 1 };
    std::shared_ptr<UIFont> font;

    float thickness() const { return _thickness; }
    void setThickness(float thickness);
    Value valueForKey(const std::string& key) const override;

private:
    HDRadialProgressTheme() = default;
    float _thickness { 15 };
};
