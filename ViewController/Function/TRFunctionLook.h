// TRFunctionLook: what the help and vote screens repeat beyond the leather frame: the "+" button
// of the lists and the help tab, the paper colours of their rows, a record's text fields, the
// title text of a help post and a vote's deadline text. Main thread only.
#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <optional>
#include <string>

class Help;
class Vote;

class TRFunctionLook final {
public:
    // RGB 236, 232, 215 (odd rows, cards) and 248, 246, 238 (even rows).
    static std::shared_ptr<UIColor> paperColor();
    static std::shared_ptr<UIColor> lightPaperColor();
    static std::shared_ptr<UIColor> rgb(int red, int green, int blue);

    // The "+" button: 40 x 31 over "button_title_function" (caps 12, 15, 12, 15) with
    // "icon_title_add", inside a 48 x 31 view offset by (0, -5), as the right bar item.
    template <typename T>
    static std::shared_ptr<UIButton> setAddButton(const std::shared_ptr<T>& controller, void (T::*action)())
    {
        auto button = addButton();
        button->addTarget(controller, action, UIControlEventTouchUpInside);
        controller->navigationItem()->setRightBarButtonItem(containerItem(button));
        return button;
    }
    static std::shared_ptr<UIButton> addButton();
    static std::shared_ptr<UIBarButtonItem> containerItem(const std::shared_ptr<UIButton>& button);

    // A stored field as text ("" for none); a number field as an integer (0 for none).
    static std::string text(const Value& value);
    static long long number(const Value& value);

    // A post's title as the lists and the detail show it: a discussion's plain title; a help
    // post's with "［待审］" (awaiting review) or "［未通过］" (refused); any other status the plain
    // title, so a reused row never keeps another post's text.
    static std::string helpTitleText(const Help& help);
    // A post's type label: the category of a discussion, the demand or supply kind of a help post.
    static std::string helpTypeText(const Help& help);

    // "截止至yyyy-MM-dd" while the deadline lies ahead, else "投票已结束".
    static std::string voteTimeText(const Vote& vote);
};
