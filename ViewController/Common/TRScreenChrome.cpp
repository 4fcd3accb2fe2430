/*
 * Builds the bar, background, card pictures and alerts that screens share, from artwork looked up
 * by name. A screen passes itself in, and the helpers hang fresh views on its navigation item or
 * its root view; no state is kept between calls. Title and bar buttons go through one small
 * container whose shifted bounds lower them in the bar. Pictures pass through two helpers that
 * yield nullptr when the artwork is absent. The last two functions serve replies: one ties an
 * alert to its screen, the other runs work on the main thread.
 */
#include "ViewController/Common/TRScreenChrome.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"

#include <cstdlib>

namespace {

constexpr CGFloat kTitleWidth = 150;
constexpr CGFloat kTitleHeight = 40;
// Shared by the button's frame and by the container around it, so the two stay the same size.
constexpr CGFloat kButtonWidth = 48;
constexpr CGFloat kButtonHeight = 31;
// The bar's items sit 5 points lower than the bar centres them.
constexpr CGFloat kItemDrop = -5;

std::shared_ptr<UIImage> resizable(const std::string& name, UIEdgeInsets caps)
{
    auto image = UIImage::imageNamed(name);
    return image ? image->resizableImageWithCapInsets(caps, UIImageResizingModeStretch) : nullptr;
}

std::shared_ptr<UIImage> stretchable(const std::string& name, long left, long top)
{
    auto image = UIImage::imageNamed(name);
    return image ? image->stretchableImageWithLeftCapWidth(left, top) : nullptr;
}

// Moving the bounds origin to y = -5 makes a subview at y = 0 draw 5 points below the container's
// top, while the container's own frame stays as the bar placed it.
std::shared_ptr<UIView> droppedContainer(CGFloat width, CGFloat height)
{
    auto container = UIView::make(CGRectMake(0, 0, width, height));
    container->setBounds(CGRectMake(0, kItemDrop, width, height));
    container->setBackgroundColor(UIColor::clearColor());
    return container;
}

} // namespace

// The components run from 0 to 1, so 120 becomes about 0.47; the divisor must stay 255.0, as
// integer division would turn all three into 0.
std::shared_ptr<UIColor> TRScreenChrome::titleColor() { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); }

void TRScreenChrome::setupNavigationBar(UIViewController& controller, const std::string& title)
{
    // The bar belongs to the navigation controller, so its picture shows for the other screens of
    // that stack too, while the title view belongs to this screen's item alone.
    if (auto navigation = controller.navigationController())
        navigation->navigationBar()->setBackgroundImage(resizable("bg_leather_titile", UIEdgeInsetsMake(32, 12, 0, 12)), UIBarMetricsDefault);
    controller.navigationItem()->setTitleView(titleView(title));
}

std::shared_ptr<UIView> TRScreenChrome::titleView(const std::string& title)
{
    auto container = droppedContainer(kTitleWidth, kTitleHeight);
    auto label = UILabel::make(CGRectMake(0, 0, kTitleWidth, kTitleHeight));
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(titleColor());
    label->setFont(UIFont::systemFontOfSize(17));
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setText(title);
    container->addSubview(label);
    return container;
}

std::shared_ptr<UILabel> TRScreenChrome::titleLabel(UIViewController& controller)
{
    auto view = controller.navigationItem()->titleView();
    if (!view)
        return nullptr;
    // Looks at direct subviews only and takes the first label, which fits the container built by
    // titleView; a label nested deeper is not found.
    for (auto& subview : view->subviews())
        if (auto label = std::dynamic_pointer_cast<UILabel>(subview))
            return label;
    return nullptr;
}

std::shared_ptr<UIButton> TRScreenChrome::barButton(const std::string& title, const std::string& background)
{
    const UIEdgeInsets caps = UIEdgeInsetsMake(23, 15, 23, 15);
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(0, 0, kButtonWidth, kButtonHeight));
    button->setBackgroundImage(resizable(background, caps), UIControlStateNormal);
    // With background "button_title_back" this looks up "button_title_back_gray"; when that is
    // absent the highlighted state is left unset.
    if (auto gray = resizable(background + "_gray", caps))
        button->setBackgroundImage(gray, UIControlStateHighlighted);
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(UIColor::colorWithRed(162 / 255.0, 148 / 255.0, 139 / 255.0, 1), UIControlStateNormal);
    button->setTitleShadowColor(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(14));
    button->titleLabel()->setShadowOffset(CGSizeMake(0, 1));
    return button;
}

std::shared_ptr<UIBarButtonItem> TRScreenChrome::barButtonItem(const std::shared_ptr<UIButton>& button)
{
    auto container = droppedContainer(kButtonWidth, kButtonHeight);
    container->addSubview(button);
    return UIBarButtonItem::withCustomView(container);
}

std::shared_ptr<UITabBarItem> TRScreenChrome::tabBarItem(const std::string& imageName, const std::string& selectedImageName)
{
    auto image = UIImage::imageNamed(imageName);
    auto selected = UIImage::imageNamed(selectedImageName);
    // atof stops at the second dot, so "7.1.2" reads as 7.1 and passes, and "10.3" compares as a
    // number rather than as text.
    if (std::atof(UIDevice::currentDevice()->systemVersion().c_str()) >= 7) {
        if (image)
            image = image->imageWithRenderingMode(UIImageRenderingModeAlwaysOriginal);
        if (selected)
            selected = selected->imageWithRenderingMode(UIImageRenderingModeAlwaysOriginal);
    }
    auto item = UITabBarItem::make("", image, selected);
    // Top 6 and bottom -6 cancel out in height, so the picture moves down 6 points without being
    // squeezed.
    item->setImageInsets(UIEdgeInsetsMake(6, 0, -6, 0));
    return item;
}

std::shared_ptr<UIView> TRScreenChrome::setupBackground(UIViewController& controller)
{
    auto view = controller.view();
    view->setBackgroundColor(UIColor::blackColor());
    CGFloat height = UIScreen::mainScreen()->bounds().size.height;
    return addPaperOverLeather(*view, CGRectMake(0, 64, 320, height - 64));
}

std::shared_ptr<UIView> TRScreenChrome::addPaperOverLeather(UIView& view, CGRect frame)
{
    auto paper = UIImageView::make(frame);
    paper->setImage(stretchable("bg_paper_content2", 13, 7));
    view.addSubview(paper);
    // The order matters: paper goes to the back first, then leather goes behind it, which leaves
    // leather, paper, then whatever the view already held.
    view.sendSubviewToBack(paper.get());
    auto leather = UIImageView::make(frame);
    leather->setImage(stretchable("bg_leather_body", 160, 200));
    view.addSubview(leather);
    view.sendSubviewToBack(leather.get());
    return paper;
}

std::shared_ptr<UIImage> TRScreenChrome::cardImage() { return resizable("bg_paper_card", UIEdgeInsetsMake(12, 12, 12, 12)); }
// The 0 insets face the neighbouring piece: top, content and bottom pictures stack into one card
// with no fixed border at the outer joins.
std::shared_ptr<UIImage> TRScreenChrome::cardTopImage() { return resizable("bg_paper_card_top", UIEdgeInsetsMake(5, 10, 0, 10)); }
std::shared_ptr<UIImage> TRScreenChrome::cardContentImage() { return resizable("bg_paper_card_content", UIEdgeInsetsMake(2, 10, 2, 10)); }
std::shared_ptr<UIImage> TRScreenChrome::cardBottomImage() { return resizable("bg_paper_card_bottom", UIEdgeInsetsMake(0, 10, 8, 10)); }

std::shared_ptr<UIColor> TRScreenChrome::dottedRuleColor()
{
    auto dot = UIImage::imageNamed("line_dot");
    return dot ? UIColor::colorWithPatternImage(dot) : UIColor::lightGrayColor();
}

std::shared_ptr<UIImage> TRScreenChrome::avatarPlaceholder() { return UIImage::imageNamed("button_avatar_default"); }

void TRScreenChrome::replyAlert(
    const std::weak_ptr<UIViewController>& screen, const std::string& title, const std::string& message)
{
    auto owner = screen.lock();
    if (!owner)
        return;
    // The local shared_ptr is declared before the scope, so the screen outlives the scope that
    // holds its raw pointer; show() must run while that scope is open.
    UIAlertOwnerScope scope(owner.get());
    UIAlertView::make(title, message, {}, "确定")->show();
}

void TRScreenChrome::syncOnMain(const std::function<void()>& work)
{
    // Since the caller waits, work may capture its locals by reference; it must not hold a lock
    // that the main thread needs, or both would wait forever.
    if (dispatchIsMainThread())
        work();
    else
        DispatchQueue::main()->sync(work);
}
