// TRScreenChrome: the look most screens repeat, built once. A screen calls, from viewDidLoad:
//   TRScreenChrome::setupNavigationBar(*this, "标题");            // leather bar + brown title
//   TRScreenChrome::setBackButton(self, &MyScreen::back);          // "返回" on the left
//   TRScreenChrome::setFunctionButton(self, "保存", &MyScreen::save); // optional right button
//   TRScreenChrome::setupBackground(*this);                        // paper over leather on black
// and builds its list sections from the paper-card pictures below. Pictures are the bundle's
// artwork looked up by name; the navigation bar is the controller's navigation controller's (a
// screen outside one gets only the title view and buttons on its item). Main thread only.
#pragma once

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>

class TRScreenChrome final {
public:
    // Title colour of the bar and of the cards' headings: RGB 120, 90, 72.
    static std::shared_ptr<UIColor> titleColor();

    // The leather bar background (caps 32, 12, 0, 12) on the navigation bar, and the title view.
    static void setupNavigationBar(UIViewController& controller, const std::string& title);
    // The 150 x 40 title view: a container with bounds offset by (0, -5) around a 150 x 40 label.
    static std::shared_ptr<UIView> titleView(const std::string& title);
    // The title label inside the controller's title view (nullptr when it has none).
    static std::shared_ptr<UILabel> titleLabel(UIViewController& controller);

    // A 48 x 31 bar button over a resizable background (caps 23, 15, 23, 15) with a highlighted
    // variant "<background>_gray" when the bundle has it; title in RGB 162, 148, 139, system 14,
    // white shadow (0, 1).
    static std::shared_ptr<UIButton> barButton(const std::string& title, const std::string& background);
    // The button inside a 48 x 31 container offset by (0, -5), as a bar button item.
    static std::shared_ptr<UIBarButtonItem> barButtonItem(const std::shared_ptr<UIButton>& button);

    template <typename T>
    static std::shared_ptr<UIButton> setBackButton(const std::shared_ptr<T>& controller, void (T::*action)())
    {
        auto button = barButton("返回", "button_title_back");
        button->addTarget(controller, action, UIControlEventTouchUpInside);
        controller->navigationItem()->setLeftBarButtonItem(barButtonItem(button));
        return button;
    }
    template <typename T>
    static std::shared_ptr<UIButton> setFunctionButton(const std::shared_ptr<T>& controller, const std::string& title, void (T::*action)())
    {
        auto button = barButton(title, "button_title_function");
        button->addTarget(controller, action, UIControlEventTouchUpInside);
        controller->navigationItem()->setRightBarButtonItem(barButtonItem(button));
        return button;
    }

    // A root tab's item: no title, the two pictures drawn as they are (from system 7 on a bar
    // would tint them), image insets (6, 0, -6, 0).
    static std::shared_ptr<UITabBarItem> tabBarItem(const std::string& image, const std::string& selectedImage);

    // Black view; paper "bg_paper_content2" (caps 13, 7) over leather "bg_leather_body" (caps 160,
    // 200), both at (0, 64) of 320 x (screen height - 64), sent to the back. Returns the paper view.
    static std::shared_ptr<UIView> setupBackground(UIViewController& controller);
    // The same paper over leather in `frame` of `view`, leaving the view's own colour as it is.
    static std::shared_ptr<UIView> addPaperOverLeather(UIView& view, CGRect frame);

    // Paper cards: whole card (caps 12), top edge (5, 10, 0, 10), body (2, 10, 2, 10), bottom edge
    // (0, 10, 8, 10), all stretched; the dotted rule as a pattern colour.
    static std::shared_ptr<UIImage> cardImage();
    static std::shared_ptr<UIImage> cardTopImage();
    static std::shared_ptr<UIImage> cardContentImage();
    static std::shared_ptr<UIImage> cardBottomImage();
    static std::shared_ptr<UIColor> dottedRuleColor();
    // The placeholder portrait of every remote portrait.
    static std::shared_ptr<UIImage> avatarPlaceholder();

    // Hops to the main queue and waits, running inline when already on the main thread (the
    // dispatch layer refuses a main-to-main sync).
    static void syncOnMain(const std::function<void()>& work);
    // A reply's alert "title" / "message" / "确定" as `screen`'s (main thread): shown now when the
    // screen is in front, else once it is in front again; never when it left or went away.
    static void replyAlert(
        const std::weak_ptr<UIViewController>& screen, const std::string& title, const std::string& message);
};
