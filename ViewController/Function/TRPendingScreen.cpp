/*
 * Fills a bare screen with its bar, back button and background, then adds two centred labels: the
 * name given at creation and the title. The title is asked for through the virtual screenTitle()
 * while the view loads, so inputs it depends on have to be set before then.
 */
#include "ViewController/Function/TRPendingScreen.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

void TRPendingScreen::viewDidLoad()
{
    UIViewController::viewDidLoad();
    TRScreenChrome::setupNavigationBar(*this, screenTitle());
    TRScreenChrome::setBackButton(std::static_pointer_cast<TRPendingScreen>(sharedController()), &TRPendingScreen::back);
    TRScreenChrome::setupBackground(*this);
    auto view = this->view();
    CGRect bounds = view->bounds();
    // Two labels 26 high and 32 apart span 58, so starting 30 above the middle centres them: at
    // height 480 they sit at 210 and 242.
    CGFloat y = bounds.size.height / 2 - 30;
    for (auto& [text, font] : { std::make_pair(_screenName, UIFont::boldSystemFontOfSize(17)), std::make_pair(screenTitle(), UIFont::systemFontOfSize(15)) }) {
        auto label = UILabel::make(CGRectMake(10, y, bounds.size.width - 20, 26));
        label->setText(text);
        label->setFont(font);
        label->setTextColor(TRScreenChrome::titleColor());
        label->setBackgroundColor(UIColor::clearColor());
        label->setTextAlignment(NSTextAlignmentCenter);
        view->addSubview(label);
        y += 32;
    }
}

void TRPendingScreen::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
