/*
 * Builds themes with the standard colours and a 64 point font, and sends change notices for the
 * thickness so that the label can resize.
 */
#include "Widgets/HDRadialProgressTheme.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"

// The name is ignored. Each call builds a new object, so changing one result leaves the others as
// they were.
std::shared_ptr<HDRadialProgressTheme> HDRadialProgressTheme::themeWithName(const std::string&)
{
    auto theme = std::shared_ptr<HDRadialProgressTheme>(new HDRadialProgressTheme());
    theme->completedColor = UIColor::greenColor();
    theme->incompletedColor = UIColor::colorWithRed(0.8, 0.8, 0.8, 1);
    theme->centerColor = UIColor::clearColor();
    theme->sliceDividerColor = UIColor::whiteColor();
    theme->labelColor = UIColor::blackColor();
    theme->labelShadowColor = UIColor::colorWithRed(247 / 255.0, 247 / 255.0, 247 / 255.0, 1);
    theme->font = UIFont::systemFontOfSize(64);
    return theme;
}

void HDRadialProgressTheme::setThickness(float thickness)
{
    // The value is stored between the two calls because the label's observer reads it back through
    // thickness().
    willChangeValueForKey("thickness");
    _thickness = thickness;
    didChangeValueForKey("thickness");
}

Value HDRadialProgressTheme::valueForKey(const std::string& key) const
{
    if (key == "thickness")
        return Value(double(_thickness));
    return Object::valueForKey(key);
}
