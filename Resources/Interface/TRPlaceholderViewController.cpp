/*
 * Builds a plain screen that shows its identifier and title as two centred lines of text. The
 * factory fills in both strings, and viewDidLoad() reads them back when it creates the labels, so
 * they have to be set before the view loads.
 */
#include "Resources/Interface/TRPlaceholderViewController.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITabBarItem.h"

std::shared_ptr<TRPlaceholderViewController> TRPlaceholderViewController::make(std::string identifier, const std::string& title)
{
    // The constructor is private, so std::make_shared could not call it; new works here inside a
    // member.
    auto controller = std::shared_ptr<TRPlaceholderViewController>(new TRPlaceholderViewController());
    controller->initWithNibName("");
    controller->_identifier = std::move(identifier);
    controller->setTitle(title);
    controller->tabBarItem()->setTitle(title);
    return controller;
}

void TRPlaceholderViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto view = this->view();
    view->setBackgroundColor(UIColor::colorWithWhite(0.94, 1));
    CGRect bounds = view->bounds();
    auto lines = { std::make_pair(_identifier, UIFont::boldSystemFontOfSize(17)), std::make_pair(title(), UIFont::systemFontOfSize(15)) };
    // With a height of 480 the labels cover 210 to 236 and 242 to 268, about the middle at 240.
    CGFloat y = bounds.size.height / 2 - 30;
    for (auto& [text, font] : lines) {
        auto label = UILabel::make(CGRectMake(10, y, bounds.size.width - 20, 26));
        label->setText(text);
        label->setFont(font);
        label->setTextColor(UIColor::darkGrayColor());
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin
            | UIViewAutoresizingFlexibleBottomMargin);
        view->addSubview(label);
        y += 32;
    }
}
