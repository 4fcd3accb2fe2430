/*
 * Fills one poster card from a stored activity when its view loads. viewDidLoad adapts the card to
 * the screen height, then setupPoster() and setupDescription() copy the activity's fields into the
 * nib's views, and two tap recognisers lead to one method that builds the detail screen and hands
 * it to the delegate. A card without an activity takes the same path with empty texts, and its
 * taps do nothing. No code here observes the activity, so a later change reaches the views only if
 * the setup methods run again.
 */
#include "ViewController/Activity/TRActivityPosterViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIScreen.h"
#include "Shell/NSDate+ReadableString.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"

TARVO_REGISTER_CLASS(TRActivityPosterViewController, UIViewController);
TARVO_REGISTER_CLASS(TRActivityPosterView, UIView);

namespace {
std::shared_ptr<UIColor> grey()
{
    return UIColor::colorWithRed(136 / 255.0, 136 / 255.0, 136 / 255.0, 1);
}
// Stored fields are loosely typed: anything that is not a string, null included, becomes an empty
// string, so labels never receive an unexpected type.
std::string text(const Value& value)
{
    return value.isString() ? value.stringValue() : std::string();
}
// A light grey rule 0.5 points high across the view, at y.
void addRule(const std::shared_ptr<UIView>& view, CGFloat y)
{
    if (!view)
        return;
    // The width is taken once, from the bounds at this moment. Each call adds another subview, so
    // calling setupDescription() again would stack a second set of rules.
    auto rule = UIView::make(CGRect { 0, y, view->bounds().size.width, 0.5 });
    rule->setBackgroundColor(UIColor::colorWithRed(0.85, 0.85, 0.85, 1));
    view->addSubview(rule);
}
}

std::shared_ptr<TRActivityPosterView> TRActivityPosterView::make(CGRect frame)
{
    auto view = std::shared_ptr<TRActivityPosterView>(new TRActivityPosterView());
    view->initWithFrame(frame);
    return view;
}

std::shared_ptr<TRActivityPosterViewController> TRActivityPosterViewController::initWithActivity(std::shared_ptr<Activity> activity)
{
    auto controller = std::shared_ptr<TRActivityPosterViewController>(new TRActivityPosterViewController());
    controller->initWithNibName("TRActivityPosterViewController");
    // viewDidLoad reads the activity, so it has to be stored before anyone asks for the view;
    // touching view() earlier in this method would fill the card with empty texts.
    controller->_activity = std::move(activity);
    return controller;
}

std::shared_ptr<TRActivityPosterViewController> TRActivityPosterViewController::initWithPageNumber(long page)
{
    (void)page;
    return initWithActivity(nullptr);
}

void TRActivityPosterViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::clearColor());
    // Screens lower than 568 points, such as 480, keep the nib's constants; from 568 upwards the
    // card gets the larger offset and height.
    if (UIScreen::mainScreen()->bounds().size.height >= 568) {
        if (auto top = topOffsetConstraint())
            top->setConstant(18);
        if (auto height = cardImageViewHeightConstraint())
            height->setConstant(240);
    }
    setupPoster();
    setupDescription();
    auto self = std::static_pointer_cast<TRActivityPosterViewController>(sharedController());
    if (auto poster = posterImageView()) {
        // Image views ignore touches by default, so without this the tap recogniser would not
        // fire.
        poster->setUserInteractionEnabled(true);
        poster->addGestureRecognizer(makeGestureRecognizer<UITapGestureRecognizer>(self, &TRActivityPosterViewController::showActivityDetailViewController));
    }
    if (auto description = descriptionView()) {
        description->setUserInteractionEnabled(true);
        description->addGestureRecognizer(makeGestureRecognizer<UITapGestureRecognizer>(self, &TRActivityPosterViewController::showActivityDetailViewController));
    }
}

std::optional<std::string> TRActivityPosterViewController::ribbonImageNameForTag(const Value& tag)
{
    // The comparison is exact, including case. A tag that is not a string turns into an empty name
    // and falls through to no ribbon.
    std::string name = text(tag);
    if (name == "OFFICIAL")
        return "bg_secondtitle";
    if (name == "PRIVATE")
        return "bg_secondtitle_2";
    if (name == "RECOMMEND")
        return "bg_secondtitle_3";
    return std::nullopt;
}

void TRActivityPosterViewController::setupPoster()
{
    if (auto card = cardImageView()) {
        card->setBackgroundColor(UIColor::clearColor());
        // The caps keep the outer 13 points at the left and top unscaled, so the paper's corners
        // hold their shape while the middle stretches to the card's size.
        if (auto image = UIImage::imageNamed("bg_paper_card"))
            card->setImage(image->stretchableImageWithLeftCapWidth(13, 13));
    }
    if (auto poster = posterImageView()) {
        poster->setBackgroundColor(UIColor::clearColor());
        poster->setPlaceholderImage(UIImage::imageNamed("默认图片.jpg"));
        poster->setContentMode(UIViewContentModeScaleAspectFill);
        // Aspect fill lets the picture run over the view's edges on one axis; clipping cuts off
        // that excess.
        poster->setClipsToBounds(true);
        poster->setImageURL(_activity ? text(_activity->url()) : std::string());
    }
    if (auto ribbon = subTitleImageView()) {
        ribbon->setBackgroundColor(UIColor::clearColor());
        auto name = _activity ? ribbonImageNameForTag(_activity->tag()) : std::nullopt;
        // Without a matching tag the picture is cleared, but the label is still made, so
        // ribbonLabel() is set whenever the ribbon view exists.
        ribbon->setImage(name ? UIImage::imageNamed(*name) : nullptr);
        _ribbonLabel = UILabel::make(CGRect { 14, 0, 80, 25 });
        _ribbonLabel->setBackgroundColor(UIColor::clearColor());
        _ribbonLabel->setTextColor(UIColor::whiteColor());
        _ribbonLabel->setFont(UIFont::systemFontOfSize(12));
        _ribbonLabel->setText(_activity ? _activity->tagForDisplay().value_or("") : std::string());
        ribbon->addSubview(_ribbonLabel);
    }
    if (auto title = mainTitleLabel()) {
        title->setBackgroundColor(UIColor::clearColor());
        title->setText(_activity ? text(_activity->title()) : std::string());
    }
}

void TRActivityPosterViewController::setupDescription()
{
    if (auto time = timeDesTextView()) {
        auto date = _activity ? _activity->beginDate().date() : std::nullopt;
        // Month and day carry no leading zeros: a start on 5 March at 19:30 begins with "3月5日" and
        // ends with "19:30". With no start date the text is empty.
        time->setText(date ? readableStringWithFormat(*date, "M月d日, EEEE, HH:mm") : std::string());
        time->setTextColor(grey());
        time->setScrollEnabled(false);
    }
    if (auto location = locationDesTextView()) {
        location->setText(_activity ? text(_activity->location()) : std::string());
        CGRect frame = location->frame();
        CGFloat before = frame.size.height;
        // The height of 100000 is in effect no limit, so only the current width decides how the
        // text wraps.
        CGSize fitted = location->sizeThatFits(CGSize { frame.size.width, 100000 });
        frame.size.height = fitted.height;
        location->setFrame(frame);
        if (auto height = locationViewHeightConstraint())
            height->setConstant(height->constant() + (fitted.height - before));
        location->setTextColor(grey());
        location->setFont(UIFont::systemFontOfSize(13));
        location->setScrollEnabled(false);
    }
    if (auto kind = tagDesTextView()) {
        kind->setText(_activity ? text(_activity->type()) : std::string());
        kind->setTextColor(grey());
        kind->setFont(UIFont::systemFontOfSize(13));
        kind->setScrollEnabled(false);
    }
    if (auto time = timeDesView())
        addRule(time, time->bounds().size.height - 1);
    if (auto location = locationDesView())
        addRule(location, (locationViewHeightConstraint() ? locationViewHeightConstraint()->constant() : location->bounds().size.height) - 1);
    if (auto kind = tagDesView())
        addRule(kind, kind->bounds().size.height - 1);
}

void TRActivityPosterViewController::showActivityDetailViewController()
{
    if (!_activity)
        return;
    auto detail = TRActivityDetailViewController::make();
    // Only the id is passed on, not the record, so the detail screen has to find the activity by
    // it.
    detail->setActivityID(text(_activity->identifier()));
    detail->setIsHistory(false);
    // The delegate is held weakly; if the carousel is gone, the new screen is simply dropped.
    if (auto delegate = this->delegate())
        delegate->pushViewController(detail);
}
