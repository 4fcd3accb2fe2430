/*
 * Shows one history entry's HTML in a web view, under a title made from its date. Both date and
 * content must be set before the view loads, because viewDidLoad reads them once and later changes
 * do not reach the page. The fragment is wrapped into a full page by pageHTML.
 */
#include "ViewController/Setting/TRHistoryDetailViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Shell/NSDate+ReadableString.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRHistoryDetailViewController, UIViewController);

std::shared_ptr<TRHistoryDetailViewController> TRHistoryDetailViewController::make()
{
    auto controller = std::shared_ptr<TRHistoryDetailViewController>(new TRHistoryDetailViewController());
    controller->initWithNibName("TRHistoryDetailViewController");
    return controller;
}

std::string TRHistoryDetailViewController::pageHTML(const std::string& content)
{
    // The limit shrinks only pictures that are too wide, and the automatic height keeps their
    // proportions: in a body 300 wide, 600 by 400 becomes 300 by 200 before padding, while a
    // picture 100 wide keeps its size.
    const std::string style = "<style>img{max-width:100%; height:auto; width:auto; padding:3px}</style>";
    return "<html><head><meta name=\"viewport\" content=\"width=device-width; maximum-scale=1.0; user-scalable=no\">" + style
        + "</head><body>" + content + "</body></html>";
}

void TRHistoryDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    TRScreenChrome::setupNavigationBar(*this, date ? readableStringWithFormat(*date, "yyyy年MM月") : std::string());
    TRScreenChrome::setBackButton(std::static_pointer_cast<TRHistoryDetailViewController>(sharedController()), &TRHistoryDetailViewController::back);
    TRScreenChrome::setupBackground(*this);
    setupContent();
}

void TRHistoryDetailViewController::setupContent()
{
    if (auto card = backgroundImageView.lock())
        card->setImage(TRScreenChrome::cardImage());
    if (auto web = webView.lock()) {
        web->setBackgroundColor(UIColor::clearColor());
        // Together with the clear background this lets the card picture behind show through the
        // page.
        web->setOpaque(false);
        web->loadHTMLString(pageHTML(content));
    }
}

void TRHistoryDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
