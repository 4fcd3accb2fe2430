/*
 * Turns loosely typed record fields into display text and builds the small shared pieces of look.
 * It keeps no state: text and number absorb the difference between string and number fields, and
 * the title and type helpers read the record through them. The add button and its container are
 * built separately and joined when the bar item is set.
 */
#include "ViewController/Function/TRFunctionLook.h"

#include "DataModel/Help.h"
#include "DataModel/Vote.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIView.h"
#include "Shell/NSDate+ReadableString.h"

#include <cstdlib>

std::shared_ptr<UIColor> TRFunctionLook::rgb(int red, int green, int blue)
{
    // The 255.0 keeps the division in floating point: 236 gives about 0.925, where integer
    // division would give 0 for every value below 255.
    return UIColor::colorWithRed(red / 255.0, green / 255.0, blue / 255.0, 1);
}

std::shared_ptr<UIColor> TRFunctionLook::paperColor() { return rgb(236, 232, 215); }

std::shared_ptr<UIColor> TRFunctionLook::lightPaperColor() { return rgb(248, 246, 238); }

std::shared_ptr<UIButton> TRFunctionLook::addButton()
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(0, 0, 40, 31));
    if (auto background = UIImage::imageNamed("button_title_function"))
        button->setBackgroundImage(background->resizableImageWithCapInsets(UIEdgeInsets { 12, 15, 12, 15 }, UIImageResizingModeStretch),
            UIControlStateNormal);
    button->setImage(UIImage::imageNamed("icon_title_add"), UIControlStateNormal);
    return button;
}

std::shared_ptr<UIBarButtonItem> TRFunctionLook::containerItem(const std::shared_ptr<UIButton>& button)
{
    auto container = UIView::make(CGRectMake(0, 0, 48, 31));
    // A bounds origin of y -5 shifts the content, not the container: the button at y 0 is drawn 5
    // points below the container's top edge.
    container->setBounds(CGRectMake(0, -5, 48, 31));
    container->addSubview(button);
    return UIBarButtonItem::withCustomView(container);
}

std::string TRFunctionLook::text(const Value& value)
{
    if (value.isString())
        return value.stringValue();
    if (value.isNumber())
        return value.description();
    return {};
}

long long TRFunctionLook::number(const Value& value)
{
    if (value.isNumber())
        return value.intValue();
    // atoll reads the leading digits and answers 0 when there are none: "12" gives 12, "abc" gives
    // 0.
    if (value.isString())
        return std::atoll(value.stringValue().c_str());
    return 0;
}

std::string TRFunctionLook::helpTitleText(const Help& help)
{
    std::string title = text(help.title());
    if (help.isDiscuss().boolValue())
        return title;
    // The status goes through number, so 1 and "1" choose the same mark. A missing status counts
    // as 0 and leaves the title plain.
    switch (number(help.status())) {
    case 1:
        return title + "［待审］";
    case 3:
        return title + "［未通过］";
    default:
        return title;
    }
}

std::string TRFunctionLook::helpTypeText(const Help& help)
{
    if (help.isDiscuss().boolValue())
        return Help::discussTypeStringWithType(static_cast<unsigned>(number(help.type())));
    return help.typeString().value_or("");
}

std::string TRFunctionLook::voteTimeText(const Vote& vote)
{
    auto deadline = vote.deadLine().date();
    // A missing deadline counts as ended, and so does one equal to the present moment. The full
    // time is compared although only the day is shown, so the text can change in the middle of the
    // deadline's day.
    if (deadline && deadline->timeIntervalSince1970 > Date::now().timeIntervalSince1970)
        return stringWithFormat("截止至%@", readableStringWithFormat(*deadline, "yyyy-MM-dd"));
    return "投票已结束";
}
