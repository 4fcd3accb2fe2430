// The nibs of the ongoing-activity posters: "TRActivityMainViewController" (the paged carousel over
// the follow and join buttons and the page counter) and "TRActivityPosterViewController" (one
// card: paper frame, picture with its ribbon, title, and the time, place and kind rows), laid out
// for a 320-point screen. The constraints relayout their views when a screen changes them.
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITextView.h"
#include "ViewController/Activity/TRActivityMainViewController.h"
#include "ViewController/Activity/TRActivityPosterViewController.h"

namespace {
// A function rather than a constant, so each call builds its own color and no color object is
// created during static initialization.
const auto kBrown = [] { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); };
constexpr CGFloat kRootTabBarHeight = 49;

// Taking the color by value lets it be moved into the label. Without an alignment argument the
// text starts at the left edge.
std::shared_ptr<UILabel> label(CGRect frame, double size, std::shared_ptr<UIColor> color, NSTextAlignment alignment = NSTextAlignmentLeft)
{
    auto label = UILabel::make(frame);
    label->setBackgroundColor(UIColor::clearColor());
    label->setFont(UIFont::systemFontOfSize(size));
    label->setTextColor(std::move(color));
    label->setTextAlignment(alignment);
    return label;
}

// A text view used as plain display text: it can't be edited, and with interaction off a touch on
// it passes to the views beneath instead of starting a selection.
std::shared_ptr<UITextView> rowText(CGRect frame)
{
    auto text = UITextView::make(frame);
    text->setBackgroundColor(UIColor::clearColor());
    text->setEditable(false);
    text->setFont(UIFont::systemFontOfSize(13));
    text->setUserInteractionEnabled(false);
    return text;
}

// Keeps a view's views in place after a constraint changed.
template <typename... Constraints>
void relayoutOnChange(const std::function<void()>& layout, const Constraints&... constraints)
{
    (constraints->setOnChange(layout), ...);
    // The first pass has to run here, since the callbacks fire on later changes and the views
    // still hold their provisional frames. One layout serves all the constraints, so it must read
    // each constant afresh and not rely on knowing which one changed.
    layout();
}
}

void registerTRActivityPosterScreens()
{
    // The carousel: the scroll view on top (height constraint), the two paper buttons at the foot
    // (bottom constraints) with the page counter between them.
    UINib::registerNib("TRActivityMainViewController", [](const std::shared_ptr<Object>& owner) -> UINibObjects {
        CGRect screen = UIScreen::mainScreen()->bounds();
        // On a 568-point-high screen this gives a view 504 points high.
        CGRect frame { 0, 0, screen.size.width, screen.size.height - 64 };
        auto view = UIView::make(frame);
        view->setBackgroundColor(UIColor::clearColor());
        auto scroll = UIScrollView::make(CGRect { 0, 0, frame.size.width, 310 });
        scroll->setBackgroundColor(UIColor::clearColor());
        view->addSubview(scroll);
        auto attention = UIImageView::make(CGRect { 15, 0, 110, 38 });
        auto participate = UIImageView::make(CGRect { 195, 0, 110, 38 });
        // Label and count are subviews of the paper button, so their x values count from its left
        // edge: the label spans 8 to 64, and the count starts at 64 and ends at 104, inside the
        // 110-point width.
        auto attentionLabel = label(CGRect { 8, 0, 56, 38 }, 15, kBrown(), NSTextAlignmentCenter);
        auto attentionCount = label(CGRect { 64, 0, 40, 38 }, 15, kBrown());
        auto participateLabel = label(CGRect { 8, 0, 56, 38 }, 15, kBrown(), NSTextAlignmentCenter);
        auto participateCount = label(CGRect { 64, 0, 40, 38 }, 15, kBrown());
        attention->addSubview(attentionLabel);
        attention->addSubview(attentionCount);
        participate->addSubview(participateLabel);
        participate->addSubview(participateCount);
        attentionLabel->setText("关注");
        attentionCount->setText("0");
        participateLabel->setText("参加");
        participateCount->setText("0");
        view->addSubview(attention);
        view->addSubview(participate);
        // The counter fills the gap between the buttons exactly: the left one ends at 15 + 110 =
        // 125 and the right one starts at 195. Widening a button means narrowing this label, here
        // and in the layout below.
        auto pageIndex = label(CGRect { 125, 0, 70, 38 }, 14, kBrown(), NSTextAlignmentCenter);
        view->addSubview(pageIndex);
        // The buttons keep their distance from the foot when the container sizes the view.
        for (auto& foot : std::initializer_list<std::shared_ptr<UIView>> { attention, participate, pageIndex })
            foot->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);

        // The starting constants describe the first layout; 310 repeats the scroll view's initial
        // height, so the first pass leaves its size unchanged.
        auto height = NSLayoutConstraint::make(310);
        auto attentionBottom = NSLayoutConstraint::make(10);
        auto participateBottom = NSLayoutConstraint::make(10);
        // The constraints store the layout callback. If it captured them strongly, each would keep
        // itself alive through its own callback, and the views would be held along with them.
        std::weak_ptr<UIView> weakView = view;
        std::weak_ptr<UIScrollView> weakScroll = scroll;
        std::weak_ptr<UIView> weakAttention = attention, weakParticipate = participate, weakPage = pageIndex;
        std::weak_ptr<NSLayoutConstraint> weakHeight = height, weakA = attentionBottom, weakP = participateBottom;
        relayoutOnChange(
            [=] {
                // A constraint can outlive the views it moves, so every pointer is locked first
                // and the pass is dropped whole if one is gone. A partial layout would leave the
                // buttons and the counter out of line.
                auto v = weakView.lock();
                auto s = weakScroll.lock();
                auto a = weakAttention.lock(), p = weakParticipate.lock(), i = weakPage.lock();
                auto h = weakHeight.lock(), ab = weakA.lock(), pb = weakP.lock();
                if (!v || !s || !a || !p || !i || !h || !ab || !pb)
                    return;
                // The root tab bar lies over the foot of the tab's screens.
                CGFloat bottom = v->bounds().size.height - kRootTabBarHeight;
                s->setFrame(CGRect { 0, 0, v->bounds().size.width, h->constant() });
                // With a 504-point view the bottom is 504 - 49 = 455, so a constant of 10 puts the
                // button at 455 - 10 - 38 = 407. A larger constant moves it up.
                a->setFrame(CGRect { 15, bottom - ab->constant() - 38, 110, 38 });
                p->setFrame(CGRect { 195, bottom - pb->constant() - 38, 110, 38 });
                // The page counter has no constraint of its own and follows the attention button,
                // so changing the participate constant alone moves just that button.
                i->setFrame(CGRect { 125, bottom - ab->constant() - 38, 70, 38 });
            },
            height, attentionBottom, participateBottom);

        // An owner of another class, or a null one, makes the cast null: the views are still built
        // and returned, with no outlets connected.
        if (auto carousel = std::dynamic_pointer_cast<TRActivityMainViewController>(owner)) {
            carousel->setScrollView(scroll);
            carousel->setScrollViewHeightConstraint(height);
            carousel->setAttentionView(attention);
            carousel->setParticipateView(participate);
            carousel->setAttentionLabel(attentionLabel);
            carousel->setAttentionCountLabel(attentionCount);
            carousel->setParticipateLabel(participateLabel);
            carousel->setParticipateCountLabel(participateCount);
            carousel->setPageIndexLabel(pageIndex);
            carousel->setAttentionViewBottomConstraint(attentionBottom);
            carousel->setParticipateViewBottomConstraint(participateBottom);
        }
        // The constraints go out beside the view because the layout callback holds them weakly.
        // Without a matching owner, this list carries the last strong references to them.
        return { view, height, attentionBottom, participateBottom };
    });

    // One card: the paper card (top offset, height constraint) holding the picture with the ribbon
    // over its corner and the title under it; below the card the time, place (growing) and kind rows.
    UINib::registerNib("TRActivityPosterViewController", [](const std::shared_ptr<Object>& owner) -> UINibObjects {
        CGRect frame { 0, 0, 320, 310 };
        auto view = TRActivityPosterView::make(frame);
        // Card, picture, ribbon and title are siblings, so the order of adding them is the
        // stacking order: the picture covers the card and the ribbon covers the picture.
        auto card = UIImageView::make(CGRect { 15, 8, 290, 190 });
        view->addSubview(card);
        auto poster = RIImageView::make(CGRect { 23, 16, 274, 140 });
        view->addSubview(poster);
        auto ribbon = UIImageView::make(CGRect { 15, 24, 94, 25 });
        view->addSubview(ribbon);
        // The frames given at creation are provisional. The layout pass below replaces them at
        // once, moving the title from 160 to 158 and the description from 202 to 204, so a lasting
        // change of position belongs in that pass.
        auto title = label(CGRect { 23, 160, 274, 32 }, 17, kBrown());
        view->addSubview(title);
        auto description = UIView::make(CGRect { 15, 202, 290, 84 });
        description->setBackgroundColor(UIColor::clearColor());
        view->addSubview(description);
        auto timeRow = UIView::make(CGRect { 0, 0, 290, 28 });
        auto locationRow = UIView::make(CGRect { 0, 28, 290, 28 });
        auto kindRow = UIView::make(CGRect { 0, 56, 290, 28 });
        for (auto& row : { timeRow, locationRow, kindRow }) {
            row->setBackgroundColor(UIColor::clearColor());
            description->addSubview(row);
        }
        auto time = rowText(CGRect { 4, 0, 282, 28 });
        auto location = rowText(CGRect { 4, 0, 282, 28 });
        auto kind = rowText(CGRect { 4, 0, 282, 28 });
        timeRow->addSubview(time);
        locationRow->addSubview(location);
        kindRow->addSubview(kind);

        // The three inputs of the card's layout: its top, its height and the height of the place
        // row. Everything else there is derived from them.
        auto top = NSLayoutConstraint::make(8);
        auto cardHeight = NSLayoutConstraint::make(190);
        auto locationHeight = NSLayoutConstraint::make(28);
        std::weak_ptr<UIView> wCard = card, wPoster = poster, wRibbon = ribbon, wTitle = title, wDescription = description,
                              wLocationRow = locationRow, wKindRow = kindRow;
        std::weak_ptr<NSLayoutConstraint> wTop = top, wHeight = cardHeight, wLocation = locationHeight;
        relayoutOnChange(
            [=] {
                auto c = wCard.lock(), p = wPoster.lock(), r = wRibbon.lock(), t = wTitle.lock(), d = wDescription.lock();
                auto lr = wLocationRow.lock(), kr = wKindRow.lock();
                auto tc = wTop.lock(), hc = wHeight.lock(), lc = wLocation.lock();
                if (!c || !p || !r || !t || !d || !lr || !kr || !tc || !hc || !lc)
                    return;
                // All the card's parts hang from y and h. With the starting 8 and 190, the picture
                // sits at 16 and is 190 - 50 = 140 high, and the title sits at 8 + 190 - 40 = 158.
                CGFloat y = tc->constant(), h = hc->constant();
                c->setFrame(CGRect { 15, y, 290, h });
                p->setFrame(CGRect { 23, y + 8, 274, h - 50 });
                r->setFrame(CGRect { 15, y + 16, 94, 25 });
                t->setFrame(CGRect { 23, y + h - 40, 274, 32 });
                // The time row stays at 0 to 28 and isn't touched. The place row takes the
                // constraint's height and pushes the kind row down: a constant of 44 puts the kind
                // row at 72.
                lr->setFrame(CGRect { 0, 28, 290, lc->constant() });
                kr->setFrame(CGRect { 0, 28 + lc->constant(), 290, 28 });
                // The container grows with its rows: 56 for the two fixed ones plus the place row,
                // so 84 at the starting 28 and 100 at 44. It begins 6 points under the card.
                d->setFrame(CGRect { 15, y + h + 6, 290, 56 + lc->constant() });
            },
            top, cardHeight, locationHeight);

        if (auto controller = std::dynamic_pointer_cast<TRActivityPosterViewController>(owner)) {
            controller->setTopOffsetConstraint(top);
            controller->setCardImageView(card);
            controller->setPosterImageView(poster);
            controller->setCardImageViewHeightConstraint(cardHeight);
            controller->setSubTitleImageView(ribbon);
            controller->setMainTitleLabel(title);
            controller->setDescriptionView(description);
            controller->setTimeDesView(timeRow);
            controller->setLocationDesView(locationRow);
            controller->setTagDesView(kindRow);
            controller->setLocationViewHeightConstraint(locationHeight);
            controller->setTimeDesTextView(time);
            controller->setLocationDesTextView(location);
            controller->setTagDesTextView(kind);
        }
        return { view, top, cardHeight, locationHeight };
    });
}
