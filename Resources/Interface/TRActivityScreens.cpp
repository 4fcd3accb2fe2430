// The nibs of the activity screens: "TRActivityListViewController" (a full-screen table below an
// adjustable top space), "TRActivityListCell" (a 72-point paper card with kind, title and joined
// count) and "TRActivityDetailViewController", laid out for a 320-point screen.
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITableView.h"
#include "ViewController/Activity/TRActivityListCell.h"
#include "ViewController/Activity/TRActivityListViewController.h"
#include "ViewController/Activity/TRActivityViewController.h"

namespace {
const auto kBrown = [] { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); };
const auto kGrey = [] { return UIColor::colorWithRed(136 / 255.0, 136 / 255.0, 136 / 255.0, 1); };
// Card and labels are all placed in the cell's coordinates. The card leaves 4 points above and 2
// below within the 72, so stacked rows show a 6-point gap. The title ends at 24 + 220 = 244, where
// the number starts.
constexpr CGRect kListCellFrame { 0, 0, 320, 72 };
constexpr CGRect kListCardFrame { 10, 4, 300, 66 };
constexpr CGRect kListTypeFrame { 24, 12, 180, 16 };
constexpr CGRect kListTitleFrame { 24, 32, 220, 26 };
constexpr CGRect kListNumberFrame { 244, 24, 52, 24 };

std::shared_ptr<UILabel> label(CGRect frame, double size, std::shared_ptr<UIColor> color)
{
    auto label = UILabel::make(frame);
    label->setBackgroundColor(UIColor::clearColor());
    label->setFont(UIFont::systemFontOfSize(size));
    label->setTextColor(std::move(color));
    return label;
}
}

void registerTRActivityScreens()
{
    // The row connects its outlets on the cell itself, so the owner is ignored.
    UINib::registerNib("TRActivityListCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        auto cell = TRActivityListCell::make("TRActivityListCell");
        cell->setFrame(kListCellFrame);
        cell->contentView()->setFrame(kListCellFrame);
        auto content = cell->contentView();
        auto background = UIImageView::make(kListCardFrame);
        // The paper card stretches when the cell gets wider, while the labels keep their fixed
        // frames.
        background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        content->addSubview(background);
        auto type = label(kListTypeFrame, 12, kGrey());
        content->addSubview(type);
        auto title = label(kListTitleFrame, 16, kBrown());
        content->addSubview(title);
        auto number = label(kListNumberFrame, 17, UIColor::colorWithRed(0.75, 0.2, 0.15, 1));
        number->setTextAlignment(NSTextAlignmentRight);
        content->addSubview(number);
        cell->setCellBackgroundView(background);
        cell->setTypeLabel(type);
        cell->setTitleLabel(title);
        cell->setNumberLabel(number);
        return { cell };
    });

    UINib::registerNib("TRActivityListViewController", [](const std::shared_ptr<Object>& owner) -> UINibObjects {
        CGRect screen = UIScreen::mainScreen()->bounds();
        auto view = UIView::make(screen);
        view->setBackgroundColor(UIColor::clearColor());
        auto table = UITableView::make(screen);
        // The mask makes the table follow later changes of the view's size; the constraint's
        // callback below handles changes of the top space.
        table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->addSubview(table);
        std::weak_ptr<UITableView> weakTable = table;
        std::weak_ptr<UIView> weakView = view;
        auto top = NSLayoutConstraint::make(0);
        // The capture named top is a weak copy that shadows the outer variable. A strong one would
        // make the constraint own itself through its callback. No first pass is needed, because a
        // constant of 0 matches the frame the table already has.
        top->setOnChange([weakTable, weakView, top = std::weak_ptr<NSLayoutConstraint>(top)] {
            auto t = weakTable.lock();
            auto v = weakView.lock();
            auto c = top.lock();
            if (!t || !v || !c)
                return;
            CGRect bounds = v->bounds();
            // Origin and height change together so the table's foot stays at the view's foot: in a
            // 568-point view a constant of 64 gives y 64 and height 504.
            t->setFrame(CGRect { 0, c->constant(), bounds.size.width, bounds.size.height - c->constant() });
        });
        // The view holds its constraints, as a loaded nib's view does.
        static const char kTopSpaceKey = 0;
        view->setAssociatedObject(&kTopSpaceKey, top);
        if (auto list = std::dynamic_pointer_cast<TRActivityListViewController>(owner)) {
            list->setTableView(table);
            list->setTopSpaceConstraint(top);
        }
        return { view, top };
    });

    // The past activities: a segmented control of three segments (the screen keeps one) over a
    // container embedding the activity tab bar controller with its three list scenes.
    UINib::registerNib("TRActivityViewController", [](const std::shared_ptr<Object>& owner) -> UINibObjects {
        CGRect screen = UIScreen::mainScreen()->bounds();
        CGRect frame { 0, 0, screen.size.width, screen.size.height - 64 };
        auto view = UIView::make(frame);
        auto control = UISegmentedControl::make({ "官方活动", "推荐活动", "窜局" });
        // The control has zero height and is hidden, and the container takes the whole frame, so
        // the lists start at the very top of the view.
        control->setFrame(CGRect { 10, 6, screen.size.width - 20, 0 });
        control->setHidden(true);
        view->addSubview(control);
        auto container = UIView::make(frame);
        container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->addSubview(container);
        auto screenOwner = std::dynamic_pointer_cast<TRActivityViewController>(owner);
        // The embedded controllers need a parent, so they are made just for a matching owner;
        // otherwise the container stays empty.
        if (screenOwner) {
            screenOwner->setSegmentedControl(control);
            screenOwner->setContainerView(container);
            auto tab = TRActivityTabBarController::make();
            std::vector<std::shared_ptr<UIViewController>> lists;
            for (int n = 0; n < 3; ++n)
                lists.push_back(TRActivityListViewController::make());
            // The three lists are set before the first call to view() below, so the tab controller
            // already has its children when its view is asked for.
            tab->setViewControllers(lists);
            // UIKit's order for embedding a controller: add the child, size and insert its view,
            // then tell it that the move is finished. The child's view takes the container's
            // bounds, not its frame, as it is positioned inside it.
            screenOwner->addChildViewController(tab);
            tab->view()->setFrame(container->bounds());
            tab->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            container->addSubview(tab->view());
            tab->didMoveToParentViewController(screenOwner.get());
        }
        return { view };
    });
}
